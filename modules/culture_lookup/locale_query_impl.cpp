#include "locale_query_impl.h"

#include <windows.h>
#include <objbase.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "base/com_owners.h"
#include "base/logging.h"
#include "base/partner_customization.h"
#include "base/reg_key.h"
#include "provision_list.h"
#include "runtime/json_formatter.h"
#include "services/analytics_tracker.h"
#include "services/rest_api_caller_get.h"
#include "suite/cloud_client_id.h"
#include "suite/culture_registry.h"
#include "suite/sku_reader.h"
#include "suite/subscription_reader.h"
#include "suite/suite_com.h"

namespace Norvel {
namespace {

const wchar_t kSettingsKey[] = L"SOFTWARE\\Quorva\\QWK\\Settings\\LocaleQuery";
const wchar_t kOemKey[] = L"Software\\Quorva\\QWK\\Oem";
const wchar_t kOobeValue[] = L"OOBEDone";
const wchar_t kChangeTopic[] = L"QWK.Culture.Change";
const wchar_t kLookUpTopic[] = L"QWK.Culture.LookUp";
const wchar_t kChangeStateTopic[] = L"Core.Subscription.ChangeSubscriptionState";
constexpr uint32_t kStatusFailed = 0x80000002;
constexpr ULONG kServiceUrlCapacity = 2048;

void addCommonDimensions(Analytics::v1::CEvent& hit, const std::map<std::wstring, std::wstring>& params,
                         int64_t seconds, int32_t attempt) {
  auto param = [&params](const wchar_t* name) {
    auto found = params.find(name);
    return found == params.end() ? std::wstring() : found->second;
  };
  hit.Add(L"Event.Category", L"request")
      .Add(L"Event.Label", param(L"culture"))
      .Add(L"Hit.Label.2", param(L"ocsku"))
      .Add(L"Duration.Seconds", std::to_wstring(seconds))
      .Add(L"Hit.Label.5", std::to_wstring(attempt));
}

}  // namespace

LocaleQuerySettings LocaleQuerySettings::read() {
  LocaleQuerySettings settings;
  readPositiveDwords(kSettingsKey, {{L"RequestPeriodMs", &settings.requestPeriodMs},
                                    {L"SubscriptionWaitMs", &settings.subscriptionWaitMs},
                                    {L"OOBEWaitSeconds", &settings.oobeWaitSeconds},
                                    {L"UpdateWaitMs", &settings.updateWaitMs}});
  Tessel::CRegKey key;
  if (key.Open(HKEY_LOCAL_MACHINE, kSettingsKey, KEY_READ) != ERROR_SUCCESS) return settings;
  std::vector<wchar_t> url(kServiceUrlCapacity, L'\0');
  ULONG count = kServiceUrlCapacity;
  if (key.QueryStringValue(L"LookUpServiceUrl", url.data(), &count) == ERROR_SUCCESS) {
    url.back() = L'\0';
    if (url[0] != L'\0') settings.serviceUrl = url.data();
  }
  return settings;
}

std::wstring GetNVBID() { return cloudClientId(NV_SOURCE_FILE); }

bool getCultureFromBackEnd(const std::wstring& serviceUrl, CultureValues& values, int32_t attempt) {
  return lookUpCulture(serviceUrl, values, attempt) == LookUpOutcome::Found;
}

LookUpOutcome lookUpCulture(const std::wstring& serviceUrl, CultureValues& values, int32_t attempt,
                            const std::shared_ptr<HttpCancel>& cancel) {
  const auto start = std::chrono::steady_clock::now();
  // The analytics hit and the cloud client are COM objects: COM for this attempt only.
  Norvel::ScopedCoInit com(COINIT_APARTMENTTHREADED);
  if (isCultureLookUpDone()) {
    NV_LOG_INFO(L"getCultureFromBackEnd", L"Culture look up already performed");
    return LookUpOutcome::AlreadyPerformed;
  }
  std::wstring sku;
  if (!readRegValue(kQueryParamsKey, L"ocsku", sku)) {
    // The enrollment's SKU reader knows the OEM data file KORVI.ini.
    CloudEnlist::SkuReader(std::make_shared<CloudEnlist::QvRegAPI>()).read(sku);
    if (sku.empty()) {
      NV_LOG_ERROR(L"getCultureFromBackEnd", L"Failed to read sku from KORVI.ini file");
    } else if (!writeRegValue(kQueryParamsKey, L"ocsku", sku)) {
      NV_LOG_ERROR(L"getCultureFromBackEnd", L"Failed to update %s %s", kQueryParamsKey, L"ocsku");
    }
  }
  std::map<std::wstring, std::wstring> params;
  std::wstring answer;
  std::wstring override;
  if (readRegValue(kQwkKey, L"culture_lookup_in", override)) {
    answer = override;
  } else {
    static const std::pair<const wchar_t*, const wchar_t*> kParams[] = {
        {L"culture", L"culture"}, {L"ocsku", L"sku"}, {L"lang", L"lang"}, {L"lcid", L"lcid"}};
    std::vector<std::pair<std::wstring, std::wstring>> query;
    std::wstring missing, empty;
    for (const auto& p : kParams) {
      std::wstring value;
      if (!readRegValue(kQueryParamsKey, p.first, value)) {
        NV_LOG_INFO(L"getCultureFromBackEnd", L"failed to read culture parameter %s", p.first);
        missing += std::wstring(p.first) + L";";
      } else if (value.empty()) {
        NV_LOG_INFO(L"getCultureFromBackEnd", L"failed to read culture parameter %s", p.first);
        empty += std::wstring(p.first) + L";";
      } else {
        params[p.first] = value;
        query.emplace_back(p.second, value);
      }
    }
    if (!missing.empty() || !empty.empty()) {
      auto hit = Analytics::makeTrackerEvent(L"kyb_culture_lookup");
      addCommonDimensions(hit, params, 0, attempt);
      hit.Add(L"Hit.Result", L"Failed to read parameters missing:" + missing + L" empty:" + empty)
          .Add(L"Hit.Label.4", L"False");
      hit.send();
      return LookUpOutcome::Failed;
    }
    std::wstring url = serviceUrl + buildLookUpQuery(GetNVBID(), query);
    NV_LOG_INFO(L"getCultureFromBackEnd", L"GET URL: %s ...", url.c_str());
    RestAPICallerGet caller(cancel);
    answer = caller.callRESTAPIGet(url.c_str());
    if (cancel && cancel->cancelled()) {
      NV_LOG_INFO(L"getCultureFromBackEnd", L"the look-up was cut: the module stops");
      return LookUpOutcome::Cut;
    }
  }
  NV_LOG_INFO(L"getCultureFromBackEnd", L"response = %s ...", answer.c_str());
  const int64_t seconds =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start).count();
  auto hit = Analytics::makeTrackerEvent(L"kyb_culture_lookup");
  addCommonDimensions(hit, params, seconds, attempt);
  CultureLookupResult result;
  if (!parseCultureLookupResult(answer, result)) {
    NV_LOG_ERROR(L"getCultureFromBackEnd", L"failed to parse %s ", answer.c_str());
    hit.Add(L"Hit.Result", L"Failed to parse response").Add(L"Hit.Label.4", L"False");
    hit.send();
    return LookUpOutcome::Failed;
  }
  switch (judgeLookupResult(result, values)) {
    case LookUpVerdict::ServiceError:
      NV_LOG_ERROR(L"getCultureFromBackEnd", L"query failed status = %s code = %d", result.status.c_str(),
                   result.statusCode);
      hit.Add(L"Hit.Result", L"Error in recieved culture lookup information")
          .Add(L"Hit.Label.4", L"False")
          .Add(L"Hit.Label.6", std::to_wstring(result.statusCode));
      hit.send();
      return LookUpOutcome::Failed;
    case LookUpVerdict::EmptyCulture:
      NV_LOG_ERROR(L"getCultureFromBackEnd", L"Empty culture");
      hit.Add(L"Hit.Result", L"No information in culture response").Add(L"Hit.Label.4", L"False");
      hit.send();
      return LookUpOutcome::Failed;
    case LookUpVerdict::ValuesUnreadable:
      // Publishing it would hand the suite an LCID of 0 and an empty SKU for good.
      NV_LOG_ERROR(L"getCultureFromBackEnd", L"no usable %s in culture response", result.unreadValue.c_str());
      hit.Add(L"Hit.Result", L"No information in culture response").Add(L"Hit.Label.4", L"False");
      hit.send();
      return LookUpOutcome::Failed;
    case LookUpVerdict::SwapNotWanted:
      // The service's answer is final: nothing to publish, and no look-up at the next start.
      if (!writeRegValue(kQwkKey, kMarkerValue, kMarkerDone)) {
        NV_LOG_INFO(L"getCultureFromBackEnd", L"update %s with %s", kMarkerValue, kMarkerDone);
      }
      NV_LOG_INFO(L"getCultureFromBackEnd", L"SwapCultureSku == false, ignore lookup results");
      hit.Add(L"Hit.Result", L"Culture SKU didn't change. Ignoring lookup results").Add(L"Hit.Label.4", L"False");
      hit.send();
      return LookUpOutcome::Failed;
    case LookUpVerdict::Usable:
      break;
  }
  // The marker is written by the publish, once the provision list went out.
  hit.Add(L"Hit.Result", L"Culture lookup successful")
      .Add(L"Hit.Label.1", values.culture)
      .Add(L"Hit.Label.3", values.sku)
      .Add(L"Hit.Label.4", L"True");
  hit.send();
  return LookUpOutcome::Found;
}

