#include "tailorer_impl.h"

#include <objbase.h>

#include <chrono>

#include "base/logging.h"
#include "base/unique_handle.h"
#include "links/reply_message.h"
#include "network_detection.h"
#include "qv_personalization.h"
#include "status/qv_pers_categories.h"
#include "runtime/framework_constants.h"
#include "runtime/module_status.h"
#include "services/settings_manager.h"

namespace Norvel {

namespace {

int64_t steadyNow() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// How often the watchdog looks again while a download runs: its end re-arms the idle time.
constexpr int64_t kDownloadPollNs = 200 * 1000000LL;

Tailorer_impl::Parts productParts() {
  Tailorer_impl::Parts parts;
  parts.system = std::make_shared<PersSystemAPI>();
  auto engine = std::make_shared<CQvPersonalization>(parts.system);
  std::weak_ptr<CQvPersonalization> weak = engine;
  parts.bindStop = [weak](std::shared_ptr<StopSignal> stop) {
    if (auto held = weak.lock()) held->setStopSignal(std::move(stop));
  };
  parts.downloadRunning = [weak] {
    auto held = weak.lock();
    return held && held->downloadRunning();
  };
  parts.endDownload = [weak] {
    if (auto held = weak.lock()) held->ReleaseDownloadResources();
  };
  parts.engine = std::move(engine);
  // The links' network check ends with the module's stop too.
  parts.launcher = createPersQwkHelper([weak] {
    auto held = weak.lock();
    return GetNetworkConnectionState(held ? held->stopEvent() : nullptr);
  });
  parts.idleUnloadMs = Tailorer_impl::readIdleUnloadMs();
  parts.installedFeatures = installedFeaturesOfModule();
  return parts;
}

}  // namespace

uint32_t Tailorer_impl::readIdleUnloadMs() {
  DWORD value = 0;
  DWORD size = sizeof(value);
  if (RegGetValueW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Quorva\\QWK\\Settings\\Tailorer", L"IdleUnloadMs",
                   RRF_RT_REG_DWORD, nullptr, &value, &size) != ERROR_SUCCESS ||
      value == 0) {
    return kDefaultIdleUnloadMs;
  }
  return value;
}

Tailorer_impl::Tailorer_impl(std::shared_ptr<Tessel::IOCContainer> container)
    : Tailorer_impl(std::move(container), productParts()) {}

Tailorer_impl::Tailorer_impl(std::shared_ptr<Tessel::IOCContainer> container, Parts parts)
    : BaseModule(std::move(container)),
      m_qvpers_setting(std::move(parts.engine)),
      m_pers_qwkhelper(std::move(parts.launcher)),
      system_(parts.system ? std::move(parts.system) : std::make_shared<PersSystemAPI>()),
      idleUnloadMs_(parts.idleUnloadMs),
      installedFeatures_(std::move(parts.installedFeatures)),
      downloadRunning_(std::move(parts.downloadRunning)),
      endDownload_(std::move(parts.endDownload)),
      watchdog_(std::make_shared<Watchdog>()) {
  topicMap_.max_load_factor(1.0f);
  topicMap_.rehash(8);
  if (parts.bindStop) parts.bindStop(stopSignal());
}

Tailorer_impl::~Tailorer_impl() {
  // Without StopModule and UninitializeModule: the watchdog ends first, so none starts while
  // the worker stops.
  stopUnloadWatchdog();
  stopWorker();
}

void Tailorer_impl::stopWorker() {
  stopSignal()->raise();
  for (const auto& message : queue_.close()) {
    NV_LOG_WARNING(L"Tailorer_impl::stopWorker", L"Request %s dropped: the module stops",
                   message ? message->topic().c_str() : L"");
  }
  // The host may tear the module down inside the worker's own unload request: then it ends on
  // its own.
  worker_.joinOrDetach();
  // A running download is aborted now rather than left to the library until the module goes.
  if (endDownload_) endDownload_();
}

