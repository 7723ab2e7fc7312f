#include "alert_settings_adaptor.h"

#include <cwchar>
#include <new>

#include "base/logging.h"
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
  groups_.clear();
  RemoveInfoAlerts();
  DWORD status = Get_AllVorpAlertGroups(groups_);
  if (status != ERROR_SUCCESS) return status;
  VariantList indexList, idList, displayList, flagList;
  DWORD index = kFirstIndex;
  for (size_t g = 0; g < groups_.size(); ++g) {
    for (size_t a = 0; a < groups_[g].alerts.size(); ++a, ++index) {
      const auto& alert = groups_[g].alerts[a];
      idList.appendBstr(alert.id);
      indexList.appendUi4(index);
      displayList.appendBstr(alert.display);
      flagList.appendBool(isOn(alert));
      index_[index] = {g, a};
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
  for (LONG i = indexArray.lower(); i <= indexArray.upper(); ++i) {
    Norvel::UniqueVariant index = indexArray.element(i, VT_I4);
    auto found = index_.find(static_cast<DWORD>(V_I4(&index.get())));
    if (found == index_.end()) continue;
    Norvel::UniqueVariant on = flagArray.element(i, VT_BOOL);
    setFirstValue(groups_[found->second.first].alerts[found->second.second], V_BOOL(&on.get()) == VARIANT_TRUE ? 0 : 1);
  }
  // A rewrite that failed is the caller's failure too.
  return Update_AllVorpAlertGroup(groups_);
}

DWORD AlertSettingsAdaptor::SetAlert(const VARIANT& id, const VARIANT& display, const VARIANT& optionIds,
                                     const VARIANT& offFlags, const VARIANT& appId) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  Norvel::UniqueVariant optionId = VariantArray(optionIds).element(0, VT_I4);
  Norvel::UniqueVariant off = VariantArray(offFlags).element(0, VT_BOOL);
  const std::wstring alertId = GlobeSetCom::textOf(id);
  const std::wstring alertDisplay = GlobeSetCom::textOf(display);
  const std::wstring alertAppId = GlobeSetCom::textOf(appId);
  const QVPVCFG_ALERT_OPTION option{static_cast<DWORD>(V_I4(&optionId.get())),
                                    V_BOOL(&off.get()) == VARIANT_TRUE ? 1u : 0u};
  try {
    RemoveInfoAlerts();
    std::vector<QVPVCFG_VORP_ALERT_GROUP> groups;
    DWORD status = Get_AllVorpAlertGroups(groups);
    if (status != ERROR_SUCCESS) return status;
    if (QVPVCFG_VORP_ALERT_ELEMENT* alert = findAlert(groups, alertId)) {
      alert->display = alertDisplay;
      alert->appId = alertAppId;
      alert->options.resize(1);
      alert->options[0] = option;
    } else {
      QVPVCFG_VORP_ALERT_GROUP* group = nullptr;
      for (auto& candidate : groups) {
        if (_wcsicmp(candidate.groupId.c_str(), kInfoAlertGroupId) == 0) {
          group = &candidate;
          break;
        }
      }
      if (group == nullptr) {
        groups.push_back(QVPVCFG_VORP_ALERT_GROUP{});
        group = &groups.back();
        group->groupId = kInfoAlertGroupId;
      }
      QVPVCFG_VORP_ALERT_ELEMENT added;
      added.id = alertId;
      added.display = alertDisplay;
      added.appId = alertAppId;
      added.groupId = kInfoAlertGroupId;
      added.options.push_back(option);
      added.added = 1;
      group->alerts.push_back(std::move(added));
    }
    return Update_AllVorpAlertGroup(groups);
  } catch (const std::bad_alloc&) {
    return ERROR_NOT_ENOUGH_MEMORY;
  }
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
