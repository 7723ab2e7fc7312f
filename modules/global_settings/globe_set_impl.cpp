#include "globe_set_impl.h"

#include <functional>
#include <map>
#include <utility>

#include <cwctype>

#include "alert_settings_adaptor.h"
#include "base/app_info_reg.h"
#include "base/com_owners.h"
#include "base/logging.h"
#include "base/partner_customization.h"
#include "base/reg_key.h"
#include "links/qv_vorp_locale2.h"
#include "qv_application_info.h"
#include "runtime/trust_validator.h"
#include "status/qv_task.h"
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
const wchar_t kTasksInfo[] = L"QWK.Tasks.Info";
const wchar_t kProductInfoResponse[] = L"QWK.ProductInfo.Response";
const wchar_t kComponentInfoResponse[] = L"QWK.ComponentInfo.Response";
const wchar_t kProductKey[] = L"SOFTWARE\\Quorva\\QWK";
const wchar_t kCoreUiKey[] = L"SOFTWARE\\Quorva\\CoreUI";
const wchar_t kCoreUiScreensValue[] = L"CoreUIScreens";
constexpr UINT kProductNameString = 86094;
constexpr DWORD kProductNameChars = 260;
constexpr int kTaskReadAttempts = 3;
constexpr DWORD kTaskRetryMs = 100;
constexpr size_t kInfoAlertReader = 1;
constexpr uint64_t kSetTimeoutMs = 5000;

