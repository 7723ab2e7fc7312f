// The bus client over the host bus adapter and a fake host bus table.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <condition_variable>
#include <stdexcept>
#include <thread>

#include "fake_host_bus.h"
#include "runtime/message_bus_client.h"
#include "runtime/message_bus_lib.h"
#include "runtime/message_bus_shim_impl.h"
#include "runtime/module_exception.h"
#include "runtime/module_status.h"

using namespace Norvel;
using testing_bus::FakeHostBus;

namespace {

class FakeProcessAPI : public ProcessAPI {
 public:
  explicit FakeProcessAPI(DWORD session, bool succeeds = true) : session_(session), succeeds_(succeeds) {}
  DWORD getCurrentProcessId() override { return 4242; }
  BOOL processIdToSessionId(DWORD, DWORD* session) override {
    if (!succeeds_) return FALSE;
    *session = session_;
    return TRUE;
  }

 private:
  DWORD session_;
  bool succeeds_;
};

class BusClientTest : public ::testing::Test {
 protected:
  explicit BusClientTest(DWORD session = 1) : scope_(host_) {
    client_ = std::make_unique<MessageBusClient>(
        std::make_shared<MessageBusShimImpl>(FakeHostBus::handle(), FakeHostBus::table()),
        std::make_shared<FakeProcessAPI>(session));
  }

  // Delivers as the host does: through the message entry with the subscription's context.
  uint32_t deliver(size_t subscription, const std::wstring& topic, const MessageHeader* header = nullptr) {
    const auto& call = host_.subscriptions.at(subscription);
    return call.messageEntry(call.context, header, topic.c_str(), L"Sender", L"{}");
  }

  static std::shared_ptr<Message> answer(uint32_t extraBits = 0) {
    auto message = createMessage(L"Answer.Topic", L"Mod", L"{}");
    setHeaderFlag(message->header(), kAnswerBit);
    message->header()->flags |= extraBits;
    message->header()->requestId = 77;
    return message;
  }

  FakeHostBus host_;
  testing_bus::ScopedFakeHostBus scope_;
  testing_bus::LogRecorder log_;
  std::unique_ptr<MessageBusClient> client_;
};

}  // namespace

TEST(BusClientSessionTest, SessionReadOrDefaulted) {
  FakeHostBus host;
  testing_bus::ScopedFakeHostBus scope(host);
  testing_bus::LogRecorder log;
  auto shim = std::make_shared<MessageBusShimImpl>(FakeHostBus::handle(), FakeHostBus::table());
  MessageBusClient found(shim, std::make_shared<FakeProcessAPI>(3));
  EXPECT_EQ(3u, found.sessionId());
  EXPECT_TRUE(log.has(1, L"Norvel::MessageBusClient::MessageBusClient", L"Found session id 3 for process 4242"));
  MessageBusClient failed(shim, std::make_shared<FakeProcessAPI>(3, false));
  EXPECT_EQ(0u, failed.sessionId());
  EXPECT_TRUE(log.has(4, L"Norvel::MessageBusClient::MessageBusClient",
                      L"Failed to get the session id for process 4242 - defaulting to 0"));
}

// --- publishing -------------------------------------------------------------------------------

TEST_F(BusClientTest, AnswerIsPublishedThenCopiedAsPlainMessage) {
  auto message = answer();
  EXPECT_EQ(0u, client_->publish(message));
  ASSERT_EQ(2u, host_.published.size());
  const MessageHeader& first = host_.published[0].header;
  EXPECT_EQ(0x11u, first.flags);  // answer + copy made
  EXPECT_EQ(77u, first.requestId);
  const MessageHeader& second = host_.published[1].header;
  EXPECT_EQ(0x10u, second.flags);
  EXPECT_EQ(0u, second.requestId);
  EXPECT_EQ(L"Answer.Topic", host_.published[1].topic);
  EXPECT_EQ(2, host_.published[1].entry);
  // The caller's message now carries the copy: publishing it again sends it once.
  EXPECT_EQ(0u, client_->publish(message));
  EXPECT_EQ(3u, host_.published.size());
}

