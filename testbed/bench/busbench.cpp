// busbench.exe: messages per second from publish to handler through Signalmesh.dll and the
// bus client, with 1, 10 and 100 subscriptions by exact name and by pattern (one of them
// matching each message), beside the cost of calling the same handler directly and of
// parsing the same payload with the JSON formatter.
//   busbench.exe [MESSAGES]   (default 20000 per measurement)
#include <windows.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cwchar>
#include <memory>
#include <mutex>
#include <string>

#include "runtime/json_formatter.h"
#include "runtime/message_bus_client.h"
#include "runtime/message_bus_shim_impl.h"
#include "signalmesh_loader.h"

namespace {

using Clock = std::chrono::steady_clock;

const wchar_t* const kPayload =
    L"{\"culture\":\"en-US\",\"sku\":\"QWK-PLUS-2\",\"lcid\":1033,\"enabled\":true,"
    L"\"products\":[{\"id\":\"av\",\"state\":2},{\"id\":\"vpn\",\"state\":0}],\"site\":\"https://example.com/\"}";

struct Counter {
  std::mutex lock;
  std::condition_variable done;
  std::atomic<uint64_t> count{0};
  uint64_t target = 0;
};

// A bus client over a handle of its own, as a module has one.
struct Client {
  const Norvel::BusFunctionTable* table;
  void* handle = nullptr;
  std::unique_ptr<Norvel::MessageBusClient> bus;
  explicit Client(const Signalmesh::Library& library) : table(library.table) {
    table->getHandle(&handle);
    bus = std::make_unique<Norvel::MessageBusClient>(std::make_shared<Norvel::MessageBusShimImpl>(handle, table),
                                                     nullptr);
  }
  ~Client() {
    bus.reset();
    table->releaseHandle(handle);
  }
};

double perSecond(uint64_t count, Clock::duration elapsed) {
  double seconds = std::chrono::duration<double>(elapsed).count();
  return seconds > 0 ? static_cast<double>(count) / seconds : 0.0;
}

// Messages per second through the bus with `subscriptions` subscriptions of the receiver,
// the first of which matches every message.
double throughBus(const Signalmesh::Library& library, int subscriptions, bool pattern, uint64_t messages) {
  Client publisher(library);
  Client receiver(library);
  Counter counter;
  counter.target = messages;
  Norvel::MessageHandler handler = [&counter](const std::shared_ptr<Norvel::Message>&) -> uint32_t {
    if (++counter.count == counter.target) {
      std::lock_guard<std::mutex> guard(counter.lock);
      counter.done.notify_all();
    }
    return 0;
  };
  for (int i = 0; i < subscriptions; ++i) {
    std::wstring index = std::to_wstring(i);
    if (pattern) {
      receiver.bus->subscribeFilter(L"Bench\\.T" + index + L"\\..*", L"bench", handler);
    } else {
      receiver.bus->subscribe(L"Bench.T" + index + L".x", L"bench", handler);
    }
  }
  auto started = Clock::now();
  for (uint64_t n = 0; n < messages; ++n) {
    publisher.bus->publish(Norvel::createMessage(L"Bench.T0.x", L"bench", kPayload));
  }
  std::unique_lock<std::mutex> guard(counter.lock);
  counter.done.wait_for(guard, std::chrono::seconds(120), [&] { return counter.count == counter.target; });
  auto elapsed = Clock::now() - started;
  guard.unlock();
  receiver.bus->unsubscribe(L"bench");
  return perSecond(counter.count, elapsed);
}

double directCalls(uint64_t calls) {
  std::atomic<uint64_t> count{0};
  Norvel::MessageHandler handler = [&count](const std::shared_ptr<Norvel::Message>&) -> uint32_t {
    ++count;
    return 0;
  };
  auto message = Norvel::createMessage(L"Bench.T0.x", L"bench", kPayload);
  auto started = Clock::now();
  for (uint64_t n = 0; n < calls; ++n) {
    handler(message);
  }
  return perSecond(count, Clock::now() - started);
}

double jsonParses(uint64_t parses) {
  uint64_t parsed = 0;
  const std::wstring payload = kPayload;
  auto started = Clock::now();
  for (uint64_t n = 0; n < parses; ++n) {
    Norvel::JSONFormatter formatter;
    parsed += formatter.parse(payload) ? 1 : 0;
  }
  return perSecond(parsed, Clock::now() - started);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  uint64_t messages = argc > 1 ? std::wcstoull(argv[1], nullptr, 10) : 20000;
  if (messages == 0) {
    std::fwprintf(stderr, L"usage: busbench.exe [MESSAGES]\n");
    return 2;
  }
  Signalmesh::Library library = Signalmesh::loadLibrary();
  if (!library.table) {
    std::fwprintf(stderr, L"busbench: Signalmesh.dll not found beside the program\n");
    return 1;
  }
  if (library.control) {
    library.control->setOption(Signalmesh::Option::Recording, 0);
  }
  std::printf("Bus throughput, publish to handler, %llu messages per run (one subscription of N matches)\n\n",
              static_cast<unsigned long long>(messages));
  std::printf("%-28s %16s\n", "measurement", "per second");
  std::printf("%-28s %16s\n", "----------------------------", "----------------");
  for (int subscriptions : {1, 10, 100}) {
    for (bool pattern : {false, true}) {
      char label[64];
      std::snprintf(label, sizeof(label), "bus, %3d by %s", subscriptions, pattern ? "pattern" : "name");
      std::printf("%-28s %16.0f\n", label, throughBus(library, subscriptions, pattern, messages));
      std::fflush(stdout);
    }
  }
  std::printf("%-28s %16.0f\n", "handler called directly", directCalls(messages * 50));
  std::printf("%-28s %16.0f\n", "JSON formatter parse", jsonParses(messages));
  return 0;
}