bool publishCultureChange(const PublishFunction& publish, const std::wstring& sender, const CultureValues& values) {
  NV_LOG_NORMAL(L"publishCultureChange", L"publishCultureChange %s", values.culture.c_str());
  std::vector<std::wstring> codes;
  const uint32_t listResult = queryInstalledAppCodes(codes);
  if (listResult != 0 || codes.empty()) {
    NV_LOG_ERROR(L"publishCultureChange", L"Failed QueryAppList %ld", static_cast<long>(listResult));
    return false;
  }

  Norvel::ScopedCoInit com(COINIT_APARTMENTTHREADED);
  Norvel::ComPtr<IQvSubMgr> manager = createAccountManager(L"publishCultureChange");
  if (!manager) return false;
  HRESULT hr = S_OK;
  std::wstring products;
  ProvisionApps apps;
  for (const auto& code : codes) {
    if (code == L"QWK") continue;
    products += code + L";";
    Norvel::ComPtr<IQvSubInfo> info = openSubscription(*manager.get(), code, L"publishCultureChange");
    if (!info) continue;
    std::wstring appId, appCodeValue;
    if (!readSubscriptionText(*info.get(), L"appid", appId, hr)) {
      NV_LOG_ERROR(L"publishCultureChange", L"Failed on IQvSubMgr::GetProperty appid hr = %x ", hr);
      continue;
    }
    if (!readSubscriptionText(*info.get(), L"app_code", appCodeValue, hr)) {
      // Neither list gets this application, so ids and codes stay aligned.
      NV_LOG_ERROR(L"publishCultureChange", L"Failed on IQvSubMgr::GetProperty appcode hr = %x ", hr);
      continue;
    }
    apps.add(appId, appCodeValue);
  }
  manager.reset();
  NV_LOG_INFO(L"publishCultureChange", L"products = %s appids = %s, app_codes = %s", products.c_str(),
              apps.appIds().c_str(), apps.appCodes().c_str());
  uint32_t published = publish(createMessage(kChangeStateTopic, sender, buildProvisionPayload(apps, values)));
  if (published != 0) {
    NV_LOG_ERROR(L"publishCultureChange", L"failed to publish %s message error code:%d", kChangeStateTopic, published);
    return false;
  }
  if (!writeRegValue(kQwkKey, kMarkerValue, kMarkerDone)) {
    NV_LOG_ERROR(L"publishCultureChange", L"failed to update %s with %s", kMarkerValue, kMarkerDone);
    return false;
  }
  NV_LOG_NORMAL(L"publishCultureChange", L"Publish message %s successfully!", kChangeStateTopic);
  return true;
}

