#include "status/win_firewall_status.h"

#include <cwchar>
#include <string>

#include "base/com_owners.h"
#include "base/unique_handle.h"
#include "links/links_log.h"

namespace {

const wchar_t kSource[] = L"..\\..\\QWKShim\\WardkeepShim\\WMISecurityStatus";
const wchar_t kFunction[] = L"GetWinFWStatus";
constexpr IID kNetFwMgrIid = {0xF7898AF5, 0xCAC4, 0x4632, {0xA2, 0xEC, 0xDA, 0x06, 0xE5, 0x11, 0x1A, 0xF2}};

// "COM error 0x8000FFFF - Catastrophic failure" (the system's text, without its line end).
std::wstring comErrorText(HRESULT hr) {
  wchar_t hex[16] = L"";
  swprintf(hex, 16, L"%08lX", static_cast<unsigned long>(hr));
  std::wstring text = std::wstring(L"COM error 0x") + hex + L" - ";
  wchar_t* message = nullptr;
  DWORD length = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                    FORMAT_MESSAGE_IGNORE_INSERTS,
                                nullptr, static_cast<DWORD>(hr), 0, reinterpret_cast<wchar_t*>(&message), 0, nullptr);
  Norvel::UniqueLocalMem<wchar_t> owned(message);
  if (length > 0 && message != nullptr) {
    std::wstring system(message, length);
    while (!system.empty() && (system.back() == L'\n' || system.back() == L'\r' || system.back() == L' ')) {
      system.pop_back();
    }
    text += system;
  }
  return text;
}

}  // namespace

HRESULT CreateFirewallManager(INetFwMgr** manager) {
  if (manager == nullptr) return E_POINTER;
  *manager = nullptr;
  CLSID classId{};
  HRESULT hr = CLSIDFromProgID(L"HNetCfg.FwMgr", &classId);
  if (FAILED(hr)) return hr;
  Norvel::ComPtr<IUnknown> unknown;
  hr = CoCreateInstance(classId, nullptr, CLSCTX_ALL, IID_IUnknown, unknown.putVoid());
  if (FAILED(hr)) return hr;
  hr = OleRun(unknown.get());
  if (FAILED(hr)) return hr;
  return unknown->QueryInterface(kNetFwMgrIid, reinterpret_cast<void**>(manager));
}

ProductStatusRecord GetWinFWStatus() { return GetWinFWStatus(&CreateFirewallManager); }

ProductStatusRecord GetWinFWStatus(const FirewallManagerFactory& create) {
  LINKS_LOG(1, kSource, kFunction, L"Entering GetWinFWStatus");
  ProductStatusRecord result(STAT_UNKNOWN, UPTODATE_UNKNOWN);
  Norvel::ComPtr<INetFwMgr> manager;
  if (create && SUCCEEDED(create(manager.put())) && manager) {
    result.state = STAT_INST;
    Norvel::ComPtr<INetFwPolicy> policy;
    Norvel::ComPtr<INetFwProfile> profile;
    VARIANT_BOOL enabled = VARIANT_FALSE;
    HRESULT hr = manager->get_LocalPolicy(policy.put());
    if (SUCCEEDED(hr) && !policy) hr = E_POINTER;
    if (SUCCEEDED(hr)) hr = policy->get_CurrentProfile(profile.put());
    if (SUCCEEDED(hr) && !profile) hr = E_POINTER;
    if (SUCCEEDED(hr)) hr = profile->get_FirewallEnabled(&enabled);
    if (FAILED(hr)) {
      LINKS_LOG(1, kSource, kFunction, L"%s", comErrorText(hr).c_str());
    } else {
      result.state = enabled == VARIANT_FALSE ? STAT_DISABLED : STAT_ENABLED;
    }
  }
  LINKS_LOG(1, kSource, kFunction, L"%s",
            (std::wstring(L"GetWinFWStatus returns { ") + productStateName(result.state) + L", " +
             upToDateName(result.upToDate) + L" }")
                .c_str());
  return result;
}