uint32_t Tailorer_impl::initialize() {
  static const wchar_t kFunction[] = L"Tailorer_impl::initialize";
  NV_LOG_NORMAL(kFunction, L"Initializing Tailorer");
  using Member = uint32_t (Tailorer_impl::*)(const std::shared_ptr<Message>&);
  static const struct {
    const wchar_t* topic;
    Member handler;
  } kTopics[] = {
      {L"Core.Pers.RefreshAvailableProductList", &Tailorer_impl::request_available_product_list},
      {L"Core.Pers.AbortDownload", &Tailorer_impl::abort_download},
      {L"Core.Pers.CheckForDownloadIncompats", &Tailorer_impl::check_download_incompats},
      {L"Core.Pers.CheckSettingsReady", &Tailorer_impl::check_settings_ready},
      {L"Core.Pers.DoSystemChecks", &Tailorer_impl::do_system_check},
      {L"Core.Pers.GetInstalledFeatures", &Tailorer_impl::get_installed_features},
      {L"Core.Pers.RequestCurrentState", &Tailorer_impl::request_current_state},
      {L"Core.Pers.RestartNow", &Tailorer_impl::restart_now},
      {L"Core.Pers.StartCompatibilityChecks", &Tailorer_impl::start_compatibility_check},
      {L"Core.Pers.SetSelectedProducts", &Tailorer_impl::set_selected_products},
      {L"Core.Pers.GetSelectedProducts", &Tailorer_impl::get_selected_products},
      {L"Core.Pers.SetCurrentState", &Tailorer_impl::set_current_state},
      {L"Core.Pers.SetEulaAccepted", &Tailorer_impl::set_eula_accepted},
      {L"Core.Pers.OpenHelpLink", &Tailorer_impl::open_help_link},
      {L"Core.Pers.OpenLinkContext", &Tailorer_impl::open_link_context},
      {L"Core.Pers.RequestUserState", &Tailorer_impl::is_user_admin},
  };
  for (const auto& entry : kTopics) {
    Member handler = entry.handler;
    topicMap_.emplace(entry.topic, [this, handler](const std::shared_ptr<Message>& m) { return (this->*handler)(m); });
  }
  queue_.reopen();
  if (!worker_.joinable() && !worker_.start([this] { process_message_queue(); })) {
    NV_LOG_ERROR(kFunction, L"Failed to start the worker thread. Error %lu", GetLastError());
    return MODULE_STATUS_UNSUCCESSFUL;
  }
  std::vector<std::wstring> subscribed;
  for (const auto& entry : topicMap_) {
    uint32_t status = subscribe(entry.first, entry.first,
                                [this](const std::shared_ptr<Message>& m) { return callback_enqueue_message(m); });
    if (status != 0) {
      NV_LOG_ERROR(kFunction, L"Subscription to '%s' failed. Status: 0x%08X", entry.first.c_str(), status);
      // A failed initialisation serves nothing: what it subscribed and started goes again.
      for (const auto& topic : subscribed) unsubscribe(topic);
      stopWorker();
      return status;
    }
    subscribed.push_back(entry.first);
    NV_LOG_NORMAL(kFunction, L"Subscribed to '%s' successfully", entry.first.c_str());
  }
  NV_LOG_NORMAL(kFunction, L"Tailorer initialized successfully");
  return 0;
}

uint32_t Tailorer_impl::stop() {
  stopUnloadWatchdog();
  return 0;
}

uint32_t Tailorer_impl::uninitialize() {
  uint32_t last = 0;
  for (const auto& entry : topicMap_) {
    uint32_t status = unsubscribe(entry.first);
    if (status != 0) {
      NV_LOG_ERROR(L"Tailorer_impl::uninitialize", L"Failed unsubscribe(%s): %ul", entry.first.c_str(), status);
      last = status;
    }
  }
  stopWorker();
  return last;
}

