#include "alert_settings_adaptor.h"

#include <cwchar>
#include <map>
#include <new>
#include <set>
#include <string>
#include <vector>

#include "base/logging.h"
#include "base/partner_customization.h"
#include "variant_arrays.h"

using GlobeSetCom::VariantArray;
using GlobeSetCom::VariantList;

namespace {

constexpr DWORD kFirstIndex = 100;

// On while the first option's value is not 1 (an alert without options is on).
bool isOn(const QVPVCFG_VORP_ALERT_ELEMENT& alert) { return alert.options.empty() || alert.options[0].value != 1; }

void setFirstValue(QVPVCFG_VORP_ALERT_ELEMENT& alert, DWORD value) {
  if (alert.options.empty()) alert.options.push_back(QVPVCFG_ALERT_OPTION{});
  alert.options[0].value = value;
}

QVPVCFG_VORP_ALERT_ELEMENT* findAlert(std::vector<QVPVCFG_VORP_ALERT_GROUP>& groups, const std::wstring& id) {
  for (auto& group : groups) {
    for (auto& alert : group.alerts) {
      if (_wcsicmp(alert.id.c_str(), id.c_str()) == 0) return &alert;
    }
  }
  return nullptr;
}

// Alert ids compare without regard to case, as registry key names do.
struct NoCaseLess {
  bool operator()(const std::wstring& a, const std::wstring& b) const { return _wcsicmp(a.c_str(), b.c_str()) < 0; }
};

// The alerts the product declares: the keys below "Alerts" of its settings, through the
// partner overlay (the keys that may give an alert its text too).
std::set<std::wstring, NoCaseLess> declaredAlerts() {
  std::set<std::wstring, NoCaseLess> names;
  QvPartnerCustomizationBase partner;
  std::vector<std::wstring> keys;
  if (SUCCEEDED(partner.Initialize()) && SUCCEEDED(partner.overlay().OpenKey(L"Alerts", KEY_READ)) &&
      SUCCEEDED(partner.overlay().EnumerateSubkeys(keys))) {
    names.insert(keys.begin(), keys.end());
  }
  return names;
}

void storeText(VARIANT* target, const std::wstring& text) {
  if (target == nullptr) return;
  Norvel::UniqueVariant previous;
  *previous.addressOf() = *target;
  VariantInit(target);
  BSTR value = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
  if (value == nullptr) GlobeSetCom::raise(E_OUTOFMEMORY);
  V_VT(target) = VT_BSTR;
  V_BSTR(target) = value;
}

}  // namespace

AlertSettingsAdaptor::AlertSettingsAdaptor() {
  setLogContext(nullptr, L"Opalith", nullptr, nullptr, 0);
  Init();
}

AlertSettingsAdaptor::~AlertSettingsAdaptor() = default;

DWORD AlertSettingsAdaptor::GetAlertList(VARIANT* indexes, VARIANT* ids, VARIANT* displays, VARIANT* onFlags) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  index_.clear();
  RemoveInfoAlerts();
  std::vector<QVPVCFG_VORP_ALERT_GROUP> groups;
  DWORD status = Get_AllVorpAlertGroups(groups);
  if (status != ERROR_SUCCESS) return status;
  VariantList indexList, idList, displayList, flagList;
  DWORD index = kFirstIndex;
  for (size_t g = 0; g < groups.size(); ++g) {
    for (size_t a = 0; a < groups[g].alerts.size(); ++a, ++index) {
      const auto& alert = groups[g].alerts[a];
      idList.appendBstr(alert.id);
      indexList.appendUi4(index);
      displayList.appendBstr(alert.display);
      flagList.appendBool(isOn(alert));
      index_[index] = Listed{g, a, groups[g].groupId, alert.id};
    }
    ++index;  // one index between two groups
  }
  indexList.appendTo(indexes);
  idList.appendTo(ids);
  displayList.appendTo(displays);
  flagList.appendTo(onFlags);
  return status;
}

