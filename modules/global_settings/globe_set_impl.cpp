/*
 * Keeps the settings drawers of the readers and one settings-manager property in step, and answers
 * bus requests about alerts, scheduled tasks, the product and its components. start() registers
 * the property callbacks, fills the property from the stores and then subscribes the topics; the
 * destructor takes these back. updateGsSettings carries the stores into the property and
 * updateSetState carries a property value back, while ownValues_, shared between them under a
 * lock, lets the second recognise what the first has set. Task requests set a watch through
 * notifier_, whose callback later publishes the task again. Bus handlers and callbacks that do
 * work run inside guarded().
 */
#include "globe_set_impl.h"

#include <functional>
#include <map>
#include <set>
#include <utility>

#include <cwctype>

#include "alert_settings_adaptor.h"
#include "base/app_info_reg.h"
#include "base/com_owners.h"
#include "base/logging.h"
#include "base/partner_customization.h"
#include "base/reg_key.h"
#include "links/qv_vorp_locale2.h"
#include "links/reply_message.h"
#include "qv_application_info.h"
#include "runtime/framework_constants.h"
#include "runtime/module_status.h"
#include "runtime/trust_validator.h"
#include "suite/qv_task.h"
#include "variant_arrays.h"

namespace Norvel {

// The declaration in the header gives this constant external linkage; a namespace-scope const
// without it would be private to this source.
const wchar_t kGenSettingsProperty[] = L"QWK.GenSettings";

namespace {

// Set and Refresh are requests this module subscribes to; CurrentState is its reply to a Refresh,
// and Changed is what updateSetState publishes before it writes.
const wchar_t kInfoAlertsSet[] = L"QWK.ShowInfoAlerts.Set";
const wchar_t kInfoAlertsRefresh[] = L"QWK.ShowInfoAlerts.Refresh";
const wchar_t kInfoAlertsCurrentState[] = L"QWK.ShowInfoAlerts.CurrentState";
const wchar_t kInfoAlertsChanged[] = L"QWK.ShowInfoAlerts.Changed";
const wchar_t kTasksRefresh[] = L"QWK.Tasks.RefreshInfo";
const wchar_t kProductInfoRequest[] = L"QWK.ProductInfo.Request";
const wchar_t kComponentInfoRequest[] = L"QWK.ComponentInfo.Request";
// The Request carries the setting's name as its whole payload, while the Response is a JSON map
// with "id" and "value", read in onPDSettingsChanged.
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
// Position of the information alerts in readers_ and in the drawers of the property. A reader list
// given to the constructor must therefore hold the alert reader second.
constexpr size_t kInfoAlertReader = 1;
constexpr uint64_t kSetTimeoutMs = 5000;
// Own values of the property kept until their notification comes.
constexpr size_t kMaxOwnValues = 8;
// Distinct task names one "QWK.Tasks.RefreshInfo" may ask for; more are refused.
constexpr size_t kMaxTasksPerRequest = 256;
// Alerts refused by name in the records of one "QWK.ShowInfoAlerts.Set"; the rest are counted.
constexpr size_t kRefusedAlertsNamed = 10;

// What no failure of a handler or callback may do: leave it. It is logged and the handler fails.
uint32_t guarded(const wchar_t* function, const std::function<uint32_t()>& body) {
  return GlobeSetCom::guarded(function, MODULE_STATUS_UNSUCCESSFUL, body);
}

// A name that can be a task of the scheduler: a key name below its key, no longer than a task
// record keeps it.
bool isTaskName(const std::wstring& name) {
  // The name is appended to a key path in subscribeToChange, so a backslash would reach a deeper
  // key: "a\b" would mean key b below a.
  return !name.empty() && name.size() <= CQvTask::kMaxNameChars && name.find(L'\\') == std::wstring::npos;
}

// The task's key as its last read chose it, absent (and so not worth waiting for).
bool taskKeyAbsent(const CQvTask& task) {
  // A missing key is the one error that counts as absent; another one, such as denied access,
  // leaves the caller free to try again. The flag KEY_WOW64_64KEY selects the 64-bit registry view
  // whatever the bitness of the process. Call this after Read(), which settles activeKeyPath().
  Norvel::UniqueHKey key;
  return RegOpenKeyExW(HKEY_LOCAL_MACHINE, task.activeKeyPath(), 0, KEY_READ | KEY_WOW64_64KEY, key.put()) ==
         ERROR_FILE_NOT_FOUND;
}

}  // namespace

// Nothing is subscribed or bound here. A module that was never started has an empty subscribed_
// and propertyWatched_ false, so its destructor has nothing to unsubscribe.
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
  // Released after the watcher and the subscriptions have ended, because handlers and callbacks
  // read the configuration with the help of this library.
  utilityLibrary_.reset();
}

