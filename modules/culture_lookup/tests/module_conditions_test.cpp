// The wait conditions over the bus library beside the test program (our stand-in): a second
// bus client in the test plays the subscription service and the updater, recording the
// requests it sees and publishing answers and progress.
#include <windows.h>
#include <sddl.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/suite_events.h"
#include "base/unique_handle.h"
#include "norvel_test/log_capture.h"
#include "runtime/message.h"
#include "runtime/message_bus_client.h"
#include "signalmesh_control.h"
#include "suite/module_conditions.h"

namespace Norvel {
namespace {

using Clock = std::chrono::steady_clock;
using NorvelTest::LogCapture;

constexpr wchar_t kRefreshTopic[] = L"Core.Subscription.RefreshSubscriptionState";
constexpr wchar_t kStateTopic[] = L"Core.Subscription.SubscriptionState";
constexpr wchar_t kProgressTopic[] = L"Core.Update.UpdateProgress";
constexpr wchar_t kUpdateEvent[] = L"Global\\{834C46D9-6762-4FF9-8279-2C04C8B1162C}default";
constexpr wchar_t kCompleted[] = L"{\"status\":\"completed\"}";

int64_t msSince(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

int64_t msBetween(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count();
}

void sleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// The test-control table of the bus library that the bus clients loaded.
const Signalmesh::ControlTable* busControl() {
  // This finds the library without loading it, so it gives null until a bus client has brought it
  // in. The fixture therefore creates its peer before it asks for the table.
  HMODULE bus = GetModuleHandleW(L"Signalmesh.dll");
  if (bus == nullptr) return nullptr;
  auto control = reinterpret_cast<Signalmesh::ControlFunction>(GetProcAddress(bus, "SignalmeshTestControl"));
  return control ? control(Signalmesh::kControlVersion) : nullptr;
}

// The other side of the bus.
class Peer {
 public:
  // The time is taken when the request reaches the peer, not when it was sent, so the gaps between
  // two requests include any difference in delivery.
  struct Request {
    std::wstring topic;
    std::wstring sender;
    std::wstring payload;
    Clock::time_point at;
  };

  Peer() : client_(MessageBusClient::getInstance()) {
    if (client_) {
      client_->subscribe(kRefreshTopic, kRefreshTopic,
                         [this](const std::shared_ptr<Message>& m) { return onRequest(m); });
    }
  }
  ~Peer() {
    // The subscribed callback uses this object, so the subscription is withdrawn before the lock
    // and the request list are destroyed.
    if (client_) client_->unsubscribe(kRefreshTopic);
  }

  bool ready() const { return client_ != nullptr; }
  void publish(const wchar_t* topic, const std::wstring& payload) {
    client_->publish(createMessage(topic, L"Tester", payload));
  }
  // From now on every request is answered at once, from the delivery thread.
  void answerEveryRequest() {
    std::lock_guard<std::mutex> lock(lock_);
    answerAtOnce_ = true;
  }
  // Returns a copy taken under the lock, so a test can walk through it while the delivery thread
  // goes on adding requests.
  std::vector<Request> requests() const {
    std::lock_guard<std::mutex> lock(lock_);
    return requests_;
  }
  size_t requestCount() const { return requests().size(); }
  bool waitForRequests(size_t count, int limitMs) {
    std::unique_lock<std::mutex> lock(lock_);
    return arrived_.wait_for(lock, std::chrono::milliseconds(limitMs), [&] { return requests_.size() >= count; });
  }

 private:
  // Runs on the delivery thread. The request is stored and the answer flag read under one lock,
  // but the answer is published after the lock is released, so a test reading the requests is not
  // held up by the bus call.
  uint32_t onRequest(const std::shared_ptr<Message>& message) {
    bool answer = false;
    {
      std::lock_guard<std::mutex> lock(lock_);
      requests_.push_back({message->topic(), message->sender(), message->payload(), Clock::now()});
      answer = answerAtOnce_;
    }
    arrived_.notify_all();
    if (answer) publish(kStateTopic, L"{}");
    return 0;
  }

  std::unique_ptr<MessageBusClient> client_;
  mutable std::mutex lock_;
  std::condition_variable arrived_;
  std::vector<Request> requests_;
  bool answerAtOnce_ = false;
};

// Observers of one test share the list of the notifications they got, in the order they came.
struct Notifications {
  // The pointers serve as identities to compare. They keep neither the observer nor the condition
  // alive, so a test can still destroy a condition by dropping its own reference.
  struct Entry {
    const void* observer;
    const ModuleCondition* condition;
  };
  std::mutex lock;
  std::condition_variable arrived;
  std::vector<Entry> entries;

  // True once at least this many entries exist, false at the limit. More may have come by then, so
  // tests check the exact number afterwards.
  bool waitFor(size_t count, int limitMs) {
    std::unique_lock<std::mutex> guard(lock);
    return arrived.wait_for(guard, std::chrono::milliseconds(limitMs), [&] { return entries.size() >= count; });
  }
  std::vector<Entry> all() {
    std::lock_guard<std::mutex> guard(lock);
    return entries;
  }
};

// Keeps a reference to the shared list, so the list must outlive the observers; the tests declare
// it first. The waiter is woken after the lock is released and can take it at once.
class RecordingObserver : public ModuleConditionObserver {
 public:
  explicit RecordingObserver(Notifications& notifications) : notifications_(notifications) {}
  void onConditionMet(const std::shared_ptr<ModuleCondition>& condition) override {
    {
      std::lock_guard<std::mutex> guard(notifications_.lock);
      notifications_.entries.push_back({this, condition.get()});
    }
    notifications_.arrived.notify_all();
  }

 private:
  Notifications& notifications_;
};

class ModuleConditionTest : public testing::Test {
 protected:
  // The order matters: the control table is found through the library that the peer's client
  // loaded. A failed assertion here skips the test body but not the teardown, which therefore
  // tests the table pointer for null.
  void SetUp() override {
    peer_ = std::make_unique<Peer>();
    ASSERT_TRUE(peer_->ready()) << "no bus client over Signalmesh.dll beside the test program";
    control_ = busControl();
    ASSERT_NE(nullptr, control_);
  }
  void TearDown() override {
    // Withdraws a creation failure that a test switched on, even if an assertion ended that test
    // early, so that the next test gets its bus client.
    if (control_) control_->failEntry(Signalmesh::kEntryCreateObject, 0, 0);
  }

  // Waits until the bus has delivered everything published so far.
  void settle() { ASSERT_EQ(0u, control_->waitIdle(3000)); }

  bool logged(uint32_t level, const std::wstring& text) const { return log_.count(text, static_cast<int>(level)) > 0; }
  // Counting all level-4 records lets a test prove that no unexpected error was logged beside the
  // ones it looks for by text.
  int errorRecords() const {
    int errors = 0;
    for (const auto& r : log_.records()) errors += r.level == 4;
    return errors;
  }

  // Declared before the peer and so destroyed after it: the capture is still in place while the
  // peer unsubscribes.
  LogCapture log_;
  std::unique_ptr<Peer> peer_;
  const Signalmesh::ControlTable* control_ = nullptr;
};

// --- update progress -------------------------------------------------------------------------

TEST_F(ModuleConditionTest, UpdateProgressIsJudgedByTheLatestStatusOnly) {
  // 200000 characters of properly paired brackets. Their depth has to end as an ordinary parse
  // failure; a reader that recursed without a limit would exhaust the stack and take the test
  // program down.
  const std::wstring deep = std::wstring(100000, L'[') + std::wstring(100000, L']');
  struct Case {
    std::wstring payload;
    bool finished;
    const wchar_t* failure;  // level-4 record of the condition, formatted with the payload
    const wchar_t* reader;   // level-4 record of the member reader
  };
  // The status must match exactly: a capital letter or a trailing space makes it unfinished.
  // Cancelled and failed updates count as finished, because nothing is running any more. Text that
  // does not parse has no reader record, as the member is never looked up; parsed text without a
  // usable status leaves two records.
  const Case cases[] = {
      {L"{\"status\":\"completed\"}", true, nullptr, nullptr},
      {L"{\"status\":\"no_update_available\"}", true, nullptr, nullptr},
      {L"{\"status\":\"cancelled\"}", true, nullptr, nullptr},
      {L"{\"progress\":100,\"status\":\"error\"}", true, nullptr, nullptr},
      {L"{\"status\":\"downloading\"}", false, nullptr, nullptr},
      {L"{\"status\":\"Completed\"}", false, nullptr, nullptr},
      {L"{\"status\":\"completed \"}", false, nullptr, nullptr},
      {L"{\"status\":\"\"}", false, nullptr, nullptr},
      {L"{\"state\":\"completed\"}", false, L"failed to find status %s", L"can't find status property"},
      {L"{\"status\":1}", false, L"failed to find status %s", L"wrong type of status property"},
      {L"{\"status\":{\"value\":\"completed\"}}", false, L"failed to find status %s", L"wrong type of status property"},
      {L"[\"completed\"]", false, L"failed to find status %s", L"can't find status property"},
      {L"\"completed\"", false, L"failed to find status %s", L"can't find status property"},
      {L"completed", false, L"failed to parse %s", nullptr},
      {L"{\"status\":\"completed\"", false, L"failed to parse %s", nullptr},
      {L"", false, L"failed to parse %s", nullptr},
      {deep, false, L"failed to parse %s", nullptr},
  };
  TestUpdateMgrCondition condition(50);
  auto wait = condition.condition();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.payload.substr(0, 40));
    // Each case follows a finished update, so an unfinished status shows the verdict turning back.
    peer_->publish(kProgressTopic, kCompleted);
    // Delivery is asynchronous. Only after this has the message been judged, so that the zero wait
    // below reads a settled verdict instead of racing with the delivery thread.
    settle();
    ASSERT_TRUE(wait->wait(0));
    // Drops the records of the leading completed message, so the counts below belong to this case
    // alone.
    log_.clear();
    peer_->publish(kProgressTopic, c.payload);
    settle();
    EXPECT_EQ(c.finished, wait->wait(0));
    EXPECT_EQ(1, log_.count(L"on_module_reply ", 1));
    if (c.payload.size() < 1000) {
      EXPECT_TRUE(logged(3, L"received message Core.Update.UpdateProgress, payload: " + c.payload));
    }
    EXPECT_EQ(c.finished ? 1 : 0, log_.count(L"report update complete", 3));
    if (c.failure != nullptr) {
      std::wstring failure(c.failure);
      // Puts the payload in place of the two characters of the placeholder: for the payload
      // completed the expected record is "failed to parse completed".
      failure.replace(failure.find(L"%s"), 2, c.payload);
      if (c.payload.size() < 1000) {
        EXPECT_TRUE(logged(4, failure));
      } else {
        // The first 30 characters are the 16 of "failed to parse " and 14 brackets, enough to
        // recognise the record.
        EXPECT_TRUE(log_.containsText(failure.substr(0, 30)));  // the record may be shortened
      }
    }
    if (c.reader != nullptr) {
      EXPECT_TRUE(logged(4, c.reader));
    }
    // Each expected text adds one: a numeric status gives 1 + 1 = 2 records, unparsable text 1,
    // and a plain downloading status 0.
    EXPECT_EQ((c.failure != nullptr) + (c.reader != nullptr), errorRecords());
  }