TEST_F(BusClientTest, PublishedOnceWhenNoCopyIsDue) {
  const struct {
    const char* what;
    std::shared_ptr<Message> message;
  } cases[] = {
      {"no-copy bit", answer(1u << kNoCopyBit)},
      {"copy-made bit", answer(1u << kCopyMadeBit)},
      {"plain message", createMessage(L"Plain", L"Mod", L"{}")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    host_.published.clear();
    uint32_t flagsBefore = c.message->header()->flags;
    EXPECT_EQ(0u, client_->publish(c.message));
    ASSERT_EQ(1u, host_.published.size());
    EXPECT_EQ(flagsBefore, host_.published[0].header.flags);
  }
}

TEST_F(BusClientTest, FailedFirstPublishSendsNoCopy) {
  host_.publishResults = {0x80000002};
  auto message = answer();
  EXPECT_EQ(0x80000002u, client_->publish(message));
  EXPECT_EQ(1u, host_.published.size());
  EXPECT_EQ(0x11u, message->header()->flags);
  EXPECT_EQ(77u, message->header()->requestId);
  EXPECT_TRUE(log_.has(4, L"Norvel::MessageBusClient::internalPublish",
                       L"Failed to publish message. Error code 2147483650."));
}

TEST_F(BusClientTest, FailedCopyIsOnlyLogged) {
  host_.publishResults = {0, 0x8000000E};
  EXPECT_EQ(0u, client_->publishFlagged(answer()));
  ASSERT_EQ(2u, host_.published.size());
  EXPECT_EQ(8, host_.published[0].entry);
  EXPECT_EQ(8, host_.published[1].entry);
  EXPECT_TRUE(log_.has(2, L"Norvel::MessageBusClient::internalPublish",
                       L"Failed to publish non-reply copy of the message. Error code 2147483662."));
}

TEST_F(BusClientTest, EmptyMessageIsRefused) {
  std::shared_ptr<Reply> reply;
  EXPECT_EQ(0x80000008u, client_->publish(nullptr));
  EXPECT_TRUE(host_.published.empty());
  MessageBusShimImpl shim(FakeHostBus::handle(), FakeHostBus::table());
  EXPECT_EQ(0x80000008u, shim.publish(nullptr, false));
  EXPECT_EQ(0x80000008u, shim.request(nullptr, 0, nullptr, 0, false));
  EXPECT_TRUE(host_.requests.empty());
}

// --- requests ---------------------------------------------------------------------------------

TEST_F(BusClientTest, RequestIdsStartAtZeroAndRefusedOnesAreConsumed) {
  std::shared_ptr<Reply> reply;
  auto message = createMessage(L"Req", L"Mod", L"{}");
  EXPECT_EQ(0u, client_->request(message, reply, 100));
  host_.requestStatus = 0x80000002;
  std::shared_ptr<Reply> refused;
  EXPECT_EQ(0x80000002u, client_->request(message, refused, 100));
  EXPECT_EQ(nullptr, refused);
  EXPECT_TRUE(log_.has(4, L"Norvel::MessageBusClient::internalRequest",
                       L"Failed to make request. Error code 2147483650."));
  host_.requestStatus = 0;
  EXPECT_EQ(0u, client_->requestFlagged(message, [](const std::shared_ptr<Reply>&) {}, 100));
  ASSERT_EQ(3u, host_.requests.size());
  EXPECT_EQ(0u, host_.requests[0].requestId);
  EXPECT_EQ(1u, host_.requests[1].requestId);
  EXPECT_EQ(2u, host_.requests[2].requestId);
  EXPECT_EQ(3, host_.requests[0].entry);
  EXPECT_EQ(9, host_.requests[2].entry);
  EXPECT_EQ(100u, host_.requests[0].timeoutMs);
  // The refused request's record is gone.
  const auto& call = host_.requests[0];
  EXPECT_EQ(0x8000000Au, call.replyEntry(call.replyContext, 1, nullptr, L"", L"", L"", 0));
}

TEST_F(BusClientTest, AnswerArrivingBeforeTheRequestReturns) {
  host_.onRequest = [](const testing_bus::RequestCall& call) {
    MessageHeader header = headerTemplate();
    header.requestId = call.requestId;
    EXPECT_EQ(0u, call.replyEntry(call.replyContext, call.requestId, &header, L"Req.Answer", L"Peer", L"{\"ok\":1}", 0));
  };
  std::shared_ptr<Reply> reply;
  EXPECT_EQ(0u, client_->request(createMessage(L"Req", L"Mod", L"{}"), reply, 0));
  ASSERT_TRUE(reply);
  EXPECT_EQ(kReplyReceived, reply->status());
  ASSERT_TRUE(reply->getMessage());
  EXPECT_EQ(L"{\"ok\":1}", reply->getMessage()->payload());
  EXPECT_EQ(L"Peer", reply->getMessage()->sender());
}

TEST_F(BusClientTest, HostStatusDecidesTheReply) {
  const struct {
    uint32_t hostStatus;
    uint32_t replyStatus;
  } cases[] = {{0, kReplyReceived}, {0x8000000D, kReplyTimedOut}, {0x80000002, kReplyInvalid}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.hostStatus);
    host_.requests.clear();
    std::shared_ptr<Reply> reply;
    ASSERT_EQ(0u, client_->request(createMessage(L"Req", L"Mod", L"{}"), reply, 60000));
    uint32_t handled = 99;
    ASSERT_EQ(0u, client_->request(createMessage(L"Req", L"Mod", L"{}"),
                                   [&handled](const std::shared_ptr<Reply>& r) { handled = r->currentStatus(); },
                                   60000));
    ASSERT_EQ(2u, host_.requests.size());
    for (const auto& call : host_.requests) {
      // A failure's strings are not read: null is fine.
      const wchar_t* text = c.hostStatus == 0 ? L"x" : nullptr;
      EXPECT_EQ(0u, call.replyEntry(call.replyContext, call.requestId, nullptr, text, text, text, c.hostStatus));
    }
    EXPECT_EQ(c.replyStatus, reply->status());
    EXPECT_EQ(c.replyStatus, handled);
    EXPECT_EQ(c.hostStatus == 0, reply->getMessage() != nullptr);
    // Answered: a second answer finds nothing.
    const auto& call = host_.requests[0];
    EXPECT_EQ(0x8000000Au, call.replyEntry(call.replyContext, call.requestId, nullptr, L"", L"", L"", 0));
  }
  EXPECT_TRUE(log_.has(2, L"Norvel::MessageBusClient::replyCallback", L"Reply index not found. Returning"));
}