uint32_t Tailorer_impl::callback_enqueue_message(const std::shared_ptr<Message>& message) {
  NV_LOG_NORMAL(L"Tailorer_impl::callback_enqueue_message", L"In callback_enqueue_message Processing: %s",
                message ? message->topic().c_str() : L"");
  std::shared_ptr<Message> queued = message;
  switch (queue_.push(queued)) {
    case WorkQueue<std::shared_ptr<Message>>::Push::Queued:
      break;
    case WorkQueue<std::shared_ptr<Message>>::Push::Full:
      NV_LOG_ERROR(L"Tailorer_impl::callback_enqueue_message", L"Request %s refused: %u requests are queued already",
                   message ? message->topic().c_str() : L"", static_cast<unsigned>(queue_.capacity()));
      break;
    case WorkQueue<std::shared_ptr<Message>>::Push::Closed:
      NV_LOG_WARNING(L"Tailorer_impl::callback_enqueue_message", L"Request %s dropped: the module stops",
                     message ? message->topic().c_str() : L"");
      break;
  }
  return 0;
}

void Tailorer_impl::process_message_queue() {
  static const wchar_t kFunction[] = L"Tailorer_impl::process_message_queue";
  NV_LOG_NORMAL(kFunction, L"IN process_message_queue BEGIN ");
  if (FAILED(system_->coInitializeEx(COINIT_MULTITHREADED))) {
    NV_LOG_ERROR(kFunction, L"Error initializing CoInitializeEx - exiting worker thread");
    unload();  // the host may tear the module down in this call: nothing of it is touched after
    return;
  }
  std::shared_ptr<Message> message;
  while (queue_.pop(message)) {
    if (!message) {
      NV_LOG_WARNING(kFunction, L"Received an empty message on the work queue.");
      queue_.finished();
      continue;
    }
    NV_LOG_NORMAL(kFunction, L"Tailorer Module worker is processing %s with payload %s", message->topic().c_str(),
                  message->payload().c_str());
    auto handler = topicMap_.find(message->topic());
    if (handler == topicMap_.end()) {
      NV_LOG_ERROR(kFunction,
                   L"Tailorer Module tried to use a worker method that is not registerd. This should never happen.");
    } else {
      uint32_t status = MODULE_STATUS_UNKNOWN_EXCEPTION;
      try {
        status = handler->second(message);
      } catch (...) {
        // An exception must not end the worker (nor the host): the request counts as failed.
      }
      if (status != 0) {
        NV_LOG_ERROR(kFunction, L"Encountered error %ul processing message %s", status, message->topic().c_str());
      }
    }
    message.reset();
    queue_.finished();
    resetUnloadWatchdog(idleUnloadMs_);
  }
  NV_LOG_NORMAL(kFunction, L"IN process_message_queue END");
  system_->coUninitialize();
}

bool Tailorer_impl::isIdle() const { return queue_.idle() && !downloadRunning() && !watchdog_->stopping.load(); }

void Tailorer_impl::resetUnloadWatchdog(uint32_t timeoutMs) {
  std::lock_guard<std::mutex> lock(watchdog_->mutex);
  // Armed once no request waits or runs; a running download keeps the watchdog waiting.
  if (!queue_.idle() || watchdog_->stopping.load()) return;
  watchdog_->deadline = steadyNow() + static_cast<int64_t>(timeoutMs) * 1000000;
  if (watchdog_->running.load()) return;
  watchdogThread_.join();  // an earlier one that has ended
  watchdog_->running = true;
  if (!watchdogThread_.start([this, watchdog = watchdog_] { unload_watchdog_main(watchdog); })) {
    watchdog_->running = false;
    NV_LOG_ERROR(L"Tailorer_impl::resetUnloadWatchdog", L"Failed to start the unload watchdog. Error %lu",
                 GetLastError());
  }
}

