#include "globe_set_impl.h"

#include <functional>
#include <map>
#include <utility>

#include "alert_settings_adaptor.h"
#include "base/logging.h"
#include "links/reply_message.h"
#include "runtime/framework_constants.h"
#include "runtime/module_status.h"
#include "variant_arrays.h"

namespace Norvel {

const wchar_t kGenSettingsProperty[] = L"QWK.GenSettings";

namespace {

const wchar_t kInfoAlertsSet[] = L"QWK.ShowInfoAlerts.Set";
const wchar_t kInfoAlertsRefresh[] = L"QWK.ShowInfoAlerts.Refresh";
const wchar_t kInfoAlertsCurrentState[] = L"QWK.ShowInfoAlerts.CurrentState";
const wchar_t kInfoAlertsChanged[] = L"QWK.ShowInfoAlerts.Changed";
const wchar_t kTasksRefresh[] = L"QWK.Tasks.RefreshInfo";
const wchar_t kProductInfoRequest[] = L"QWK.ProductInfo.Request";
const wchar_t kComponentInfoRequest[] = L"QWK.ComponentInfo.Request";
const wchar_t kPDSettingsResponse[] = L"PDMgr.PDSettings.Response";
const wchar_t kPDStringRefresh[] = L"PDMgr.PDString.Refresh";
const wchar_t kPDSettingsRequest[] = L"PDMgr.PDSettings.Request";
const wchar_t kUiScreensSetting[] = L"core_ui_screens_pd";
constexpr size_t kInfoAlertReader = 1;
constexpr uint64_t kSetTimeoutMs = 5000;

// What no failure of a handler or callback may do: leave it. It is logged and the handler fails.
uint32_t guarded(const wchar_t* function, const std::function<uint32_t()>& body) {
  return GlobeSetCom::guarded(function, MODULE_STATUS_UNSUCCESSFUL, body);
}

// A request of what this build does not serve.
uint32_t notServed(const wchar_t* function, const wchar_t* what) {
  NV_LOG_WARNING(function, L"%s is not available", what);
  return MODULE_STATUS_UNSUCCESSFUL;
}

Norvel::UniqueVariant bstrVariant(const std::wstring& text) {
  Norvel::UniqueVariant value;
  BSTR copy = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
  if (copy == nullptr) GlobeSetCom::raise(E_OUTOFMEMORY);
  V_VT(value.addressOf()) = VT_BSTR;
  V_BSTR(value.addressOf()) = copy;
  return value;
}

}  // namespace

GlobeSetImpl::GlobeSetImpl(std::shared_ptr<Tessel::IOCContainer> container,
                           std::vector<std::shared_ptr<QvGsSettingReader>> readers)
    : BaseModule(std::move(container)), readers_(std::move(readers)) {}

GlobeSetImpl::~GlobeSetImpl() {
  // No handler or callback may run into a module that is going.
  for (const auto& topic : subscribed_) unsubscribe(topic);
  if (propertyWatched_) {
    if (auto settings = settingsManager()) {
      settings->unsubscribePropertySetByPrefix(kGenSettingsProperty);
      settings->unsubscribePropertyDeleteByPrefix(kGenSettingsProperty);
    }
  }
}

std::shared_ptr<SettingsManager> GlobeSetImpl::settingsManager() const {
  return container ? container->resolve<SettingsManager>(defaultRegistrationName) : nullptr;
}

uint32_t GlobeSetImpl::initialize() {
  NV_LOG_INFO(L"GlobeSetImpl::initialize", L"GlobeSetImpl initialized");
  return MODULE_STATUS_SUCCESS;
}

uint32_t GlobeSetImpl::stop() {
  NV_LOG_INFO(L"GlobeSetImpl::stop", L"GlobeSetImpl stopped");
  return MODULE_STATUS_SUCCESS;
}

uint32_t GlobeSetImpl::uninitialize() { return MODULE_STATUS_SUCCESS; }

uint32_t GlobeSetImpl::start() {
  static const wchar_t kFunction[] = L"GlobeSetImpl::start";
  NV_LOG_INFO(kFunction, L"GlobeSetImpl started");
  auto settings = settingsManager();
  if (!settings) {
    NV_LOG_ERROR(kFunction, L"Error getting the settings Mgr");
    return MODULE_STATUS_UNSUCCESSFUL;
  }
  auto onSet = [this](const std::wstring& name, const std::wstring& value) {
    if (name != kGenSettingsProperty) return;
    guarded(L"GlobeSetImpl::updateSetState", [&] {
      updateSetState(value);
      return MODULE_STATUS_SUCCESS;
    });
  };
  if (!settings->subscribePropertySetByPrefix(onSet, kGenSettingsProperty)) {
    NV_LOG_ERROR(kFunction, L"Subscription to setting '%s' failed.", kGenSettingsProperty);
    return MODULE_STATUS_UNSUCCESSFUL;
  }
  propertyWatched_ = true;
  if (!settings->subscribePropertyDeleteByPrefix([](const std::wstring&) {}, kGenSettingsProperty)) {
    NV_LOG_ERROR(kFunction, L"Subscription to delete setting '%s' failed.", kGenSettingsProperty);
    return MODULE_STATUS_UNSUCCESSFUL;
  }
  guarded(L"GlobeSetImpl::updateGsSettings", [this] {
    updateGsSettings();
    return MODULE_STATUS_SUCCESS;
  });

  using Handler = uint32_t (GlobeSetImpl::*)(const std::shared_ptr<Message>&);
  struct Topic {
    const wchar_t* name;
    Handler handler;
  };
  static const Topic kTopics[] = {
      {kInfoAlertsSet, &GlobeSetImpl::onInfoAlertsSet},
      {kInfoAlertsRefresh, &GlobeSetImpl::onInfoAlertsRefresh},
      {kTasksRefresh, &GlobeSetImpl::onScheduledTasksRefresh},
      {kProductInfoRequest, &GlobeSetImpl::onProductInfoRequest},
      {kComponentInfoRequest, &GlobeSetImpl::onComponentInfoRequest},
      {kPDSettingsResponse, &GlobeSetImpl::onPDSettingsChanged},
      {kPDStringRefresh, &GlobeSetImpl::requestPDSettings},
  };
  for (const auto& topic : kTopics) {
    const Handler handler = topic.handler;
    const std::wstring name = topic.name;
    uint32_t status = subscribe(name, [this, handler, name](const std::shared_ptr<Message>& message) {
      return guarded(name.c_str(), [&] { return (this->*handler)(message); });
    });
    if (status != MODULE_STATUS_SUCCESS) {
      NV_LOG_ERROR(kFunction, L"BaseModule::subscribe %s failed. Error: 0x%08X", topic.name, status);
      return MODULE_STATUS_UNSUCCESSFUL;
    }
    subscribed_.push_back(name);
  }
  publishNew(kPDSettingsRequest, kUiScreensSetting);
  return MODULE_STATUS_SUCCESS;
}

bool GlobeSetImpl::publishNew(const std::wstring& topic, const std::wstring& payload) {
  auto message = createMessage(topic, getModuleName(), payload);
  if (!message || publish(message) != MODULE_STATUS_SUCCESS) {
    NV_LOG_ERROR(L"GlobeSetImpl::publish", L"failed to publish: %s", topic.c_str());
    return false;
  }
  return true;
}

bool GlobeSetImpl::updateGsSettings() {
  static const wchar_t kFunction[] = L"GlobeSetImpl::updateGsSettings";
  auto settings = settingsManager();
  if (!settings) {
    NV_LOG_ERROR(kFunction, L"Error getting the settings Mgr");
    return false;
  }
  std::vector<QvGsSettingDrawer> drawers;
  for (const auto& reader : readers_) {
    QvGsSettingDrawer drawer;
    if (!reader->readFromConfig(drawer)) {
      NV_LOG_ERROR(kFunction, L"failed to read QvGsSettingDrawer data from config");
    }
    drawers.push_back(std::move(drawer));  // as far as it was filled
  }
  std::wstring text;
  if (!GsJson::write(drawers, text)) {
    NV_LOG_ERROR(kFunction, L"failed to write QvGsSettings data to json");
    return true;
  }
  uint64_t timeout = kSetTimeoutMs;
  settings->setProperty(kGenSettingsProperty, text, timeout);
  return true;
}

bool GlobeSetImpl::updateSetState(const std::wstring& value) {
  static const wchar_t kFunction[] = L"GlobeSetImpl::updateSetState";
  std::vector<QvGsSettingDrawer> drawers;
  if (!GsJson::parse(value, drawers)) {
    NV_LOG_ERROR(kFunction, L"failed to parse %s to QvGsSettings", value.c_str());
    return true;
  }
  if (drawers.size() != readers_.size()) {
    NV_LOG_ERROR(kFunction, L"drawers count don't match readers %d != %d", static_cast<int>(drawers.size()),
                 static_cast<int>(readers_.size()));
    return true;
  }
  QvGsSettingDrawer current;
  if (!readers_[kInfoAlertReader]->readFromConfig(current)) {
    NV_LOG_ERROR(kFunction, L"failed to read into QvGsSettingDrawer");
    return true;
  }
  std::map<std::wstring, bool> before;
  for (const auto& option : current.options) before.emplace(option.uid, option.val);
  BoolMap changed;
  for (const auto& option : drawers[kInfoAlertReader].options) {
    auto found = before.find(option.uid);
    // Announced with the value it had before the change.
    if (found != before.end() && found->second != option.val) changed.emplace(option.uid, found->second);
  }
  if (!changed.empty()) {
    std::wstring text;
    if (!GsJson::write(changed, text)) {
      NV_LOG_ERROR(kFunction, L"failed to conever %s to from std::map<std::wstring,bool> ", value.c_str());
      return true;
    }
    publishNew(kInfoAlertsChanged, text);
  }
  for (size_t i = 0; i < readers_.size(); ++i) {
    if (!readers_[i]->writeToConfig(drawers[i])) {
      NV_LOG_ERROR(kFunction, L"failed to write QvGsSettingDrawer data to config");
    }
  }
  return true;
}

uint32_t GlobeSetImpl::onInfoAlertsSet(const std::shared_ptr<Message>& message) {
  static const wchar_t kFunction[] = L"GlobeSetImpl::onInfoAlertsSet";
  const std::wstring payload = message ? message->payload() : std::wstring();
  InfoAlertMap alerts;
  if (!GsJson::parse(payload, alerts)) {
    NV_LOG_ERROR(kFunction, L"failed to parse %s to std::map<std::wstring,bool> ", payload.c_str());
    return MODULE_STATUS_UNSUCCESSFUL;
  }
  for (const auto& [name, info] : alerts) {
    NV_LOG_INFO(kFunction, L"add new alert info: %s", name.c_str());
    AlertSettingsAdaptor adaptor;
    GlobeSetCom::VariantList ids, values;
    ids.appendI4(0);
    values.appendI2(info.enabled ? 0 : -1);
    Norvel::UniqueVariant idArray, valueArray;
    ids.appendTo(idArray.addressOf());
    values.appendTo(valueArray.addressOf());
    DWORD result = adaptor.SetAlert(bstrVariant(name).get(), bstrVariant(info.display).get(), idArray.get(),
                                    valueArray.get(), bstrVariant(info.appid).get());
    if (result != ERROR_SUCCESS) {
      NV_LOG_ERROR(kFunction, L"Failed to write to m_objAlertSettings %d", static_cast<int>(result));
    }
  }
  updateGsSettings();
  return MODULE_STATUS_SUCCESS;
}

uint32_t GlobeSetImpl::onInfoAlertsRefresh(const std::shared_ptr<Message>& message) {
  static const wchar_t kFunction[] = L"GlobeSetImpl::onInfoAlertsRefresh";
  QvGsSettingDrawer drawer;
  if (!readers_[kInfoAlertReader]->readFromConfig(drawer)) {
    NV_LOG_ERROR(kFunction, L"failed to read into QvGsSettingDrawer");
    return MODULE_STATUS_UNSUCCESSFUL;
  }
  InfoAlertMap alerts;
  for (const auto& option : drawer.options) {
    AlertSettingsAdaptor adaptor;
    Norvel::UniqueVariant display, optionIds, offFlags, appId;
    DWORD status = 0;
    adaptor.GetAlert(bstrVariant(option.uid).get(), display.addressOf(), optionIds.addressOf(), offFlags.addressOf(),
                     appId.addressOf(), &status);
    InfoAlertInfo info;
    info.display = GlobeSetCom::textOf(display.get());
    info.appid = GlobeSetCom::textOf(appId.get());
    Norvel::UniqueVariant off = GlobeSetCom::VariantArray(offFlags.get()).element(0, VT_I2);
    info.enabled = V_I2(&off.get()) == 0;
    alerts[option.uid] = std::move(info);
  }
  std::wstring text;
  if (!GsJson::write(alerts, text)) {
    NV_LOG_ERROR(kFunction, L"failed to conever %s to from std::map<std::wstring,bool> ", text.c_str());
    return MODULE_STATUS_UNSUCCESSFUL;
  }
  auto answer = makeReplyMessageOrNull(message, kInfoAlertsCurrentState, getModuleName(), text);
  if (!answer || publish(answer) != MODULE_STATUS_SUCCESS) {
    NV_LOG_ERROR(kFunction, L"failed to publish: %s", kInfoAlertsCurrentState);
  }
  updateGsSettings();
  return MODULE_STATUS_SUCCESS;
}

// The scheduled-task, product, component and screen-list handlers are not part of this build:
// their requests are refused.
uint32_t GlobeSetImpl::onScheduledTasksRefresh(const std::shared_ptr<Message>&) {
  return notServed(L"GlobeSetImpl::onScheduledTasksRefresh", L"scheduled-task information");
}

uint32_t GlobeSetImpl::onProductInfoRequest(const std::shared_ptr<Message>&) {
  return notServed(L"GlobeSetImpl::onProductInfoRequest", L"product information");
}

uint32_t GlobeSetImpl::onComponentInfoRequest(const std::shared_ptr<Message>&) {
  return notServed(L"GlobeSetImpl::onComponentInfoRequest", L"component information");
}

uint32_t GlobeSetImpl::onPDSettingsChanged(const std::shared_ptr<Message>&) {
  return notServed(L"GlobeSetImpl::onPDSettingsChanged", L"the product definition's screen list");
}

uint32_t GlobeSetImpl::requestPDSettings(const std::shared_ptr<Message>&) {
  return publishNew(kPDSettingsRequest, kUiScreensSetting) ? MODULE_STATUS_SUCCESS : MODULE_STATUS_UNSUCCESSFUL;
}

}  // namespace Norvel
