// The product's small status codes for the status message: one each for real-time scanning, the
// firewall and virus protection, the top code among them with its group and the list of codes
// of that group, and the levels of every code (state, severity, group; 0 most urgent, 3 nothing
// to report).
#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "status/qv_pp_status.h"

namespace Quorva::Platform::Metro {

// What the category model hands to the saver.
struct MetroStatusInput {
  bool virusProtectionOk = false;  // no problem 258, 262 or 263 in virus protection
  bool virusProblem263 = false;
  bool problem262 = false;         // in any category
  int32_t nextScanTime = 0;        // seconds since 1970
  uint32_t scanInProgress = 0;
};

struct StatusCodeLevels {
  int32_t state;
  int32_t severity;
  int32_t group;
};

struct TopStatus {
  int32_t code = 0;
  int32_t group = 3;
  std::wstring list;
};

// Where the codes come from; the machine's by default, a test gives its own.
struct ProductStatusSources {
  // The automatic update type of the updater's settings (0: off; 3 when it cannot be read).
  std::function<uint32_t()> autoCheckUpdate;
  // The state of the suite's features (GetPPStatus and the firewall functions).
  std::shared_ptr<Quorva::Platform::Core::PPStatusPlatform> features;
  // The Windows firewall is read as switched off (a failure on the way reads as on).
  std::function<bool()> windowsFirewallOff;
  // The first firewall product's "ProductState" text; false when none was obtained.
  std::function<bool(std::wstring& state)> firewallProduct;
};

// The automatic update type through the update-settings helper (3 when it cannot be read).
uint32_t ReadAutoCheckUpdateType();

class CQvProductStatus {
 public:
  explicit CQvProductStatus(ProductStatusSources sources = {});

  static StatusCodeLevels GetCodeLevels(int32_t code);
  static int32_t GetCodeSeverity(int32_t code) { return GetCodeLevels(code).severity; }
  static int32_t GetCodeState(int32_t code) { return GetCodeLevels(code).state; }
  static int32_t GetCodeGroup(int32_t code) { return GetCodeLevels(code).group; }

  int32_t ToVirusProtectionStatus(const MetroStatusInput& input);
  int32_t ToRealtimeScanStatus();
  int32_t ToFirewallStatus();
  TopStatus ChooseTopStatus(const MetroStatusInput& input);
  // The choice over given candidates (real-time, firewall, virus, and the scan-in-progress flag).
  static TopStatus ChooseTopStatus(int32_t realtime, int32_t firewall, int32_t virus, uint32_t scanInProgress);

 private:
  ProductStatusSources sources_;
};

}  // namespace Quorva::Platform::Metro