DWORD AlertSettingsAdaptor::SetAlertStates(const VARIANT& indexes, const VARIANT& onFlags) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  if (index_.empty()) return kNoAlertList;
  VariantArray indexArray(indexes);
  VariantArray flagArray(onFlags);
  std::vector<std::pair<const Listed*, DWORD>> wanted;  // alert, its first value
  for (LONG i = indexArray.lower(); i <= indexArray.upper(); ++i) {
    Norvel::UniqueVariant index = indexArray.element(i, VT_I4);
    auto found = index_.find(static_cast<DWORD>(V_I4(&index.get())));
    if (found == index_.end()) continue;
    Norvel::UniqueVariant on = flagArray.element(i, VT_BOOL);
    wanted.emplace_back(&found->second, V_BOOL(&on.get()) == VARIANT_TRUE ? 0u : 1u);
  }
  // The file as it is now, changed and saved under one hold: a change another writer made
  // since the list was read stays.
  MutexHold hold = holdMutex();
  if (hold.status() != ERROR_SUCCESS) return hold.status();
  try {
    std::vector<QVPVCFG_VORP_ALERT_GROUP> groups;
    DWORD status = Get_AllVorpAlertGroups(groups);
    if (status != ERROR_SUCCESS) return status;
    bool changed = false;
    for (const auto& [listed, value] : wanted) {
      QVPVCFG_VORP_ALERT_ELEMENT* alert = nullptr;
      // Its place when that still holds it, else the first alert of its ids.
      if (listed->group < groups.size() && listed->alert < groups[listed->group].alerts.size() &&
          groups[listed->group].groupId == listed->groupId &&
          groups[listed->group].alerts[listed->alert].id == listed->alertId) {
        alert = &groups[listed->group].alerts[listed->alert];
      }
      for (size_t g = 0; alert == nullptr && g < groups.size(); ++g) {
        if (_wcsicmp(groups[g].groupId.c_str(), listed->groupId.c_str()) != 0) continue;
        for (auto& candidate : groups[g].alerts) {
          if (_wcsicmp(candidate.id.c_str(), listed->alertId.c_str()) == 0) {
            alert = &candidate;
            break;
          }
        }
      }
      if (alert == nullptr || alert->id.empty()) continue;  // gone since
      if (!alert->options.empty() && alert->options[0].value == value) continue;
      setFirstValue(*alert, value);
      changed = true;
    }
    if (!changed) {
      ReleaseXML();
      return ERROR_SUCCESS;
    }
    // A rewrite that failed is the caller's failure too.
    return replaceAlertGroups(groups);
  } catch (const std::bad_alloc&) {
    ReleaseXML();
    return ERROR_NOT_ENOUGH_MEMORY;
  }
}

DWORD AlertSettingsAdaptor::SetAlert(const VARIANT& id, const VARIANT& display, const VARIANT& optionIds,
                                     const VARIANT& offFlags, const VARIANT& appId) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  Norvel::UniqueVariant optionId = VariantArray(optionIds).element(0, VT_I4);
  Norvel::UniqueVariant off = VariantArray(offFlags).element(0, VT_BOOL);
  try {
    InfoAlertSetting alert;
    alert.id = GlobeSetCom::textOf(id);
    alert.display = GlobeSetCom::textOf(display);
    alert.appId = GlobeSetCom::textOf(appId);
    alert.optionId = static_cast<DWORD>(V_I4(&optionId.get()));
    alert.off = V_BOOL(&off.get()) == VARIANT_TRUE;
    std::vector<std::wstring> refused;
    const DWORD status = writeAlerts({alert}, false, &refused);
    return status == ERROR_SUCCESS && !refused.empty() ? static_cast<DWORD>(ERROR_INVALID_PARAMETER) : status;
  } catch (const std::bad_alloc&) {
    return ERROR_NOT_ENOUGH_MEMORY;
  }
}

DWORD AlertSettingsAdaptor::SetAlerts(const std::vector<InfoAlertSetting>& alerts, std::vector<std::wstring>& refused) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  refused.clear();
  try {
    return writeAlerts(alerts, true, &refused);
  } catch (const std::bad_alloc&) {
    return ERROR_NOT_ENOUGH_MEMORY;
  }
}