  // Not finished now: a wait runs to its limit, and a later finished status releases a waiter.
  auto start = Clock::now();
  EXPECT_FALSE(wait->wait(150));
  EXPECT_GE(msSince(start), 140);
  // The wait blocks, so it runs on its own thread while this one publishes. An unfinished status
  // must leave it blocked; the finished one must release it well before its 5000 ms are over.
  auto waiter = std::async(std::launch::async, [&] { return wait->wait(5000); });
  peer_->publish(kProgressTopic, L"{\"status\":\"installing\"}");
  settle();
  EXPECT_EQ(std::future_status::timeout, waiter.wait_for(std::chrono::milliseconds(100)));
  start = Clock::now();
  peer_->publish(kProgressTopic, kCompleted);
  EXPECT_TRUE(waiter.get());
  EXPECT_LT(msSince(start), 2000);
}

TEST_F(ModuleConditionTest, UpdateWaitWaitsOnlyWhileTheUpdateEventExists) {
  // The event name is machine-wide, so an update really running on this computer would upset the
  // checks below. The test stops here in that case.
  ASSERT_FALSE(CoreUIHelper::IsUpdateRunning()) << "an update-running event exists already";
  EXPECT_TRUE(logged(1, L"running=0"));
  TestUpdateMgrCondition condition(50);
  auto start = Clock::now();
  EXPECT_TRUE(condition.wait());  // the 900000 ms limit does not come into play
  EXPECT_LT(msSince(start), 500);
  EXPECT_TRUE(logged(3, L"Update is not running"));

  // An event of that name another account made first does not count: no update runs.
  {
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    // The access list gives everyone full access, so it is the owner, not a refused open, that
    // sets this event apart. Naming another account as owner needs the restore privilege; without
    // it the creation fails and the assertion below ends the test.
    ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(
        L"O:S-1-5-21-1004336348-1177238915-682003330-1001D:(A;;GA;;;WD)", SDDL_REVISION_1, &descriptor, nullptr));
    SECURITY_ATTRIBUTES security{sizeof(security), descriptor, FALSE};
    Norvel::UniqueHandle planted(CreateEventW(&security, TRUE, FALSE, kUpdateEvent));
    // The event has its own copy of the descriptor by now, so the buffer can be freed while the
    // event lives on.
    LocalFree(descriptor);
    ASSERT_TRUE(planted) << GetLastError();
    EXPECT_FALSE(CoreUIHelper::IsUpdateRunning());
    start = Clock::now();
    EXPECT_TRUE(condition.wait(5000));
    EXPECT_LT(msSince(start), 500);
  }

