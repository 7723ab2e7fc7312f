// What the suite-library stand-ins answer and record. Tests steer and read them under HKLM
// (64-bit view):
//
// "SOFTWARE\Quorva\QWK\TestStandIns\QvLWAPI" (QvLWAPI.DLL)
//   "NotifyProtectionStatusChange.Calls" (REG_DWORD)    calls so far
//   "NotifyProtectionStatusChange.Product" (REG_SZ)     the last call's product short name
//   "NotifyProtectionStatusChange.Answer" (REG_DWORD)   the HRESULT it returns (S_OK while missing)
//   "GetStatisticData.Calls" (REG_DWORD)                calls so far
//   subkey "Statistics\<key path>", value <value name>  the statistic GetStatisticData answers:
//                                                       REG_SZ as VT_BSTR, REG_DWORD as VT_I4,
//                                                       a 4-byte REG_BINARY as VT_UI4 (the
//                                                       protection status's unsigned counters);
//                                                       missing: HRESULT of ERROR_FILE_NOT_FOUND
//   The other exports answer E_NOTIMPL.
//
// "SOFTWARE\Quorva\QWK\TestStandIns\Vaultkin" (QvVknApi.Dll)
//   "State" (REG_DWORD)   what GetVknState returns (0 while missing)
//   "Email" (REG_SZ)      what GetVknEmail copies out (ERROR_NOT_FOUND while missing)
//   The launch exports and HideARP answer ERROR_CALL_NOT_IMPLEMENTED.
//
// "SOFTWARE\Quorva\QWK\TestStandIns\QvKYBAPI" (QvKYBAPI.dll)
//   "Email" (REG_SZ)      what GetKYBAccountEmail copies out (ERROR_NOT_FOUND while missing)
//
// "SOFTWARE\Quorva\QWK\TestStandIns\UrlHandler" (QvUrlHandler.dll, a partner's URL-handler
// plug-in: UrlHandler(link, extra query BSTR, continue flag byte, result))
//   "Continue" (REG_DWORD)   what it leaves in the continue flag (1 while missing)
//   "Result" (REG_DWORD)     what it writes to the result (0 while missing)
//   "Return" (REG_DWORD)     what it returns (0 while missing)
//   "Calls" (REG_DWORD), "Link", "Extra" (REG_SZ; "(null)" for a null pointer),
//   "ContinueGiven" (REG_DWORD)   calls so far and what the last one was given
// "SOFTWARE\Quorva\QWK\TestStandIns\QvPltAlt" (qvpltalt.dll, the alert library)
//   "Calls" (REG_MULTI_SZ)     one entry per call, in order: "QvInitVORPAlert";
//                              "QvShowVORPAlert|id=..|language=..|kind=..|variant=..|width=..|
//                              title=..|details=..|message=..|recommendation=..|options=..|
//                              checkboxes=..|reserved=..|handle=.." (each field of the record,
//                              "(null)" for a null text; "answer=.." instead of the handle when
//                              the show fails); "QvCloseVORPAlert|handle=.."; "callback|handle=.."
//                              just before a callback is made
//   "Init.Answer", "Show.Answer" (REG_DWORD)   what QvInitVORPAlert and QvShowVORPAlert return
//                              (0 while missing); a show that fails gives no handle
//   "Callback.AfterMs" (REG_DWORD)   when present, each shown alert reports through its
//                              callback that long after, from a thread of the library's own
//   "Callback.Status", "Callback.Kind", "Callback.Result" (REG_DWORD)   the callback's status
//                              and event (0, 0 and 1 while missing); "Callback.NoEvent" 1: no
//                              event record
//   Handles count from 1 in each process; the other exports answer ERROR_CALL_NOT_IMPLEMENTED.
#pragma once

#include <windows.h>

#include <cwchar>
#include <string>

