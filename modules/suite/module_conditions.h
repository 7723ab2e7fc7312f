// Waits, with a time limit, until a bus message has arrived; the request form keeps asking
// for it once per period until an answer or a stop comes.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "base/logging.h"
#include "links/core_ui_helper.h"
#include "runtime/message.h"
#include "runtime/message_bus.h"
#include "runtime/message_bus_client.h"
#include "runtime/module_threads.h"

namespace Norvel {

class ModuleCondition;

class ModuleConditionObserver {
 public:
  virtual ~ModuleConditionObserver() = default;
  virtual void onConditionMet(const std::shared_ptr<ModuleCondition>& condition) = 0;
};

class ModuleCondition : public std::enable_shared_from_this<ModuleCondition> {
 public:
  virtual ~ModuleCondition() = default;
  virtual bool wait(int32_t ms) {
    (void)ms;
    return true;
  }
  // An observer already in the set stays as it is.
  virtual void addObserver(const std::shared_ptr<ModuleConditionObserver>& observer) {
    std::lock_guard<std::mutex> lock(observersLock_);
    observers_.insert(observer);
  }
  virtual bool stop() { return true; }
  // Calls each observer once, in the order of their addresses. A condition that is not held
  // through shared ownership has no pointer to hand out and notifies nobody.
  virtual void notifyObservers() {
    std::shared_ptr<ModuleCondition> self = weak_from_this().lock();
    if (!self) return;
    std::set<std::shared_ptr<ModuleConditionObserver>> observers;
    {
      std::lock_guard<std::mutex> lock(observersLock_);
      observers = observers_;
    }
    for (const auto& observer : observers) observer->onConditionMet(self);
  }

 private:
  // Observers are added on the owner's thread and called on the request thread.
  std::mutex observersLock_;
  std::set<std::shared_ptr<ModuleConditionObserver>> observers_;
};

// A deadline `ms` from now; 0 or less gives one already past.
inline std::chrono::steady_clock::time_point deadlineAfterMs(int64_t ms) {
  return std::chrono::steady_clock::now() + std::chrono::milliseconds(ms > 0 ? ms : 0);
}

template <class BusClient, class Bus, class Msg>
class WaitForMsgCondition : public ModuleCondition {
 public:
  using Predicate = std::function<bool(const std::shared_ptr<Msg>&)>;

  // Single-topic form: subscribes the answer topic only.
  WaitForMsgCondition(std::wstring name, std::wstring answerTopic, int32_t period, Predicate predicate)
      : name_(std::move(name)), period_(period), answerTopic_(std::move(answerTopic)),
        predicate_(std::move(predicate)), busClient_(BusClient::getInstance()) {
    subscribeAnswer();
  }

  // Request form: asks on the request topic once per period until the answer topic arrives.
  WaitForMsgCondition(std::wstring name, std::wstring requestTopic, std::wstring answerTopic, int32_t period,
                      Predicate predicate)
      : name_(std::move(name)), period_(period), requestTopic_(std::move(requestTopic)),
        answerTopic_(std::move(answerTopic)), predicate_(std::move(predicate)),
        busClient_(BusClient::getInstance()) {
    // Subscribed before the first request goes out, so that its answer cannot pass unseen.
    subscribeAnswer();
    requestThread_ = std::thread([this] { wait_for_module_process(); });
  }

  ~WaitForMsgCondition() override {
    if (busClient_) {
      // No answer is judged any more, and one being judged on another thread has ended, before
      // the members it uses go.
      busClient_->closeDeliveries();
      busClient_->unsubscribe(answerTopic_);
    } else {
      NV_LOG_ERROR(L"WaitForMsgCondition::~WaitForMsgCondition", L"Failed to initialize message bus. Skip message unsubscribe");
    }
    stop();
  }

  bool wait(int32_t ms) override {
    std::unique_lock<std::mutex> lock(mutex_);
    if (satisfied_) return true;
    wakeUp_.wait_until(lock, deadlineAfterMs(ms), [this] { return satisfied_; });
    return satisfied_;
  }

