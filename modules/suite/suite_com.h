// The suite's COM servers the modules talk to: the cloud client with its generic cache object,
// and the account manager (whose product-key attributes the personalization and trade-up code
// read and reset).
#pragma once

#include <windows.h>
#include <oaidl.h>
#include <unknwn.h>

namespace Norvel {

// {B62A9F7D-4F97-4740-9EEE-3554F2AD2E4B}
constexpr CLSID CLSID_QvNVBClient = {0xB62A9F7D, 0x4F97, 0x4740, {0x9E, 0xEE, 0x35, 0x54, 0xF2, 0xAD, 0x2E, 0x4B}};
// {861CEB0E-B6F3-4DA8-A7E7-DBC43D335628}
constexpr IID IID_IQvNVBClient = {0x861CEB0E, 0xB6F3, 0x4DA8, {0xA7, 0xE7, 0xDB, 0xC4, 0x3D, 0x33, 0x56, 0x28}};
// {58BF5FF7-38FF-46DB-B7F3-DDDEE3F087CC}
constexpr CLSID CLSID_QvNVBGenericCache = {0x58BF5FF7, 0x38FF, 0x46DB, {0xB7, 0xF3, 0xDD, 0xDE, 0xE3, 0xF0, 0x87, 0xCC}};
// {C0825349-6960-4BC5-BA93-616DF26B6751}
constexpr IID IID_IQvNVBGenericCache = {0xC0825349, 0x6960, 0x4BC5, {0xBA, 0x93, 0x61, 0x6D, 0xF2, 0x6B, 0x67, 0x51}};
// {9BE8D7B2-329C-442A-A4AC-ABA9D7572602}
constexpr CLSID CLSID_QvSubMgr = {0x9BE8D7B2, 0x329C, 0x442A, {0xA4, 0xAC, 0xAB, 0xA9, 0xD7, 0x57, 0x26, 0x02}};
// {6ABEF956-E03F-42F5-A5FB-57D66DE3D401}
constexpr IID IID_IQvSubMgr = {0x6ABEF956, 0xE03F, 0x42F5, {0xA5, 0xFB, 0x57, 0xD6, 0x6D, 0xE3, 0xD4, 0x01}};
// {66BB8540-EACF-4348-9121-243845EC8466}
constexpr IID IID_IQvSubInfo = {0x66BB8540, 0xEACF, 0x4348, {0x91, 0x21, 0x24, 0x38, 0x45, 0xEC, 0x84, 0x66}};
// {B12B1533-00A0-4554-BA4A-9B24D782AD9C}
constexpr IID IID_IQvSubMgrEx = {0xB12B1533, 0x00A0, 0x4554, {0xBA, 0x4A, 0x9B, 0x24, 0xD7, 0x82, 0xAD, 0x9C}};

// Status the account manager gives for a call that succeeded.
constexpr LONG kSubMgrStatusOk = 7000;

// The application id of the suite at the cloud platform, given with every call of the cloud
// client and its cache.
constexpr wchar_t kCloudApplicationId[] = L"e535143b-8b50-86c0-3e97-848919e0950d";

// Cloud client (positions counted with IUnknown's three as 0-2): ReportEvent at 4,
// SetEnrollmentData at 11 (a negative result: the data was not accepted), GetClientId at 16,
// GetPolicy at 18. The pass-through operations at 10 and 12 to 15 are called by no module.
struct IQvNVBClient : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE Reserved3() = 0;
  virtual HRESULT STDMETHODCALLTYPE ReportEvent(BSTR eventJson) = 0;
  virtual HRESULT STDMETHODCALLTYPE Reserved5() = 0;
  virtual HRESULT STDMETHODCALLTYPE Reserved6() = 0;
  virtual HRESULT STDMETHODCALLTYPE Reserved7() = 0;
  virtual HRESULT STDMETHODCALLTYPE Reserved8() = 0;
  virtual HRESULT STDMETHODCALLTYPE Reserved9() = 0;
  virtual HRESULT STDMETHODCALLTYPE PassThrough10(BSTR first, BSTR* out) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetEnrollmentData(BSTR appId, BSTR contextJson, VARIANT_BOOL flag) = 0;
  virtual HRESULT STDMETHODCALLTYPE PassThrough12(BSTR first, BSTR second, BSTR* out, LONG value) = 0;
  virtual HRESULT STDMETHODCALLTYPE PassThrough13(BSTR first, BSTR* out) = 0;
  virtual HRESULT STDMETHODCALLTYPE PassThrough14(BSTR first, BSTR second, BSTR* out) = 0;
  virtual HRESULT STDMETHODCALLTYPE PassThrough15(BSTR first, BSTR* out) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetClientId(BSTR appId, BSTR* clientId) = 0;
  virtual HRESULT STDMETHODCALLTYPE Reserved17() = 0;
  virtual HRESULT STDMETHODCALLTYPE GetPolicy(BSTR appId, BSTR policyName, BSTR* policy) = 0;
};