DWORD AlertSettingsAdaptor::writeAlerts(const std::vector<InfoAlertSetting>& alerts, bool declaredOnly,
                                        std::vector<std::wstring>* refused) {
  // The load, the change and the save under one hold: what another writer stores meanwhile
  // waits for it, and what it stored before is in the load.
  MutexHold hold = holdMutex();
  if (hold.status() != ERROR_SUCCESS) return hold.status();
  RemoveInfoAlerts();
  std::vector<QVPVCFG_VORP_ALERT_GROUP> groups;
  DWORD status = Get_AllVorpAlertGroups(groups);
  if (status != ERROR_SUCCESS) return status;

  // The alerts of the file by id (ignoring case), as places (group, alert): an alert added
  // below moves the others in memory, never in their places. And those the product declares.
  using Place = std::pair<size_t, size_t>;
  std::map<std::wstring, Place, NoCaseLess> known;
  for (size_t g = 0; g < groups.size(); ++g) {
    for (size_t a = 0; a < groups[g].alerts.size(); ++a) {
      if (!groups[g].alerts[a].id.empty()) known.emplace(groups[g].alerts[a].id, Place{g, a});
    }
  }
  std::set<std::wstring, NoCaseLess> declared;
  if (declaredOnly) declared = declaredAlerts();
  size_t infoGroup = groups.size();
  for (size_t g = 0; g < groups.size() && infoGroup == groups.size(); ++g) {
    if (_wcsicmp(groups[g].groupId.c_str(), kInfoAlertGroupId) == 0) infoGroup = g;
  }

  bool changed = false;
  for (const auto& setting : alerts) {
    auto found = known.find(setting.id);
    const bool fits = !setting.id.empty() && setting.id.size() <= kMaxAlertTextChars &&
                      setting.display.size() <= kMaxAlertTextChars && setting.appId.size() <= kMaxAlertTextChars;
    if (!fits || (declaredOnly && found == known.end() && declared.count(setting.id) == 0)) {
      if (refused != nullptr) refused->push_back(setting.id);
      continue;
    }
    const QVPVCFG_ALERT_OPTION option{setting.optionId, setting.off ? 1u : 0u};
    if (found != known.end()) {
      QVPVCFG_VORP_ALERT_ELEMENT& alert = groups[found->second.first].alerts[found->second.second];
      alert.display = setting.display;
      alert.appId = setting.appId;
      alert.options.resize(1);
      alert.options[0] = option;
    } else {
      if (infoGroup == groups.size()) {
        groups.push_back(QVPVCFG_VORP_ALERT_GROUP{});
        groups.back().groupId = kInfoAlertGroupId;
        infoGroup = groups.size() - 1;
      }
      QVPVCFG_VORP_ALERT_ELEMENT added;
      added.id = setting.id;
      added.display = setting.display;
      added.appId = setting.appId;
      added.groupId = kInfoAlertGroupId;
      added.options.push_back(option);
      added.added = 1;
      auto& group = groups[infoGroup].alerts;
      group.push_back(std::move(added));
      known.emplace(setting.id, Place{infoGroup, group.size() - 1});
    }
    changed = true;
  }
  if (!changed) {
    ReleaseXML();
    return ERROR_SUCCESS;
  }
  return replaceAlertGroups(groups);
}

DWORD AlertSettingsAdaptor::GetAlert(const VARIANT& id, VARIANT* display, VARIANT* optionIds, VARIANT* offFlags,
                                     VARIANT* appId, DWORD* status) {
  const std::wstring alertId = GlobeSetCom::textOf(id);
  std::lock_guard<std::recursive_mutex> guard(lock_);
  if (status != nullptr) *status = ERROR_SUCCESS;
  RemoveInfoAlerts();
  std::vector<QVPVCFG_VORP_ALERT_GROUP> groups;
  DWORD result = Get_AllVorpAlertGroups(groups);
  std::wstring foundDisplay, foundAppId;
  VariantList idList, flagList;
  if (const QVPVCFG_VORP_ALERT_ELEMENT* alert = findAlert(groups, alertId)) {
    foundDisplay = alert->display;
    foundAppId = alert->appId;
    idList.appendUi4(alert->options.empty() ? 0 : alert->options[0].id);
    flagList.appendBool(!alert->options.empty() && alert->options[0].value != 0);
    result = ERROR_SUCCESS;
  } else {
    if (status != nullptr) *status = ERROR_NOT_FOUND;
    idList.appendI4(-1);
    flagList.appendBool(false);
  }
  storeText(display, foundDisplay);
  storeText(appId, foundAppId);
  if (optionIds != nullptr) {
    Norvel::UniqueVariant previous;
    *previous.addressOf() = *optionIds;
    VariantInit(optionIds);
    idList.appendTo(optionIds);
  }
  if (offFlags != nullptr) {
    Norvel::UniqueVariant previous;
    *previous.addressOf() = *offFlags;
    VariantInit(offFlags);
    flagList.appendTo(offFlags);
  }
  return result;
}

DWORD AlertSettingsAdaptor::GetAlerts(const std::vector<std::wstring>& ids, std::vector<InfoAlertState>& states) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  states.assign(ids.size(), InfoAlertState{});
  RemoveInfoAlerts();
  std::vector<QVPVCFG_VORP_ALERT_GROUP> groups;
  const DWORD result = Get_AllVorpAlertGroups(groups);
  // The first alert of each id, as GetAlert finds it.
  std::map<std::wstring, const QVPVCFG_VORP_ALERT_ELEMENT*, NoCaseLess> first;
  for (const auto& group : groups) {
    for (const auto& alert : group.alerts) first.emplace(alert.id, &alert);
  }
  for (size_t i = 0; i < ids.size(); ++i) {
    auto found = first.find(ids[i]);
    if (found == first.end()) continue;
    const QVPVCFG_VORP_ALERT_ELEMENT& alert = *found->second;
    states[i].found = true;
    states[i].display = alert.display;
    states[i].appId = alert.appId;
    states[i].off = !alert.options.empty() && alert.options[0].value != 0;
  }
  return result;
}