  // The updater's event, made as the updater makes it: created here, kept only as long as needed
  // (it is machine-wide).
  Norvel::UniqueHandle event = std::move(Norvel::createSuiteEvent(kUpdateEvent, true, false).handle);
  ASSERT_TRUE(event) << GetLastError();
  log_.clear();
  EXPECT_TRUE(CoreUIHelper::IsUpdateRunning());
  EXPECT_TRUE(logged(1, L"running=1"));
  start = Clock::now();
  // The event exists and no finished status has been seen yet, so the wait uses up its whole 200
  // ms and fails.
  EXPECT_FALSE(condition.wait(200));
  EXPECT_GE(msSince(start), 190);
  EXPECT_FALSE(logged(3, L"Update is not running"));

  // The event stays open throughout this part, so the release can come only from the finished
  // status and not from the event going away.
  auto waiter = std::async(std::launch::async, [&] { return condition.wait(5000); });
  peer_->publish(kProgressTopic, L"{\"status\":\"downloading\"}");
  settle();
  EXPECT_EQ(std::future_status::timeout, waiter.wait_for(std::chrono::milliseconds(100)));
  peer_->publish(kProgressTopic, L"{\"status\":\"no_update_available\"}");
  EXPECT_TRUE(waiter.get());

  // The module's worker waits with its stop test: a stop ends the wait long before its limit.
  peer_->publish(kProgressTopic, L"{\"status\":\"downloading\"}");
  // The status before this one was a finished one. Unless its replacement has been delivered, the
  // next wait would succeed at once and the stop would not be tested.
  settle();
  std::atomic<bool> stop{false};
  start = Clock::now();
  // The stop test is a flag set from this thread after 200 ms, when the wait should be under way.
  // A stopped wait returns false, as one that ran out does, so the elapsed time is what tells the
  // two apart.
  auto stopped = std::async(std::launch::async, [&] { return condition.wait(60000, [&] { return stop.load(); }); });
  sleepMs(200);
  stop = true;
  ASSERT_EQ(std::future_status::ready, stopped.wait_for(std::chrono::seconds(3)));
  EXPECT_FALSE(stopped.get());
  EXPECT_LT(msSince(start), 2000);
  // A named event disappears with its last handle, and from then on no update counts as running.
  event.reset();
  EXPECT_FALSE(CoreUIHelper::IsUpdateRunning());
}