LocaleQueryImpl::LocaleQueryImpl(std::shared_ptr<Tessel::IOCContainer> container)
    : BaseModule(std::move(container)),
      settings_(LocaleQuerySettings::read()),
      subscriptionCondition_(makeSubscriptionCondition(settings_.requestPeriodMs)),
      updateMgrCondition_(settings_.requestPeriodMs),
      publishGate_(std::make_shared<PublishGate>(*this)) {
  // The stop cuts the service call of a running look-up at once.
  cancelOnStop_ = stopSignal()->onRaise([this] {
    uint64_t none = 0;
    stopSince_.compare_exchange_strong(none, GetTickCount64());
    httpCancel_->cancel();
  });
}

LocaleQueryImpl::~LocaleQueryImpl() {
  // (The module lifecycle ended the deliveries before.) An abandoned attempt publishes nothing
  // any more.
  publishGate_->close();
  if (worker_.joinable()) uninitialize();
}

uint32_t LocaleQueryImpl::initialize() {
  NV_LOG_NORMAL(L"LocaleQueryImpl::initialize", L"Initializing module");
  // Without a worker nobody waits for the subscription state: its requests end here.
  auto idle = [this](uint32_t status) {
    subscriptionCondition_->stop();
    return status;
  };
  uint32_t result = subscribe(kChangeTopic, kChangeTopic,
                              [this](const std::shared_ptr<Message>& m) { return handleCultureChange(m); });
  if (result != 0) {
    NV_LOG_ERROR(L"LocaleQueryImpl::initialize", L"BaseModule::subscribe QWK.Culture.Change failed. Error: 0x%08X", result);
    return idle(kStatusFailed);
  }
  result = subscribe(kLookUpTopic, kLookUpTopic,
                     [this](const std::shared_ptr<Message>& m) { return handleCultureLookUp(m); });
  if (result != 0) {
    NV_LOG_ERROR(L"LocaleQueryImpl::initialize", L"BaseModule::subscribe QWK.Culture.LookUp failed. Error: 0x%08X", result);
    return idle(kStatusFailed);
  }
  if (isCultureLookUpDone()) {
    NV_LOG_INFO(L"LocaleQueryImpl::initialize", L"Culture look up already performed");
    return idle(0);
  }
  QvQWKPartnerCustomization partner;
  partner.Initialize();
  bool disabled = false;
  if (partner.GetDisableCultureLookUp(disabled) && disabled) {
    NV_LOG_INFO(L"LocaleQueryImpl::initialize", L"culture lookup is disabled by the partner");
    return idle(0);
  }
  // An interval of 0 or less (a DWORD of 0x80000000 or more) would end every retry wait at
  // once and ask the service without pause: it counts as unreadable.
  uint32_t timeout = 0;
  if (partner.GetCultureLookUpTimeout(timeout) && static_cast<int32_t>(timeout) > 0) {
    retryInterval_ = static_cast<int32_t>(timeout);
  } else {
    NV_LOG_INFO(L"LocaleQueryImpl::initialize", L"can't read CultureLookUpTimeout parameter using default %d",
                retryInterval_);
  }
  if (!worker_.start([this] { workerBody(); })) {
    NV_LOG_ERROR(L"LocaleQueryImpl::initialize", L"failed to start the look-up thread, error %lu", GetLastError());
    return idle(kStatusFailed);
  }
  return 0;
}

