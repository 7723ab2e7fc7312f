// Stand-ins for five of the suite's COM servers (in-process, ThreadingModel Both). Their test
// data lives under HKLM "SOFTWARE\Quorva\QWK\TestStandIns":
// - the cloud client ("CloudClient"): GetClientId gives its "ClientId" text ("CID1" when unset);
//   SetEnrollmentData records each call as a subkey "Enrollments\NNNN" (1, 2, ...) with "AppId",
//   "Data" and "Flag" (the 16-bit boolean as a DWORD) and answers its "EnrollmentStatus" DWORD
//   (an HRESULT, S_OK when unset); GetPolicy answers the text of the value named by the policy
//   under "Policies" (HRESULT_FROM_WIN32(ERROR_NOT_FOUND) when there is none), for the links'
//   application id "df77019b-eb61-4417-b1a7-ad644a389fb4" the value under "Policies\<that id>",
//   and records every call as "PolicyCalls\NNNN" with "AppId" and "Name"; ReportEvent
//   records each event as "Events\NNNN" "Data". Every call needs the suite's application id;
//   the other positions answer E_NOTIMPL;
// - the cloud platform's generic cache ("CloudCache"): GetData answers the value named by the
//   key under the owner's subkey (HRESULT_FROM_WIN32(ERROR_NOT_FOUND) when there is none);
// - the cloud platform's device discovery component ("NVBYQW"): Initialize, GetData, SetData,
//   StartDiscovery and StopDiscovery record each call as "Calls\NNNN" with "Method" and "Text"
//   (SetData: "owner|key|value|extra|flag|mode"; GetData: "owner|key"); SetData keeps the value
//   as "Data\<owner>" "<key>", which GetData answers (HRESULT_FROM_WIN32(ERROR_NOT_FOUND) when
//   there is none), so the data outlives the instance. The DWORDs "InitializeStatus",
//   "SetDataStatus" and "DiscoveryStatus" (HRESULTs, S_OK when unset) are what those calls
//   answer; "InitializeDelayMs" makes Initialize answer that late (a component that hangs);
// - the account manager ("SubMgr"), created through a validating class factory: GetSubInfo
//   finds the application code as a subkey whose string values GetProperty gives, with status
//   7000; anything missing answers status 7001. Product-key attributes (IQvSubMgrEx) are the
//   string values of its "ProductKey" subkey: a missing one reads as VT_EMPTY, a write creates
//   the subkey and gives result 0, or the Win32 error of the failed write;
// - the product helper ("ProductHelper"), created through a validating class factory: see
//   product_helper_stand_in.h;
// - the installed applications' own servers ("AppInfo"), created through a validating class
//   factory: see app_info_stand_in.h.
#include <windows.h>
#include <oleauto.h>
#include <olectl.h>

#include <atomic>
#include <cstdint>
#include <cwchar>
#include <string>

#include "app_info_stand_in.h"
#include "base/unique_handle.h"
#include "com_registration.h"
#include "product_helper_stand_in.h"
#include "ref_counted.h"
#include "suite/suite_com.h"

namespace {

using namespace Norvel;

HMODULE g_module = nullptr;
std::atomic<long> g_objects{0};
const wchar_t kDataKey[] = L"SOFTWARE\\Quorva\\QWK\\TestStandIns\\SubMgr";
const wchar_t kCloudClientKey[] = L"SOFTWARE\\Quorva\\QWK\\TestStandIns\\CloudClient";
const wchar_t kCloudCacheKey[] = L"SOFTWARE\\Quorva\\QWK\\TestStandIns\\CloudCache";
const wchar_t kDiscoveryKey[] = L"SOFTWARE\\Quorva\\QWK\\TestStandIns\\NVBYQW";
const wchar_t kProductKey[] = L"SOFTWARE\\Quorva\\QWK\\TestStandIns\\SubMgr\\ProductKey";
// The application id under which the links' policy items are kept.
const wchar_t kLinkPolicyApplicationId[] = L"df77019b-eb61-4417-b1a7-ad644a389fb4";
constexpr IID kValidatingFactoryIid = {0xFD542581, 0x722E, 0x45BE, {0xBE, 0xD4, 0x62, 0xA1, 0xBE, 0x46, 0xAF, 0x03}};
constexpr IID kValidatingFactoryIid2 = {0x6058502E, 0x6069, 0x43F4, {0xB7, 0x33, 0x12, 0x86, 0x49, 0xA2, 0x0B, 0xD5}};

struct IValidatingFactory : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE CreateValidatedObject(REFIID iid, void** out) = 0;
};

