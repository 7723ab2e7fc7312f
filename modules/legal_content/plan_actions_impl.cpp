/*
 * Connects four bus topics to their handlers and keeps the worker pool in step with them. Messages
 * reach the handlers through the table that initialize fills; the legal-content ones become pool
 * jobs, the default-app ones are handled directly through the facade. Stopping has its own order:
 * the topics go first, then the stop signal is raised, then the pool is stopped. Running jobs are
 * reached from the stopping thread through that signal and the HttpCancel tied to it.
 */
#include "plan_actions_impl.h"

#include "json_parser.h"
#include "links/reply_message.h"
#include "runtime/module_status.h"
#include "services/analytics_tracker.h"
#include "services/secret_mask.h"

namespace Norvel {

namespace {
constexpr wchar_t kSource[] = L"PlanActionsImpl";
constexpr wchar_t kMakeDefaultRequest[] = L"Core.DSA.MakeDefaultRequest";
constexpr wchar_t kRefreshNotificationState[] = L"Core.DSA.RefreshNotificationState";
constexpr wchar_t kNotificationState[] = L"Core.DSA.NotificationState";
constexpr wchar_t kLegalContentRequest[] = L"Core.Action.GetLegalContentInfo.Request";
constexpr wchar_t kSaveLegalTracking[] = L"Core.Action.SaveLegalContentTracking";
}  // namespace

PlanActionsImpl::PlanActionsImpl(std::shared_ptr<PlanActionsApi> facade, std::shared_ptr<Tessel::IOCContainer> container)
    : BaseModule(std::move(container)), facade_(std::move(facade)), pool_(4, 2, false, kMostQueuedJobs) {}

// Destroyed without StopModule: the pool stops as `stop` stops it, before the members its
// jobs use go.
PlanActionsImpl::~PlanActionsImpl() { stopPool(); }

void PlanActionsImpl::stopPool() {
  // Lets the destructor follow stop() without stopping the pool twice.
  if (!pool_.isRunning()) return;
  // First the stop (which cuts the service calls in progress, so that a running job ends at
  // once and one still taken from the queue fails without a request), then the pool.
  stopSignal()->raise();
  std::vector<std::shared_ptr<Tessel::ThreadJobBase>> dropped;
  pool_.stop(false, &dropped);
  for (const auto& job : dropped) {
    NV_LOG_MASKED(2, kSource, L"Norvel::PlanActionsImpl::stop", L"Job of %s dropped: the module stops",
                  job->label().c_str());
  }
}

// Hands out a shared copy taken under the lock, so a caller keeps its cancel object alive even
// while a later initialize puts a new one in the member.
std::shared_ptr<HttpCancel> PlanActionsImpl::httpCancel() {
  std::lock_guard<std::mutex> lock(cancelLock_);
  return httpCancel_;
}

void PlanActionsImpl::submitJob(const std::shared_ptr<Message>& message, std::function<unsigned long()> job) {
  const std::wstring topic = message ? message->topic() : std::wstring();
  if (pool_.submit(std::move(job), topic)) return;
  // The pool is asked only after a refusal, to tell the two causes apart: still running means a
  // full queue (an error), not running means a stop (a warning).
  if (pool_.isRunning()) {
    NV_LOG_MASKED(4, kSource, L"Norvel::PlanActionsImpl::submitJob", L"Job of %s refused: %u jobs are queued already",
                  topic.c_str(), static_cast<unsigned>(kMostQueuedJobs));
  } else {
    NV_LOG_MASKED(2, kSource, L"Norvel::PlanActionsImpl::submitJob", L"Job of %s dropped: the module stops",
                  topic.c_str());
  }
}

// The order matters: signal and cancel are renewed before the pool starts, and the pool runs
// before the first subscription, because a message may arrive as soon as its topic is subscribed
// and its job needs a running pool.
uint32_t PlanActionsImpl::initialize() {
  NV_LOG_MASKED(1, kSource, L"Norvel::PlanActionsImpl::initialize", L"Initializing PlanActions");
  stopSignal()->reset();  // (raised by an earlier stop)
  // A cancel is final: this initialisation's service calls get a new one, cut by the next stop.
  auto cancel = std::make_shared<HttpCancel>();
  {
    std::lock_guard<std::mutex> lock(cancelLock_);
    httpCancel_ = cancel;
  }
  // The callback holds this cancel by value, so it cuts this initialisation's calls whatever the
  // member holds by then.
  cancelOnStop_ = stopSignal()->onRaise([cancel] { cancel->cancel(); });
  pool_.start();
  topics_.clear();
  topics_.emplace(kLegalContentRequest, [this](const std::shared_ptr<Message>& message) {
    return handleLegalContentRequest(message);
  });
  topics_.emplace(kSaveLegalTracking, [this](const std::shared_ptr<Message>& message) {
    return handleSaveLegalTracking(message);
  });
  topics_.emplace(kMakeDefaultRequest, [this](const std::shared_ptr<Message>& message) {
    return handleCoreDSAMakeDefaultRequestMessage(message);
  });
  topics_.emplace(kRefreshNotificationState, [this](const std::shared_ptr<Message>& message) {
    return handleCoreDSARefreshNotificationStateMessage(message);
  });
  // The map's order decides what is undone: if the third topic, Core.DSA.MakeDefaultRequest,
  // fails, the two Core.Action topics before it are unsubscribed again.
  for (const auto& row : topics_) {
    uint32_t status = subscribeInSession(row.first, row.second);
    if (status != MODULE_STATUS_SUCCESS) {
      NV_LOG_MASKED(4, kSource, L"Norvel::PlanActionsImpl::initialize", L"BaseModule::subscribe failed. Error: 0x%08X",
                    static_cast<unsigned>(status));
      // A failed initialisation serves nothing: the topics subscribed go again, the pool stops.
      for (const auto& done : topics_) {
        if (done.first == row.first) break;
        unsubscribe(done.first);
      }
      stopPool();
      return status;
    }
  }
  NV_LOG_MASKED(1, kSource, L"Norvel::PlanActionsImpl::initialize", L"PlanActions initialized successfully");
  return MODULE_STATUS_SUCCESS;
}

uint32_t PlanActionsImpl::stop() {
  // Unsubscribing first keeps new messages from queueing jobs while the pool stops. The table
  // keeps its rows until the next initialize clears it.
  for (const auto& row : topics_) unsubscribe(row.first);
  // A stop never waits for the queue: what has not started is dropped, the running jobs are
  // cut by the module's stop.
  stopPool();
  return MODULE_STATUS_SUCCESS;
}

bool PlanActionsImpl::GetNamedPayloadString(const std::shared_ptr<Message>& message, const std::wstring& name,
                                            std::wstring& out) {
  JSONParser payload;
  if (!message || !payload.parse(message->payload())) {
    NV_LOG_MASKED(4, kSource, L"Norvel::PlanActionsImpl::GetNamedPayloadString",
                  L"Failed to parse userData of msg: %s from publish: %s", message ? message->topic().c_str() : L"",
                  message ? message->sender().c_str() : L"");
    return false;
  }
  // A missing member is recorded but still gives true, so callers have to test the text for
  // emptiness themselves.
  if (!payload.getString(name, out)) {
    NV_LOG_MASKED(4, kSource, L"Norvel::PlanActionsImpl::GetNamedPayloadString",
                  L"Failed to get payLoad (%s) value from the message: %s", name.c_str(), message->topic().c_str());
    out.clear();
  }
  return true;
}

uint32_t PlanActionsImpl::publishAnswer(const std::shared_ptr<Message>& request, const std::wstring& topic,
                                        const std::wstring& payload) {
  // A reply that could not be built counts as a failed publication and takes the same record.
  auto answer = makeReplyMessageOrNull(request, topic, getModuleName(), payload);
  uint32_t status = answer ? publish(answer) : MODULE_STATUS_UNSUCCESSFUL;
  if (status != MODULE_STATUS_SUCCESS) {
    NV_LOG_MASKED(4, kSource, L"Norvel::PlanActionsImpl::publishAnswer", L"failed to publish: %s", topic.c_str());
  }
  return status;
}

uint32_t PlanActionsImpl::handleCoreDSAMakeDefaultRequestMessage(const std::shared_ptr<Message>& message) {
  const wchar_t* function = L"Norvel::PlanActionsImpl::handleCoreDSAMakeDefaultRequestMessage";
  std::wstring source;
  // A null message, a bad payload and a missing or empty member end alike, in the label Unknown;
  // the request goes on.
  if (!GetNamedPayloadString(message, L"source", source) || source.empty()) {
    NV_LOG_MASKED(4, kSource, function, L"Invalid RequestDSA message. Set source to unknown");
    source = L"Unknown";
  }
  auto hit = Analytics::makeTrackerEvent(L"wsc_dsa");
  hit.setCategory(L"DSA");
  hit.setAction(L"MakeDefaultRequest");
  hit.setLabel(source);
  // Sent before the request, so the hit also counts requests that fail.
  hit.send();
  if (facade_->RequestDSA(0)) return MODULE_STATUS_SUCCESS;
  NV_LOG_MASKED(4, kSource, function, L"Failed to call RequestDSA for %ls", message ? message->topic().c_str() : L"");
  return MODULE_STATUS_UNSUCCESSFUL;
}

uint32_t PlanActionsImpl::handleCoreDSARefreshNotificationStateMessage(const std::shared_ptr<Message>& message) {
  JSONParser payload;
  // The value is off exactly when a request should be offered; on therefore also covers a system
  // without the product or with the feature off.
  payload.setString(L"notification", facade_->NeedTriggerDSA() ? L"off" : L"on");
  return publishAnswer(message, kNotificationState, payload.toString());
}

}  // namespace Norvel
