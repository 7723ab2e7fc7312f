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
#include <string>
#include <utility>
#include <vector>

#include "suite/qv_def_cfg_provider_helper.h"

// The group that SetAlert puts an unknown alert in.
constexpr wchar_t kInfoAlertGroupId[] = L"{4E26687D-EF38-4abb-96AF-AFC508D0E91B}";
// SetAlertStates without a list from GetAlertList.
constexpr DWORD kNoAlertList = 4306;
// The longest id, display and app id an alert keeps (its attributes are read back into 260
// characters).
constexpr size_t kMaxAlertTextChars = 259;

// One alert as GetAlerts reads it: found or not; not found, its texts are empty and it is on.
struct InfoAlertState {
  bool found = false;
  std::wstring display;
  std::wstring appId;
  bool off = false;
};

// One alert as SetAlerts writes it.
struct InfoAlertSetting {
  std::wstring id;
  std::wstring display;
  std::wstring appId;
  DWORD optionId = 0;
  bool off = false;
};

class AlertSettingsAdaptor : public CQvDefCfgProvider_Helper {
 public:
  AlertSettingsAdaptor();
  ~AlertSettingsAdaptor() override;

  // Appends per alert, in document order: its index (VT_UI4; from 100, one more per alert and
  // one more between two groups), id (BSTR), display (BSTR) and on flag (VT_BOOL). Keeps the
  // groups for SetAlertStates. The code of reading the groups.
  DWORD GetAlertList(VARIANT* indexes, VARIANT* ids, VARIANT* displays, VARIANT* onFlags);
  // The on flags of the alerts with these indexes (the alerts the last GetAlertList gave them),
  // written to the file as it is now: its load, the change and its save under one hold of the
  // configuration mutex, so that what another writer stored since stays. An alert that is gone
  // since is passed over; nothing changed, nothing is saved. 0, kNoAlertList, or the code of
  // the load or the rewrite.
  DWORD SetAlertStates(const VARIANT& indexes, const VARIANT& onFlags);
  // Writes one alert (found by its id, ignoring case, else added to kInfoAlertGroupId): its
  // display, app id, and one option from element 0 of both arrays. The code of the rewrite.
  DWORD SetAlert(const VARIANT& id, const VARIANT& display, const VARIANT& optionIds, const VARIANT& offFlags,
                 const VARIANT& appId);
  // Writes the alerts as SetAlert does, all of them with one load and one save under one hold of
  // the configuration mutex. Only alerts the product knows are written: those the file holds
  // and those it declares (a key "Alerts\<id>" of the product's settings, through the partner
  // overlay), with texts that fit kMaxAlertTextChars; every other one is left out and its id
  // added to `refused`. 0 (also when nothing was left to write), or the code of the load or the
  // save: then nothing was written.
  DWORD SetAlerts(const std::vector<InfoAlertSetting>& alerts, std::vector<std::wstring>& refused);
  // One alert: 0 when found; else `status` 1168, empty texts, option id -1 and VARIANT_FALSE,
  // with the code of reading the groups.
  DWORD GetAlert(const VARIANT& id, VARIANT* display, VARIANT* optionIds, VARIANT* offFlags, VARIANT* appId,
                 DWORD* status);
  // GetAlert for each id, from one read of the groups: one state per id, in order. The code of
  // reading the groups (the states are then those of alerts not found).
  DWORD GetAlerts(const std::vector<std::wstring>& ids, std::vector<InfoAlertState>& states);

 private:
  // Where an index of GetAlertList pointed: the alert's place then, and its ids.
  struct Listed {
    size_t group;
    size_t alert;
    std::wstring groupId;
    std::wstring alertId;
  };
  // The alerts applied to the loaded groups, with the load and the save under one hold.
  DWORD writeAlerts(const std::vector<InfoAlertSetting>& alerts, bool declaredOnly, std::vector<std::wstring>* refused);

  std::recursive_mutex lock_;
  std::map<DWORD, Listed> index_;
};