// Resolved anew on each call and not kept. The result can be null, so callers test it before use.
std::shared_ptr<SettingsManager> GlobeSetImpl::settingsManager() const {
  return container ? container->resolve<SettingsManager>(defaultRegistrationName) : nullptr;
}

uint32_t GlobeSetImpl::initialize() {
  NV_LOG_INFO(L"GlobeSetImpl::initialize", L"GlobeSetImpl initialized");
  return MODULE_STATUS_SUCCESS;
}

// Subscriptions and watches outlive this call: uninitialize() ends the task watcher, and the
// destructor ends the rest.
uint32_t GlobeSetImpl::stop() {
  NV_LOG_INFO(L"GlobeSetImpl::stop", L"GlobeSetImpl stopped");
  return MODULE_STATUS_SUCCESS;
}

// The task watcher ends here: no task callback runs once the module is uninitialised.
uint32_t GlobeSetImpl::uninitialize() {
  notifier_.stop();
  return MODULE_STATUS_SUCCESS;
}

// A failure returns at once and leaves in place what was registered so far. The destructor can
// still clear it, since propertyWatched_ and subscribed_ record the steps that succeeded.
uint32_t GlobeSetImpl::start() {
  static const wchar_t kFunction[] = L"GlobeSetImpl::start";
  NV_LOG_INFO(kFunction, L"GlobeSetImpl started");
  auto settings = settingsManager();
  if (!settings) {
    NV_LOG_ERROR(kFunction, L"Error getting the settings Mgr");
    return MODULE_STATUS_UNSUCCESSFUL;
  }
  // Every read and write of the configuration asks the utility library for its folder: bound
  // once for the module's life, not loaded again for each.
  if (!utilityLibrary_) utilityLibrary_ = CQvDefCfgProvider_Helper::bindUtilityLibrary();
  // A prefix subscription also matches longer names that begin with the property's name, hence the
  // comparison with the full name. The lambda returns success because guarded() needs a status;
  // the bool of updateSetState is not used.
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
  // Set before the delete subscription is tried, so that the destructor removes the set
  // subscription even when the second one is refused.
  propertyWatched_ = true;
  // Deleting the property changes nothing in the stores, so the callback is empty. A refused
  // subscription still fails the start.
  if (!settings->subscribePropertyDeleteByPrefix([](const std::wstring&) {}, kGenSettingsProperty)) {
    NV_LOG_ERROR(kFunction, L"Subscription to delete setting '%s' failed.", kGenSettingsProperty);
    return MODULE_STATUS_UNSUCCESSFUL;
  }
  // The set callback is already registered, so the notification for this first value can arrive
  // and has to be recognised as the module's own. A failure here does not stop the start.
  guarded(L"GlobeSetImpl::updateGsSettings", [this] {
    updateGsSettings();
    return MODULE_STATUS_SUCCESS;
  });

  using Handler = uint32_t (GlobeSetImpl::*)(const std::shared_ptr<Message>&);
  struct Topic {
    const wchar_t* name;
    Handler handler;
  };
  // One row binds a topic to a handler. The member pointers belong to no instance, so the table
  // can be static; the lambda below supplies the object.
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
    // The lambda takes its own copies of the handler and the name, because it is called long after
    // these loop variables are gone.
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
  // Sent after the topics are subscribed, so that the response finds its handler. If publishing
  // fails, it is logged and the start still succeeds.
  publishNew(kPDSettingsRequest, kUiScreensSetting);
  return MODULE_STATUS_SUCCESS;
}

// For messages that start an exchange or announce something; answers tied to a request are built
// with makeReplyMessageOrNull. False covers both a message that could not be created and a refused
// publish.
bool GlobeSetImpl::publishNew(const std::wstring& topic, const std::wstring& payload) {
  auto message = createMessage(topic, getModuleName(), payload);
  if (!message || publish(message) != MODULE_STATUS_SUCCESS) {
    NV_LOG_ERROR(L"GlobeSetImpl::publish", L"failed to publish: %s", topic.c_str());
    return false;
  }
  return true;
}

