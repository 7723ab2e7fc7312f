// The protection problems a user may ignore: the problems the registry declares ignorable
// joined with the rules stored in the default configuration, as COM arrays with a text each for
// the security-alert drawer; a changed rule is published as
// "Core.Internal.Protection.IgnoreStatus". The document is written by the drawer's reader.
//
// SAFEARRAY, VARIANT and BSTR failures raise GlobeSetCom::ComError.
#pragma once

#include <windows.h>

#include <mutex>
#include <string>
#include <vector>

#include "suite/qv_def_cfg_provider_helper.h"

constexpr DWORD kRowOutsideTable = 1169;

class IgnoreRulesAdaptor : public CQvDefCfgProvider_Helper {
 public:
  IgnoreRulesAdaptor();
  ~IgnoreRulesAdaptor() override;

  // Rebuilds the table: one row per ignorable problem, ignored as the stored rule of its rule
  // id says (active or not), else as the registry's default; and its text. 0.
  DWORD Reload();
  // Per row: its number (VT_UI4), text (BSTR) and ignored flag (VT_BOOL), as arrays (empty
  // without rows). True.
  bool GetIgnoreRules(VARIANT* rows, VARIANT* descriptions, VARIANT* ignoredFlags);
  // Marks the row ignored or not and publishes the change; 0, or kRowOutsideTable.
  DWORD SetIgnoreRuleInfo(const VARIANT& row, const VARIANT& ignored);
  // The table with its flags as they are now.
  std::vector<QVPVCFG_IGNOREDRULE> rules();
  // Whether the last Reload read the configuration (else the rows hold the registry's defaults
  // only, which are not the user's choices).
  bool configurationRead();

 private:
  std::recursive_mutex lock_;
  std::vector<QVPVCFG_IGNOREDRULE> table_;
  std::vector<std::wstring> descriptions_;
  bool configurationRead_ = false;
};
