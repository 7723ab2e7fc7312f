/*
 * Works out a numeric state for a protection feature in steps: whether it is installed, whether
 * its problem is reported, and what the user's own registry switch says. GetPPStatus asks
 * PPStatusPlatform for these; the default platform finds the UI process, takes on its user's
 * identity and opens that user's hive. GetFirewallStatus feeds it the cached problem, and
 * GetFirewallStatusEx refines the number it returns. Impersonation changes the calling thread, so
 * it has to be undone before the thread does other work. FirewallProductQuery stands apart: it
 * connects to WMI, keeps the connection in its members and reads one product's state.
 */
#include "status/qv_pp_status.h"

#include <tlhelp32.h>

#include <cwchar>
#include <vector>

#include "base/qv_util_loader.h"
#include "base/unique_handle.h"
#include "runtime/trust_validator.h"
#include "services/secret_mask.h"
#include "suite/qv_def_cfg_provider_helper.h"

namespace Quorva::Platform::Core {

const wchar_t CQvPPStatus::kFeatureStatusKey[] = L"SOFTWARE\\Quorva\\QWK\\Settings\\FeatureStatus";

namespace {

const wchar_t kSource[] = L"..\\..\\include\\QvPPStatus";
const wchar_t kUiContainer[] = L"QvUICnt.exe";

// Reverts the thread to the process's own context when it goes.
class Revert {
 public:
  // Create it only after impersonation has succeeded, and keep the platform alive longer than this
  // object, which holds just a reference.
  explicit Revert(PPStatusPlatform& platform) : platform_(platform) {}
  ~Revert() { platform_.revertToSelf(); }
  Revert(const Revert&) = delete;
  Revert& operator=(const Revert&) = delete;

