// Eight threads publish and request through one host (Signalmesh.dll and the probe
// deliverable, driven in-process through their tables) while subscriptions come and go,
// for 30 seconds: no deadlock, no crash, every answer arrives exactly once.
#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "runtime/message_bus_client.h"
#include "runtime/message_bus_shim_impl.h"
#include "runtime/message_header.h"
#include "runtime/module_abi.h"
#include "runtime/reply.h"
#include "signalmesh_loader.h"

namespace {

using namespace std::chrono_literals;

constexpr auto kDuration = 30s;
constexpr auto kDeadlockLimit = 120s;
constexpr int kThreads = 8;

uint32_t noUnload(void*, const wchar_t*, uint32_t) { return 0; }

// Counts, at the bus, every reply call per (handle, request id).
struct ReplyCounter {
  std::mutex lock;
  std::map<std::pair<uint64_t, uint64_t>, int> calls;
  std::atomic<uint64_t> failedReplies{0};
  std::atomic<uint64_t> droppedAnswers{0};
  static void observe(void* context, const Signalmesh::Record* record) {
    auto* self = static_cast<ReplyCounter*>(context);
    if (record->kind == Signalmesh::RecordKind::Reply) {
      if (record->status != 0) ++self->failedReplies;
      std::lock_guard<std::mutex> guard(self->lock);
      ++self->calls[{record->handle, record->requestId}];
    } else if (record->kind == Signalmesh::RecordKind::Message && record->route == Signalmesh::Route::Dropped) {
      ++self->droppedAnswers;
    }
  }
};

std::shared_ptr<Norvel::MessageBusClient> makeClient(const Signalmesh::Library& bus, void** handle) {
  EXPECT_EQ(bus.table->getHandle(handle), 0u);
  return std::make_shared<Norvel::MessageBusClient>(std::make_shared<Norvel::MessageBusShimImpl>(*handle, bus.table),
                                                    nullptr);
}

std::shared_ptr<Norvel::Message> answerTo(const std::shared_ptr<Norvel::Message>& request) {
  auto answer = Norvel::createMessage(request->topic(), L"churn", request->payload());
  Norvel::MessageHeader* header = answer->header();
  header->flags = 0;
  Norvel::setHeaderFlag(header, Norvel::kAnswerBit);
  header->requestId = request->header()->messageId;
  return answer;
}

TEST(BusStress, EightThreadsWhileSubscriptionsComeAndGo) {
  Signalmesh::Library bus = Signalmesh::loadLibrary();
  ASSERT_TRUE(bus.table && bus.control);
  bus.control->reset();
  bus.control->setOption(Signalmesh::Option::Recording, 0);
  ReplyCounter counter;
  bus.control->setObserver(&ReplyCounter::observe, &counter);

  // The probe module, as the host drives it.
  HMODULE probe = LoadLibraryW((Signalmesh::programFolder() + L"probe.dll").c_str());
  ASSERT_NE(probe, nullptr);
  auto create = reinterpret_cast<Norvel::ModuleCreateObjectFunction>(GetProcAddress(probe, "CreateObject"));
  const Norvel::ModuleFunctionTable* module = create();
  Norvel::ModuleHandle* moduleHandle = nullptr;
  void* probeBus = nullptr;
  ASSERT_EQ(bus.table->getHandle(&probeBus), 0u);
  ASSERT_EQ(module->NewModule(&moduleHandle, L"probe"), 0u);
  const wchar_t* keys[] = {L"probe.ask"};
  const wchar_t* values[] = {L"0"};
  ASSERT_EQ(module->InitializeModuleV2(moduleHandle, L"probe", L"probe.dll", 1, keys, values, nullptr, &noUnload,
                                       probeBus, bus.table),
            0u);
  ASSERT_EQ(module->StartModule(moduleHandle), 0u);

  std::atomic<bool> stop{false};
  std::atomic<uint64_t> requests{0}, answered{0}, wrong{0}, handlerCalls{0}, publishes{0}, churns{0};
  std::mutex handlerLock;
  std::map<std::wstring, int> handlerAnswers;  // payload -> calls of its ReplyHandler

  auto worker = [&](int index) {
    void* handle = nullptr;
    auto client = makeClient(bus, &handle);
    std::atomic<int> outstanding{0};  // callback-form requests not answered yet
    for (uint64_t n = 0; !stop; ++n) {
      std::wstring payload = L"t" + std::to_wstring(index) + L"-" + std::to_wstring(n);
      if (client->publish(Norvel::createMessage(n % 2 ? L"Probe.Echo" : L"Stress.Plain", L"", payload)) == 0) {
        ++publishes;
      }
      ++requests;
      if (n % 4 == 3) {
        // Callback form: the handler must run exactly once, with the answer.
        uint64_t timeout = 10000;
        ++outstanding;
        uint32_t status = client->request(
            Norvel::createMessage(L"Probe.Question", L"", payload),
            [&, payload](const std::shared_ptr<Norvel::Reply>& reply) {
              --outstanding;
              ++handlerCalls;
              auto message = reply->getMessage();
              if (reply->currentStatus() != 0 || !message || message->payload() != payload) ++wrong;
              std::lock_guard<std::mutex> guard(handlerLock);
              ++handlerAnswers[payload];
            },
            timeout);
        if (status != 0) {
          --outstanding;
          ++wrong;
        }
        continue;
      }
      std::shared_ptr<Norvel::Reply> reply;
      uint64_t timeout = 10000;
      if (client->request(Norvel::createMessage(L"Probe.Question", L"", payload), reply, timeout) != 0 ||
          reply->status() != 0 || !reply->getMessage() || reply->getMessage()->payload() != payload) {
        ++wrong;
      } else {
        ++answered;
      }
    }
    // The client's end drops what is still pending (entry 7): let the last answers come first.
    for (int waited = 0; outstanding > 0 && waited < 1500; ++waited) {
      std::this_thread::sleep_for(10ms);
    }
    client.reset();  // unsubscribes and calls entry 7
    bus.table->releaseHandle(handle);
  };

  auto churner = [&] {
    void* handle = nullptr;
    auto client = makeClient(bus, &handle);
    std::atomic<uint64_t> seen{0};
    auto count = [&seen](const std::shared_ptr<Norvel::Message>&) -> uint32_t {
      ++seen;
      return 0;
    };
    for (uint64_t n = 0; !stop; ++n) {
      client->subscribe(L"Stress.Plain", L"churn", count);
      client->subscribeFilter(L"Probe\\..*", L"churn", count);
      if (n % 3 == 0) {
        // A second answerer: its answers come too late and must be dropped, never delivered twice.
        client->subscribe(L"Probe.Question", L"churn", [&client](const std::shared_ptr<Norvel::Message>& m) {
          return Norvel::testHeaderFlag(m->header(), Norvel::kRequestBit) ? client->publish(answerTo(m)) : 0u;
        });
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(n % 5));
      client->unsubscribe(L"churn");
      ++churns;
    }
    client.reset();
    bus.table->releaseHandle(handle);
  };

  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) threads.emplace_back(worker, i);
  threads.emplace_back(churner);
  std::this_thread::sleep_for(kDuration);
  stop = true;
  // A deadlock shows as threads that never end: give up loudly instead of hanging.
  std::thread watchdog([&] {
    auto until = std::chrono::steady_clock::now() + kDeadlockLimit;
    while (std::chrono::steady_clock::now() < until) {
      if (bus.control->openHandles() <= 2 && bus.control->pendingRequests() == 0) return;
      std::this_thread::sleep_for(100ms);
    }
    ADD_FAILURE() << "threads still running " << std::chrono::duration_cast<std::chrono::seconds>(kDeadlockLimit).count()
                  << " s after the stop: deadlock";
    fflush(stdout);
    TerminateProcess(GetCurrentProcess(), 3);
  });
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(bus.control->waitIdle(20000), 0u);
  watchdog.join();