// True says that the settings manager was found, not that the property was set: drawers that
// cannot be turned into JSON also give true.
bool GlobeSetImpl::updateGsSettings() {
  static const wchar_t kFunction[] = L"GlobeSetImpl::updateGsSettings";
  auto settings = settingsManager();
  if (!settings) {
    NV_LOG_ERROR(kFunction, L"Error getting the settings Mgr");
    return false;
  }
  // One drawer is added per reader, even after a failed read, so that drawer i belongs to reader
  // i. With five readers and a failure in the third there are still five drawers, and
  // updateSetState can match them by position.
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
  {
    // Its notification will come back; by then later values may have been stored.
    std::lock_guard<std::mutex> guard(ownValuesLock_);
    // The value is filed before setProperty, so a notification that arrives during that call
    // already finds it. The lock is released first, because isOwnEcho takes the same non-recursive
    // mutex and could run on this very thread. With eight values held, a ninth pushes out the
    // oldest, whose late notification would then count as a value from outside.
    if (ownValues_.size() >= kMaxOwnValues) ownValues_.pop_front();
    ownValues_.push_back(text);
  }
  uint64_t timeout = kSetTimeoutMs;
  settings->setProperty(kGenSettingsProperty, text, timeout);
  return true;
}

// A match uses up one entry. A text set twice is held twice and absorbs two notifications; a third
// arrival of the same text is treated as coming from outside and is written to the stores.
bool GlobeSetImpl::isOwnEcho(const std::wstring& value) {
  std::lock_guard<std::mutex> guard(ownValuesLock_);
  for (auto own = ownValues_.begin(); own != ownValues_.end(); ++own) {
    if (*own == value) {
      ownValues_.erase(own);
      return true;
    }
  }
  return false;
}

// The checks come before the first publish and the first write, so a value that cannot be parsed,
// has the wrong number of drawers or cannot be compared with the current alerts leaves the stores
// as they are. The result is true in these cases too.
bool GlobeSetImpl::updateSetState(const std::wstring& value) {
  static const wchar_t kFunction[] = L"GlobeSetImpl::updateSetState";
  if (isOwnEcho(value)) {
    // What the stores held when it was set; writing it back could only undo a change since.
    NV_LOG_INFO(kFunction, L"the value set by this module came back: nothing to write");
    return true;
  }
  std::vector<QvGsSettingDrawer> drawers;
  if (!GsJson::parse(value, drawers)) {
    NV_LOG_ERROR(kFunction, L"failed to parse %s to QvGsSettings", value.c_str());
    return true;
  }
  // Position is the one link between a drawer and its reader, so a value with another count cannot
  // be assigned. The check also keeps the indexing below within bounds.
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
  // Takes in alerts that are known in the store and differ there. With A=true and B=false stored,
  // an incoming A=false, B=false, C=true gives just A=true: B is equal and C was not known.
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
  // The drawers are written independently: a failed write is logged, the remaining ones are still
  // tried, and those already written stay.
  for (size_t i = 0; i < readers_.size(); ++i) {
    if (!readers_[i]->writeToConfig(drawers[i])) {
      NV_LOG_ERROR(kFunction, L"failed to write QvGsSettingDrawer data to config");
    }
  }
  return true;
}