TEST_F(BusClientTest, ReplyEntryWithoutContext) {
  EXPECT_EQ(0x80000008u, onHostReply(nullptr, 0, nullptr, L"", L"", L"", 0));
  EXPECT_EQ(0x80000008u, onHostReply(nullptr, 0, nullptr, nullptr, nullptr, nullptr, 5));
}

// --- subscriptions ----------------------------------------------------------------------------

TEST_F(BusClientTest, SubscriptionsAreFiledByAlias) {
  auto handler = [](const std::shared_ptr<Message>&) -> uint32_t { return 0; };
  EXPECT_EQ(0u, client_->subscribe(L"Topic.A", L"group", handler));
  EXPECT_EQ(0u, client_->subscribe(L"Topic.A", L"group", handler));
  EXPECT_EQ(0u, client_->subscribeFilter(L"Topic\\..*", L"group", handler));
  EXPECT_EQ(0u, client_->subscribe(L"Topic.B", handler));  // the name is the alias
  ASSERT_EQ(4u, host_.subscriptions.size());
  EXPECT_EQ(4, host_.subscriptions[0].entry);
  EXPECT_EQ(5, host_.subscriptions[2].entry);
  EXPECT_EQ(L"Topic\\..*", host_.subscriptions[2].name);
  EXPECT_NE(host_.subscriptions[0].context, host_.subscriptions[1].context);

  EXPECT_EQ(0u, client_->unsubscribe(L"group"));
  EXPECT_EQ((std::vector<uint32_t>{100, 101, 102}), host_.unsubscribed);
  EXPECT_EQ(0u, client_->unsubscribe(L"group"));
  EXPECT_TRUE(log_.has(2, L"Norvel::MessageBusClient::unsubscribe", L"Subscription not found. Alias: group."));
  EXPECT_EQ(0u, client_->unsubscribe(L"Topic.B"));
  EXPECT_EQ((std::vector<uint32_t>{100, 101, 102, 103}), host_.unsubscribed);
}

