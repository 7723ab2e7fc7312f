// Whether a sync calls for the updater's notify mode: now, or at the next logon. The suite
// leaves the choice to the installation: the DWORD "NotifyPolicy" of HKLM
// "SOFTWARE\Quorva\QWK\Settings\PlanEvents" (1 notify now, 2 at the next logon); without it,
// or with any other value, neither is wanted.
#pragma once

#include <windows.h>

#include <optional>

namespace Norvel {

struct NotifyDecision {
  bool now = false;
  bool atNextLogon = false;
};

constexpr wchar_t kPlanEventsSettingsKey[] = L"SOFTWARE\\Quorva\\QWK\\Settings\\PlanEvents";

// The decision for a policy value (none: the default, neither).
NotifyDecision notifyDecisionFor(std::optional<DWORD> policy);

// The installation's policy value (64-bit view); none when missing or not a DWORD.
std::optional<DWORD> readNotifyPolicy();

}  // namespace Norvel