// --- the subscription request ----------------------------------------------------------------

TEST_F(ModuleConditionTest, UnansweredRequestIsRepeatedEveryPeriodUntilStop) {
  Notifications notifications;
  auto observer = std::make_shared<RecordingObserver>(notifications);
  // Taken before the condition is made, because its first request may go out before the call
  // returns.
  const auto constructed = Clock::now();
  auto condition = makeSubscriptionCondition(500);
  condition->addObserver(observer);
  ASSERT_TRUE(peer_->waitForRequests(1, 3000));
  // Sleeps up to 1750 ms after construction, midway between the requests due at 1500 and 2000 ms.
  // If 40 ms have passed, 1710 remain; the clamp keeps a late start from giving a negative sleep.
  sleepMs(1750 - static_cast<int>(std::min<int64_t>(msSince(constructed), 1750)));
  auto start = Clock::now();
  EXPECT_TRUE(condition->stop());
  EXPECT_LT(msSince(start), 500);
  const auto requests = peer_->requests();
  // Leads past the 2000 ms mark (1750 + 300 = 2050), where a request thread still running would
  // have sent its next request.
  sleepMs(300);
  EXPECT_EQ(requests.size(), peer_->requestCount()) << "no request after stop";

  // Requests at about 0, 500, 1000 and 1500 ms (as they reached the peer: delivery may lag).
  EXPECT_LT(msBetween(constructed, requests.front().at), 400);
  // Four requests are expected; one more or fewer is allowed for timing. For the same reason the
  // gap below need only be half the period.
  EXPECT_GE(requests.size(), 3u);
  EXPECT_LE(requests.size(), 5u);
  for (size_t i = 0; i < requests.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(kRefreshTopic, requests[i].topic);
    EXPECT_EQ(L"QWK", requests[i].sender);
    EXPECT_EQ(L"", requests[i].payload);
    if (i > 0) {
      EXPECT_GE(msBetween(requests[i - 1].at, requests[i].at), 250);
    }
  }
  EXPECT_EQ(1, log_.count(L"start wait_for_module_process tout = 500 publish = " + std::wstring(kRefreshTopic), 1));
  // The first request is covered by the start record, so four requests leave three of these.
  EXPECT_EQ(static_cast<int>(requests.size()) - 1,
            log_.count(L"wait_for_module_process publish Core.Subscription.RefreshSubscriptionState tout = 500", 1));
  EXPECT_GE(log_.count(L"wait_for_module_process tout = 500", 1), static_cast<int>(requests.size()));

  // The stop is no answer: nobody is told, and the condition is not satisfied.
  EXPECT_EQ(0, log_.count(L"wait_for_module_process signal ", 1));
  EXPECT_TRUE(notifications.all().empty());
  EXPECT_FALSE(condition->wait(0));
  EXPECT_TRUE(condition->stop());  // a second stop has nothing to join
}

