// busbench.exe (./dev bench): three tables.
// 1. Messages per second from publish to handler through Signalmesh.dll and the bus client,
//    with 1, 10 and 100 subscriptions by exact name and by pattern (one of them matching each
//    message). These rows mostly time the bus stand-in's own threads.
// 2. The framework's own costs as ratios, each measured side by side with its reference in one
//    run (rounds of both taken in turn, the best round of each kept):
//    - delivery: the message entry called as the host calls it (context, real header, topic,
//      sender, payload) through the adapter to the handler, against the handler called directly
//      with a prebuilt message; the handler reads the payload with the formatter, as a module's
//      handler does first;
//    - the formatter's parse and compact write of one payload against RapidJSON doing the same;
//    - a module's whole lifecycle in modhost.exe (load, NewModule, initialise, start, stop,
//      uninitialise, destroy, unload) against a bare modhost.exe run, both as whole processes;
//    - the logging front end's level test and one write against the process logger's own call.
// 3. The eight deliverables in modhost.exe, each row beside its reference (deliverable_rows.h).
//   busbench.exe [MESSAGES] [--only DELIVERABLE | --framework-only]
//   (MESSAGES: default 20000 per bus measurement; a quarter of it per round of a cost row)
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cwchar>
#include <cwctype>
#include <limits>
#include <memory>
#include <mutex>
#include <string>

#include "base/logging.h"
#include "bench_table.h"
#include "deliverable_rows.h"
#include "host_timing.h"
#include "base/logging_if.h"
#include "base/wide_format.h"
#include "host_run.h"
#include "rapidjson/stringbuffer.h"
#include "rapidjson/writer.h"
#include "runtime/json_formatter.h"
#include "runtime/message_bus_client.h"
#include "runtime/message_bus_shim_impl.h"
#include "signalmesh_loader.h"

namespace {

using Clock = std::chrono::steady_clock;

const wchar_t* const kTopic = L"Bench.T0.x";
const wchar_t* const kSender = L"bench";
const wchar_t* const kPayload =
    L"{\"culture\":\"en-US\",\"sku\":\"QWK-PLUS-2\",\"lcid\":1033,\"enabled\":true,"
    L"\"products\":[{\"id\":\"av\",\"state\":2},{\"id\":\"vpn\",\"state\":0}],\"site\":\"https://example.com/\"}";

// Keeps the measured work from being optimised away.
volatile uint64_t gSink = 0;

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
    publisher.bus->publish(Norvel::createMessage(kTopic, kSender, kPayload));
  }
  std::unique_lock<std::mutex> guard(counter.lock);
  counter.done.wait_for(guard, std::chrono::seconds(120), [&] { return counter.count == counter.target; });
  auto elapsed = Clock::now() - started;
  guard.unlock();
  receiver.bus->unsubscribe(L"bench");
  return perSecond(counter.count, elapsed);
}

// --- side-by-side measurements ---

using Bench::Pair;
using Bench::printRatio;

template <typename Body>
double perCall(uint64_t calls, double unitsPerSecond, Body& body) {
  auto started = Clock::now();
  for (uint64_t n = 0; n < calls; ++n) body();
  double seconds = std::chrono::duration<double>(Clock::now() - started).count();
  return seconds * unitsPerSecond / static_cast<double>(calls);
}

// The best of several rounds of the product's call and of its reference, taken in turn so
// that both see the same machine load. Figures are per call, in `unitsPerSecond` units.
template <typename Product, typename Reference>
Pair sideBySide(int rounds, uint64_t calls, double unitsPerSecond, Product product, Reference reference) {
  Pair best;
  for (int round = 0; round < rounds; ++round) {
    const double ours = perCall(calls, unitsPerSecond, product);
    best.add(ours, perCall(calls, unitsPerSecond, reference));
  }
  return best;
}

constexpr double kNanoseconds = 1e9;
constexpr double kMilliseconds = 1e3;
// Many short rounds: on a shared machine the best of them is the one that nothing interrupted.
constexpr int kRounds = 25;

// A module handler's first step: read the payload.
uint32_t readPayload(const std::shared_ptr<Norvel::Message>& message) {
  Norvel::JSONFormatter payload;
  return payload.parse(message->payload()) ? 0 : 1;
}