// The cloud platform's generic cache: GetData at position 8 (owner id, key; the cached text).
// The pass-through at 7 is called by no module.
struct IQvNVBGenericCache : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE Reserved3() = 0;
  virtual HRESULT STDMETHODCALLTYPE Reserved4() = 0;
  virtual HRESULT STDMETHODCALLTYPE Reserved5() = 0;
  virtual HRESULT STDMETHODCALLTYPE Reserved6() = 0;
  virtual HRESULT STDMETHODCALLTYPE PassThrough7(BSTR owner, BSTR key, BSTR* out) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetData(BSTR owner, BSTR key, BSTR* data) = 0;
};

// {A759F428-E51D-4CDF-8E4C-A52B7F9927D0}
constexpr CLSID CLSID_QvNVBYQWClient = {0xA759F428, 0xE51D, 0x4CDF, {0x8E, 0x4C, 0xA5, 0x2B, 0x7F, 0x99, 0x27, 0xD0}};
// {E083C087-9B7A-4DC2-B218-749792E64A81}
constexpr IID IID_IQvNVBYQWClient = {0xE083C087, 0x9B7A, 0x4DC2, {0xB2, 0x18, 0x74, 0x97, 0x92, 0xE6, 0x4A, 0x81}};

// The cloud platform's device discovery component: Initialize at position 7 (the client id
// parameters as JSON text), GetData at 8 and SetData at 9 (its cache, by owner id and key),
// StartDiscovery at 13 and StopDiscovery at 14 (the application id). The positions between are
// called by no module.
struct IQvNVBYQWClient : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE Reserved3() = 0;
  virtual HRESULT STDMETHODCALLTYPE Reserved4() = 0;
  virtual HRESULT STDMETHODCALLTYPE Reserved5() = 0;
  virtual HRESULT STDMETHODCALLTYPE Reserved6() = 0;
  virtual HRESULT STDMETHODCALLTYPE Initialize(BSTR parameters) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetData(BSTR owner, BSTR key, BSTR* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetData(BSTR owner, BSTR key, BSTR value, BSTR extra, LONG flag, BSTR mode) = 0;
  virtual HRESULT STDMETHODCALLTYPE Reserved10() = 0;
  virtual HRESULT STDMETHODCALLTYPE Reserved11() = 0;
  virtual HRESULT STDMETHODCALLTYPE Reserved12() = 0;
  virtual HRESULT STDMETHODCALLTYPE StartDiscovery(BSTR appId) = 0;
  virtual HRESULT STDMETHODCALLTYPE StopDiscovery(BSTR appId) = 0;
};

// {20966775-18A4-4299-B8E3-772C336B52A7}
constexpr CLSID CLSID_QvAdminPrivilegeHelper = {0x20966775, 0x18A4, 0x4299, {0xB8, 0xE3, 0x77, 0x2C, 0x33, 0x6B, 0x52, 0xA7}};
// {5D0B92D9-3A32-4B51-B3E5-1E569294E785}
constexpr IID IID_IQvAdminPrivilegeOperationHelper = {
    0x5D0B92D9, 0x3A32, 0x4B51, {0xB3, 0xE5, 0x1E, 0x56, 0x92, 0x94, 0xE7, 0x85}};

