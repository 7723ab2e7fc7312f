// The personalization module of the Tailorer deliverable. It subscribes sixteen "Core.Pers."
// request topics; the bus callback only queues a request (and answers 0), and the module's one
// worker thread (multithreaded COM apartment) runs the handlers one at a time in arrival order.
// The handlers call the personalization engine or the UI and link launcher and publish their
// answers built from the request. When no request was handled for the idle time (300000 ms;
// HKLM "SOFTWARE\Quorva\QWK\Settings\Tailorer" "IdleUnloadMs" sets another), a watchdog thread
// asks the host to unload the module; StopModule ends that for good. A request in its handler
// and a running download count as work: the idle time counts from their end.
//
// The queue holds at most kMostQueuedRequests requests (a request beyond is refused with a
// record). The module's stop drops what has not started, each with a record, and cuts the
// running request's waits (the compatibility tool's); it never waits for the queue.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "links/qv_pers_qwk_helper.h"
#include "pers_system_api.h"
#include "qv_personalization_if.h"
#include "runtime/base_module.h"
#include "runtime/module_threads.h"
#include "runtime/work_queue.h"

namespace Norvel {

class Tailorer_impl : public BaseModule {
 public:
  static constexpr uint32_t kDefaultIdleUnloadMs = 300000;
  static constexpr uint64_t kSettingsTimeoutMs = 5000;
  static constexpr size_t kMostQueuedRequests = 256;

  // What the module is made of; the product's parts when made from the container alone.
  struct Parts {
    std::shared_ptr<IQvPersonlization> engine;
    std::shared_ptr<IQvPersQwkHelper> launcher;
    std::shared_ptr<PersSystemAPI> system;
    uint32_t idleUnloadMs = kDefaultIdleUnloadMs;
    // The installed features of one request (the protection status query): 0 with the answer
    // text. Without one the request is answered as a failed call with an empty text.
    std::function<long(std::wstring& text)> installedFeatures;
    // The product's engine: told the module's stop (its compatibility tool's wait ends with
    // it), and asked whether its download runs (that counts as work).
    std::function<void(std::shared_ptr<StopSignal>)> bindStop;
    std::function<bool()> downloadRunning;
    // Ends the engine's download (its job aborted, its thread ended): once the worker has
    // stopped, at the module's stop.
    std::function<void()> endDownload;
  };

  explicit Tailorer_impl(std::shared_ptr<Tessel::IOCContainer> container);
  Tailorer_impl(std::shared_ptr<Tessel::IOCContainer> container, Parts parts);
  ~Tailorer_impl() override;

  uint32_t initialize() override;
  uint32_t start() override { return 0; }
  uint32_t stop() override;
  uint32_t uninitialize() override;

  // Services of the handlers: 0, or 0x80000002.
  uint32_t post_response(const std::wstring& topic, const std::wstring& payload,
                         const std::shared_ptr<Message>& request);
  uint32_t read_data(const std::wstring& name, std::wstring& value);
  uint32_t set_data(const std::wstring& name, const std::wstring& value);

  // The handlers, one per topic (the worker calls them; they return a module status).
  uint32_t request_available_product_list(const std::shared_ptr<Message>& message);
  uint32_t abort_download(const std::shared_ptr<Message>& message);
  uint32_t check_download_incompats(const std::shared_ptr<Message>& message);
  uint32_t check_settings_ready(const std::shared_ptr<Message>& message);
  uint32_t do_system_check(const std::shared_ptr<Message>& message);
  uint32_t get_installed_features(const std::shared_ptr<Message>& message);
  uint32_t request_current_state(const std::shared_ptr<Message>& message);
  uint32_t restart_now(const std::shared_ptr<Message>& message);
  uint32_t start_compatibility_check(const std::shared_ptr<Message>& message);
  uint32_t set_selected_products(const std::shared_ptr<Message>& message);
  uint32_t get_selected_products(const std::shared_ptr<Message>& message);
  uint32_t set_current_state(const std::shared_ptr<Message>& message);
  uint32_t set_eula_accepted(const std::shared_ptr<Message>& message);
  uint32_t open_help_link(const std::shared_ptr<Message>& message);
  uint32_t open_link_context(const std::shared_ptr<Message>& message);
  uint32_t is_user_admin(const std::shared_ptr<Message>& message);

  // The idle time read from the registry (the default when the value is missing, 0 or no DWORD).
  static uint32_t readIdleUnloadMs();

 private:
  using Handler = std::function<uint32_t(const std::shared_ptr<Message>&)>;

  // The watchdog's state outlives the module while its thread runs: the host may tear the
  // module down inside the unload request.
  struct Watchdog {
    std::mutex mutex;
    std::condition_variable wakeUp;
    std::atomic<bool> running{false};
    std::atomic<bool> stopping{false};
    int64_t deadline = 0;  // nanoseconds of the steady clock
  };

  uint32_t callback_enqueue_message(const std::shared_ptr<Message>& message);
  void process_message_queue();
  void resetUnloadWatchdog(uint32_t timeoutMs);
  // No request queued or in its handler, no download running, not stopping.
  bool isIdle() const;
  void unload_watchdog_main(std::shared_ptr<Watchdog> watchdog);
  void stopUnloadWatchdog();
  // The stop of the worker: the requests not started are dropped (each logged), the running
  // one is cut by the module's stop, the worker ends. Once only.
  void stopWorker();
  bool downloadRunning() const { return downloadRunning_ && downloadRunning_(); }
  // The common frame of the handlers that call the engine and answer.
  uint32_t answerFromEngine(const std::shared_ptr<Message>& message, const wchar_t* topic,
                            const std::function<HRESULT(std::wstring&)>& call, const wchar_t* failure);

  std::shared_ptr<IQvPersonlization> m_qvpers_setting;
  std::shared_ptr<IQvPersQwkHelper> m_pers_qwkhelper;
  std::shared_ptr<PersSystemAPI> system_;
  uint32_t idleUnloadMs_;
  std::function<long(std::wstring&)> installedFeatures_;
  std::function<bool()> downloadRunning_;
  std::function<void()> endDownload_;
  LibraryThread worker_;
  WorkQueue<std::shared_ptr<Message>> queue_{kMostQueuedRequests};
  std::unordered_map<std::wstring, Handler> topicMap_;
  std::shared_ptr<Watchdog> watchdog_;
  LibraryThread watchdogThread_;
};

}  // namespace Norvel