 private:
  PPStatusPlatform& platform_;
};

// Checks the file behind a process id, since a process name alone proves nothing. A process that
// cannot be opened or whose path cannot be read counts as a mismatch.
bool trustedImage(DWORD pid) {
  Norvel::UniqueHandle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
  if (!process) return false;
  wchar_t path[MAX_PATH * 2] = L"";
  // Counted in characters, not bytes; a path that does not fit makes the query fail and the
  // process is passed over.
  DWORD size = MAX_PATH * 2;
  if (!QueryFullProcessImageNameW(process.get(), 0, path, &size)) return false;
  return Norvel::validateFileTrust(path) == 0;
}

}  // namespace

// A process with the right name whose file fails the trust check does not end the search; the walk
// goes on to the next one. 0 also stands for a failed snapshot, so callers cannot tell that from
// no match.
DWORD findProcessId() {
  static const wchar_t kFunction[] = L"Quorva::Platform::Core::findProcessId";
  Norvel::UniqueFileHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  if (!snapshot) {
    NV_LOG_MASKED(4, kSource, kFunction, L"Failed to take a system snapshot. Error: %d", GetLastError());
    return 0;
  }
  PROCESSENTRY32W entry{};
  // Process32FirstW fails unless the structure's size is set beforehand.
  entry.dwSize = sizeof(entry);
  if (!Process32FirstW(snapshot.get(), &entry)) {
    NV_LOG_MASKED(4, kSource, kFunction, L"Failed to gather information on system processes. Error: %d",
                  GetLastError());
    return 0;
  }
  do {
    if (_wcsicmp(entry.szExeFile, kUiContainer) == 0 && trustedImage(entry.th32ProcessID)) return entry.th32ProcessID;
  } while (Process32NextW(snapshot.get(), &entry));
  return 0;
}

// On success the thread stays impersonated after the return, and the caller must revert it. On
// false the thread's context has not been changed, so there is nothing to revert.
bool impersonateLoggedOnUser() {
  static const wchar_t kFunction[] = L"Quorva::Platform::Core::impersonateLoggedOnUser";
  const DWORD pid = findProcessId();
  if (pid == 0) {
    NV_LOG_MASKED(4, kSource, kFunction, L"Could not find process id of QvUICnt.exe");
    return false;
  }
  Norvel::UniqueHandle process(OpenProcess(PROCESS_ALL_ACCESS, FALSE, pid));
  if (!process) {
    NV_LOG_MASKED(4, kSource, kFunction, L"Could not open process. Error: %d", GetLastError());
    return false;
  }
  Norvel::UniqueHandle token;
  if (!OpenProcessToken(process.get(), TOKEN_ALL_ACCESS, token.put())) {
    NV_LOG_MASKED(4, kSource, kFunction, L"Could not get process token. Error: %d", GetLastError());
    return false;
  }
  // The token handle stands on its own once opened, so the process handle is no longer needed.
  process.reset();
  if (!ImpersonateLoggedOnUser(token.get())) {
    NV_LOG_MASKED(4, kSource, kFunction, L"Failed to impersonate the security context of a logged-on user. Error: %d",
                  GetLastError());
    return false;
  }
  return true;
}

// ---- the machine ----

int PPStatusPlatform::isPPInstalled(const wchar_t* appCode) {
  // -1 keeps a missing library apart from the library's own answer, but GetPPStatus accepts only 1
  // as installed, so both -1 and 0 end as status 1 there.
  QvUtilLoader util;
  if (util.Initialize() != 0 || util.IsPPInstalled == nullptr) return -1;
  return reinterpret_cast<IsPPInstalledFn>(util.IsPPInstalled)(appCode);
}

// The Core:: qualifier is needed: without it the name would find this member and the call would
// recurse without end.
bool PPStatusPlatform::impersonateLoggedOnUser() { return Core::impersonateLoggedOnUser(); }

void PPStatusPlatform::revertToSelf() { RevertToSelf(); }

LSTATUS PPStatusPlatform::openCurrentUser(REGSAM access, HKEY* key) { return RegOpenCurrentUser(access, key); }

// False covers both "running" and "could not be determined", including a service that is not
// installed. Any state other than SERVICE_RUNNING gives true, so a service still starting or
// paused counts as not running.
bool PPStatusPlatform::serviceNotRunning(const wchar_t* serviceName) {
  Norvel::UniqueServiceHandle manager(OpenSCManagerW(nullptr, nullptr, GENERIC_READ));
  if (!manager) return false;
  Norvel::UniqueServiceHandle service(OpenServiceW(manager.get(), serviceName, GENERIC_READ));
  if (!service) return false;
  SERVICE_STATUS status{};
  if (!QueryServiceStatus(service.get(), &status)) return false;
  return status.dwCurrentState != SERVICE_RUNNING;
}

bool PPStatusPlatform::firewallRuleNotIgnored() { return IsFirewallRuleNotIgnored(); }

// ---- the feature states ----

CQvPPStatus::CQvPPStatus(std::shared_ptr<PPStatusPlatform> platform)
    : platform_(platform ? std::move(platform) : std::make_shared<PPStatusPlatform>()) {}

// Gives 1 when not installed, 0 for state -1, and 2 for any other state but 1. With state 1 the
// user's switch decides: a stored 0 gives 4, while a non-zero or unreadable value gives 3. The
// registry is thus read only for an installed feature whose problem is reported.
int CQvPPStatus::GetPPStatus(int32_t state, const wchar_t* appCode, const wchar_t* featureValue) {
  static const wchar_t kFunction[] = L"Quorva::Platform::Core::CQvPPStatus::GetPPStatus";
  int status = 1;
  const int installed = platform_->isPPInstalled(appCode);
  if (installed == 1) {
    if (state == 1) {
      // Set before the attempts below, so that a failure in any of them leaves 3 as the answer.
      status = 3;
      if (!platform_->impersonateLoggedOnUser()) {
        NV_LOG_MASKED(4, kSource, kFunction,
                      L"CQvPPStatus::GetPPStatus: (src/include) impersonateLoggedOnUser() failed");
      } else {
        // Every way out of here returns the thread to the process's own context, and the user's
        // hive is the one of the impersonated user (the process-wide HKEY_CURRENT_USER is not).
        Revert revert(*platform_);
        // Declared after the Revert object, so both keys are closed before the thread leaves the
        // user's context.
        Norvel::UniqueHKey user;
        Norvel::UniqueHKey key;
        if (platform_->openCurrentUser(KEY_READ, user.put()) != ERROR_SUCCESS ||
            RegOpenKeyExW(user.get(), kFeatureStatusKey, 0, KEY_QUERY_VALUE, key.put()) != ERROR_SUCCESS) {
          NV_LOG_MASKED(4, kSource, kFunction, L"CQvPPStatus::GetPPStatus: (src/include) okey.Open failed for %s",
                        kFeatureStatusKey);
        } else {
          DWORD type = REG_NONE;
          DWORD value = 0;
          DWORD size = sizeof(value);
          // The type and size are checked as well as the result, because a four-byte value of
          // another type would also be read without an error.
          if (RegQueryValueExW(key.get(), featureValue, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size) !=
                  ERROR_SUCCESS ||
              type != REG_DWORD || size != sizeof(value)) {
            NV_LOG_MASKED(4, kSource, kFunction,
                          L"CQvPPStatus::GetPPStatus: (src/include) okey.QueryDWORDValue failed for %s %s",
                          kFeatureStatusKey, featureValue);
          } else {
            status = value != 0 ? 3 : 4;
          }
        }
      }
    } else {
      status = state == -1 ? 0 : 2;
    }
  }
  NV_LOG_MASKED(1, kSource, kFunction, L"CQvPPStatus::GetPPStatus: (src/include) feature: %s status: %d",
                featureValue != nullptr ? featureValue : L"", status);
  return status;
}

// The state passed on is only ever 1 or 0, never -1, so a result of 0 here can come only from a
// null cache.
int CQvPPStatus::GetFirewallStatus(const CQvProtStatusRegCache* cache) {
  int status = 0;
  if (cache != nullptr) status = GetPPStatus(cache->HasStatusId(512) ? 1 : 0, L"XRY", L"Firewall");
  NV_LOG_MASKED(1, kSource, L"Quorva::Platform::Core::CQvPPStatus::GetFirewallStatus",
                L"CQvPPStatus::GetFirewallStatus: (src/include) featureStatus: %d", status);
  return status;
}

// The two adjustments cannot chain: 4 may become 5 and 2 may become 3, and neither result meets
// the other test. For example, no reported problem gives 2, and with the service stopped that
// turns into 3.
int CQvPPStatus::GetFirewallStatusEx(const CQvProtStatusRegCache* cache) {
  int status = GetFirewallStatus(cache);
  if (status == 4 && !platform_->firewallRuleNotIgnored()) status = 5;
  if (status == 2 && platform_->serviceNotRunning(L"QvXRYSvc")) status = 3;
  NV_LOG_MASKED(1, kSource, L"Quorva::Platform::Core::CQvPPStatus::GetFirewallStatusEx",
                L"CQvPPStatus::GetFirewallStatusEx: (src/include) featureStatus: %d", status);
  return status;
}

}  // namespace Quorva::Platform::Core