uint32_t GlobeSetImpl::onInfoAlertsSet(const std::shared_ptr<Message>& message) {
  static const wchar_t kFunction[] = L"GlobeSetImpl::onInfoAlertsSet";
  // A null message counts as an empty payload, so the parser's verdict alone decides what happens
  // with it.
  const std::wstring payload = message ? message->payload() : std::wstring();
  InfoAlertMap alerts;
  if (!GsJson::parse(payload, alerts)) {
    NV_LOG_ERROR(kFunction, L"failed to parse %s to std::map<std::wstring,bool> ", payload.c_str());
    return MODULE_STATUS_UNSUCCESSFUL;
  }
  std::vector<InfoAlertSetting> settings;
  settings.reserve(alerts.size());
  for (const auto& [name, info] : alerts) {
    NV_LOG_INFO(kFunction, L"add new alert info: %s", name.c_str());
    InfoAlertSetting setting;
    setting.id = name;
    setting.display = info.display;
    setting.appId = info.appid;
    setting.optionId = 0;
    // The message says "enabled" and the store says "off", so enabled=true becomes off=false.
    // onInfoAlertsRefresh turns it round again for its answer.
    setting.off = !info.enabled;
    settings.push_back(std::move(setting));
  }
  // All of them with one load and one save of the configuration.
  uint32_t outcome = MODULE_STATUS_SUCCESS;
  // An empty request succeeds without touching the alert configuration; the property is still
  // refreshed below.
  if (!settings.empty()) {
    AlertSettingsAdaptor adaptor;
    std::vector<std::wstring> refused;
    DWORD result = adaptor.SetAlerts(settings, refused);
    // Refused alerts are logged but do not fail the request by themselves; the result of SetAlerts
    // decides that. Thirteen refusals give ten lines with names and one that says 3 more.
    for (size_t i = 0; i < refused.size() && i < kRefusedAlertsNamed; ++i) {
      NV_LOG_ERROR(kFunction, L"alert %s refused: the product knows no such alert, or its texts are too long",
                   refused[i].c_str());
    }
    if (refused.size() > kRefusedAlertsNamed) {
      NV_LOG_ERROR(kFunction, L"%u more alerts refused", static_cast<unsigned>(refused.size() - kRefusedAlertsNamed));
    }
    if (result != ERROR_SUCCESS) {
      // Nothing of the request was stored.
      NV_LOG_ERROR(kFunction, L"Failed to write to m_objAlertSettings %d", static_cast<int>(result));
      outcome = MODULE_STATUS_UNSUCCESSFUL;
    }
  }
  // Done after a failure as well, so that the property is read afresh from the stores. Its result
  // does not change the outcome.
  updateGsSettings();
  return outcome;
}

uint32_t GlobeSetImpl::onInfoAlertsRefresh(const std::shared_ptr<Message>& message) {
  static const wchar_t kFunction[] = L"GlobeSetImpl::onInfoAlertsRefresh";
  QvGsSettingDrawer drawer;
  if (!readers_[kInfoAlertReader]->readFromConfig(drawer)) {
    NV_LOG_ERROR(kFunction, L"failed to read into QvGsSettingDrawer");
    return MODULE_STATUS_UNSUCCESSFUL;
  }
  // Every alert of the drawer from one read of the configuration, as GetAlert reads each.
  std::vector<std::wstring> uids;
  uids.reserve(drawer.options.size());
  for (const auto& option : drawer.options) uids.push_back(option.uid);
  std::vector<InfoAlertState> states;
  {
    // The block ends the adaptor's life before the answer is built and before updateGsSettings
    // reads the configuration again.
    AlertSettingsAdaptor adaptor;
    adaptor.GetAlerts(uids, states);
  }
  InfoAlertMap alerts;
  // Relies on GetAlerts giving one state for each uid, in the order asked: states[i] describes
  // uids[i].
  for (size_t i = 0; i < uids.size(); ++i) {
    InfoAlertInfo info;
    info.display = states[i].display;
    info.appid = states[i].appId;
    info.enabled = !states[i].off;
    alerts[uids[i]] = std::move(info);
  }
  std::wstring text;
  if (!GsJson::write(alerts, text)) {
    NV_LOG_ERROR(kFunction, L"failed to conever %s to from std::map<std::wstring,bool> ", text.c_str());
    return MODULE_STATUS_UNSUCCESSFUL;
  }
  // An answer that cannot be built or published is logged only; the property is refreshed and the
  // handler reports success all the same.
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
  // The payload is a map of text lists, of which the list under "tasks" is used. A missing entry
  // is an error, while an empty list goes through and publishes an empty task map.
  auto tasks = request.find(L"tasks");
  if (tasks == request.end()) {
    NV_LOG_ERROR(kFunction, L"failed to find tasks in %s", payload.c_str());
    return MODULE_STATUS_UNSUCCESSFUL;
  }
  // Each name once, in the order asked; only names that can be tasks.
  std::vector<std::wstring> names;
  // Names are entered here before they are checked, so a bad name that is repeated is logged once.
  // The request "A", "B\x", "A", "C" leaves "A" and "C" in names.
  std::set<std::wstring> asked;
  for (const auto& name : tasks->second) {
    if (!asked.insert(name).second) continue;
    if (!isTaskName(name)) {
      NV_LOG_ERROR(kFunction, L"task name %s refused", name.c_str());
      continue;
    }
    names.push_back(name);
  }
  // Counted after repeats and refused names are gone: 300 entries with 100 repeats leave 200 and
  // pass. Exactly 256 is still accepted, 257 is not, and the refusal comes before a single watch
  // is set.
  if (names.size() > kMaxTasksPerRequest) {
    NV_LOG_ERROR(kFunction, L"%u tasks asked for, at most %u are answered: the request is refused",
                 static_cast<unsigned>(names.size()), static_cast<unsigned>(kMaxTasksPerRequest));
    return MODULE_STATUS_UNSUCCESSFUL;
  }
  // The watches come first, so a change made while the states are being read is reported by the
  // watcher. In the reverse order, a change between reading and watching would go unnoticed.
  for (const auto& name : names) subscribeToChange(name);
  publishTasksUpdate(names);
  return MODULE_STATUS_SUCCESS;
}