TEST_F(BusClientTest, RefusedSubscriptionLeavesAnEmptyAlias) {
  host_.refuseSubscriptions = true;
  auto handler = [](const std::shared_ptr<Message>&) -> uint32_t { return 0; };
  EXPECT_EQ(0x80000002u, client_->subscribe(L"T", L"al", handler));
  EXPECT_TRUE(log_.has(4, L"Norvel::MessageBusClient::subscribe", L"Failed to subscribe. Alias: al Message name: T"));
  EXPECT_EQ(0x80000002u, client_->subscribeFilter(L"T.*", L"al", handler));
  EXPECT_TRUE(log_.has(4, L"Norvel::MessageBusClient::subscribeFilter",
                       L"Failed to subscribeFilter. Alias: al Message nameRegex: T.*"));
  log_.records();
  EXPECT_EQ(0u, client_->unsubscribe(L"al"));
  EXPECT_TRUE(host_.unsubscribed.empty());
  EXPECT_FALSE(log_.hasText(L"Subscription not found. Alias: al."));
}

TEST_F(BusClientTest, BadPatternIsRefusedBeforeTheHost) {
  EXPECT_EQ(0x80000008u, client_->subscribeFilter(L"A(", L"al", [](const std::shared_ptr<Message>&) { return 0u; }));
  EXPECT_TRUE(host_.subscriptions.empty());
  bool logged = false;
  for (const auto& record : log_.records()) {
    logged |= record.level == 4 && record.function == L"Norvel::MessageBusClient::subscribeFilter" &&
              record.text.rfind(L"subscribeFilter failed. Regex error with regex \"A(\" [caught: ", 0) == 0;
  }
  EXPECT_TRUE(logged);
}

TEST_F(BusClientTest, DispatchMatchesExactFirstThenWholeTopicPatterns) {
  std::vector<std::wstring> calls;
  auto recorder = [&calls](const wchar_t* name) {
    return [&calls, name](const std::shared_ptr<Message>&) -> uint32_t {
      calls.push_back(name);
      return 0x80000002;  // results are ignored
    };
  };
  ASSERT_EQ(0u, client_->subscribeFilter(L"A\\..*", L"al", recorder(L"pattern")));
  ASSERT_EQ(0u, client_->subscribe(L"A.B", L"al", recorder(L"exact")));
  ASSERT_EQ(0u, client_->subscribeFilter(L"A", L"al", recorder(L"prefix-only")));
  ASSERT_EQ(0u, client_->subscribe(L"a.b", L"al", recorder(L"other-case")));
  EXPECT_EQ(0u, client_->dispatch(createMessage(L"A.B", L"S", L"")));
  EXPECT_EQ((std::vector<std::wstring>{L"exact", L"pattern"}), calls);
}

TEST_F(BusClientTest, ThrowingHandler) {
  int calls = 0;
  ASSERT_EQ(0u, client_->subscribe(L"T", L"al", [&calls](const std::shared_ptr<Message>&) -> uint32_t {
    if (++calls == 1) throw std::runtime_error("boom");
    return 5;
  }));
  EXPECT_EQ(0x8000000Fu, deliver(0, L"T"));
  EXPECT_EQ(5u, deliver(0, L"T"));
  calls = 0;
  EXPECT_THROW(client_->dispatch(createMessage(L"T", L"S", L"")), std::runtime_error);
  // The lock was released: the client still works.
  EXPECT_EQ(0u, client_->unsubscribe(L"al"));
}

