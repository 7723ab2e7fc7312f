// The COM object a protection provider may register ("CShimCLSID"): it describes its protection
// types, problems and alerts, and tells whether a type is configured. Strings it returns are
// CoTaskMemAlloc'd; the caller frees them (and an alert's link array) with CoTaskMemFree.
#pragma once

#include <windows.h>
#include <unknwn.h>

#include <cstdint>

struct QvProblemDescription {
  wchar_t* title;
  wchar_t* titleRightText;
  wchar_t* description;
  int32_t affinity;
  int32_t linkType;
  wchar_t* linkContext;
};

struct QvProtTypeDescription {
  wchar_t* name;
  wchar_t* statusText;
  wchar_t* description;
  int32_t priority;
  wchar_t* linkContext;
  int32_t linkType;
  wchar_t* extraText;
  int32_t extraValue;
  wchar_t* helpContext;
};

struct QvAlertLink {
  wchar_t* text;
  int32_t actionId;
};

struct QvAlertDescription {
  void* reserved;
  wchar_t* title;
  wchar_t* description;
  int32_t value;
  uint32_t linkCount;
  QvAlertLink* links;
  int32_t secondValue;
};

// {8F72BF9C-108D-49C7-B79C-B4AB5F98A393}
extern const IID IID_IQvProtectionCShim;

struct IQvProtectionCShim : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE Reserved3() = 0;  // not used by the category model
  virtual HRESULT STDMETHODCALLTYPE GetProblemDescription(const wchar_t* typeId, uint32_t problemId,
                                                          QvProblemDescription* description) = 0;
  // E_NOTIMPL: the object has no description for the type.
  virtual HRESULT STDMETHODCALLTYPE GetProtectionTypeDescription(const wchar_t* typeId,
                                                                 QvProtTypeDescription* description) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetAlertNotificationDescription(const wchar_t* typeId, uint32_t alertCode,
                                                                    QvAlertDescription* description) = 0;
  virtual HRESULT STDMETHODCALLTYPE IsConfigured(const wchar_t* typeId, BOOL* configured) = 0;
};

// A provider object through the class's validating factory (runtime/trust_validator.h): the
// server file of the machine's class registration passes the trust check before the class is
// asked for. E_POINTER without `out`, REGDB_E_CLASSNOTREG for a class HKLM does not register,
// E_ACCESSDENIED for a refused server. The two middle arguments are not used.
HRESULT QvCreateInstance2(REFCLSID classId, IUnknown* outer, DWORD classContext, REFIID interfaceId, void** out);