namespace SuiteLibs {

constexpr wchar_t kLightWeightKey[] = L"SOFTWARE\\Quorva\\QWK\\TestStandIns\\QvLWAPI";
constexpr wchar_t kVaultkinKey[] = L"SOFTWARE\\Quorva\\QWK\\TestStandIns\\Vaultkin";
constexpr wchar_t kAccountKey[] = L"SOFTWARE\\Quorva\\QWK\\TestStandIns\\QvKYBAPI";
constexpr wchar_t kUrlHandlerKey[] = L"SOFTWARE\\Quorva\\QWK\\TestStandIns\\UrlHandler";
constexpr wchar_t kAlertKey[] = L"SOFTWARE\\Quorva\\QWK\\TestStandIns\\QvPltAlt";

inline DWORD readDword(const wchar_t* key, const wchar_t* name, DWORD fallback) {
  DWORD value = 0;
  DWORD size = sizeof(value);
  if (RegGetValueW(HKEY_LOCAL_MACHINE, key, name, RRF_RT_REG_DWORD, nullptr, &value, &size) != ERROR_SUCCESS) {
    return fallback;
  }
  return value;
}

inline void writeDword(const wchar_t* key, const wchar_t* name, DWORD value) {
  RegSetKeyValueW(HKEY_LOCAL_MACHINE, key, name, REG_DWORD, &value, sizeof(value));
}

inline void writeText(const wchar_t* key, const wchar_t* name, const wchar_t* text) {
  RegSetKeyValueW(HKEY_LOCAL_MACHINE, key, name, REG_SZ, text, static_cast<DWORD>((wcslen(text) + 1) * sizeof(wchar_t)));
}

// Appends `entry` to the REG_MULTI_SZ value `name` (made when missing).
inline void appendEntry(const wchar_t* key, const wchar_t* name, const std::wstring& entry) {
  // The entries so far, each followed by its terminator (the list's final one dropped).
  std::wstring list;
  DWORD bytes = 0;
  if (RegGetValueW(HKEY_LOCAL_MACHINE, key, name, RRF_RT_REG_MULTI_SZ, nullptr, nullptr, &bytes) == ERROR_SUCCESS) {
    list.resize(bytes / sizeof(wchar_t) + 1);
    if (RegGetValueW(HKEY_LOCAL_MACHINE, key, name, RRF_RT_REG_MULTI_SZ, nullptr, &list[0], &bytes) != ERROR_SUCCESS) {
      bytes = 0;
    }
    list.resize(bytes / sizeof(wchar_t));
    while (!list.empty() && list.back() == L'\0') list.pop_back();
    if (!list.empty()) list.push_back(L'\0');
  }
  list += entry;
  list.append(2, L'\0');
  RegSetKeyValueW(HKEY_LOCAL_MACHINE, key, name, REG_MULTI_SZ, list.data(), static_cast<DWORD>(list.size() * sizeof(wchar_t)));
}

inline void countCall(const wchar_t* key, const wchar_t* name) { writeDword(key, name, readDword(key, name, 0) + 1); }

// The text of a REG_SZ value copied with its terminator into `buffer` of `size` characters: 0,
// ERROR_NOT_FOUND when it is missing, ERROR_INSUFFICIENT_BUFFER when it does not fit.
inline DWORD copyText(const wchar_t* key, const wchar_t* name, wchar_t* buffer, DWORD size) {
  wchar_t text[512] = L"";
  DWORD bytes = sizeof(text);
  if (RegGetValueW(HKEY_LOCAL_MACHINE, key, name, RRF_RT_REG_SZ, nullptr, text, &bytes) != ERROR_SUCCESS) {
    return ERROR_NOT_FOUND;
  }
  size_t length = wcslen(text);
  if (buffer == nullptr || length >= size) return ERROR_INSUFFICIENT_BUFFER;
  wmemcpy(buffer, text, length + 1);
  return ERROR_SUCCESS;
}

}  // namespace SuiteLibs