TEST_F(ModuleConditionTest, AnswerEndsTheRequestsAndNotifiesEachObserverOnce) {
  // The peer's own subscription is in this number too, so later checks compare with it instead of
  // with zero.
  const uint32_t subscriptionsBefore = control_->subscriptionCount();
  Notifications notifications;
  auto first = std::make_shared<RecordingObserver>(notifications);
  auto second = std::make_shared<RecordingObserver>(notifications);
  auto condition = makeSubscriptionCondition(100);
  EXPECT_EQ(subscriptionsBefore + 1, control_->subscriptionCount());
  condition->addObserver(first);
  condition->addObserver(second);
  // Adding the same observer again must have no effect: two notifications are expected below, not
  // three.
  condition->addObserver(first);
  ASSERT_TRUE(peer_->waitForRequests(2, 3000));
  peer_->publish(kStateTopic, L"any text: the answer is not read");
  settle();
  EXPECT_TRUE(condition->wait(0));
  ASSERT_TRUE(notifications.waitFor(2, 3000));
  const size_t asked = peer_->requestCount();
  sleepMs(350);
  // One request may already have been on its way when the count was taken. Asking on every 100 ms
  // would have added about three in the 350 ms.
  EXPECT_LE(peer_->requestCount(), asked + 1) << "asked on after the answer";

  const auto notified = notifications.all();
  ASSERT_EQ(2u, notified.size());
  // std::less gives a total order even for pointers to unrelated objects, which the built-in
  // comparison does not promise.
  const void* low = std::min(first.get(), second.get(), std::less<RecordingObserver*>());
  EXPECT_EQ(low, notified[0].observer) << "set order is the order of the observers' addresses";
  EXPECT_NE(notified[0].observer, notified[1].observer);
  EXPECT_EQ(condition.get(), notified[0].condition);
  EXPECT_EQ(condition.get(), notified[1].condition);
  EXPECT_EQ(1, log_.count(L"wait_for_module_process signal ", 1));

  // Further answers keep it satisfied and tell nobody again.
  peer_->publish(kStateTopic, L"{}");
  settle();
  EXPECT_TRUE(condition->wait(0));
  EXPECT_EQ(2u, notifications.all().size());
  auto start = Clock::now();
  EXPECT_TRUE(condition->stop());
  EXPECT_TRUE(condition->wait(0)) << "a stop leaves a received answer in place";
  // The recorded entries hold plain pointers, so dropping this reference lets the condition be
  // destroyed here, and its subscription must be gone on return.
  condition.reset();
  EXPECT_LT(msSince(start), 500);
  EXPECT_EQ(subscriptionsBefore, control_->subscriptionCount()) << "unsubscribed on destruction";
  EXPECT_EQ(0, errorRecords());
}