bool readText(const std::wstring& key, const wchar_t* value, std::wstring& out) {
  DWORD size = 0;
  if (RegGetValueW(HKEY_LOCAL_MACHINE, key.c_str(), value, RRF_RT_REG_SZ, nullptr, nullptr, &size) != ERROR_SUCCESS)
    return false;
  std::wstring buffer(size / sizeof(wchar_t) + 1, L'\0');
  size = static_cast<DWORD>(buffer.size() * sizeof(wchar_t));
  if (RegGetValueW(HKEY_LOCAL_MACHINE, key.c_str(), value, RRF_RT_REG_SZ, nullptr, &buffer[0], &size) != ERROR_SUCCESS)
    return false;
  buffer.resize(wcsnlen(buffer.c_str(), buffer.size()));
  out = buffer;
  return true;
}

LONG setString(HKEY key, const wchar_t* name, const std::wstring& value) {
  return RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                        static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
}

bool readDword(const std::wstring& key, const wchar_t* value, DWORD& out) {
  DWORD data = 0;
  DWORD size = sizeof data;
  if (RegGetValueW(HKEY_LOCAL_MACHINE, key.c_str(), value, RRF_RT_REG_DWORD, nullptr, &data, &size) != ERROR_SUCCESS)
    return false;
  out = data;
  return true;
}

bool isApplicationId(BSTR appId) { return appId != nullptr && std::wstring(appId) == kCloudApplicationId; }

// A new record subkey "NNNN" of `key` (numbered from 1 in the order of the calls).
LONG createRecord(const std::wstring& key, Norvel::UniqueHKey& record) {
  Norvel::UniqueHKey parent;
  LONG rc = RegCreateKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, nullptr, 0, KEY_READ | KEY_WRITE, nullptr,
                            parent.put(), nullptr);
  if (rc != ERROR_SUCCESS) return rc;
  DWORD count = 0;
  rc = RegQueryInfoKeyW(parent.get(), nullptr, nullptr, nullptr, &count, nullptr, nullptr, nullptr, nullptr, nullptr,
                        nullptr, nullptr);
  if (rc != ERROR_SUCCESS) return rc;
  wchar_t name[16] = {};
  swprintf(name, 16, L"%04lu", count + 1);
  return RegCreateKeyExW(parent.get(), name, 0, nullptr, 0, KEY_WRITE, nullptr, record.put(), nullptr);
}

std::wstring textOf(BSTR text) { return text != nullptr ? std::wstring(text, SysStringLen(text)) : std::wstring(); }

// The text of `value` under `key` as a new BSTR: S_OK, or ERROR_NOT_FOUND when there is none.
HRESULT answerText(const std::wstring& key, const wchar_t* value, BSTR* out) {
  std::wstring text;
  if (!readText(key, value, text)) return HRESULT_FROM_WIN32(ERROR_NOT_FOUND);
  *out = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
  return *out != nullptr ? S_OK : E_OUTOFMEMORY;
}

void setStatus(VARIANT* status, LONG value) {
  if (status == nullptr) return;
  VariantInit(status);
  status->vt = VT_I4;
  status->lVal = value;
}

// Counted among this library's objects.
template <class Interface>
class RefCounted : public StandInCom::RefCounted<Interface> {
 public:
  RefCounted() : StandInCom::RefCounted<Interface>(g_objects) {}
};

#define STAND_IN_RESERVED(n) \
  HRESULT STDMETHODCALLTYPE Reserved##n() override { return E_NOTIMPL; }

