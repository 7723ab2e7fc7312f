/*
 * Answers the default-app questions from registry values read anew on every call, so a change
 * takes effect at the next call. RequestDSA passes its gates in a fixed order (component
 * installed, feature on, setup finished) and returns false at the first that fails. The sync
 * program is started after the last gate.
 */
#include "dsa.h"

#include "base/qv_registry.h"
#include "launch_qv_sync.h"
#include "services/secret_mask.h"

namespace Norvel {

namespace {

constexpr wchar_t kSuiteKey[] = L"SOFTWARE\\Quorva\\QWK";

// A DWORD value of the suite key (64-bit view); a value of another type or size is no value.
bool readSuiteDword(const wchar_t* name, DWORD& value) {
  DWORD type = 0;
  DWORD data = 0;
  DWORD size = sizeof(data);
  if (QvRegQueryValue(HKEY_LOCAL_MACHINE, kSuiteKey, name, &type, &data, &size, QV_REG_VIEW_64) != ERROR_SUCCESS ||
      type != REG_DWORD || size != sizeof(data)) {
    return false;
  }
  // Written once type and size have passed, so on false the caller's variable keeps its earlier
  // content.
  value = data;
  return true;
}

}  // namespace

bool IsWindowsDSAEnabled() {
  DWORD value = 0;
  if (!readSuiteDword(L"IsWindowsDSAEnabled", value) || value != 1) return false;
  NV_LOG_MASKED(3, L"DSA", L"IsWindowsDSAEnabled", L"Windows DSA set from the registry");
  return true;
}

bool AreWeDSA() {
  if (!isAppInstalled()) {
    NV_LOG_MASKED(3, L"DSA", L"AreWeDSA", L"TQJ is not installed on the system.");
    return false;
  }
  // With the feature off this answers true, while RequestDSA answers false in the same state.
  if (!IsWindowsDSAEnabled()) {
    NV_LOG_MASKED(1, L"DSA", L"AreWeDSA", L"Always enabled before Win 10 RedStone 2");
    return true;
  }
  DWORD value = 0;
  // A missing value, 0 or 2 falls through to true.
  if (readSuiteDword(L"disabled_after_uac", value) && (value == 1 || value == 3)) {
    NV_LOG_MASKED(3, L"DSA", L"AreWeDSA", L"We are disabled by WSC or expired.");
    return false;
  }
  NV_LOG_MASKED(1, L"DSA", L"AreWeDSA", L"We are DSA");
  return true;
}

bool RequestDSA(ProgramStarter& starter) {
  if (!isAppInstalled()) {
    NV_LOG_MASKED(3, L"DSA", L"RequestDSA", L"TQJ is not installed on the system, so can not requestDSA .");
    return false;
  }
  if (!IsWindowsDSAEnabled()) {
    NV_LOG_MASKED(1, L"DSA", L"RequestDSA", L"The OS is not RS2 or greater, which does not support DSA feature.");
    return false;
  }
  if (CFactoryMode().IsInFactoryMode()) {
    NV_LOG_MASKED(3, L"DSA", L"RequestDSA", L"We are in Factory Mode, so can not requestDSA .");
    return false;
  }
  const wchar_t* parameters = L"/requestdsa";
  // Code 0 means that the process was started. Its outcome is not awaited, so true does not say
  // that the default app has changed.
  uint32_t code = RunQvSyncExe(parameters, starter);
  if (code != 0) {
    NV_LOG_MASKED(4, L"DSA", L"RequestDSA", L"Failed to launch 'QvUpdate.exe %s', err=%d", parameters,
                  static_cast<int>(code));
    return false;
  }
  return true;
}

}  // namespace Norvel