// The host's side of the bus client's subscriptions: keeps the context of the last one.
class SubscriptionCapture : public Norvel::MessageBusShim {
 public:
  void* context = nullptr;
  uint32_t publish(const std::shared_ptr<Norvel::Message>&, bool) override { return 0; }
  uint32_t request(const std::shared_ptr<Norvel::Message>&, uint64_t, void*, uint64_t, bool) override { return 0; }
  uint32_t unregisterReplyEntry() override { return 0; }
  uint32_t subscribe(const std::wstring&, void* subscribed) override {
    context = subscribed;
    return 1;
  }
  uint32_t subscribeFilter(const std::wstring&, void*) override { return 0; }
  uint32_t unsubscribe(uint32_t) override { return 0; }
};

Pair delivery(uint64_t calls) {
  Norvel::MessageHandler handler = readPayload;
  // The context the host gets for the subscription, from the bus client itself.
  auto capture = std::make_shared<SubscriptionCapture>();
  Norvel::MessageBusClient client(capture, nullptr);
  client.subscribe(kTopic, L"bench", handler);
  void* context = capture->context;
  auto prebuilt = Norvel::createMessage(kTopic, kSender, kPayload);
  // The header as the host hands it over: its own copy, with a message id and an origin.
  Norvel::MessageHeader header = *prebuilt->header();
  header.messageId = 0x1234;
  std::fill(std::begin(header.originBlock), std::end(header.originBlock), uint8_t{0x5a});
  if (context == nullptr || Norvel::onHostMessage(context, &header, kTopic, kSender, kPayload) != 0) {
    std::printf("delivery through the host entry failed\n");
    Pair failed;
    failed.failed = true;
    return failed;
  }
  return sideBySide(
      kRounds, calls, kNanoseconds,
      [&] { gSink = gSink + Norvel::onHostMessage(context, &header, kTopic, kSender, kPayload); },
      [&] { gSink = gSink + handler(prebuilt); });
}

using Encoding = rapidjson::UTF16<wchar_t>;
using Buffer = rapidjson::GenericStringBuffer<Encoding>;

Pair formatterParse(uint64_t calls) {
  const std::wstring payload = kPayload;
  return sideBySide(
      kRounds, calls, kNanoseconds,
      [&] {
        Norvel::JSONFormatter formatter;
        gSink = gSink + formatter.parse(payload);
      },
      [&] {
        Norvel::JSONFormatter::Document document;
        document.Parse(payload.c_str());
        gSink = gSink + document.IsObject();
      });
}

Pair formatterWrite(uint64_t calls) {
  Norvel::JSONFormatter formatter;
  formatter.parse(kPayload);
  Norvel::JSONFormatter::Document document;
  document.Parse(kPayload);
  return sideBySide(
      kRounds, calls, kNanoseconds, [&] { gSink = gSink + formatter.toString().size(); },
      [&] {
        Buffer buffer;
        rapidjson::Writer<Buffer, Encoding, Encoding> writer(buffer);
        document.Accept(writer);
        gSink = gSink + std::wstring(buffer.GetString(), buffer.GetSize() / sizeof(wchar_t)).size();
      });
}

// Whole modhost.exe processes: one that drives the probe deliverable through its whole
// lifecycle and one that loads no module; both end right after their (absent) actions.
Pair moduleLifecycle(int rounds) {
  Pair pair;
  for (int round = 0; round < rounds && !pair.failed; ++round) {
    Bench::Timed ours = Bench::timedProcess(
        {L"--module", Signalmesh::programFolder() + L"probe.dll", L"--prop", L"probe.ask=0", L"--timeout", L"0"},
        "probe");
    Bench::Timed theirs = ours.ok ? Bench::timedProcess({L"--timeout", L"0"}) : Bench::Timed{};
    if (!ours.ok || !theirs.ok) {
      std::printf("modhost.exe run failed:\n%s\n", (!ours.ok ? ours.problem : theirs.problem).c_str());
      pair.failed = true;
    } else {
      pair.add(ours.ms, theirs.ms);
    }
  }
  return pair;
}