// The module's stop comes first (the lifecycle raises it before it waits for the deliveries in
// progress, such as an on-demand look-up); uninitialize sets the flag.
bool LocaleQueryImpl::stopRequested() {
  if (stopSignal()->raised()) return true;
  std::lock_guard<std::mutex> lock(retryMutex_);
  return stopRequested_;
}

bool LocaleQueryImpl::attemptOverdue() {
  if (!stopRequested()) return false;
  uint64_t since = 0;
  stopSince_.compare_exchange_strong(since, GetTickCount64());
  since = stopSince_.load();
  return GetTickCount64() - since >= kAttemptGraceMs;
}

void LocaleQueryImpl::workerBody() {
  if (stopRequested()) {
    NV_LOG_INFO(L"LocaleQueryImpl::workerBody", L"Received uninitialize befor thread started");
    return;
  }
  const StopTest stopped = [this] { return stopRequested(); };
  waitUnlessStopped([this](int32_t ms) { return subscriptionCondition_->wait(ms); }, settings_.subscriptionWaitMs,
                    stopped);
  waitForOOBE();
  for (int32_t attempt = 0;; ++attempt) {
    updateMgrCondition_.wait(settings_.updateWaitMs, stopped);
    // A stop that came during the waits ends the worker without another attempt.
    if (stopRequested()) {
      NV_LOG_INFO(L"LocaleQueryImpl::workerBody", L"timeout thread exiting ...");
      break;
    }
    const std::optional<AttemptResult> result = runLookUpAttempt(attempt);
    if (!result) {
      NV_LOG_INFO(L"LocaleQueryImpl::workerBody", L"look-up attempt left to finish on its own: the module stops");
      break;
    }
    if (*result == AttemptResult::Cut) {
      NV_LOG_INFO(L"LocaleQueryImpl::workerBody", L"look-up cut: the module stops");
      break;
    }
    if (*result == AttemptResult::Published) {
      NV_LOG_INFO(L"LocaleQueryImpl::workerBody", L"LookUp change published ...");
      break;
    }
    if (*result == AttemptResult::AlreadyPerformed) {
      // A "SwapCultureSku" false answer or a published change wrote the marker: no attempt
      // can succeed any more, and none is needed.
      NV_LOG_INFO(L"LocaleQueryImpl::workerBody", L"look-up marker written: no further look-up");
      break;
    }
    std::unique_lock<std::mutex> lock(retryMutex_);
    NV_LOG_INFO(L"LocaleQueryImpl::workerBody", L"waiting %d sec for the next lookup retry", retryInterval_);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(retryInterval_ > 0 ? retryInterval_ : 0);
    retryWakeUp_.wait_until(lock, deadline, [this] { return stopRequested_; });
    if (stopRequested_) {
      NV_LOG_INFO(L"LocaleQueryImpl::workerBody", L"timeout thread exiting ...");
      break;
    }
    NV_LOG_INFO(L"LocaleQueryImpl::workerBody", L"another lookup try ...");
  }
  // Whatever ended the loop, the module has nothing left to do. The host may tear the module
  // down inside this call: nothing of it is used afterwards.
  unload();
}

