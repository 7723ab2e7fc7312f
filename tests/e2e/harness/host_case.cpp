#include "host_case.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <sstream>
#include <thread>

#include "norvel_test/tcp_listener.h"
#include "norvel_test/temp_folder.h"

namespace E2E {

namespace {

struct Placeholders {
  std::wstring standIn, closedPort, hits, temp;

  std::wstring apply(std::wstring text) const {
    for (const auto& [token, value] : {std::pair<const wchar_t*, const std::wstring*>{L"{stand-in}", &standIn},
                                       {L"{closed-port}", &closedPort}, {L"{hits}", &hits}, {L"{temp}", &temp}}) {
      const std::wstring name(token);
      for (size_t at = text.find(name); at != std::wstring::npos; at = text.find(name, at + value->size())) {
        text.replace(at, name.size(), *value);
      }
    }
    return text;
  }
  RegValue apply(RegValue value) const {
    value.textValue = apply(value.textValue);
    return value;
  }
  std::vector<std::wstring> apply(const std::vector<std::wstring>& arguments) const {
    std::vector<std::wstring> out;
    for (const auto& argument : arguments) out.push_back(apply(argument));
    return out;
  }
};

}  // namespace

uint64_t epochMs() {
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  const uint64_t ticks = (static_cast<uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
  return ticks / 10000 - 11644473600000ULL;
}

std::vector<std::string> Seen::published(const std::string& topic) const {
  std::vector<std::string> payloads;
  for (const auto& line : host.events("message", "topic", topic)) payloads.push_back(line.str("payload"));
  return payloads;
}

std::vector<std::string> Seen::topics() const {
  std::vector<std::string> out;
  for (const auto& line : host.events("message")) out.push_back(line.str("topic"));
  return out;
}

std::vector<std::shared_ptr<rapidjson::Document>> Seen::hits(const std::string& uniqueId) const {
  std::vector<std::shared_ptr<rapidjson::Document>> out;
  for (const auto& line : host.events("analytics-hit")) {
    auto hit = HostRun::parseLine(line.str("hit"));
    if (uniqueId.empty() || hit.str("UniqueIdentifier") == uniqueId) out.push_back(hit.json);
  }
  return out;
}

std::string Seen::dump() const {
  std::ostringstream out;
  out << host.dump() << "--- stand-in requests (" << requests.size() << ")\n";
  for (const auto& request : requests) {
    out << request.epochMs << " " << request.method << " " << request.target << "\n";
  }
  if (!beside.lines.empty() || beside.exitCode != -1) out << "--- beside\n" << beside.dump();
  return out.str();
}

CaseTable::CaseTable(std::vector<RegValue> baseline) : baseline_(std::move(baseline)) {}

CaseTable::~CaseTable() = default;

StandInServer& CaseTable::standIn() {
  if (!standIn_) standIn_ = std::make_unique<StandInServer>();
  return *standIn_;
}

void CaseTable::run(const HostCase& row) {
  SCOPED_TRACE("row " + row.name);
  StandInServer& server = standIn();
  ASSERT_TRUE(server.running()) << server.error();
  ASSERT_TRUE(server.reset());
  for (const auto& script : row.standIn) ASSERT_TRUE(server.script(script)) << script.path;

  NorvelTest::TempFolder folder(L"e2ecase");
  Placeholders placeholders{server.url(), closedPortUrl(), folder / L"hits", folder.path()};
  PrefixRegistry registry;
  PrefixFiles files;
  std::wstring problem;
  for (const std::vector<RegValue>* values : {static_cast<const std::vector<RegValue>*>(&baseline_), &row.registry}) {
    for (const auto& value : *values) {
      ASSERT_TRUE(registry.apply(placeholders.apply(value), &problem)) << HostRun::narrow(problem);
    }
  }
  for (PrefixFile file : row.files) {
    file.path = placeholders.apply(file.path);
    ASSERT_TRUE(files.place(file, &problem)) << HostRun::narrow(problem);
  }
  std::vector<std::unique_ptr<NorvelTest::TcpListener>> listeners;
  for (const auto& wanted : row.listeners) {
    listeners.push_back(std::make_unique<NorvelTest::TcpListener>(
        wanted.address.c_str(), wanted.port,
        wanted.refuses  ? NorvelTest::TcpListener::kRefuse
        : wanted.stalls ? NorvelTest::TcpListener::kStall
                        : NorvelTest::TcpListener::kAccept));
    ASSERT_TRUE(listeners.back()->listening()) << listeners.back()->error();
  }

  Seen seen;
  seen.temp = placeholders.temp;
  std::unique_ptr<HostRun::HostProcess> beside;
  if (row.beside) {
    beside = std::make_unique<HostRun::HostProcess>(placeholders.apply(row.beside->host));
    ASSERT_TRUE(beside->started()) << beside->finish().dump();
    ASSERT_TRUE(beside->waitForLine(row.beside->ready, 20000)) << "the host beside never got ready\n"
                                                                 << beside->finish(0).dump();
  }
  seen.laterEpochMs.assign(row.later.size(), 0);
  std::vector<std::wstring> laterProblems(row.later.size());
  seen.startEpochMs = epochMs();
  const auto started = std::chrono::steady_clock::now();
  // Steps made while the host runs, from this process, each at its time.
  std::thread later([&] {
    for (size_t i = 0; i < row.later.size(); ++i) {
      std::this_thread::sleep_until(started + std::chrono::milliseconds(row.later[i].afterMs));
      seen.laterEpochMs[i] = epochMs();
      if (row.later[i].step) {
        row.later[i].step();
      } else {
        registry.apply(placeholders.apply(row.later[i].value), &laterProblems[i]);
      }
    }
  });
  std::vector<std::string> holdProblems;
  std::mutex holdLock;
  std::vector<std::shared_ptr<void>> heldThroughout;
  for (const auto& hold : row.holds) {
    if (hold.from) continue;
    heldThroughout.push_back(hold.take());
    if (!heldThroughout.back()) holdProblems.push_back("a hold could not be taken before the host started");
  }
  {
    HostRun::HostProcess host(placeholders.apply(row.host), placeholders.apply(row.program));
    std::condition_variable hostEnded;
    bool ended = false;
    std::vector<std::thread> holders;
    for (const auto& hold : row.holds) {
      if (!hold.from) continue;
      holders.emplace_back([&, hold] {
        if (!host.waitForLine(hold.from, row.limitMs)) return;
        std::shared_ptr<void> held = hold.take();
        std::unique_lock<std::mutex> guard(holdLock);
        if (!held) holdProblems.push_back("a hold could not be taken");
        if (hold.forMs == 0) {
          hostEnded.wait(guard, [&] { return ended; });
        } else {
          hostEnded.wait_for(guard, std::chrono::milliseconds(hold.forMs), [&] { return ended; });
        }
        guard.unlock();
        held.reset();
      });
    }
    seen.host = host.finish(row.limitMs);
    {
      std::lock_guard<std::mutex> guard(holdLock);
      ended = true;
    }
    hostEnded.notify_all();
    for (auto& holder : holders) holder.join();
  }
  heldThroughout.clear();
  seen.elapsedMs = static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count());
  later.join();
  if (beside) seen.beside = beside->finish(30000);
  if (!listeners.empty()) {
    Sleep(200);  // the listeners take their last connections on their own threads
    for (const auto& listener : listeners) seen.connections.push_back(listener->connections());
  }
  auto requests = server.requests();
  EXPECT_TRUE(requests.has_value()) << "the stand-in did not tell its requests";
  if (requests) seen.requests = std::move(*requests);

  for (const auto& text : laterProblems) EXPECT_TRUE(text.empty()) << HostRun::narrow(text);
  for (const auto& text : holdProblems) ADD_FAILURE() << text;
  EXPECT_TRUE(seen.host.endedWithExitLine()) << seen.dump();
  if (beside) {
    EXPECT_TRUE(seen.beside.endedWithExitLine()) << seen.beside.dump();
  }
  for (const auto& check : row.expect) check(seen);
}

}  // namespace E2E