// What no failure of a handler or callback may do: leave it. It is logged and the handler fails.
uint32_t guarded(const wchar_t* function, const std::function<uint32_t()>& body) {
  return GlobeSetCom::guarded(function, MODULE_STATUS_UNSUCCESSFUL, body);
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
  // No task callback may run into a module that is going.
  notifier_.stop();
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

// The task watcher ends here: no task callback runs once the module is uninitialised.
uint32_t GlobeSetImpl::uninitialize() {
  notifier_.stop();
  return MODULE_STATUS_SUCCESS;
}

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

// --- scheduled tasks ------------------------------------------------------------------------

uint32_t GlobeSetImpl::onScheduledTasksRefresh(const std::shared_ptr<Message>& message) {
  static const wchar_t kFunction[] = L"GlobeSetImpl::onScheduledTasksRefresh";
  const std::wstring payload = message ? message->payload() : std::wstring();
  TextListMap request;
  if (!GsJson::parse(payload, request)) {
    NV_LOG_ERROR(kFunction, L"failed to parse %s to std::map<std::wstring,string> ", payload.c_str());
    return MODULE_STATUS_UNSUCCESSFUL;
  }
  auto tasks = request.find(L"tasks");
  if (tasks == request.end()) {
    NV_LOG_ERROR(kFunction, L"failed to find tasks in %s", payload.c_str());
    return MODULE_STATUS_UNSUCCESSFUL;
  }
  std::vector<std::wstring> names;
  for (const auto& name : tasks->second) {
    subscribeToChange(name);
    names.push_back(name);
  }
  publishTasksUpdate(names);
  return MODULE_STATUS_SUCCESS;
}

void GlobeSetImpl::subscribeToChange(const std::wstring& name) {
  CQvTask task(name.c_str());
  if (!task.Read()) {
    NV_LOG_ERROR(L"GlobeSetImpl::subscribeToChange", L"failed to read task %s", name.c_str());
    return;
  }
  const std::wstring keyPath = task.disabled() ? std::wstring(CQvTask::kSchedulerDisabledKey) + L"\\" + name
                                               : std::wstring(CQvTask::kSchedulerKey);
  notifier_.subscribe(keyPath, name, [this](const std::wstring& path, const std::wstring& subkey, bool stillWatched) {
    onTaskKeyChanged(path, subkey, stillWatched);
  });
}

void GlobeSetImpl::onTaskKeyChanged(const std::wstring&, const std::wstring& name, bool stillWatched) {
  guarded(L"GlobeSetImpl::onTaskKeyChanged", [&] {
    publishTasksUpdate({name});
    // A dropped watch (the key went, e.g. the task was switched on again) is filed anew on the
    // key that now holds the task.
    if (!stillWatched) subscribeToChange(name);
    return MODULE_STATUS_SUCCESS;
  });
}

void GlobeSetImpl::publishTasksUpdate(const std::vector<std::wstring>& names) {
  static const wchar_t kFunction[] = L"GlobeSetImpl::publishTasksUpdate";
  ScheduledTaskMap tasks;
  for (const auto& name : names) {
    CQvTask task(name.c_str());
    for (int attempt = 0; attempt < kTaskReadAttempts; ++attempt) {
      if (task.Read()) break;
      NV_LOG_ERROR(kFunction, L"failed to read task %s attemp %d", name.c_str(), attempt);
      Sleep(kTaskRetryMs);
    }
    ScheduledTaskInfo info;
    info.name = name;
    info.type = static_cast<int32_t>(task.taskType);
    info.trigger = task.trigger != nullptr ? task.trigger : L"";
    info.params = task.parameters != nullptr ? task.parameters : L"";
    info.next_run = static_cast<int32_t>(task.nextRun);
    info.default_frequency = static_cast<int32_t>(task.defaultFrequency);
    info.enabled = !task.IsDisabled();
    tasks[name] = std::move(info);
  }
  std::wstring text;
  if (!GsJson::write(tasks, text)) {
    NV_LOG_ERROR(kFunction, L"failed to convert to json from std::map<std::wstring,ScheduledTaskInfo> ");
    return;
  }
  publishNew(kTasksInfo, text);
}

// --- product and components -------------------------------------------------------------------

uint32_t GlobeSetImpl::onProductInfoRequest(const std::shared_ptr<Message>& message) {
  static const wchar_t kFunction[] = L"GlobeSetImpl::onProductInfoRequest";
  CQvVORPLocale2 locale;
  locale.Initialize(nullptr, 0);
  long package = readActivePackageId(L"activeuipackages");
  if (package == 0) package = readActivePackageId(L"activepackages");
  wchar_t product[kProductNameChars] = L"";
  DWORD loaded = locale.LoadPkgString(static_cast<DWORD>(package), kProductNameString, product, kProductNameChars);
  if (loaded != ERROR_SUCCESS) {
    NV_LOG_ERROR(kFunction, L"LoadString(%d...) failed, lRetVal = %u", static_cast<int>(kProductNameString),
                 static_cast<unsigned>(loaded));
    return MODULE_STATUS_UNSUCCESSFUL;
  }
  TextMap answer;
  answer[L"ProductName"] = product;
  for (const wchar_t* name : {L"MarketReleaseVer", L"MarketReleaseName"}) {
    Tessel::CRegKey key;
    if (key.Open(HKEY_LOCAL_MACHINE, kProductKey, KEY_READ) != ERROR_SUCCESS) continue;
    std::wstring value;
    if (key.ReadStringValue(name, value) != ERROR_SUCCESS) value.clear();
    answer[name] = value;
  }
  return answerWith(message, kProductInfoResponse, answer);
}

uint32_t GlobeSetImpl::onComponentInfoRequest(const std::shared_ptr<Message>& message) {
  static const wchar_t kFunction[] = L"GlobeSetImpl::onComponentInfoRequest";
  Norvel::ScopedCoInit com(COINIT_MULTITHREADED);
  CAppInfoReg lister;
  CAppInfoReg reader;
  DWORD count = 0;
  wchar_t** codes = nullptr;
  uint32_t listed = lister.QueryAppList(&count, &codes);
  const Norvel::UniqueCoTaskStringArray list(codes, codes != nullptr ? count : 0);  // every code and the array
  if (listed != 0 || count == 0) {
    NV_LOG_ERROR(kFunction, L"Failed on calling CAppInfoReg::QueryAppList, lRet = %x", listed);
    return MODULE_STATUS_UNSUCCESSFUL;
  }
  std::vector<TextMap> components;
  for (size_t index = 0; index < list.size(); ++index) {
    if (list[index] == nullptr) continue;
    const std::wstring code = list[index];
    TextMap component;
    component[L"AppID"] = code;
    std::wstring upper = code;
    for (auto& c : upper) c = towupper(c);
    CLSID server{};
    uint32_t read = reader.ReadApp(upper.c_str(), nullptr, &server);
    if (read != 0) {
      NV_LOG_ERROR(kFunction, L"appinfo.ReadApp(%s) failed. Error:%d", upper.c_str(), static_cast<int>(read));
      continue;
    }
    Norvel::ComPtr<IQvApplicationInfo> info;
    HRESULT hr = createInstanceViaValidatingFactory(server, nullptr, CLSCTX_ALL, IID_IQvApplicationInfo,
                                                    info.putVoid());
    if (FAILED(hr) || !info) {
      NV_LOG_ERROR(kFunction, L"QvCreateInstanceNoAuth failed. Product:%s, Error:%X", code.c_str(),
                   static_cast<unsigned>(hr));
      continue;
    }
    Norvel::UniqueCoTaskMem<wchar_t> name;
    LONG result = 0;
    hr = info->GetAppName(name.put(), &result);
    if (FAILED(hr)) {
      NV_LOG_ERROR(kFunction, L"spIQvApplicationInfo->GetAppName failed. Product:%s, hr:%X", code.c_str(),
                   static_cast<unsigned>(hr));
      continue;
    }
    if (!appInfoSucceeded(result)) {
      NV_LOG_ERROR(kFunction, L"spIQvApplicationInfo->GetAppName failed. Product:%s, plResult:%d", code.c_str(),
                   static_cast<int>(result & kAppInfoResultMask));
      continue;
    }
    if (name.get() != nullptr) component[L"Name"] = name.get();
    DWORD pairs = 0;
    QvAppProperty* properties = nullptr;
    result = 0;
    hr = info->GetAppProperties(&pairs, &properties, &result);
    Norvel::UniqueCoTaskMem<QvAppProperty> array(properties);
    for (DWORD i = 0; properties != nullptr && i < pairs; ++i) {
      Norvel::UniqueCoTaskMem<wchar_t> key(properties[i].name), value(properties[i].value);
      if (SUCCEEDED(hr) && appInfoSucceeded(result) && key.get() != nullptr && value.get() != nullptr) {
        component[key.get()] = value.get();
      }
    }
    components.push_back(std::move(component));
  }
  std::wstring text;
  if (!GsJson::write(components, text)) {
    NV_LOG_ERROR(kFunction, L"failed to convert to json from std::map<std::wstring,std::wstring>");
    return MODULE_STATUS_UNSUCCESSFUL;
  }
  return answerText(message, kComponentInfoResponse, text);
}

uint32_t GlobeSetImpl::answerWith(const std::shared_ptr<Message>& request, const wchar_t* topic,
                                  const TextMap& texts) {
  std::wstring text;
  if (!GsJson::write(texts, text)) {
    NV_LOG_ERROR(L"GlobeSetImpl::answer", L"failed to convert to json from std::map<std::wstring,std::wstring>");
    return MODULE_STATUS_UNSUCCESSFUL;
  }
  return answerText(request, topic, text);
}

uint32_t GlobeSetImpl::answerText(const std::shared_ptr<Message>& request, const wchar_t* topic,
                                  const std::wstring& text) {
  auto answer = makeReplyMessageOrNull(request, topic, getModuleName(), text);
  if (!answer || publish(answer) != MODULE_STATUS_SUCCESS) {
    NV_LOG_ERROR(L"GlobeSetImpl::answer", L"failed to publish: %s", topic);
  }
  return MODULE_STATUS_SUCCESS;
}

// --- the product definition's UI screens ------------------------------------------------------

uint32_t GlobeSetImpl::onPDSettingsChanged(const std::shared_ptr<Message>& message) {
  static const wchar_t kFunction[] = L"GlobeSetImpl::onPDSettingsChanged";
  const std::wstring payload = message ? message->payload() : std::wstring();
  TextMap settings;
  if (!GsJson::parse(payload, settings)) {
    NV_LOG_ERROR(kFunction, L"Failed to parse %s", payload.c_str());
    return MODULE_STATUS_UNSUCCESSFUL;
  }
  auto id = settings.find(L"id");
  if (id == settings.end()) {
    NV_LOG_ERROR(kFunction, L"failed to read id from %s", payload.c_str());
    return MODULE_STATUS_UNSUCCESSFUL;
  }
  if (id->second != kUiScreensSetting) {
    NV_LOG_INFO(kFunction, L"ignore %s", id->second.c_str());
    return MODULE_STATUS_SUCCESS;
  }
  auto value = settings.find(L"value");
  if (value == settings.end()) {
    NV_LOG_ERROR(kFunction, L"failed to read value from %s", payload.c_str());
    return MODULE_STATUS_UNSUCCESSFUL;
  }
  const std::wstring screens = uiScreensFromProductDefinition(value->second);
  if (!writeRegValue(kCoreUiKey, kCoreUiScreensValue, screens)) {
    NV_LOG_ERROR(kFunction, L"failed to write value to registry %s %s", kCoreUiKey, kCoreUiScreensValue);
    return MODULE_STATUS_UNSUCCESSFUL;
  }
  return MODULE_STATUS_SUCCESS;
}

uint32_t GlobeSetImpl::requestPDSettings(const std::shared_ptr<Message>&) {
  publishNew(kPDSettingsRequest, kUiScreensSetting);
  return MODULE_STATUS_SUCCESS;
}

std::wstring uiScreensFromProductDefinition(std::wstring text) {
  // In the order of the codes; only the first occurrence of each is replaced.
  static const std::pair<const wchar_t*, const wchar_t*> kReplacements[] = {
      {L"about_info", L"about.html"},
      {L"customer_support", L"help_support"},
      {L"features", L"personalization"},
      {L"lam", L"start_quick_scan run_a_scan start_full_scan"},
      {L"tzb", L"swabbix shredder"},
  };
  for (const auto& [code, replacement] : kReplacements) {
    const size_t at = text.find(code);
    if (at != std::wstring::npos) text.replace(at, wcslen(code), replacement);
  }
  return text;
}

bool writeRegValue(const wchar_t* keyPath, const wchar_t* valueName, const std::wstring& text) {
  static const wchar_t kFunction[] = L"GlobeSetImpl::writeRegValue";
  Tessel::CRegKey key;
  DWORD status = key.Open(HKEY_LOCAL_MACHINE, keyPath, KEY_READ | KEY_WRITE);  // an existing key only
  if (status != ERROR_SUCCESS) {
    NV_LOG_ERROR(kFunction, L"failed to open %s registry error=0x%x", valueName, static_cast<unsigned>(status));
    return false;
  }
  status = key.SetValue(valueName, REG_SZ, text.c_str(), static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
  if (status != ERROR_SUCCESS) {
    NV_LOG_ERROR(kFunction, L"failed to set %s %s registry error=0x%x", keyPath, valueName,
                 static_cast<unsigned>(status));
    return false;
  }
  return true;
}

}  // namespace Norvel