  bool stop() override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
      answerReceived_ = true;
    }
    // All: the request thread must see the stop even while other threads wait; those go on
    // waiting, since a stop does not make the condition satisfied.
    wakeUp_.notify_all();
    if (requestThread_.joinable()) requestThread_.join();
    return true;
  }

  uint32_t on_module_reply(const std::shared_ptr<Msg>& message) {
    NV_LOG_NORMAL(L"WaitForMsgCondition::on_module_reply", L"on_module_reply ");
    {
      std::lock_guard<std::mutex> lock(mutex_);
      answerReceived_ = true;
      satisfied_ = predicate_ ? predicate_(message) : false;
    }
    wakeUp_.notify_all();
    return 0;
  }

 private:
  void subscribeAnswer() {
    if (!busClient_) {
      NV_LOG_ERROR(L"WaitForMsgCondition::WaitForMsgCondition", L"Failed to initialize message bus. Skip message subscribe");
      return;
    }
    busClient_->subscribe(answerTopic_, answerTopic_,
                          [this](const std::shared_ptr<Msg>& message) { return on_module_reply(message); });
  }

  void publishRequest() {
    if (busClient_) busClient_->publish(createMessage(requestTopic_, L"QWK", L""));
  }

  void wait_for_module_process() {
    NV_LOG_NORMAL(L"WaitForMsgCondition::wait_for_module_process", L"start wait_for_module_process tout = %d publish = %s",
                  period_, requestTopic_.c_str());
    publishRequest();
    std::unique_lock<std::mutex> lock(mutex_);
    while (!stop_) {
      NV_LOG_NORMAL(L"WaitForMsgCondition::wait_for_module_process", L"wait_for_module_process tout = %d", period_);
      wakeUp_.wait_until(lock, deadlineAfterMs(period_), [this] { return answerReceived_; });
      // A stop ends the requests without telling the observers of an answer that never came.
      if (stop_) return;
      if (answerReceived_) {
        NV_LOG_NORMAL(L"WaitForMsgCondition::wait_for_module_process", L"wait_for_module_process signal ");
        notifyObservers();
        return;
      }
      NV_LOG_NORMAL(L"WaitForMsgCondition::wait_for_module_process", L"wait_for_module_process publish %s tout = %d",
                    requestTopic_.c_str(), period_);
      publishRequest();
    }
  }

  std::wstring name_;
  bool stop_ = false;
  int32_t period_;
  std::mutex mutex_;
  std::condition_variable wakeUp_;
  bool answerReceived_ = false;
  bool satisfied_ = false;
  std::wstring requestTopic_;
  std::wstring answerTopic_;
  Predicate predicate_;
  std::unique_ptr<BusClient> busClient_;
  std::thread requestThread_;
};

using MsgCondition = WaitForMsgCondition<MessageBusClient, MessageBus, Message>;

std::shared_ptr<MsgCondition> makeSubscriptionCondition(int32_t period);
std::shared_ptr<MsgCondition> makeUpdateMgrCondition(int32_t period, MsgCondition::Predicate predicate);

// True for the four update states that mean an update has ended.
bool isFinishedUpdateStatus(const std::wstring& status);

class TestUpdateMgrCondition {
 public:
  explicit TestUpdateMgrCondition(int32_t period);
  // The condition's predicate refers to this object.
  TestUpdateMgrCondition(const TestUpdateMgrCondition&) = delete;
  TestUpdateMgrCondition& operator=(const TestUpdateMgrCondition&) = delete;
  // While an update runs, waits until it ended, at most `limitMs` (900000 by default) or
  // until `stopped` says the owner stops.
  bool wait(int32_t limitMs = 900000, const StopTest& stopped = nullptr);
  bool is_ready(const std::shared_ptr<Message>& message);
  std::shared_ptr<MsgCondition> condition() const { return condition_; }

 private:
  std::shared_ptr<MsgCondition> condition_;
};

}  // namespace Norvel