void GlobeSetImpl::subscribeToChange(const std::wstring& name) {
  CQvTask task(name.c_str());
  // Without a successful read it is not known whether the task is disabled, and so not which key
  // to watch. The task gets no watch, but publishTasksUpdate still reports it.
  if (!task.Read()) {
    NV_LOG_ERROR(L"GlobeSetImpl::subscribeToChange", L"failed to read task %s", name.c_str());
    return;
  }
  // A disabled task "T" is watched at its own key, kSchedulerDisabledKey\T. Enabled tasks share
  // the one key kSchedulerKey, which is why the name is handed to the notifier along with the
  // path.
  const std::wstring keyPath = task.disabled() ? std::wstring(CQvTask::kSchedulerDisabledKey) + L"\\" + name
                                               : std::wstring(CQvTask::kSchedulerKey);
  // The callback holds a plain pointer to this module, so notifier_ must be stopped before the
  // object goes; the destructor does that first.
  notifier_.subscribe(keyPath, name, [this](const std::wstring& path, const std::wstring& subkey, bool stillWatched) {
    onTaskKeyChanged(path, subkey, stillWatched);
  });
}

// Called by the notifier and not through a topic, so it brings its own guarded(). The path is
// ignored, because subscribeToChange works out the current key from a fresh read.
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
    // Ends at the first good read or as soon as the key is found to be missing. A deleted task
    // costs one attempt and no wait; one whose key exists but stays unreadable costs three
    // attempts and 3 x 100 = 300 ms.
    for (int attempt = 0; attempt < kTaskReadAttempts; ++attempt) {
      if (task.Read()) break;
      NV_LOG_ERROR(kFunction, L"failed to read task %s attemp %d", name.c_str(), attempt);
      // A task being written may be read whole a moment later; one without a key is not.
      if (taskKeyAbsent(task)) break;
      Sleep(kTaskRetryMs);
    }
    // Filled even when no attempt succeeded, so each name asked for has an entry, made from
    // whatever the task object then holds.
    ScheduledTaskInfo info;
    info.name = name;
    info.type = static_cast<int32_t>(task.taskType);
    // Building a std::wstring from a null pointer is undefined behaviour, so a missing text
    // becomes an empty one here and in the next line.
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
  // One message carries all the tasks, keyed by name. It is published as a new message and not as
  // a reply, so requests and key changes produce the same kind of announcement.
  publishNew(kTasksInfo, text);
}

// --- product and components -------------------------------------------------------------------

uint32_t GlobeSetImpl::onProductInfoRequest(const std::shared_ptr<Message>& message) {
  static const wchar_t kFunction[] = L"GlobeSetImpl::onProductInfoRequest";
  CQvVORPLocale2 locale;
  locale.Initialize(nullptr, 0);
  // A result of 0 is taken as no package, and the second list is then tried. If that gives 0 too,
  // LoadPkgString is called with 0 and its status decides.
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
    // A key that cannot be opened leaves the name out of the answer, whereas a value that cannot
    // be read is answered as empty text. The product name above is required; these two are not.
    if (key.Open(HKEY_LOCAL_MACHINE, kProductKey, KEY_READ) != ERROR_SUCCESS) continue;
    std::wstring value;
    if (key.ReadStringValue(name, value) != ERROR_SUCCESS) value.clear();
    answer[name] = value;
  }
  return answerWith(message, kProductInfoResponse, answer);
}