TEST_F(ModuleConditionTest, AnAnswerGivenAtOnceIsNotMissed) {
  // Must be set before the condition exists, since its first request goes out at once. The answer
  // can then arrive before the wait below begins and has to be remembered. The 10000 ms period
  // rules out a second request as the rescuer.
  peer_->answerEveryRequest();
  auto start = Clock::now();
  auto condition = makeSubscriptionCondition(10000);
  EXPECT_TRUE(condition->wait(3000));
  EXPECT_LT(msSince(start), 3000);
  EXPECT_EQ(1u, peer_->requestCount());
  condition.reset();  // the request thread has ended: no wait for the period
  EXPECT_LT(msSince(start), 3000);
}

TEST_F(ModuleConditionTest, StopDoesNotReleaseAWaiter) {
  auto request = makeSubscriptionCondition(1000);
  TestUpdateMgrCondition update(50);
  auto single = update.condition();
  ASSERT_TRUE(peer_->waitForRequests(1, 3000));
  struct Outcome {
    bool satisfied;
    int64_t ms;
  };
  // The lambda takes the pointer by value, so the condition stays alive for as long as its waiter.
  // The clock starts inside the new thread, which keeps the launch time out of the measurement.
  auto waitOn = [](std::shared_ptr<MsgCondition> condition) {
    return std::async(std::launch::async, [condition] {
      auto start = Clock::now();
      bool satisfied = condition->wait(2500);
      return Outcome{satisfied, msSince(start)};
    });
  };
  auto requestWaiter = waitOn(request);
  auto singleWaiter = waitOn(single);
  // After its second request the request thread waits behind the two waiters.
  ASSERT_TRUE(peer_->waitForRequests(2, 3000));
  // Gives the request thread time to go back to waiting after it published, so the stop meets it
  // asleep.
  sleepMs(30);
  auto start = Clock::now();
  EXPECT_TRUE(request->stop());
  EXPECT_TRUE(single->stop());
  EXPECT_LT(msSince(start), 600) << "the request thread ends at the stop, not after its period";
  for (auto* waiter : {&requestWaiter, &singleWaiter}) {
    Outcome outcome = waiter->get();
    EXPECT_FALSE(outcome.satisfied);
    // The stop came at about 1000 ms, yet the waiters must stay for their full 2500 ms, less 20 ms
    // of tolerance.
    EXPECT_GE(outcome.ms, 2480);
  }
  // The single-topic form stays subscribed after a stop: progress still counts.
  peer_->publish(kProgressTopic, kCompleted);
  settle();
  EXPECT_TRUE(single->wait(0));
  // The waiters lasted beyond 2000 ms, when a third request was due, so two shows that the
  // requests ended with the stop.
  EXPECT_EQ(2u, peer_->requestCount());
}

