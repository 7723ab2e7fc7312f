// Stand-in for the suite's lightweight protection-provider API (QvLWAPI.DLL); see suite_libs.h.
#include <windows.h>
#include <oleauto.h>

#include <cstring>
#include <string>

#include "suite_libs.h"

namespace {
// A statistic's extra record: a 16-bit field, then two 32-bit fields.
struct StatisticRecord {
  WORD kind;
  DWORD first;
  DWORD second;
};
}  // namespace

extern "C" HRESULT WINAPI RegisterProtectionProvider(const wchar_t*) { return E_NOTIMPL; }
extern "C" HRESULT WINAPI UnregisterProtectionProvider(const wchar_t*) { return E_NOTIMPL; }

extern "C" HRESULT WINAPI NotifyProtectionStatusChange(const wchar_t* product) {
  using namespace SuiteLibs;
  countCall(kLightWeightKey, L"NotifyProtectionStatusChange.Calls");
  writeText(kLightWeightKey, L"NotifyProtectionStatusChange.Product", product ? product : L"(null)");
  return static_cast<HRESULT>(readDword(kLightWeightKey, L"NotifyProtectionStatusChange.Answer", S_OK));
}

extern "C" HRESULT WINAPI ReportStatisticData(const wchar_t*, const wchar_t*, DWORD, const VARIANT*,
                                              const StatisticRecord*) {
  return E_NOTIMPL;
}

extern "C" HRESULT WINAPI GetStatisticData(const wchar_t* keyPath, const wchar_t* valueName, DWORD, VARIANT* value,
                                           StatisticRecord* record) {
  using namespace SuiteLibs;
  countCall(kLightWeightKey, L"GetStatisticData.Calls");
  if (keyPath == nullptr || valueName == nullptr || value == nullptr) return E_INVALIDARG;
  if (record != nullptr) *record = StatisticRecord{};
  std::wstring key = std::wstring(kLightWeightKey) + L"\\Statistics\\" + keyPath;
  wchar_t text[512] = L"";
  DWORD size = sizeof(text);
  DWORD type = 0;
  LONG status = RegGetValueW(HKEY_LOCAL_MACHINE, key.c_str(), valueName,
                             RRF_RT_REG_SZ | RRF_RT_REG_DWORD | RRF_RT_REG_BINARY, &type, text, &size);
  if (status != ERROR_SUCCESS) return HRESULT_FROM_WIN32(status);
  VariantInit(value);
  // ---- protection status: unsigned counters ----
  if (type == REG_BINARY) {
    if (size != sizeof(ULONG)) return HRESULT_FROM_WIN32(ERROR_INVALID_DATA);
    value->vt = VT_UI4;
    memcpy(&value->ulVal, text, sizeof(ULONG));
    return S_OK;
  }
  if (type == REG_DWORD) {
    value->vt = VT_I4;
    LONG number = 0;
    memcpy(&number, text, sizeof(number));
    value->lVal = number;
    return S_OK;
  }
  value->bstrVal = SysAllocString(text);
  if (value->bstrVal == nullptr) return E_OUTOFMEMORY;
  value->vt = VT_BSTR;
  return S_OK;
}

extern "C" HRESULT WINAPI SetStatisticDataStorageFormat(const wchar_t*, DWORD) { return E_NOTIMPL; }
extern "C" HRESULT WINAPI GetStatisticDataStorageFormat(const wchar_t*, DWORD*) { return E_NOTIMPL; }
