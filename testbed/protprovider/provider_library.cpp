// Stand-in of a protection provider's library: QueryProtectionStatus answers the pairs scripted
// for the type (see prot_provider_stand_in.h) and each load of the library is counted.
#include <windows.h>

#include <cstdint>
#include <cwchar>
#include <string>

#include "base/unique_handle.h"
#include "prot_provider_stand_in.h"

namespace {

void addOne(const std::wstring& key, const wchar_t* name) {
  Norvel::UniqueHKey handle;
  if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, nullptr, 0, KEY_READ | KEY_WRITE | KEY_WOW64_64KEY,
                      nullptr, handle.put(), nullptr) != ERROR_SUCCESS) {
    return;
  }
  DWORD value = 0, size = sizeof value, type = 0;
  if (RegQueryValueExW(handle.get(), name, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size) != ERROR_SUCCESS ||
      type != REG_DWORD) {
    value = 0;
  }
  ++value;
  RegSetValueExW(handle.get(), name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
}

bool readDword(const std::wstring& key, const wchar_t* name, DWORD& out) {
  DWORD size = sizeof out;
  return RegGetValueW(HKEY_LOCAL_MACHINE, key.c_str(), name, RRF_RT_REG_DWORD | RRF_SUBKEY_WOW6464KEY, nullptr, &out,
                      &size) == ERROR_SUCCESS;
}

std::wstring readText(const std::wstring& key, const wchar_t* name) {
  wchar_t text[4096] = L"";
  DWORD size = sizeof(text) - sizeof(wchar_t);
  if (RegGetValueW(HKEY_LOCAL_MACHINE, key.c_str(), name, RRF_RT_REG_SZ | RRF_SUBKEY_WOW6464KEY, nullptr, text,
                   &size) != ERROR_SUCCESS) {
    return std::wstring();
  }
  return text;
}

}  // namespace

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) {
    DisableThreadLibraryCalls(instance);
    addOne(kProtProviderStandInKey, L"Loads");
  }
  return TRUE;
}

// Pairs of (problem id, severity); `count` is the room in pairs on entry, the pairs written (or
// the scripted count) on return.
extern "C" DWORD WINAPI QueryProtectionStatus(const wchar_t* typeId, uint32_t* pairs, uint32_t* count) {
  if (typeId == nullptr || pairs == nullptr || count == nullptr) return ERROR_INVALID_PARAMETER;
  const std::wstring key = std::wstring(kProtProviderStandInKey) + L"\\" + typeId;
  addOne(key, L"Calls");
  DWORD answer = 0;
  if (readDword(key, L"Answer", answer) && answer != 0) return answer;
  const uint32_t room = *count;
  uint32_t written = 0;
  const std::wstring script = readText(key, L"Pairs");
  for (size_t at = 0; at < script.size() && written < room;) {
    size_t end = script.find(L';', at);
    if (end == std::wstring::npos) end = script.size();
    unsigned long problem = 0, severity = 0;
    if (swscanf(script.substr(at, end - at).c_str(), L"%lu:%lu", &problem, &severity) == 2) {
      pairs[2 * written] = problem;
      pairs[2 * written + 1] = severity;
      ++written;
    }
    at = end + 1;
  }
  DWORD reported = written;
  readDword(key, L"Count", reported);
  *count = reported;
  return ERROR_SUCCESS;
}