class CloudClient : public RefCounted<IQvNVBClient> {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    return queryOwn(iid, IID_IQvNVBClient, out);
  }
  STAND_IN_RESERVED(3) STAND_IN_RESERVED(5) STAND_IN_RESERVED(6) STAND_IN_RESERVED(7) STAND_IN_RESERVED(8)
  STAND_IN_RESERVED(9) STAND_IN_RESERVED(17)
  HRESULT STDMETHODCALLTYPE PassThrough10(BSTR, BSTR*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE PassThrough12(BSTR, BSTR, BSTR*, LONG) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE PassThrough13(BSTR, BSTR*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE PassThrough14(BSTR, BSTR, BSTR*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE PassThrough15(BSTR, BSTR*) override { return E_NOTIMPL; }

  HRESULT STDMETHODCALLTYPE ReportEvent(BSTR eventJson) override {
    Norvel::UniqueHKey record;
    LONG rc = createRecord(std::wstring(kCloudClientKey) + L"\\Events", record);
    if (rc == ERROR_SUCCESS) rc = setString(record.get(), L"Data", textOf(eventJson));
    return HRESULT_FROM_WIN32(rc);
  }

  HRESULT STDMETHODCALLTYPE SetEnrollmentData(BSTR appId, BSTR contextJson, VARIANT_BOOL flag) override {
    Norvel::UniqueHKey record;
    LONG rc = createRecord(std::wstring(kCloudClientKey) + L"\\Enrollments", record);
    const DWORD flagValue = static_cast<uint16_t>(flag);
    if (rc == ERROR_SUCCESS) rc = setString(record.get(), L"AppId", textOf(appId));
    if (rc == ERROR_SUCCESS) rc = setString(record.get(), L"Data", textOf(contextJson));
    if (rc == ERROR_SUCCESS) {
      rc = RegSetValueExW(record.get(), L"Flag", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&flagValue),
                          sizeof flagValue);
    }
    if (rc != ERROR_SUCCESS) return HRESULT_FROM_WIN32(rc);
    if (!isApplicationId(appId)) return E_INVALIDARG;
    DWORD status = S_OK;
    readDword(kCloudClientKey, L"EnrollmentStatus", status);
    return static_cast<HRESULT>(status);
  }

  HRESULT STDMETHODCALLTYPE GetClientId(BSTR appId, BSTR* clientId) override {
    if (clientId == nullptr) return E_POINTER;
    *clientId = nullptr;
    if (!isApplicationId(appId)) return E_INVALIDARG;
    std::wstring id = L"CID1";
    readText(kCloudClientKey, L"ClientId", id);
    *clientId = SysAllocString(id.c_str());
    return *clientId != nullptr ? S_OK : E_OUTOFMEMORY;
  }

  HRESULT STDMETHODCALLTYPE GetPolicy(BSTR appId, BSTR policyName, BSTR* policy) override {
    if (policy == nullptr) return E_POINTER;
    *policy = nullptr;
    // --- links: every call is recorded; the links' own application id has its policy items
    // under "Policies\<that id>" ---
    Norvel::UniqueHKey record;
    if (createRecord(std::wstring(kCloudClientKey) + L"\\PolicyCalls", record) == ERROR_SUCCESS) {
      setString(record.get(), L"AppId", textOf(appId));
      setString(record.get(), L"Name", textOf(policyName));
    }
    if (policyName != nullptr && appId != nullptr && std::wstring(appId) == kLinkPolicyApplicationId) {
      return answerText(std::wstring(kCloudClientKey) + L"\\Policies\\" + kLinkPolicyApplicationId, policyName,
                        policy);
    }
    // --- end links ---
    if (!isApplicationId(appId) || policyName == nullptr) return E_INVALIDARG;
    return answerText(std::wstring(kCloudClientKey) + L"\\Policies", policyName, policy);
  }
};

class GenericCache : public RefCounted<IQvNVBGenericCache> {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    return queryOwn(iid, IID_IQvNVBGenericCache, out);
  }
  STAND_IN_RESERVED(3) STAND_IN_RESERVED(4) STAND_IN_RESERVED(5) STAND_IN_RESERVED(6)
  HRESULT STDMETHODCALLTYPE PassThrough7(BSTR, BSTR, BSTR*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetData(BSTR owner, BSTR key, BSTR* data) override {
    if (data == nullptr) return E_POINTER;
    *data = nullptr;
    if (owner == nullptr || key == nullptr || *owner == L'\0') return E_INVALIDARG;
    return answerText(std::wstring(kCloudCacheKey) + L"\\" + owner, key, data);
  }
};

class DiscoveryComponent : public RefCounted<IQvNVBYQWClient> {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    return queryOwn(iid, IID_IQvNVBYQWClient, out);
  }
  STAND_IN_RESERVED(3) STAND_IN_RESERVED(4) STAND_IN_RESERVED(5) STAND_IN_RESERVED(6) STAND_IN_RESERVED(10)
  STAND_IN_RESERVED(11) STAND_IN_RESERVED(12)
  HRESULT STDMETHODCALLTYPE Initialize(BSTR parameters) override {
    const HRESULT hr = recorded(L"Initialize", textOf(parameters), L"InitializeStatus");
    // A component that takes its time (or hangs): "InitializeDelayMs" before the answer.
    DWORD delay = 0;
    if (readDword(kDiscoveryKey, L"InitializeDelayMs", delay) && delay != 0) Sleep(delay);
    return hr;
  }
  HRESULT STDMETHODCALLTYPE GetData(BSTR owner, BSTR key, BSTR* value) override {
    if (value == nullptr) return E_POINTER;
    *value = nullptr;
    const HRESULT hr = recorded(L"GetData", textOf(owner) + L"|" + textOf(key), nullptr);
    if (FAILED(hr)) return hr;
    if (owner == nullptr || key == nullptr || *owner == L'\0') return E_INVALIDARG;
    return answerText(std::wstring(kDiscoveryKey) + L"\\Data\\" + owner, key, value);
  }
  HRESULT STDMETHODCALLTYPE SetData(BSTR owner, BSTR key, BSTR value, BSTR extra, LONG flag, BSTR mode) override {
    const HRESULT hr = recorded(L"SetData",
                                textOf(owner) + L"|" + textOf(key) + L"|" + textOf(value) + L"|" + textOf(extra) +
                                    L"|" + std::to_wstring(flag) + L"|" + textOf(mode),
                                L"SetDataStatus");
    if (FAILED(hr)) return hr;
    if (owner == nullptr || key == nullptr || *owner == L'\0') return E_INVALIDARG;
    Norvel::UniqueHKey data;
    LONG rc = RegCreateKeyExW(HKEY_LOCAL_MACHINE, (std::wstring(kDiscoveryKey) + L"\\Data\\" + owner).c_str(), 0,
                              nullptr, 0, KEY_WRITE, nullptr, data.put(), nullptr);
    if (rc == ERROR_SUCCESS) rc = setString(data.get(), key, textOf(value));
    return rc == ERROR_SUCCESS ? hr : HRESULT_FROM_WIN32(rc);
  }
  HRESULT STDMETHODCALLTYPE StartDiscovery(BSTR appId) override {
    return recorded(L"StartDiscovery", textOf(appId), L"DiscoveryStatus");
  }
  HRESULT STDMETHODCALLTYPE StopDiscovery(BSTR appId) override {
    return recorded(L"StopDiscovery", textOf(appId), L"DiscoveryStatus");
  }

 private:
  // Records the call; the answer steered by `statusValue` (S_OK when unset or none).
  static HRESULT recorded(const wchar_t* method, const std::wstring& text, const wchar_t* statusValue) {
    Norvel::UniqueHKey record;
    LONG rc = createRecord(std::wstring(kDiscoveryKey) + L"\\Calls", record);
    if (rc == ERROR_SUCCESS) rc = setString(record.get(), L"Method", method);
    if (rc == ERROR_SUCCESS) rc = setString(record.get(), L"Text", text);
    if (rc != ERROR_SUCCESS) return HRESULT_FROM_WIN32(rc);
    DWORD status = S_OK;
    if (statusValue != nullptr) readDword(kDiscoveryKey, statusValue, status);
    return static_cast<HRESULT>(status);
  }
};

