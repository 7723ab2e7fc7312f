// Stand-in for the platform's validation library. It trusts the files named (by file name,
// any letter case) in the REG_MULTI_SZ value "kzr_trusted" of the 32-bit view of
// HKLM "Software\Quorva\Basalith"; the DWORD value "kzr_flags", when present, replaces the trust
// flags it reports. It records the mode of the last check in "kzr_last_mode". The value
// "kzr_offer" = "legacy" offers only the older interface.
#include <windows.h>
#include <shlwapi.h>

#include <string>
#include <vector>

#include "runtime/validation_control.h"

namespace {

constexpr wchar_t kKey[] = L"Software\\Quorva\\Basalith";

std::vector<std::wstring> trustedNames(HKEY key) {
  std::vector<wchar_t> buffer(4096, L'\0');
  DWORD size = static_cast<DWORD>((buffer.size() - 2) * sizeof(wchar_t));
  std::vector<std::wstring> names;
  if (RegGetValueW(key, nullptr, L"kzr_trusted", RRF_RT_REG_MULTI_SZ, nullptr, buffer.data(), &size) != ERROR_SUCCESS) {
    return names;
  }
  for (const wchar_t* p = buffer.data(); *p; p += wcslen(p) + 1) names.emplace_back(p);
  return names;
}

class ValidationControl : public Norvel::IKzrValidationControl {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    if (iid == IID_IUnknown) {
      *out = this;
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
  HRESULT STDMETHODCALLTYPE GetVersion(DWORD* version) override {
    if (version) *version = 1505;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetOptions(DWORD) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE CheckFile(const wchar_t* path, DWORD mode, Norvel::KzrValidationResult* result) override {
    if (!path || !result) return E_POINTER;
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, kKey, 0, nullptr, 0, KEY_READ | KEY_SET_VALUE | KEY_WOW64_32KEY, nullptr,
                        &key, nullptr) != ERROR_SUCCESS) {
      return E_FAIL;
    }
    RegSetValueExW(key, L"kzr_last_mode", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&mode), sizeof(mode));
    bool trusted = false;
    for (const std::wstring& name : trustedNames(key)) {
      if (_wcsicmp(name.c_str(), PathFindFileNameW(path)) == 0) trusted = true;
    }
    DWORD flags = 0;
    DWORD size = sizeof(flags);
    bool forced = RegGetValueW(key, nullptr, L"kzr_flags", RRF_RT_REG_DWORD, nullptr, &flags, &size) == ERROR_SUCCESS;
    RegCloseKey(key);
    result->presenceMask = Norvel::kKzrPresenceTrust;
    if (trusted) {
      result->trustFlags = forced ? flags : (mode == Norvel::kKzrModeCurrent ? Norvel::kKzrTrustedCurrent
                                                                               : Norvel::kKzrTrustedLegacy);
    }
    return S_OK;
  }
};

ValidationControl g_control;

bool offersCurrent() {
  wchar_t offer[32] = L"";
  DWORD size = sizeof(offer);
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kKey, 0, KEY_READ | KEY_WOW64_32KEY, &key) == ERROR_SUCCESS) {
    RegGetValueW(key, nullptr, L"kzr_offer", RRF_RT_REG_SZ, nullptr, offer, &size);
    RegCloseKey(key);
  }
  return _wcsicmp(offer, L"legacy") != 0;
}

}  // namespace

extern "C" __declspec(dllexport) HRESULT WINAPI NotComDllGetInterface(const char* name, void** out) {
  if (!name || !out) return E_POINTER;
  *out = nullptr;
  bool current = strcmp(name, "KzrValidationControl2") == 0;
  if (!current && strcmp(name, "KzrValidationControl") != 0) return E_NOINTERFACE;
  if (current && !offersCurrent()) return E_NOINTERFACE;
  // The interface outlives the caller's FreeLibrary: keep this library loaded.
  HMODULE self = nullptr;
  GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                     reinterpret_cast<LPCWSTR>(&g_control), &self);
  *out = static_cast<Norvel::IKzrValidationControl*>(&g_control);
  return S_OK;
}
