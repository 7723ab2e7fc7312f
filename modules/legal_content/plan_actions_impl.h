// The legal-content and default-app module of the deliverable PlanActions. It answers the
// default-security-app topics on the host's delivery thread and runs its legal-content requests
// (the legal-content web service, the subscription state) as jobs on a pool of four workers,
// at most kMostQueuedJobs of them waiting (a request beyond is refused with a record). It
// subscribes its topics (with the bus client's session filter) in `initialize` and removes
// them in `stop`, which also stops the pool: the jobs that have not started are dropped (each
// with a record) and the running ones are cut by the module's stop, which also cuts their calls
// of the legal-content service (one HttpCancel per initialisation). A later `initialize` starts
// both again.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "base/win_sock2_api.h"
#include "plan_actions_api.h"
#include "runtime/base_module.h"
#include "runtime/stop_signal.h"
#include "services/http_cancel.h"
#include "thread_pool.h"

namespace Norvel {

class PlanActionsImpl : public BaseModule {
 public:
  static constexpr size_t kMostQueuedJobs = 64;

  // `facade` must not be empty; an empty container is replaced by the base's own.
  PlanActionsImpl(std::shared_ptr<PlanActionsApi> facade, std::shared_ptr<Tessel::IOCContainer> container);
  ~PlanActionsImpl() override;

  uint32_t initialize() override;
  uint32_t start() override { return 0; }
  uint32_t stop() override;
  uint32_t uninitialize() override { return 0; }

  // Queue a job and return 0.
  uint32_t handleLegalContentRequest(const std::shared_ptr<Message>& message);
  uint32_t handleSaveLegalTracking(const std::shared_ptr<Message>& message);
  // The jobs: the status of publishing the answer; the tracking job ends with 0x80000006 and
  // no answer when no tracking record could be sent.
  uint32_t legalContentRequestThread(const std::shared_ptr<Message>& message);
  uint32_t saveLegalTrackingThread(const std::shared_ptr<Message>& message);

  // What one GetLegalContent exchange gave (an output not obtained stays empty).
  struct LegalContent {
    std::wstring affiliateId, culture, packageId, flexPackageId, url, version, content;
  };
  LegalContent getLegalContentHelper(int32_t legalType, int32_t contentType, int32_t functionality);

  uint32_t handleCoreDSAMakeDefaultRequestMessage(const std::shared_ptr<Message>& message);
  uint32_t handleCoreDSARefreshNotificationStateMessage(const std::shared_ptr<Message>& message);

  // One string member of the message's JSON payload: false when the payload does not parse;
  // true with an empty `out` when the member is missing or no string.
  bool GetNamedPayloadString(const std::shared_ptr<Message>& message, const std::wstring& name, std::wstring& out);

  Tessel::ThreadPool& pool() { return pool_; }

 private:
  // Queues one legal-content job; a refused one is recorded.
  void submitJob(const std::shared_ptr<Message>& message, std::function<unsigned long()> job);
  // The pool's stop: raises the module's stop (the running jobs give up their waits), drops
  // the jobs that have not started, each with a record, and waits for the workers.
  void stopPool();
  // The cancel of this initialisation's service calls.
  std::shared_ptr<HttpCancel> httpCancel();
  // Builds the answer to `request` from the module and publishes it; the publication's status.
  uint32_t publishAnswer(const std::shared_ptr<Message>& request, const std::wstring& topic,
                         const std::wstring& payload);

  // Ordered by UTF-16 code units: subscribed and removed in this order.
  std::map<std::wstring, MessageHandler> topics_;
  std::shared_ptr<PlanActionsApi> facade_;
  std::shared_ptr<Tessel::WinSock2API> sockets_ = std::make_shared<Tessel::WinSock2API>();
  Tessel::ThreadPool pool_;
  std::mutex cancelLock_;
  std::shared_ptr<HttpCancel> httpCancel_ = std::make_shared<HttpCancel>();  // under cancelLock_
  StopSignal::Registration cancelOnStop_;
};

}  // namespace Norvel