class SubInfo : public RefCounted<IQvSubInfo> {
 public:
  explicit SubInfo(std::wstring key) : key_(std::move(key)) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    return queryOwn(iid, IID_IQvSubInfo, out);
  }
  STAND_IN_RESERVED(3) STAND_IN_RESERVED(4) STAND_IN_RESERVED(5) STAND_IN_RESERVED(6)
  HRESULT STDMETHODCALLTYPE GetProperty(BSTR name, VARIANT* status, VARIANT* value) override {
    if (status == nullptr || value == nullptr || name == nullptr) return E_POINTER;
    VariantInit(value);
    std::wstring text;
    if (!readText(key_, name, text)) {
      // --- culture change: a property that is not a string (a DWORD value) comes as VT_I4,
      // with status 7000 ---
      DWORD number = 0;
      if (readDword(key_, name, number)) {
        setStatus(status, kSubMgrStatusOk);
        value->vt = VT_I4;
        value->lVal = static_cast<LONG>(number);
        return S_OK;
      }
      // --- end culture change ---
      setStatus(status, 7001);
      return S_OK;
    }
    setStatus(status, kSubMgrStatusOk);
    value->vt = VT_BSTR;
    value->bstrVal = SysAllocString(text.c_str());
    return S_OK;
  }

 private:
  std::wstring key_;
};

