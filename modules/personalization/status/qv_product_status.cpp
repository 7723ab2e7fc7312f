/*
 * Turns feature states, update settings and reported problems into small status codes, then picks
 * the one to show first. Three conversions each yield one code from the sources given at
 * construction; ChooseTopStatus ranks them through the level table and lists the codes that share
 * the winner's group. The table drives the choice, so changing a row changes which code wins.
 */
#include "status/qv_product_status.h"

#include <cwchar>

#include "services/secret_mask.h"
#include "status/security_status_record.h"
#include "status/win_firewall_status.h"

namespace Quorva::Platform::Metro {

namespace {

const wchar_t kSource[] = L"..\\..\\include\\QvProductStatus";

struct CodeRow {
  int32_t code;
  StatusCodeLevels levels;
};

// Levels stand in the order state, severity, group. Code 30 has severity 3 but group 0, so it is
// listed during a scan yet never wins.
constexpr CodeRow kCodes[] = {
    {0, {3, 3, 3}},  {1, {1, 1, 1}},  {6, {0, 0, 0}},  {7, {0, 0, 0}},  {8, {0, 0, 0}},  {9, {0, 0, 0}},
    {10, {0, 0, 0}}, {11, {3, 1, 3}}, {12, {0, 0, 0}}, {13, {1, 1, 1}}, {14, {0, 0, 0}}, {24, {3, 3, 3}},
    {25, {3, 3, 3}}, {26, {3, 3, 3}}, {27, {0, 0, 0}}, {29, {3, 3, 3}}, {30, {3, 3, 0}},
};

// Fills only the empty sources, so a caller may replace one and keep the machine's others.
ProductStatusSources withDefaults(ProductStatusSources sources) {
  if (!sources.autoCheckUpdate) sources.autoCheckUpdate = &ReadAutoCheckUpdateType;
  if (!sources.features) sources.features = std::make_shared<Quorva::Platform::Core::PPStatusPlatform>();
  if (!sources.windowsFirewallOff) {
    sources.windowsFirewallOff = [] { return GetWinFWStatus().state == STAT_DISABLED; };
  }
  if (!sources.firewallProduct) {
    sources.firewallProduct = [](std::wstring& state) { return FirewallProductQuery().FirstProductState(state); };
  }
  return sources;
}

}  // namespace

CQvProductStatus::CQvProductStatus(ProductStatusSources sources) : sources_(withDefaults(std::move(sources))) {}

StatusCodeLevels CQvProductStatus::GetCodeLevels(int32_t code) {
  for (const auto& row : kCodes) {
    if (row.code == code) return row.levels;
  }
  // Unlisted codes get the levels of code 0, so they never become the top code.
  return {3, 3, 3};
}

// The order decides when several conditions hold: with updates off and problem 262 but not 263,
// the answer is 8, not 11.
int32_t CQvProductStatus::ToVirusProtectionStatus(const MetroStatusInput& input) {
  const bool updatesOff = sources_.autoCheckUpdate() == 0;
  if (updatesOff && input.virusProblem263) return 10;
  if (input.problem262) return 8;
  if (updatesOff) return 11;
  if (input.virusProtectionOk) return 24;
  return 9;
}

int32_t CQvProductStatus::ToRealtimeScanStatus() {
  CQvProtStatusRegCache cache;
  Quorva::Platform::Core::CQvPPStatus features(sources_.features);
  const int status = features.GetPPStatus(cache.HasStatusId(256) ? 1 : 0, L"TQJ", L"RealtimeScan");
  if (status == 4) return 7;
  if (status == 3) return 6;
  return 25;
}

int32_t CQvProductStatus::ToFirewallStatus() {
  static const wchar_t kFunction[] = L"Quorva::Platform::Metro::CQvProductStatus::ToFirewallStatus";
  CQvProtStatusRegCache cache;
  Quorva::Platform::Core::CQvPPStatus features(sources_.features);
  // Only 1, not installed, goes on to look at other firewalls; 2 falls to the default and gives
  // 26.
  switch (features.GetFirewallStatusEx(&cache)) {
    case 3: return 12;
    case 4: return 14;
    case 5: return 13;
    case 1: break;
    default: return 26;
  }
  if (!sources_.windowsFirewallOff()) return 29;
  std::wstring state;
  if (!sources_.firewallProduct(state)) return 27;
  // Text 266240 is 0x41000 and has this bit, giving 29; 262144 is 0x40000 and gives 27, as does
  // empty text, which parses as 0.
  if ((wcstoul(state.c_str(), nullptr, 10) & 0x1000) != 0) {
    NV_LOG_MASKED(3, kSource, kFunction, L"Other firewall protecting this machine");
    return 29;
  }
  NV_LOG_MASKED(3, kSource, kFunction, L"No firewall protecting this machine");
  return 27;
}

// Candidates 25, 13, 8 without a scan give code 8, group 0, list "8"; with a scan the list is
// "8,30".
TopStatus CQvProductStatus::ChooseTopStatus(int32_t realtime, int32_t firewall, int32_t virus, uint32_t scanInProgress) {
  int32_t candidates[4] = {realtime, firewall, virus, 30};
  const size_t count = scanInProgress != 0 ? 4 : 3;
  TopStatus top;
  bool found = false;
  // Severity is the outer loop, so a more urgent later candidate beats an earlier one; position
  // only settles ties.
  for (int32_t severity = 0; severity < 3 && !found; ++severity) {
    for (size_t i = 0; i < count; ++i) {
      if (GetCodeSeverity(candidates[i]) == severity) {
        top.code = candidates[i];
        found = true;
        break;
      }
    }
  }
  if (!found) top.code = 0;
  // A scan forces group 0 even when no code was found: 25, 26, 24 then give code 0 with list "30".
  top.group = scanInProgress != 0 ? 0 : (top.code == 0 ? 3 : GetCodeGroup(top.code));
  if (top.group == 3) {
    top.list = L"0";
    return top;
  }
  for (size_t i = 0; i < count; ++i) {
    if (GetCodeGroup(candidates[i]) != top.group) continue;
    if (!top.list.empty()) top.list += L",";
    top.list += std::to_wstring(candidates[i]);
  }
  return top;
}

TopStatus CQvProductStatus::ChooseTopStatus(const MetroStatusInput& input) {
  return ChooseTopStatus(ToRealtimeScanStatus(), ToFirewallStatus(), ToVirusProtectionStatus(input),
                         input.scanInProgress);
}

}  // namespace Quorva::Platform::Metro