  EXPECT_EQ(module->StopModule(moduleHandle), 0u);
  EXPECT_EQ(module->UninitializeModule(moduleHandle), 0u);
  EXPECT_EQ(module->DestroyModule(moduleHandle), 0u);
  EXPECT_EQ(bus.table->releaseHandle(probeBus), 0u);
  bus.control->setObserver(nullptr, nullptr);

  EXPECT_GT(requests.load(), 1000u);
  EXPECT_GT(churns.load(), 100u);
  EXPECT_EQ(wrong.load(), 0u);
  EXPECT_EQ(answered.load() + handlerCalls.load(), requests.load());
  for (const auto& [payload, calls] : handlerAnswers) {
    EXPECT_EQ(calls, 1) << std::string(payload.begin(), payload.end());
  }
  EXPECT_EQ(counter.failedReplies.load(), 0u);  // no time-out, no failure
  for (const auto& [key, calls] : counter.calls) {
    ASSERT_EQ(calls, 1) << "handle " << key.first << " request " << key.second;
  }
  EXPECT_EQ(counter.calls.size(), requests.load());
  EXPECT_EQ(bus.control->openHandles(), 0u);
  EXPECT_EQ(bus.control->subscriptionCount(), 0u);
  EXPECT_EQ(bus.control->pendingRequests(), 0u);
  std::printf("requests %llu, publishes %llu, subscription rounds %llu, late answers dropped %llu\n",
              static_cast<unsigned long long>(requests.load()), static_cast<unsigned long long>(publishes.load()),
              static_cast<unsigned long long>(churns.load()),
              static_cast<unsigned long long>(counter.droppedAnswers.load()));
  FreeLibrary(probe);
}

}  // namespace