TEST_F(BusClientTest, DeliveryCarriesTheHostHeaderAndSender) {
  std::shared_ptr<Message> seen;
  ASSERT_EQ(0u, client_->subscribe(L"T", [&seen](const std::shared_ptr<Message>& m) { seen = m; return 0u; }));
  MessageHeader header = headerTemplate();
  header.kind = 1;
  header.totalLength = 200;
  header.messageId = 9;
  const auto& call = host_.subscriptions[0];
  EXPECT_EQ(0u, call.messageEntry(call.context, &header, L"T", L"", L"{}"));
  ASSERT_TRUE(seen);
  EXPECT_EQ(9u, seen->header()->messageId);
  EXPECT_EQ(208u, seen->header()->totalLength);
  EXPECT_EQ(L"runtime_tests.exe", seen->sender());
  // A null context is an empty handler: reported, not a crash.
  EXPECT_EQ(0x8000000Fu, onHostMessage(nullptr, nullptr, L"T", L"S", L"P"));
}

// Each delivery's message is made from the host's strings and header, also when the message of
// the delivery before is made again: a kept message keeps what it was delivered with.
TEST_F(BusClientTest, DeliveriesOfOneSubscriptionCarryTheirOwnStringsAndHeaders) {
  std::vector<std::shared_ptr<Message>> kept;
  std::vector<const Message*> seen;
  ASSERT_EQ(0u, client_->subscribe(L"T", [&](const std::shared_ptr<Message>& m) {
    seen.push_back(m.get());
    if (m->payload() == L"keep") kept.push_back(m);
    return 0u;
  }));
  const auto& call = host_.subscriptions[0];
  const wchar_t* const payloads[] = {L"{\"a\":1}", L"keep", L"{}", L"", L"keep"};
  for (uint64_t i = 0; i < 5; ++i) {
    MessageHeader header = headerTemplate();
    header.messageId = 10 + i;
    header.flags = static_cast<uint32_t>(i);
    EXPECT_EQ(0u, call.messageEntry(call.context, &header, L"T", i % 2 ? L"" : L"Host", payloads[i]));
  }
  ASSERT_EQ(5u, seen.size());
  EXPECT_EQ(seen[0], seen[1]);  // the first was let go: made again for the second
  EXPECT_NE(seen[1], seen[2]);  // the second is kept
  ASSERT_EQ(2u, kept.size());
  EXPECT_NE(kept[0].get(), kept[1].get());
  for (size_t k = 0; k < 2; ++k) {
    EXPECT_EQ(L"T", kept[k]->topic());
    EXPECT_EQ(L"keep", kept[k]->payload());
  }
  EXPECT_EQ(L"runtime_tests.exe", kept[0]->sender());  // delivered without a sender
  EXPECT_EQ(L"Host", kept[1]->sender());
  EXPECT_EQ(11u, kept[0]->header()->messageId);
  EXPECT_EQ(1u, kept[0]->header()->flags);
  EXPECT_EQ(14u, kept[1]->header()->messageId);
  // Kept messages outlive their subscription.
  EXPECT_EQ(0u, client_->unsubscribe(L"T"));
  EXPECT_EQ(L"keep", kept[1]->payload());
}

TEST_F(BusClientTest, HandlerMayUnsubscribeItsOwnAliasDuringADelivery) {
  // Held only by the handler: it goes when the handler does.
  struct Witness {
    explicit Witness(bool* flag) : gone(flag) {}
    ~Witness() { *gone = true; }
    bool* gone;
  };
  for (const bool pattern : {false, true}) {
    SCOPED_TRACE(pattern ? "pattern subscription" : "exact subscription");
    bool gone = false;
    bool goneWhileRunning = true;
    auto witness = std::make_shared<Witness>(&gone);
    MessageBusClient* client = client_.get();
    bool* seen = &goneWhileRunning;
    MessageHandler handler = [client, seen, witness](const std::shared_ptr<Message>&) -> uint32_t {
      // Copied out first: after the unsubscribe only locals are read.
      bool* const goneFlag = witness->gone;
      bool* const seenFlag = seen;
      client->unsubscribe(L"self");
      *seenFlag = *goneFlag;
      return 6;
    };
    ASSERT_EQ(0u, pattern ? client_->subscribeFilter(L"Self.*", L"self", handler)
                          : client_->subscribe(L"Self.T", L"self", handler));
    handler = nullptr;
    witness.reset();
    EXPECT_EQ(6u, deliver(host_.subscriptions.size() - 1, L"Self.T"));
    EXPECT_FALSE(goneWhileRunning) << "the running handler was destroyed by its own unsubscribe";
    EXPECT_TRUE(gone) << "the handler outlived its subscription";
  }
}