// Both interfaces share one object (and so one identity and one reference count).
class SubMgr : public RefCounted<IQvSubMgr>, public IQvSubMgrEx {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IQvSubMgr)) {
      *out = static_cast<IQvSubMgr*>(this);
    } else if (IsEqualIID(iid, IID_IQvSubMgrEx)) {
      *out = static_cast<IQvSubMgrEx*>(this);
    } else {
      return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return RefCounted<IQvSubMgr>::AddRef(); }
  ULONG STDMETHODCALLTYPE Release() override { return RefCounted<IQvSubMgr>::Release(); }
  STAND_IN_RESERVED(3) STAND_IN_RESERVED(4) STAND_IN_RESERVED(5) STAND_IN_RESERVED(6) STAND_IN_RESERVED(7)
  STAND_IN_RESERVED(8) STAND_IN_RESERVED(9) STAND_IN_RESERVED(10) STAND_IN_RESERVED(11) STAND_IN_RESERVED(12)
  STAND_IN_RESERVED(13) STAND_IN_RESERVED(14) STAND_IN_RESERVED(15) STAND_IN_RESERVED(16) STAND_IN_RESERVED(17)
  STAND_IN_RESERVED(18) STAND_IN_RESERVED(19) STAND_IN_RESERVED(20)

  HRESULT STDMETHODCALLTYPE GetProductKeyAttribute(BSTR name, VARIANT* value) override {
    if (value == nullptr) return E_POINTER;
    VariantInit(value);
    if (name == nullptr) return E_POINTER;
    if (*name == L'\0') return E_INVALIDARG;
    std::wstring text;
    if (!readText(kProductKey, name, text)) return S_OK;  // no such attribute: VT_EMPTY
    value->bstrVal = SysAllocString(text.c_str());
    if (value->bstrVal == nullptr) return E_OUTOFMEMORY;
    value->vt = VT_BSTR;
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE SetProductKeyAttribute(BSTR name, BSTR value, LONG* result) override {
    if (result == nullptr || name == nullptr) return E_POINTER;
    *result = ERROR_INVALID_PARAMETER;
    if (*name == L'\0') return E_INVALIDARG;
    HKEY key = nullptr;
    LONG rc = RegCreateKeyExW(HKEY_LOCAL_MACHINE, kProductKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr);
    if (rc == ERROR_SUCCESS) {
      rc = setString(key, name, value != nullptr ? value : L"");  // a null BSTR is the empty text
      RegCloseKey(key);
    }
    *result = rc;
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE GetSubInfo(BSTR appCode, LONG, VARIANT* status, IUnknown** subInfo) override {
    if (status == nullptr || subInfo == nullptr || appCode == nullptr) return E_POINTER;
    *subInfo = nullptr;
    std::wstring key = std::wstring(kDataKey) + L"\\" + appCode;
    HKEY probe = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_READ, &probe) != ERROR_SUCCESS) {
      setStatus(status, 7001);
      return S_OK;
    }
    RegCloseKey(probe);
    setStatus(status, kSubMgrStatusOk);
    *subInfo = new SubInfo(key);
    return S_OK;
  }
};

enum class Served { CloudClient, GenericCache, Discovery, SubMgr, ProductHelper, AppInfo };