void waitForOobeDone(std::mutex& mutex, std::condition_variable& wakeUp, bool& signalled, std::chrono::seconds limit,
                     const std::function<bool(int32_t&)>& readDone) {
  int32_t done = 0;
  if (!readDone(done)) {
    NV_LOG_INFO(L"LocaleQueryImpl::waitForOOBE", L"oobe done mode can't read %s %s", kOemKey, kOobeValue);
    return;
  }
  if (done == 1) {
    NV_LOG_INFO(L"LocaleQueryImpl::waitForOOBE", L"oobe done  %s %s == 1", kOemKey, kOobeValue);
    return;
  }
  auto signal = [&mutex, &wakeUp, &signalled] {
    {
      std::lock_guard<std::mutex> lock(mutex);
      signalled = true;
    }
    wakeUp.notify_one();
  };
  auto notifier = std::make_unique<RegistryNotifier<int>>();
  notifier->subscribe(
      kOemKey, kOobeValue,
      [signal](int value) {
        NV_LOG_NORMAL(L"LocaleQueryImpl::waitForOOBE", L"change_callback val=%d", value);
        if (value != 0) {
          signal();
        } else {
          NV_LOG_INFO(L"LocaleQueryImpl::waitForOOBE", L"still in obe mode");
        }
      },
      [signal](int value) {
        NV_LOG_NORMAL(L"LocaleQueryImpl::waitForOOBE", L"delete_callback val=%d", value);
        signal();
      });
  // A change between the first read and the start of the watch raised no callback: with the
  // watch in place, the value is tested once more by the same rules.
  int32_t now = 0;
  if (!readDone(now) || (now != done && now != 0)) signal();
  {
    std::unique_lock<std::mutex> lock(mutex);
    if (wakeUp.wait_for(lock, limit, [&signalled] { return signalled; })) {
      NV_LOG_INFO(L"LocaleQueryImpl::waitForOOBE", L"received OOBE message");
    } else {
      NV_LOG_INFO(L"LocaleQueryImpl::waitForOOBE", L"failed to wait for OOBE");
    }
  }
  notifier.reset();
}

void LocaleQueryImpl::waitForOOBE() {
  waitForOobeDone(oobeMutex_, oobeWakeUp_, oobeSignalled_, std::chrono::seconds(settings_.oobeWaitSeconds),
                  [](int32_t& value) { return readRegValue(HKEY_LOCAL_MACHINE, kOemKey, kOobeValue, value); });
}

std::optional<LocaleQueryImpl::AttemptResult> LocaleQueryImpl::runLookUpAttempt(int32_t attempt) {
  // The attempt gets copies of what it needs and the module's publish gate: nothing of the
  // module that the stop releases.
  std::function<AttemptResult()> work = [serviceUrl = settings_.serviceUrl, sender = getModuleName(),
                                         gate = publishGate_, cancel = httpCancel_, attempt] {
    CultureValues values;
    switch (lookUpCulture(serviceUrl, values, attempt, cancel)) {
      case LookUpOutcome::Cut:
        return AttemptResult::Cut;
      case LookUpOutcome::AlreadyPerformed:
        return AttemptResult::AlreadyPerformed;
      case LookUpOutcome::Failed:
        return AttemptResult::LookUpFailed;
      case LookUpOutcome::Found:
        break;
    }
    auto publish = [&gate](const std::shared_ptr<Message>& message) { return gate->publish(message); };
    return Norvel::publishCultureChange(publish, sender, values) ? AttemptResult::Published
                                                                 : AttemptResult::PublishFailed;
  };
  return runAbandonableAttempt(std::move(work), [this] { return attemptOverdue(); });
}