class SessionTwoTest : public BusClientTest {
 protected:
  SessionTwoTest() : BusClientTest(2) {}
};

TEST_F(SessionTwoTest, SessionCheckedSubscriptionsDropOtherSessions) {
  int calls = 0;
  auto handler = [&calls](const std::shared_ptr<Message>&) -> uint32_t { ++calls; return 7; };
  ASSERT_EQ(0u, client_->subscribeInSession(L"T", handler));
  ASSERT_EQ(0u, client_->subscribeFilterInSession(L"T.*", L"f", handler));
  ASSERT_EQ(0u, client_->subscribe(L"T", L"plain", handler));
  const struct {
    uint16_t kind;
    uint32_t session;
    bool delivered;
  } cases[] = {{2, 3, false}, {2, 0, true}, {2, 2, true}, {1, 3, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "kind " << c.kind << " session " << c.session);
    MessageHeader header = headerTemplate();
    header.kind = c.kind;
    header.sessionId = c.session;
    for (size_t i = 0; i < 2; ++i) {
      calls = 0;
      EXPECT_EQ(c.delivered ? 7u : 0u, deliver(i, L"T", &header));
      EXPECT_EQ(c.delivered ? 1 : 0, calls);
    }
    calls = 0;
    EXPECT_EQ(7u, deliver(2, L"T", &header));  // no session check
  }
}

// --- lifetime ---------------------------------------------------------------------------------

TEST_F(BusClientTest, DestructionUnsubscribesAndStopsReplies) {
  auto handler = [](const std::shared_ptr<Message>&) -> uint32_t { return 0; };
  ASSERT_EQ(0u, client_->subscribe(L"A", L"one", handler));
  ASSERT_EQ(0u, client_->subscribeFilter(L"B.*", L"one", handler));
  ASSERT_EQ(0u, client_->subscribe(L"C", L"two", handler));
  std::shared_ptr<Reply> reply;
  ASSERT_EQ(0u, client_->request(createMessage(L"Req", L"Mod", L"{}"), reply, 60000));
  client_.reset();
  std::sort(host_.unsubscribed.begin(), host_.unsubscribed.end());
  EXPECT_EQ((std::vector<uint32_t>{100, 101, 102}), host_.unsubscribed);
  // Once by the client, once by the adapter it was the last owner of.
  EXPECT_EQ(2, host_.replyEntryUnregistered);
  EXPECT_EQ(kReplyInvalid, reply->status());  // broken promise, no wait
}

