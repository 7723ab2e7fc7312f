/*
 * Reads a machine-wide registry value and maps it to at most one of two flags.
 */
#include "notify_policy.h"

#include "base/qv_registry.h"

namespace Norvel {

NotifyDecision notifyDecisionFor(std::optional<DWORD> policy) {
  NotifyDecision decision;
  if (policy == 1u) decision.now = true;
  if (policy == 2u) decision.atNextLogon = true;
  return decision;
}

std::optional<DWORD> readNotifyPolicy() {
  DWORD value = 0;
  DWORD type = REG_NONE;
  DWORD size = sizeof(value);
  // A failed read, another type or another size gives an empty optional, which equals neither 1
  // nor 2, so both flags stay false.
  if (QvRegQueryValue(HKEY_LOCAL_MACHINE, kPlanEventsSettingsKey, L"NotifyPolicy", &type, &value, &size,
                      QV_REG_VIEW_64) != ERROR_SUCCESS ||
      type != REG_DWORD || size != sizeof(value)) {
    return std::nullopt;
  }
  return value;
}

}  // namespace Norvel