void Tailorer_impl::unload_watchdog_main(std::shared_ptr<Watchdog> watchdog) {
  std::unique_lock<std::mutex> lock(watchdog->mutex);
  watchdog->running = true;
  bool downloading = false;
  for (;;) {
    while (!watchdog->stopping.load() && steadyNow() < watchdog->deadline) {
      auto until = std::chrono::steady_clock::time_point(std::chrono::nanoseconds(watchdog->deadline));
      watchdog->wakeUp.wait_until(lock, until);
    }
    if (watchdog->stopping.load()) break;
    // A download is work: looked at again until it has ended, and the idle time counts from
    // its end.
    if (queue_.idle() && downloadRunning()) {
      downloading = true;
      watchdog->deadline = steadyNow() + kDownloadPollNs;
      continue;
    }
    if (downloading) {
      downloading = false;
      watchdog->deadline = steadyNow() + static_cast<int64_t>(idleUnloadMs_) * 1000000;
      continue;
    }
    const int64_t reached = watchdog->deadline;
    bool idle = isIdle();
    // No lock is held while the host is asked: it may stop (or tear down) the module inside
    // the request.
    lock.unlock();
    if (idle && !watchdog->stopping.load()) {
      uint32_t status = unload();
      if (status != 0) NV_LOG_ERROR(L"Tailorer_impl::unload_watchdog_main", L"Unload failed. Encountered error %ul.", status);
    }
    lock.lock();
    // From here on only the shared state: the module may be gone (then stopping is set). A
    // request handled meanwhile moved the deadline while this thread still counted as running.
    if (watchdog->stopping.load() || watchdog->deadline == reached) break;
  }
  watchdog->running = false;
}

void Tailorer_impl::stopUnloadWatchdog() {
  LibraryThread ended;
  {
    std::lock_guard<std::mutex> lock(watchdog_->mutex);
    watchdog_->stopping = true;
    ended = std::move(watchdogThread_);
  }
  watchdog_->wakeUp.notify_all();
  // Called inside the watchdog's own unload request when the host tears the module down there:
  // then it ends on its own.
  ended.joinOrDetach();
}

uint32_t Tailorer_impl::post_response(const std::wstring& topic, const std::wstring& payload,
                                      const std::shared_ptr<Message>& request) {
  auto answer = makeReplyMessageOrNull(request, topic, getModuleName(), payload);
  if (answer && publish(answer) == 0) {
    NV_LOG_NORMAL(L"Tailorer_impl::post_response", L"Message published. Name: \"%s\", data: \"%s\"", topic.c_str(),
                  payload.c_str());
    return 0;
  }
  NV_LOG_ERROR(L"Tailorer_impl::post_response", L"Failed to publish message. Name: \"%s\", data: \"%s\"",
               topic.c_str(), payload.c_str());
  return MODULE_STATUS_UNSUCCESSFUL;
}

namespace {

// One call of the settings manager registered in the module's container, `function` naming the
// records: 0, or 0x80000002 when there is none or the call gave false.
template <typename Call>
uint32_t withSettingsManager(const std::shared_ptr<Tessel::IOCContainer>& container, const wchar_t* function,
                             const wchar_t* failure, const std::wstring& name, Call call) {
  std::shared_ptr<SettingsManager> settings;
  try {
    settings = container ? container->resolve<SettingsManager>(defaultRegistrationName) : nullptr;
  } catch (...) {
    settings = nullptr;  // an exception while resolving counts as none
  }
  if (!settings) {
    NV_LOG_ERROR(function, L"SettingsManager not available");
    return MODULE_STATUS_UNSUCCESSFUL;
  }
  uint64_t timeout = Tailorer_impl::kSettingsTimeoutMs;
  if (!call(*settings, timeout)) {
    NV_LOG_ERROR(function, failure, name.c_str());
    return MODULE_STATUS_UNSUCCESSFUL;
  }
  return 0;
}

}  // namespace

uint32_t Tailorer_impl::read_data(const std::wstring& name, std::wstring& value) {
  return withSettingsManager(container, L"Tailorer_impl::read_data", L"Could not read Data in SettingsManager for %ls",
                             name, [&](SettingsManager& settings, uint64_t& timeout) {
                               return settings.getProperty(name, value, timeout);
                             });
}

uint32_t Tailorer_impl::set_data(const std::wstring& name, const std::wstring& value) {
  return withSettingsManager(container, L"Tailorer_impl::set_data", L"Could not set Data in SettingsManager for %ls",
                             name, [&](SettingsManager& settings, uint64_t& timeout) {
                               return settings.setProperty(name, value, timeout);
                             });
}

}  // namespace Norvel