// Failures answer true, so an unreadable configuration leaves status 4 in GetFirewallStatusEx
// instead of turning it into 5.
bool IsFirewallRuleNotIgnored() {
  CQvDefCfgProvider_Helper provider;
  if (provider.Init() != 0) return true;
  std::vector<QVPVCFG_IGNOREDRULE> rules;
  if (provider.Read_IgnoredRuleList(rules) != 0) return true;
  for (const auto& rule : rules) {
    // The provider id is compared without regard to case, and an entry with rule id 0 does not
    // count as ignoring anything.
    if (_wcsicmp(rule.providerId, L"0F167695-3F7C-421c-89E8-40544CE9D1A1") == 0 && rule.ruleId != 0) return false;
  }
  return true;
}

// ---- the security center's firewall products ----

namespace {
constexpr CLSID kWbemLocatorClass = {0x4590F811, 0x1D3A, 0x11D0, {0x89, 0x1F, 0x00, 0xAA, 0x00, 0x4B, 0x2E, 0x24}};
constexpr IID kWbemLocatorIid = {0xDC12A687, 0x737F, 0x11CF, {0x88, 0x4D, 0x00, 0xAA, 0x00, 0x4B, 0x2E, 0x24}};
}  // namespace

HRESULT FirewallProductQuery::CreateLocator(IWbemLocator** locator) {
  return CoCreateInstance(kWbemLocatorClass, nullptr, CLSCTX_INPROC_SERVER, kWbemLocatorIid,
                          reinterpret_cast<void**>(locator));
}