// The suite's admin privilege helper (a local server): SetRegistryValue at position 3 writes one
// value (hive as its 32-bit handle value, key path, value name, type, size in bytes, the data,
// protect flag 1 for a protected value); a negative result is a failure.
struct IQvAdminPrivilegeOperationHelper : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE SetRegistryValue(ULONG hive, BSTR keyPath, BSTR valueName, ULONG type, ULONG size,
                                                     BYTE* data, LONG protect) = 0;
};

// Account manager: GetSubInfo at position 8.
struct IQvSubMgr : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE Reserved3() = 0;
  virtual HRESULT STDMETHODCALLTYPE Reserved4() = 0;
  virtual HRESULT STDMETHODCALLTYPE Reserved5() = 0;
  virtual HRESULT STDMETHODCALLTYPE Reserved6() = 0;
  virtual HRESULT STDMETHODCALLTYPE Reserved7() = 0;
  virtual HRESULT STDMETHODCALLTYPE GetSubInfo(BSTR appCode, LONG reserved, VARIANT* status, IUnknown** subInfo) = 0;
};

// One subscription: GetProperty at position 7.
struct IQvSubInfo : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE Reserved3() = 0;
  virtual HRESULT STDMETHODCALLTYPE Reserved4() = 0;
  virtual HRESULT STDMETHODCALLTYPE Reserved5() = 0;
  virtual HRESULT STDMETHODCALLTYPE Reserved6() = 0;
  virtual HRESULT STDMETHODCALLTYPE GetProperty(BSTR name, VARIANT* status, VARIANT* value) = 0;
};

// Account manager, product key: GetProductKeyAttribute at position 21 (a usable value is a
// BSTR), SetProductKeyAttribute at 22 (written when the HRESULT succeeds and *result is 0).
struct IQvSubMgrEx : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE Reserved3() = 0;
  virtual HRESULT STDMETHODCALLTYPE Reserved4() = 0;
  virtual HRESULT STDMETHODCALLTYPE Reserved5() = 0;
  virtual HRESULT STDMETHODCALLTYPE Reserved6() = 0;
  virtual HRESULT STDMETHODCALLTYPE Reserved7() = 0;
  virtual HRESULT STDMETHODCALLTYPE Reserved8() = 0;
  virtual HRESULT STDMETHODCALLTYPE Reserved9() = 0;
  virtual HRESULT STDMETHODCALLTYPE Reserved10() = 0;
  virtual HRESULT STDMETHODCALLTYPE Reserved11() = 0;
  virtual HRESULT STDMETHODCALLTYPE Reserved12() = 0;
  virtual HRESULT STDMETHODCALLTYPE Reserved13() = 0;
  virtual HRESULT STDMETHODCALLTYPE Reserved14() = 0;
  virtual HRESULT STDMETHODCALLTYPE Reserved15() = 0;
  virtual HRESULT STDMETHODCALLTYPE Reserved16() = 0;
  virtual HRESULT STDMETHODCALLTYPE Reserved17() = 0;
  virtual HRESULT STDMETHODCALLTYPE Reserved18() = 0;
  virtual HRESULT STDMETHODCALLTYPE Reserved19() = 0;
  virtual HRESULT STDMETHODCALLTYPE Reserved20() = 0;
  virtual HRESULT STDMETHODCALLTYPE GetProductKeyAttribute(BSTR name, VARIANT* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetProductKeyAttribute(BSTR name, BSTR value, LONG* result) = 0;
};

// A status VARIANT that says the call succeeded.
inline bool isSubMgrStatusOk(const VARIANT& status) {
  return (status.vt == VT_I4 || status.vt == VT_INT) && status.lVal == kSubMgrStatusOk;
}

}  // namespace Norvel