// The end of a condition while its answer is being judged on the delivery thread (the module
// stops as the answer arrives): the end waits for the judgement, which never runs into a
// condition that has gone.
TEST_F(ModuleConditionTest, TheEndWaitsForAnAnswerBeingJudged) {
  struct Judgement {
    std::atomic<bool> entered{false};
    std::atomic<bool> left{false};
  };
  // Shared with the callback, so the flags can still be read after the condition and its callback
  // have been destroyed.
  auto judgement = std::make_shared<Judgement>();
  auto condition = std::make_shared<MsgCondition>(L"slow", kProgressTopic, 1000,
                                                  [judgement](const std::shared_ptr<Message>&) {
                                                    judgement->entered = true;
                                                    // Keeps the judgement running long enough for the
                                                    // test to see that it began and to drop the
                                                    // condition in the middle of it.
                                                    sleepMs(300);
                                                    judgement->left = true;
                                                    return true;
                                                  });
  peer_->publish(kProgressTopic, kCompleted);
  // Bounds the polling below, so a message that never arrives fails the test instead of hanging
  // it.
  const auto deadline = Clock::now() + std::chrono::seconds(5);
  while (!judgement->entered && Clock::now() < deadline) sleepMs(5);
  ASSERT_TRUE(judgement->entered) << "the answer never reached the condition";
  condition.reset();
  EXPECT_TRUE(judgement->left) << "the condition went while its answer was still being judged";
  settle();
}

// --- no bus ----------------------------------------------------------------------------------

TEST_F(ModuleConditionTest, WithoutBusNothingIsSubscribedAndWaitsRunOut) {
  const uint32_t subscriptionsBefore = control_->subscriptionCount();
  // The peer got its client during setup and can still publish; the failure strikes the two
  // conditions made next. It is withdrawn straight after them, before the checks.
  control_->failEntry(Signalmesh::kEntryCreateObject, 0x80000002, 2);
  {
    auto request = makeSubscriptionCondition(50);
    TestUpdateMgrCondition update(50);
    control_->failEntry(Signalmesh::kEntryCreateObject, 0, 0);
    EXPECT_EQ(2, log_.count(L"Failed to initialize message bus. Skip message subscribe", 4));
    EXPECT_EQ(2u, log_.count(L"Failed to create message bus client. Caught ModuleException - what: Failed to get "
                             L"message bus functions object.",
                             L"Norvel::MessageBusClient::getInstance"));
    EXPECT_EQ(subscriptionsBefore, control_->subscriptionCount());
    // Both messages would satisfy a subscribed condition, so the failed waits below show that
    // neither one is listening.
    peer_->publish(kStateTopic, L"{}");
    peer_->publish(kProgressTopic, kCompleted);
    settle();
    auto start = Clock::now();
    EXPECT_FALSE(request->wait(200));
    EXPECT_GE(msSince(start), 190);
    EXPECT_FALSE(update.condition()->wait(0));
    EXPECT_EQ(0u, peer_->requestCount()) << "nothing to publish through";
    EXPECT_EQ(0, log_.count(L"on_module_reply ", 1));
  }
  // Checked outside the block because these records are written when the two conditions are
  // destroyed at its closing brace, one for each.
  EXPECT_EQ(2, log_.count(L"Failed to initialize message bus. Skip message unsubscribe", 4));
}

}  // namespace
}  // namespace Norvel