// The process logger's own formatted write, as the front end makes it for that logger kind.
uint32_t loggerWrite(ETWLogging::CLoggingIf* logger, uint32_t level, const wchar_t* format, ...) {
  va_list args;
  va_start(args, format);
  uint32_t result = 0;
  if (auto* extended = dynamic_cast<ETWLogging::CLoggingIf_ex*>(logger)) {
    result = extended->WriteV(level, L"busbench.cpp", L"bench::write", __LINE__, format, args);
  } else {
    std::wstring text = Tessel::formatWideV(format, args);
    result = logger->WriteText(L"busbench.cpp", L"bench::write", __LINE__, level, text.c_str());
  }
  va_end(args);
  return result;
}

const char* loggerKind(ETWLogging::CLoggingIf* logger) {
  if (!logger) return "no logger";
  return dynamic_cast<ETWLogging::CLoggingIf_ex*>(logger) ? "event tracing" : "file";
}

void loggingRows(uint64_t calls) {
  isLogLevelEnabled(ETWLogging::LevelNormal);  // builds the process logger
  ETWLogging::LoggerHolder* holder = ETWLogging::currentLogger();
  ETWLogging::CLoggingIf* logger = holder ? holder->logger : nullptr;
  if (!logger) {
    std::printf("%-50s %s\n", "logging", "no process logger could be made");
    return;
  }
  char label[96];
  for (uint32_t level : {ETWLogging::LevelNormal, ETWLogging::LevelError}) {
    std::snprintf(label, sizeof(label), "logging level test, level %u (%s)", level,
                  logger->IsLevelEnabled(level) ? "on" : "off");
    printRatio(label,
               sideBySide(
                   kRounds, calls, kNanoseconds, [&] { gSink = gSink + isLogLevelEnabled(level); },
                   [&] { gSink = gSink + logger->IsLevelEnabled(level); }),
               "ns");
  }
  std::snprintf(label, sizeof(label), "logging one write, level 4 (%s logger)", loggerKind(logger));
  printRatio(label,
             sideBySide(
                 kRounds, calls / 10, kNanoseconds,
                 [&] {
                   gSink = gSink + writeLog(ETWLogging::LevelError, L"busbench.cpp", L"bench::write", __LINE__,
                                            L"bench record %d", 7);
                 },
                 [&] { gSink = gSink + loggerWrite(logger, ETWLogging::LevelError, L"bench record %d", 7); }),
             "ns");
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  uint64_t messages = 20000;
  Bench::DeliverableOptions deliverables;
  bool frameworkOnly = false;
  bool usage = false;
  for (int i = 1; i < argc; ++i) {
    const std::wstring argument = argv[i];
    if (argument == L"--only" && i + 1 < argc) {
      deliverables.only = HostRun::narrow(argv[++i]);
    } else if (argument == L"--framework-only") {
      frameworkOnly = true;
    } else if (i == 1 && std::iswdigit(argument[0])) {
      messages = std::wcstoull(argv[i], nullptr, 10);
    } else {
      usage = true;
    }
  }
  if (usage || messages == 0) {
    std::fwprintf(stderr, L"usage: busbench.exe [MESSAGES] [--only DELIVERABLE | --framework-only]\n");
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
  if (deliverables.only.empty()) {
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

    std::printf("\nThe framework's own costs beside their references, best of %d rounds each, per call\n"
                "(payload of %zu characters)\n\n",
                kRounds, std::wcslen(kPayload));
    Bench::printRatioHeader();
    const uint64_t calls = std::max<uint64_t>(1, messages / 4);  // per round
    printRatio("delivery via the host entry vs handler called", delivery(calls), "ns");
    printRatio("formatter parse vs RapidJSON parse", formatterParse(calls), "ns");
    printRatio("formatter compact write vs RapidJSON write", formatterWrite(calls), "ns");
    loggingRows(calls * 10);
    printRatio("probe lifecycle in modhost.exe vs bare modhost.exe", moduleLifecycle(5), "ms");
  }
  if (!frameworkOnly) {
    std::printf("\nThe deliverables in modhost.exe beside their references, best of several rounds each\n"
                "(lifecycle: whole processes; requests: per request of %zu published at once; stop: the host's\n"
                "publish line of %zu queued requests to the return of DestroyModule)\n\n",
                deliverables.requests, deliverables.requests);
    Bench::printRatioHeader();
    if (!Bench::deliverableRows(deliverables)) return 1;
  }
  return 0;
}
