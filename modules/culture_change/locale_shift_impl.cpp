#include "locale_shift_impl.h"

#include <windows.h>

#include <set>
#include <utility>

#include "base/logging.h"
#include "base/qv_registry.h"
#include "culture_from_subdb.h"
#include "culture_map_update.h"
#include "culture_value_forms.h"
#include "runtime/json2cpp_utils.h"
#include "runtime/message.h"
#include "runtime/module_status.h"
#include "services/analytics_tracker.h"
#include "services/secret_mask.h"
#include "suite/json_parser_utility.h"
#include "updater_switch.h"

namespace Norvel {
namespace {

// The member readers' reports of this module go to the process logger.
const bool kReadersReport = (Json2CppUtils::setLogHook(&Json2CppUtils::recordHook()), true);

const wchar_t kSettingsKey[] = L"SOFTWARE\\Quorva\\QWK\\Settings\\LocaleShift";
const wchar_t kUpdatedTopic[] = L"Core.Subscription.SubscriptionUpdated";
const wchar_t kEnrollTopic[] = L"Core.NVBEnrollment.Enroll";
const wchar_t kCultureChangedTopic[] = L"KYB.CultureChanged";
const wchar_t kForceValue[] = L"culture_sync_force";

// C library tolower: only A to Z change.
std::wstring lowerAscii(std::wstring text) {
  for (wchar_t& c : text) {
    if (c >= L'A' && c <= L'Z') c = static_cast<wchar_t>(c - L'A' + L'a');
  }
  return text;
}

DWORD readForceFlag(DWORD& value) {
  DWORD data = 0;
  DWORD type = REG_NONE;
  DWORD size = sizeof(data);
  DWORD status = QvRegQueryValue(HKEY_LOCAL_MACHINE, kQwkKey, kForceValue, &type, &data, &size, 0);
  if (status == ERROR_SUCCESS && (type != REG_DWORD || size != sizeof(data))) status = ERROR_UNSUPPORTED_TYPE;
  if (status == ERROR_SUCCESS) value = data;
  return status;
}

DWORD writeForceFlag(DWORD value) {
  return QvRegSetValue(HKEY_LOCAL_MACHINE, kQwkKey, kForceValue, REG_DWORD, &value, sizeof(value), 0);
}

}  // namespace

LocaleShiftSettings LocaleShiftSettings::read() {
  LocaleShiftSettings settings;
  readPositiveDwords(kSettingsKey,
                     {{L"RequestPeriodMs", &settings.requestPeriodMs}, {L"UpdateWaitMs", &settings.updateWaitMs}});
  return settings;
}

bool readPayloadString(const JSONFormatter::Value& payload, const wchar_t* name, std::wstring& out) {
  return Json2CppUtils::fromJsonMember(payload, name, out);
}

std::wstring cultureChangedPayload(const std::wstring& culture) {
  JSONFormatter payload;
  payload.setString(L"culture", culture);
  return payload.toString();
}

LocaleShiftImpl::LocaleShiftImpl(std::shared_ptr<Tessel::IOCContainer> container,
                                 std::shared_ptr<ProgramStarter> starter)
    : BaseModule(std::move(container)),
      settings_(LocaleShiftSettings::read()),
      starter_(starter ? std::move(starter) : defaultProgramStarter()),
      updateMgrCondition_(settings_.requestPeriodMs) {}

LocaleShiftImpl::~LocaleShiftImpl() {
  // A host that destroys the module without uninitialising it: the start thread and the
  // watcher end first.
  if (!stopRequested_.load()) uninitialize();
}

uint32_t LocaleShiftImpl::initialize() {
  NV_LOG_NORMAL(L"LocaleShiftImpl::initialize", L"Initializing module");
  uint32_t result = subscribe(kUpdatedTopic, kUpdatedTopic,
                              [this](const std::shared_ptr<Message>& m) { return handleSubscriptionChanged(m); });
  if (result != 0) {
    NV_LOG_ERROR(L"LocaleShiftImpl::initialize",
                 L"BaseModule::subscribe Core.Subscription.SubscriptionUpdated. Error: 0x%08X", result);
    return result;
  }
  return 0;
}

uint32_t LocaleShiftImpl::start() {
  NV_LOG_NORMAL(L"LocaleShiftImpl::start", L"Start module");
  if (startThread_.joinable()) {
    NV_LOG_ERROR(L"LocaleShiftImpl::start", L"the start thread runs already");
    return 0;
  }
  if (!startThread_.start([this] { startThreadBody(); })) {
    NV_LOG_ERROR(L"LocaleShiftImpl::start", L"failed to start the start thread, error %lu", GetLastError());
  }
  return 0;
}

uint32_t LocaleShiftImpl::uninitialize() {
  NV_LOG_NORMAL(L"LocaleShiftImpl::uninitialize", L"closing start thread");
  stopRequested_ = true;
  if (startThread_.isCurrent()) {
    NV_LOG_ERROR(L"LocaleShiftImpl::uninitialize", L"uninitialize on the start thread: the thread ends on its own");
  }
  startThread_.joinOrDetach();
  // No forced change runs once the module is uninitialised: the watcher ends here (a callback
  // in progress first returns).
  std::unique_ptr<RegistryNotifier<int>> watcher;
  {
    std::lock_guard<std::mutex> lock(watcherLock_);
    watcher = std::move(forceWatcher_);
  }
  watcher.reset();
  return 0;
}

void LocaleShiftImpl::startThreadBody() {
  static const wchar_t kFunction[] = L"LocaleShiftImpl::startThreadBody";
  NV_LOG_NORMAL(kFunction, L"Start module thread ...");
  DWORD value = 0;
  const DWORD read = readForceFlag(value);
  if (read != ERROR_SUCCESS) {
    NV_LOG_INFO(kFunction, L"Failed on reading %s from registry hr = %x force culture sync", kForceValue, read);
    value = 1;
  }
  const bool forced = value == 1;
  NV_LOG_NORMAL(kFunction, L"wait up to 15 min till the update mgr module responds or update in progress");
  DWORD store = 0;
  if (forced) {
    const bool answered = updateMgrCondition_.wait(settings_.updateWaitMs, [this] { return stopRequested(); });
    if (stopRequested()) {
      // The flag stays as it was: the next start handles it.
      NV_LOG_INFO(kFunction, L"the module stops: the forced culture change is left to the next start");
      return;
    }
    if (!answered) {
      NV_LOG_ERROR(kFunction, L"wait for the update manager failed");
      store = 1;
    }
  }
  const DWORD written = writeForceFlag(store);
  if (written != ERROR_SUCCESS) {
    NV_LOG_ERROR(kFunction, L"Failed on wtriting to %s registry hr = %x %s", kForceValue, written,
                 forced ? L"sync-forced" : L"sync-not-forced");
  }
  if (forced) {
    forceCultureChange();
    return;
  }
  NV_LOG_NORMAL(kFunction, L"Subscribe for REGVALUE_FORCE_CULTURE_SYNC change ...");
  auto changed = [this](int changedValue) {
    if (!stopRequested()) onSyncForceChanged(changedValue);
  };
  std::lock_guard<std::mutex> lock(watcherLock_);
  if (stopRequested()) return;  // the module stops: nothing is watched any more
  forceWatcher_ = std::make_unique<RegistryNotifier<int>>();
  forceWatcher_->subscribe(kQwkKey, kForceValue, changed, changed);
}

void LocaleShiftImpl::onSyncForceChanged(int32_t value) {
  NV_LOG_INFO(L"LocaleShiftImpl::onSyncForceChanged", L"onSyncForceChanged %d", value);
  if (value == 1) forceCultureChange();
}

bool LocaleShiftImpl::forceCultureChange() {
  static const wchar_t kFunction[] = L"LocaleShiftImpl::forceCultureChange";
  CultureParameters values;
  std::set<std::wstring> missing;
  const bool read = readCultureFromSubdb(values, missing);
  if (read || (missing.size() == 1 && *missing.begin() == L"ocsku")) {
    doHandleSubscriptionChanged(values, true, true);
  } else {
    NV_LOG_ERROR(kFunction, L"no culture from the account manager: nothing applied");
  }
  const DWORD written = writeForceFlag(0);
  if (written != ERROR_SUCCESS) {
    NV_LOG_ERROR(kFunction, L"Failed on wtriting to %s registry hr = %x  force=true", kForceValue, written);
  }
  return true;
}

uint32_t LocaleShiftImpl::handleSubscriptionChanged(const std::shared_ptr<Message>& message) {
  static const wchar_t kFunction[] = L"LocaleShiftImpl::handleSubscriptionChanged";
  const std::wstring payload = message ? message->payload() : std::wstring();
  if (payload.empty()) {
    NV_LOG_NORMAL(kFunction, L"empty payload no change in culture");
    return MODULE_STATUS_SUCCESS;
  }
  // The payload is a flat object of the account manager's subscription properties, read as
  // the enrollment module reads it.
  CloudEnlist::JSONParserUtility::Document document;
  if (!CloudEnlist::JSONParserUtility::InitJsonDocument(payload, document)) {
    NV_LOG_ERROR(kFunction, L"failed to parse %s", Norvel::SecretMask::maskRecord(payload).c_str());
    return MODULE_STATUS_UNSUCCESSFUL;
  }
  CultureParameters values;
  if (!readPayloadString(document, L"applang", values.culture)) {
    NV_LOG_ERROR(kFunction, L"no culture in %s", Norvel::SecretMask::maskRecord(payload).c_str());
    return MODULE_STATUS_SUCCESS;
  }
  bool complete = true;
  if (!readPayloadString(document, L"lcid", values.lcid)) {
    NV_LOG_ERROR(kFunction, L"no lcid in %s", Norvel::SecretMask::maskRecord(payload).c_str());
    complete = false;
  }
  if (!readPayloadString(document, L"website", values.domain)) {
    NV_LOG_ERROR(kFunction, L"no domain in %s", Norvel::SecretMask::maskRecord(payload).c_str());
    complete = false;
  }
  if (!readPayloadString(document, L"lang", values.lang)) {
    NV_LOG_NORMAL(kFunction, L"no lang in %s", Norvel::SecretMask::maskRecord(payload).c_str());
    complete = false;
  }
  if (!readPayloadString(document, L"ocsku", values.sku)) {
    NV_LOG_NORMAL(kFunction, L"no sku in %s", Norvel::SecretMask::maskRecord(payload).c_str());
    complete = false;
  }
  if (!complete) {
    std::set<std::wstring> missing;
    if (!readCultureFromSubdb(values, missing)) {
      NV_LOG_ERROR(kFunction, L"can't read missing parameters form database");
      return MODULE_STATUS_SUCCESS;
    }
  }
  return doHandleSubscriptionChanged(values, false, false);
}

uint32_t LocaleShiftImpl::doHandleSubscriptionChanged(const CultureParameters& values, bool startUp, bool forced) {
  static const wchar_t kFunction[] = L"LocaleShiftImpl::doHandleSubscriptionChanged";
  auto hit = Analytics::makeTrackerEvent(L"kyb_culture_change");
  hit.Add(L"Event.Category", L"change").Add(L"Event.Label", values.culture);
  NV_LOG_INFO(kFunction, L"doHandleSubscriptionChanged %s ...", values.culture.c_str());
  hit.Add(L"Hit.Trigger", forced ? L"Backend flag" : startUp ? L"Start up" : L"Subscription changed");
  auto fail = [&hit](const wchar_t* result) {
    hit.Add(L"Hit.Result", result);
    hit.send();
    return MODULE_STATUS_UNSUCCESSFUL;
  };
  if (values.culture.empty()) {
    NV_LOG_ERROR(kFunction, L"Failed on empty culture");
    return fail(L"Error empty culture");
  }
  // The values go into the suite's registry copies, every product link and the updater's
  // command line: one that is not of its form refuses the change before anything is written.
  if (const wchar_t* refused = firstValueNotOfItsForm(values)) {
    NV_LOG_ERROR(kFunction, L"Refused the culture change: %s is not of its form; nothing is written", refused);
    return MODULE_STATUS_UNSUCCESSFUL;
  }
  if (!forced) {
    std::wstring stored;
    const DWORD status = readRegText(kQueryParamsKey, L"culture", stored);
    if (status == ERROR_MORE_DATA) {
      // Longer than any culture tag (written before cultures were checked): there is no stored
      // culture to compare with, and the change replaces it.
      NV_LOG_INFO(kFunction, L"the stored culture is too long to be a culture: it is replaced");
    } else if (status != ERROR_SUCCESS) {
      NV_LOG_ERROR(kFunction, L"Failed on reading culture from registry hr = %x ", status);
      return fail(L"Error reading culture from registry");
    } else {
      hit.Add(L"Hit.Label.2", stored);
      if (lowerAscii(stored) == lowerAscii(values.culture)) {
        NV_LOG_NORMAL(kFunction, L"No change in culture");
        return MODULE_STATUS_SUCCESS;
      }
    }
  }
  hit.Add(L"Hit.Label.1", L"True");
  DWORD status = writeRegText(kQueryParamsKey, L"culture", values.culture);
  if (status != ERROR_SUCCESS) {
    NV_LOG_ERROR(kFunction, L"Failed on writing culture to registry hr = %x ", status);
    return fail(L"Failed to write culture to registry");
  }
  NV_LOG_INFO(kFunction, L"updated %s\\%s", kQueryParamsKey, L"culture");
  if (values.sku.size() > 1) {
    status = writeRegText(kQueryParamsKey, L"ocsku", values.sku);
    if (status != ERROR_SUCCESS) {
      NV_LOG_ERROR(kFunction, L"Failed on writing ocsku to registry hr = %x ", status);
      return fail(L"Failed to write SKU to registry");
    }
    NV_LOG_INFO(kFunction, L"updated %s\\%s", kQueryParamsKey, L"ocsku");
  }
  updateCultureSettings(values.culture, values.lcid, values.domain, values.lang);
  setUpdateMgrInstallSnapshot(values.culture, *starter_);
  hit.Add(L"Hit.Result", L"Success");
  hit.send();
  uint32_t published = publish(createMessage(kEnrollTopic, getModuleName(), L""));
  if (published != 0) {
    NV_LOG_ERROR(kFunction, L"failed to publish: %s, error 0x%08X", kEnrollTopic, published);
  }
  // Written by the JSON writer: a culture from the bus may hold quotation marks or backslashes.
  published = publish(createMessage(kCultureChangedTopic, getModuleName(), cultureChangedPayload(values.culture)));
  if (published != 0) {
    NV_LOG_ERROR(kFunction, L"failed to publish: %s", kCultureChangedTopic);
  }
  return MODULE_STATUS_SUCCESS;
}

}  // namespace Norvel