uint32_t GlobeSetImpl::onComponentInfoRequest(const std::shared_ptr<Message>& message) {
  static const wchar_t kFunction[] = L"GlobeSetImpl::onComponentInfoRequest";
  // Declared before the COM objects and COM memory of this function, so that it is destroyed after
  // them: locals go in reverse order, and interfaces must be released while COM is still
  // initialised.
  Norvel::ScopedCoInit com(COINIT_MULTITHREADED);
  CAppInfoReg lister;
  CAppInfoReg reader;
  DWORD count = 0;
  wchar_t** codes = nullptr;
  uint32_t listed = lister.QueryAppList(&count, &codes);
  // Takes ownership before the results are checked, so the early return below frees the array too.
  // A null array is given the length 0.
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
    // The upper-case copy serves the lookup only. For a listed code "ab1" the lookup uses "AB1",
    // while "AppID" in the answer stays "ab1".
    std::wstring upper = code;
    for (auto& c : upper) c = towupper(c);
    CLSID server{};
    uint32_t read = reader.ReadApp(upper.c_str(), nullptr, &server);
    // From here on, a component that fails a step is logged and left out, and the loop goes on.
    // The answer can thus be shorter than the list, or even empty, and is still sent.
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
    // Two results have to be good: the HRESULT of the call itself and the outcome the application
    // reports through the last parameter.
    if (!appInfoSucceeded(result)) {
      NV_LOG_ERROR(kFunction, L"spIQvApplicationInfo->GetAppName failed. Product:%s, plResult:%d", code.c_str(),
                   static_cast<int>(result & kAppInfoResultMask));
      continue;
    }
    if (name.get() != nullptr) component[L"Name"] = name.get();
    DWORD pairs = 0;
    QvAppProperty* properties = nullptr;
    // Cleared so that the outcome of GetAppName cannot be mistaken for that of GetAppProperties.
    result = 0;
    hr = info->GetAppProperties(&pairs, &properties, &result);
    Norvel::UniqueCoTaskMem<QvAppProperty> array(properties);
    // Runs even after a failed call, because each string must be freed: the owners take both
    // pointers first, and only then is the pair judged fit for use. A failure here costs the
    // component its properties, but it stays in the answer.
    for (DWORD i = 0; properties != nullptr && i < pairs; ++i) {
      Norvel::UniqueCoTaskMem<wchar_t> key(properties[i].name), value(properties[i].value);
      if (SUCCEEDED(hr) && appInfoSucceeded(result) && key.get() != nullptr && value.get() != nullptr) {
        // A property that has the same key as an earlier entry, such as "Name", replaces it.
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
  // Responses for other settings can arrive on this topic as well; they are no error and leave the
  // registry value untouched.
  if (id->second != kUiScreensSetting) {
    NV_LOG_INFO(kFunction, L"ignore %s", id->second.c_str());
    return MODULE_STATUS_SUCCESS;
  }
  // A response without a value fails before the registry is written, so the screen list stored
  // earlier remains.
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

// The message's content is not used. The list itself arrives later as a response, handled by
// onPDSettingsChanged, and success is returned even if the request could not be published.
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
  // The text "lam,features,lam" first becomes "lam,personalization,lam", then "start_quick_scan
  // run_a_scan start_full_scan,personalization,lam". Codes are matched as plain text, not as whole
  // words, and later rows also search what earlier rows put in. None of the present replacements
  // contains a later code; a new row should keep it so.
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
  // The size is in bytes and includes the terminating null, as REG_SZ data requires: "abc" gives
  // (3 + 1) x 2 = 8 bytes, and an empty text gives 2.
  status = key.SetValue(valueName, REG_SZ, text.c_str(), static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
  if (status != ERROR_SUCCESS) {
    NV_LOG_ERROR(kFunction, L"failed to set %s %s registry error=0x%x", keyPath, valueName,
                 static_cast<unsigned>(status));
    return false;
  }
  return true;
}

}  // namespace Norvel