class Factory : public IClassFactory, public IValidatingFactory {
 public:
  explicit Factory(Served served, CLSID clsid = CLSID{})
      : served_(served),
        clsid_(clsid),
        validatingOnly_(served == Served::SubMgr || served == Served::ProductHelper || served == Served::AppInfo) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IClassFactory)) {
      *out = static_cast<IClassFactory*>(this);
    } else if (IsEqualIID(iid, kValidatingFactoryIid) || IsEqualIID(iid, kValidatingFactoryIid2)) {
      *out = static_cast<IValidatingFactory*>(this);
    } else {
      return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(++g_objects); }
  ULONG STDMETHODCALLTYPE Release() override { return static_cast<ULONG>(--g_objects); }
  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID iid, void** out) override {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    if (outer != nullptr) return CLASS_E_NOAGGREGATION;
    // The account manager, the product helper and the applications' servers are only made
    // through their validating factory (the others through either).
    if (validatingOnly_) return E_ACCESSDENIED;
    return make(iid, out);
  }
  HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE CreateValidatedObject(REFIID iid, void** out) override {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    return make(iid, out);
  }

 private:
  HRESULT make(REFIID iid, void** out) {
    if (served_ == Served::ProductHelper) return ProductHelperStandIn::make(iid, out);
    if (served_ == Served::AppInfo) return AppInfoStandIn::make(clsid_, iid, out);
    IUnknown* object = nullptr;
    switch (served_) {
      case Served::CloudClient: object = static_cast<IQvNVBClient*>(new CloudClient); break;
      case Served::GenericCache: object = static_cast<IQvNVBGenericCache*>(new GenericCache); break;
      case Served::Discovery: object = static_cast<IQvNVBYQWClient*>(new DiscoveryComponent); break;
      case Served::SubMgr: object = static_cast<IQvSubMgr*>(new SubMgr); break;
      case Served::ProductHelper:
      case Served::AppInfo: break;
    }
    HRESULT hr = object->QueryInterface(iid, out);
    object->Release();
    return hr;
  }
  Served served_;
  CLSID clsid_;
  bool validatingOnly_;
};

Factory g_cloudFactory(Served::CloudClient);
Factory g_cacheFactory(Served::GenericCache);
Factory g_discoveryFactory(Served::Discovery);
Factory g_subMgrFactory(Served::SubMgr);
Factory g_productHelperFactory(Served::ProductHelper);
Factory g_appInfoFactories[] = {Factory(Served::AppInfo, AppInfoStandIn::kClasses[0]),
                                Factory(Served::AppInfo, AppInfoStandIn::kClasses[1]),
                                Factory(Served::AppInfo, AppInfoStandIn::kClasses[2])};

}  // namespace

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) {
    g_module = instance;
    DisableThreadLibraryCalls(instance);
  }
  return TRUE;
}

extern "C" HRESULT __stdcall DllGetClassObject(REFCLSID clsid, REFIID iid, void** out) {
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  if (IsEqualCLSID(clsid, CLSID_QvNVBClient)) return g_cloudFactory.QueryInterface(iid, out);
  if (IsEqualCLSID(clsid, CLSID_QvNVBGenericCache)) return g_cacheFactory.QueryInterface(iid, out);
  if (IsEqualCLSID(clsid, CLSID_QvNVBYQWClient)) return g_discoveryFactory.QueryInterface(iid, out);
  if (IsEqualCLSID(clsid, CLSID_QvSubMgr)) return g_subMgrFactory.QueryInterface(iid, out);
  if (IsEqualCLSID(clsid, Norvel::CLSID_QvQwkHelper)) return g_productHelperFactory.QueryInterface(iid, out);
  for (size_t i = 0; i < 3; ++i) {
    if (IsEqualCLSID(clsid, AppInfoStandIn::kClasses[i])) return g_appInfoFactories[i].QueryInterface(iid, out);
  }
  return CLASS_E_CLASSNOTAVAILABLE;
}

extern "C" HRESULT __stdcall DllCanUnloadNow() {
  return g_objects == 0 && ProductHelperStandIn::objects() == 0 && AppInfoStandIn::objects() == 0 ? S_OK
                                                                                                   : S_FALSE;
}

extern "C" HRESULT __stdcall DllRegisterServer() {
  return StandInCom::registerInprocClasses(
      g_module, {&CLSID_QvNVBClient, &CLSID_QvNVBGenericCache, &CLSID_QvNVBYQWClient, &CLSID_QvSubMgr,
                 &Norvel::CLSID_QvQwkHelper, &AppInfoStandIn::kClasses[0], &AppInfoStandIn::kClasses[1],
                 &AppInfoStandIn::kClasses[2]});
}

extern "C" HRESULT __stdcall DllUnregisterServer() {
  StandInCom::unregisterClasses(
      {&CLSID_QvNVBClient, &CLSID_QvNVBGenericCache, &CLSID_QvNVBYQWClient, &CLSID_QvSubMgr,
       &Norvel::CLSID_QvQwkHelper, &AppInfoStandIn::kClasses[0], &AppInfoStandIn::kClasses[1],
       &AppInfoStandIn::kClasses[2]});
  return S_OK;
}