// The module lifecycle's end of the deliveries: no handler starts once closed, the one running
// on another thread is waited for, one that closes on its own thread does not wait for itself.
TEST_F(BusClientTest, ClosedDeliveriesRunNoHandlerAndWaitForTheRunningOne) {
  std::mutex lock;
  std::condition_variable changed;
  bool entered = false;
  bool release = false;
  std::atomic<int> calls{0};
  ASSERT_EQ(0u, client_->subscribe(L"Slow", [&](const std::shared_ptr<Message>&) -> uint32_t {
    ++calls;
    std::unique_lock<std::mutex> guard(lock);
    entered = true;
    changed.notify_all();
    changed.wait(guard, [&] { return release; });
    return 5;
  }));
  std::atomic<uint32_t> status{0};
  std::thread delivery([&] { status = deliver(0, L"Slow"); });
  {
    std::unique_lock<std::mutex> guard(lock);
    ASSERT_TRUE(changed.wait_for(guard, std::chrono::seconds(10), [&] { return entered; }));
  }
  std::atomic<bool> closed{false};
  std::thread closer([&] {
    client_->closeDeliveries();
    closed = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_FALSE(closed) << "closed while a handler still ran on another thread";
  EXPECT_EQ(0u, deliver(0, L"Slow")) << "a delivery after the close is answered 0";
  EXPECT_EQ(1, calls.load()) << "no handler starts once closed";
  {
    std::lock_guard<std::mutex> guard(lock);
    release = true;
  }
  changed.notify_all();
  delivery.join();
  closer.join();
  EXPECT_TRUE(closed);
  EXPECT_EQ(5u, status.load());
  EXPECT_TRUE(host_.unsubscribed.empty()) << "the subscriptions stay until removed";

  // A handler that ends its own module's deliveries on its own thread is not waited for.
  client_->reopenDeliveries();
  ASSERT_EQ(0u, client_->subscribe(L"Self", [this](const std::shared_ptr<Message>&) -> uint32_t {
    client_->closeDeliveries();
    return 6;
  }));
  EXPECT_EQ(6u, deliver(1, L"Self"));
  EXPECT_EQ(0u, deliver(1, L"Self"));
  client_->removeSubscriptions();
  std::sort(host_.unsubscribed.begin(), host_.unsubscribed.end());
  EXPECT_EQ((std::vector<uint32_t>{100, 101}), host_.unsubscribed);
}

TEST(BusAdapterTest, NullHandleReportedBeforeNullTable) {
  testing_bus::LogRecorder log;
  try {
    MessageBusShimImpl shim(nullptr, nullptr);
    FAIL() << "no exception";
  } catch (const ModuleException& error) {
    EXPECT_STREQ("Invalid message bus handle", error.what());
  }
  EXPECT_TRUE(log.has(4, L"Norvel::MessageBusShimImpl::MessageBusShimImpl",
                      L"Invalid message bus handle. Throwing ModuleException."));
  try {
    MessageBusShimImpl shim(FakeHostBus::handle(), nullptr);
    FAIL() << "no exception";
  } catch (const ModuleException& error) {
    EXPECT_STREQ("Invalid message bus functions object", error.what());
  }
  EXPECT_STREQ("Unknown exception", ModuleException().what());
}

TEST(BusLibTest, MissingBusLibraryMakesNoClient) {
  if (testing_bus::busLibraryBesideProgram()) GTEST_SKIP() << "a bus library sits beside the test program";
  testing_bus::LogRecorder log;
  EXPECT_THROW(MessageBusLib(nullptr, nullptr), ModuleException);
  EXPECT_EQ(nullptr, MessageBusClient::getInstance());
  EXPECT_TRUE(log.has(4, L"Norvel::MessageBusClient::getInstance",
                      L"Failed to create message bus client. Caught ModuleException - what: Failed to load library."));
}

TEST_F(BusClientTest, LongTopicsReachOnlyExactSubscriptions) {
  std::vector<std::wstring> calls;
  auto recorder = [&calls](const wchar_t* name) {
    return [&calls, name](const std::shared_ptr<Message>&) -> uint32_t {
      calls.push_back(name);
      return 0;
    };
  };
  const std::wstring longest = L"A." + std::wstring(kMaxPatternTopicLength - 2, L'x');
  const std::wstring tooLong = longest + L"x" + std::wstring(200000, L'x');
  ASSERT_EQ(0u, client_->subscribeFilter(L"A\\..*", L"al", recorder(L"pattern")));
  ASSERT_EQ(0u, client_->subscribe(tooLong, L"al", recorder(L"exact")));
  // Matched on a thread of its own, whose stack a recursing matcher would overflow.
  std::thread deliverer([&] {
    EXPECT_EQ(0u, client_->dispatch(createMessage(longest, L"S", L"")));
    EXPECT_EQ(0u, client_->dispatch(createMessage(tooLong, L"S", L"")));
  });
  deliverer.join();
  EXPECT_EQ((std::vector<std::wstring>{L"pattern", L"exact"}), calls);
  EXPECT_TRUE(log_.has(2, L"Norvel::MessageBusClient::dispatch",
                       L"Topic of 200513 characters is too long for pattern subscriptions."));
}

// --- locks ------------------------------------------------------------------------------------

TEST_F(BusClientTest, HandlersMayUseTheClientWhereNoLockIsHeld) {
  // A reply handler runs with no lock held: it may subscribe on the same client.
  ASSERT_EQ(0u, client_->request(createMessage(L"Req", L"Mod", L"{}"),
                                 [this](const std::shared_ptr<Reply>&) {
                                   client_->subscribe(L"From.Reply", [](const std::shared_ptr<Message>&) { return 0u; });
                                 },
                                 1000));
  const auto& call = host_.requests.at(0);
  EXPECT_EQ(0u, call.replyEntry(call.replyContext, call.requestId, nullptr, L"A", L"S", L"{}", 0));
  ASSERT_EQ(1u, host_.subscriptions.size());
  // A handler under dispatch holds the subscription lock only: it may publish and request.
  ASSERT_EQ(0u, client_->subscribe(L"Direct", [this](const std::shared_ptr<Message>&) {
    std::shared_ptr<Reply> reply;
    client_->publish(createMessage(L"Out", L"Mod", L""));
    return client_->request(createMessage(L"Req", L"Mod", L""), reply, 10);
  }));
  EXPECT_EQ(0u, client_->dispatch(createMessage(L"Direct", L"S", L"")));
  EXPECT_EQ(1u, host_.published.size());
  EXPECT_EQ(2u, host_.requests.size());
}

namespace {

// A shim whose host answers every request later, on a thread of its own.
class AnsweringShim : public MessageBusShim {
 public:
  ~AnsweringShim() override { stop(); }
  uint32_t publish(const std::shared_ptr<Message>&, bool) override { return 0; }
  uint32_t request(const std::shared_ptr<Message>& message, uint64_t requestId, void* replyContext, uint64_t,
                   bool) override {
    std::lock_guard<std::mutex> guard(lock_);
    queue_.push_back({requestId, replyContext, message->payload()});
    ready_.notify_one();
    return 0;
  }
  uint32_t unregisterReplyEntry() override { return 0; }
  uint32_t subscribe(const std::wstring&, void*) override { return 1; }
  uint32_t subscribeFilter(const std::wstring&, void*) override { return 1; }
  uint32_t unsubscribe(uint32_t) override { return 0; }

  void start() {
    answerer_ = std::thread([this] {
      std::unique_lock<std::mutex> lock(lock_);
      for (;;) {
        ready_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
        if (queue_.empty()) return;
        Pending next = queue_.front();
        queue_.erase(queue_.begin());
        lock.unlock();
        MessageHeader header = headerTemplate();
        onHostReply(next.context, next.id, &header, L"Answer", L"Host", next.payload.c_str(), 0);
        lock.lock();
      }
    });
  }
  void stop() {
    {
      std::lock_guard<std::mutex> guard(lock_);
      stopping_ = true;
    }
    ready_.notify_one();
    if (answerer_.joinable()) answerer_.join();
  }

 private:
  struct Pending {
    uint64_t id;
    void* context;
    std::wstring payload;
  };
  std::mutex lock_;
  std::condition_variable ready_;
  std::vector<Pending> queue_;
  bool stopping_ = false;
  std::thread answerer_;
};

}  // namespace

TEST(BusClientConcurrencyTest, ConcurrentRequestsGetTheirOwnAnswers) {
  auto shim = std::make_shared<AnsweringShim>();
  auto client = std::make_unique<MessageBusClient>(shim, std::make_shared<FakeProcessAPI>(1));
  shim->start();
  std::atomic<int> answered{0};
  std::vector<std::thread> requesters;
  for (int t = 0; t < 4; ++t) {
    requesters.emplace_back([&, t] {
      for (int i = 0; i < 50; ++i) {
        std::wstring payload = std::to_wstring(t * 1000 + i);
        std::shared_ptr<Reply> reply;
        ASSERT_EQ(0u, client->request(createMessage(L"Req", L"Mod", payload), reply, 5000));
        ASSERT_EQ(kReplyReceived, reply->status());
        EXPECT_EQ(payload, reply->getMessage()->payload());
        ++answered;
      }
    });
  }
  for (auto& requester : requesters) requester.join();
  EXPECT_EQ(200, answered.load());
  shim->stop();
}