// Sets how calls on the namespace proxy authenticate; the impersonation level lets WMI act as the
// caller while it serves the query.
HRESULT FirewallProductQuery::SetProxyBlanket(IWbemServices* services) {
  return CoSetProxyBlanket(services, RPC_C_AUTHN_WINNT, RPC_C_AUTHZ_NONE, nullptr, RPC_C_AUTHN_LEVEL_CALL,
                           RPC_C_IMP_LEVEL_IMPERSONATE, nullptr, EOAC_NONE);
}

// Needs COM initialised on the calling thread. connected_ becomes 1 only after the locator, the
// namespace connection and the proxy blanket have all succeeded, and Execute relies on that.
void FirewallProductQuery::Connect() {
  connected_ = 0;
  if (FAILED(CreateLocator(locator_.put())) || !locator_) {
    locator_.reset();
    return;
  }
  Norvel::UniqueBstr space = Norvel::UniqueBstr::from(L"root\\securitycenter2");
  if (FAILED(locator_->ConnectServer(space.get(), nullptr, nullptr, nullptr, 0, nullptr, nullptr, services_.put())) ||
      !services_) {
    services_.reset();
    return;
  }
  connected_ = SUCCEEDED(SetProxyBlanket(services_.get())) ? 1 : 0;
}

// The caller owns the returned enumerator and must release it. It is forward-only, so it can be
// walked just once.
IEnumWbemClassObject* FirewallProductQuery::Execute() {
  if (!connected_ || !services_) return nullptr;
  Norvel::UniqueBstr language = Norvel::UniqueBstr::from(L"WQL");
  Norvel::UniqueBstr query = Norvel::UniqueBstr::from(L"Select ProductState From FirewallProduct");
  IEnumWbemClassObject* enumerator = nullptr;
  if (FAILED(services_->ExecQuery(language.get(), query.get(), WBEM_FLAG_FORWARD_ONLY, nullptr, &enumerator))) {
    return nullptr;
  }
  return enumerator;
}

IWbemClassObject* FirewallProductQuery::NextWmiObject(IEnumWbemClassObject* enumerator) {
  if (enumerator == nullptr) return nullptr;
  IWbemClassObject* object = nullptr;
  ULONG returned = 0;
  // Next reports the end of the results with a success code, so the test is for WBEM_S_NO_ERROR
  // itself and not for failure.
  if (enumerator->Next(WBEM_INFINITE, 1, &object, &returned) != WBEM_S_NO_ERROR || returned == 0) return nullptr;
  return object;
}

std::wstring FirewallProductQuery::ReadProductState(IWbemClassObject* object) {
  Norvel::UniqueVariant value;
  if (object == nullptr || FAILED(object->Get(L"ProductState", 0, value.put(), nullptr, nullptr))) return L"";
  if (value.get().vt != VT_I4) return L"";
  // Sixteen characters are enough: the longest 32-bit value, -2147483648, takes eleven and the
  // terminator.
  wchar_t text[16] = L"";
  swprintf(text, 16, L"%ld", static_cast<long>(value.get().lVal));
  return text;
}

// True means that a product was found, not that its state was read: the text is then empty if the
// property was unreadable. On false the caller's string is left as it was.
bool FirewallProductQuery::FirstProductState(std::wstring& state) {
  Connect();
  Norvel::ComPtr<IEnumWbemClassObject> enumerator;
  // Execute and NextWmiObject hand over raw owned pointers, which attach puts under an owner for
  // release.
  enumerator.attach(Execute());
  if (!enumerator) return false;
  Norvel::ComPtr<IWbemClassObject> object;
  object.attach(NextWmiObject(enumerator.get()));
  if (!object) return false;
  state = ReadProductState(object.get());
  return true;
}
