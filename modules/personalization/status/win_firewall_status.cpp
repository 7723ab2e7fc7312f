#include "status/win_firewall_status.h"

#include <cwchar>
#include <string>

#include "base/com_owners.h"
#include "base/unique_handle.h"
#include "runtime/checked_path.h"
#include "runtime/validated_com.h"
#include "services/secret_mask.h"
#include "status/query_reads.h"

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
  // Windows' own manager (hnetcfg.dll) carries the platform maker's signature, which the suite's
  // trust check does not accept, so it cannot come through validated creation. It is taken only
  // as the machine registers it instead: the class of HKLM's ProgID (never one a user's classes
  // name), its in-process server as HKLM registers it with no user's class or TreatAs over it,
  // that server in the system folder.
  wchar_t text[64] = L"";
  DWORD size = sizeof(text);
  LONG read = RegGetValueW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Classes\\HNetCfg.FwMgr\\CLSID", nullptr, RRF_RT_REG_SZ,
                           nullptr, text, &size);
  if (read != ERROR_SUCCESS) return read == ERROR_FILE_NOT_FOUND ? REGDB_E_CLASSNOTREG : HRESULT_FROM_WIN32(read);
  CLSID classId{};
  HRESULT hr = CLSIDFromString(text, &classId);
  if (FAILED(hr)) return hr;
  Norvel::ClassServer server;
  hr = Norvel::findClassServer(classId, CLSCTX_INPROC_SERVER, &server);
  if (FAILED(hr)) return hr;
  wchar_t system[MAX_PATH] = L"";
  const UINT length = GetSystemDirectoryW(system, MAX_PATH);
  if (length == 0 || length >= MAX_PATH || !Norvel::isUnderFolder(server.file, system)) return E_ACCESSDENIED;
  Norvel::ComPtr<IUnknown> unknown;
  hr = CoCreateInstance(classId, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, unknown.putVoid());
  if (FAILED(hr)) return hr;
  hr = OleRun(unknown.get());
  if (FAILED(hr)) return hr;
  return unknown->QueryInterface(kNetFwMgrIid, reinterpret_cast<void**>(manager));
}

ProductStatusRecord GetWinFWStatus() {
  // Asked once a query: by the product states and again by the status message's firewall code.
  return QueryReads::windowsFirewall([] { return GetWinFWStatus(&CreateFirewallManager); });
}

ProductStatusRecord GetWinFWStatus(const FirewallManagerFactory& create) {
  NV_LOG_MASKED(1, kSource, kFunction, L"Entering GetWinFWStatus");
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
      NV_LOG_MASKED(1, kSource, kFunction, L"%s", comErrorText(hr).c_str());
    } else {
      result.state = enabled == VARIANT_FALSE ? STAT_DISABLED : STAT_ENABLED;
    }
  }
  NV_LOG_MASKED(1, kSource, kFunction, L"%s",
                (std::wstring(L"GetWinFWStatus returns { ") + productStateName(result.state) + L", " +
             upToDateName(result.upToDate) + L" }")
                .c_str());
  return result;
}