bool LocaleQueryImpl::publishCultureChange(const CultureValues& values) {
  return Norvel::publishCultureChange([this](const std::shared_ptr<Message>& message) { return publish(message); },
                                      getModuleName(), values);
}

uint32_t LocaleQueryImpl::handleCultureLookUp(const std::shared_ptr<Message>&) {
  {
    std::lock_guard<std::mutex> lock(retryMutex_);
    if (stopRequested_) {
      NV_LOG_ERROR(L"LocaleQueryImpl::handleCultureLookUp", L"getCultureFromBackEnd failed: the module stops");
      return kStatusFailed;
    }
    ++onDemandWaits_;
  }
  // The look-up runs on an attempt thread of its own: the host's delivery thread waits for
  // it only until the module stops.
  const std::optional<AttemptResult> result = runLookUpAttempt(0);
  {
    std::lock_guard<std::mutex> lock(retryMutex_);
    --onDemandWaits_;
    onDemandLeft_.notify_all();
  }
  if (!result) {
    NV_LOG_ERROR(L"LocaleQueryImpl::handleCultureLookUp", L"look-up left to finish on its own: the module stops");
    return kStatusFailed;
  }
  switch (*result) {
    case AttemptResult::Published:
      return 0;
    case AttemptResult::PublishFailed:
      return kStatusFailed;
    case AttemptResult::Cut:
      NV_LOG_ERROR(L"LocaleQueryImpl::handleCultureLookUp", L"getCultureFromBackEnd cut: the module stops");
      return kStatusFailed;
    case AttemptResult::LookUpFailed:
    case AttemptResult::AlreadyPerformed:
      break;
  }
  NV_LOG_ERROR(L"LocaleQueryImpl::handleCultureLookUp", L"getCultureFromBackEnd failed");
  return kStatusFailed;
}

uint32_t LocaleQueryImpl::handleCultureChange(const std::shared_ptr<Message>& message) {
  const std::wstring payload = message ? message->payload() : std::wstring();
  JSONFormatter::Document document;
  if (!parseJsonText(payload, document)) {
    NV_LOG_ERROR(L"LocaleQueryImpl::handleCultureChange", L"failed to parse %s", payload.c_str());
    return kStatusFailed;
  }
  CultureValues values;
  struct Member {
    const wchar_t* name;
    std::wstring* field;
    const wchar_t* missing;
  };
  const Member members[] = {{L"culture", &values.culture, L"no culture in %s"},
                            {L"lcid", &values.lcid, L"no lcid in %s"},
                            {L"domain", &values.domain, L"no domain in %s"},
                            {L"lang", &values.lang, L"no lang in %s"},
                            {L"sku", &values.sku, L"no sku in %s"}};
  for (const auto& member : members) {
    if (!Json2CppUtils::fromJsonMember(document, member.name, *member.field)) {
      NV_LOG_NORMAL(L"LocaleQueryImpl::handleCultureChange", member.missing, payload.c_str());
      return 0;
    }
  }
  return publishCultureChange(values) ? 0 : kStatusFailed;
}

uint32_t LocaleQueryImpl::uninitialize() {
  NV_LOG_INFO(L"LocaleQueryImpl::uninitialize", L"uninitialize module");
  uint64_t none = 0;
  stopSince_.compare_exchange_strong(none, GetTickCount64());
  httpCancel_->cancel();
  {
    std::lock_guard<std::mutex> lock(retryMutex_);
    stopRequested_ = true;
  }
  retryWakeUp_.notify_one();
  subscriptionCondition_->stop();
  {
    std::lock_guard<std::mutex> lock(oobeMutex_);
    oobeSignalled_ = true;
  }
  oobeWakeUp_.notify_one();
  publishGate_->close();
  {
    std::unique_lock<std::mutex> lock(retryMutex_);
    onDemandLeft_.wait(lock, [this] { return onDemandWaits_ == 0; });
  }
  if (worker_.isCurrent()) {
    // The host tears the module down inside the worker's unload request: the worker only
    // returns from that call, so it is left to end on its own.
    NV_LOG_INFO(L"LocaleQueryImpl::uninitialize", L"uninitialize on the look-up thread: the thread ends on its own");
  }
  worker_.joinOrDetach();
  NV_LOG_INFO(L"LocaleQueryImpl::uninitialize", L"uninitialize module done");
  return 0;
}

}  // namespace Norvel
