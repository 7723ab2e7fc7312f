// The global settings module's view of the VORP information alerts of the default
// configuration: the alert list as COM arrays for the information-alert drawer and back, and
// one alert at a time for the information-alert requests. Each user makes its own object.
//
// State of an alert, kept in its first option's value (1 = turned off, anything else = on):
// GetAlertList and SetAlertStates exchange an on flag (VARIANT_TRUE while on), SetAlert and
// GetAlert an off flag (VARIANT_TRUE while off). An alert without options is on; setting its
// state gives it its first option.
//
// SAFEARRAY and VARIANT failures raise GlobeSetCom::ComError.
#pragma once

#include <windows.h>

#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include "qv_def_cfg_provider_helper.h"

// The group that SetAlert puts an unknown alert in.
constexpr wchar_t kInfoAlertGroupId[] = L"{4E26687D-EF38-4abb-96AF-AFC508D0E91B}";
// SetAlertStates without a list from GetAlertList.
constexpr DWORD kNoAlertList = 4306;

class AlertSettingsAdaptor : public CQvDefCfgProvider_Helper {
 public:
  AlertSettingsAdaptor();
  ~AlertSettingsAdaptor() override;

  // Appends per alert, in document order: its index (VT_UI4; from 100, one more per alert and
  // one more between two groups), id (BSTR), display (BSTR) and on flag (VT_BOOL). Keeps the
  // groups for SetAlertStates. The code of reading the groups.
  DWORD GetAlertList(VARIANT* indexes, VARIANT* ids, VARIANT* displays, VARIANT* onFlags);
  // The on flags of the alerts with these indexes, written to the file: 0, kNoAlertList, or the
  // code of the rewrite.
  DWORD SetAlertStates(const VARIANT& indexes, const VARIANT& onFlags);
  // Writes one alert (found by its id, ignoring case, else added to kInfoAlertGroupId): its
  // display, app id, and one option from element 0 of both arrays. The code of the rewrite.
  DWORD SetAlert(const VARIANT& id, const VARIANT& display, const VARIANT& optionIds, const VARIANT& offFlags,
                 const VARIANT& appId);
  // One alert: 0 when found; else `status` 1168, empty texts, option id -1 and VARIANT_FALSE,
  // with the code of reading the groups.
  DWORD GetAlert(const VARIANT& id, VARIANT* display, VARIANT* optionIds, VARIANT* offFlags, VARIANT* appId,
                 DWORD* status);

 private:
  std::recursive_mutex lock_;
  std::map<DWORD, std::pair<size_t, size_t>> index_;  // index -> (group, alert) in groups_
  std::vector<QVPVCFG_VORP_ALERT_GROUP> groups_;
};
