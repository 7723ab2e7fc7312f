#include "deliverable_rows.h"

#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

#include "base/unique_handle.h"
#include "bench_table.h"
#include "deliverable_fixtures.h"
#include "host_run.h"
#include "host_timing.h"
#include "module_log.h"
#include "norvel_test/saved_registry_key.h"
#include "norvel_test/stand_ins.h"
#include "norvel_test/temp_folder.h"

namespace Bench {

namespace {

using Clock = std::chrono::steady_clock;

// A run cut short (killed, or the machine restarted) cannot put the prefix back: it leaves the
// fixture of the row it was in there, and this mark in the prefix's machine registry. A later
// run that finds the mark measures no deliverable until the prefix is made again (which takes
// the mark away too): its figures would come from that fixture, and so would the tests' results.
class RunMark {
 public:
  RunMark() {
    Norvel::UniqueHKey key;
    DWORD disposition = 0;
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, kKey, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_READ | KEY_WOW64_64KEY,
                        nullptr, key.put(), &disposition) != ERROR_SUCCESS) {
      problem_ = "the bench's mark cannot be made in the prefix: error " + std::to_string(GetLastError());
    } else if (disposition == REG_OPENED_EXISTING_KEY) {
      problem_ = "an earlier bench run was cut short and left its fixture in the prefix (HKLM\\SOFTWARE\\NorvelBench "
                 "marks it): make the prefix again (docs/testing.md, the bench)";
    } else {
      made_ = true;
    }
  }
  ~RunMark() {
    if (made_) RegDeleteKeyExW(HKEY_LOCAL_MACHINE, kKey, KEY_WOW64_64KEY, 0);
  }
  RunMark(const RunMark&) = delete;
  RunMark& operator=(const RunMark&) = delete;
  // Why no deliverable is measured ("" : they are).
  const std::string& problem() const { return problem_; }

 private:
  static constexpr const wchar_t* kKey = L"SOFTWARE\\NorvelBench";
  bool made_ = false;
  std::string problem_;
};

// The prefix as the deliverable rows leave it: what the deliverables write below the suite's
// keys goes again (the machine's and the user's), the stand-ins record into a folder of the
// bench's own, and the HTTP stand-in runs while they do.
class BenchPrefix {
 public:
  BenchPrefix() {
    SetEnvironmentVariableW(L"NORVEL_ANALYTICS_HITS", (records_ / L"hits.jsonl").c_str());
    SetEnvironmentVariableW(L"NORVEL_STUB_LOG", (records_ / L"started.log").c_str());
  }
  ~BenchPrefix() {
    SetEnvironmentVariableW(L"NORVEL_ANALYTICS_HITS", nullptr);
    SetEnvironmentVariableW(L"NORVEL_STUB_LOG", nullptr);
  }
  BenchPrefix(const BenchPrefix&) = delete;
  BenchPrefix& operator=(const BenchPrefix&) = delete;

  // Null when the stand-in cannot start (standInProblem says why).
  E2E::StandInServer* standIn() {
    if (!server_) server_ = std::make_unique<E2E::StandInServer>();
    return server_->running() ? server_.get() : nullptr;
  }
  std::string standInProblem() const {
    return server_ ? "the HTTP stand-in did not start: " + server_->error() : std::string();
  }
  // Why the prefix cannot be used for the deliverables ("" : it can).
  const std::string& problem() const { return mark_.problem(); }

 private:
  RunMark mark_;  // made first, taken away last, once everything else is back
  NorvelTest::SavedRegistryKey machine_{HKEY_LOCAL_MACHINE, L"SOFTWARE\\Quorva"};
  NorvelTest::SavedRegistryKey user_{HKEY_CURRENT_USER, L"Software\\Quorva"};
  NorvelTest::TempFolder records_{L"benchrec"};
  std::unique_ptr<E2E::StandInServer> server_;
};

std::wstring replaced(std::wstring text, const std::wstring& token, const std::wstring& value) {
  for (size_t at = text.find(token); at != std::wstring::npos; at = text.find(token, at + value.size())) {
    text.replace(at, token.size(), value);
  }
  return text;
}

// A deliverable's fixture in the prefix for one host run, put back when it ends.
class Stage {
 public:
  Stage(const Fixture& fixture, const std::wstring& standInUrl) : standInUrl_(standInUrl) {
    std::wstring problem;
    for (E2E::RegValue value : fixture.registry) {
      value.textValue = apply(value.textValue);
      if (!registry_.apply(value, &problem)) {
        fail(problem);
        return;
      }
    }
    for (E2E::PrefixFile file : fixture.files) {
      file.path = apply(file.path);
      if (!files_.place(file, &problem)) {
        fail(problem);
        return;
      }
    }
    ok_ = true;
  }
  ~Stage() {
    // A program the module started from the run's folder may still be ending, and Wine does
    // not delete a running program's file: the folder goes once it can (at most 5 s), before
    // the files and values are put back.
    for (int attempt = 0; attempt < 50 && !NorvelTest::removeTree(temp_.path()); ++attempt) Sleep(100);
  }
  Stage(const Stage&) = delete;
  Stage& operator=(const Stage&) = delete;

  bool ok() const { return ok_; }
  const std::string& problem() const { return problem_; }
  std::wstring apply(const std::wstring& text) const {
    return replaced(replaced(text, L"{temp}", temp_.path()), L"{stand-in}", standInUrl_);
  }
  std::vector<std::wstring> apply(const std::vector<std::wstring>& arguments) const {
    std::vector<std::wstring> out;
    for (const auto& argument : arguments) out.push_back(apply(argument));
    return out;
  }

 private:
  void fail(const std::wstring& problem) { problem_ = "the fixture could not be set: " + HostRun::narrow(problem); }

  std::wstring standInUrl_;
  // Put back in the opposite order: the files, the registry, then the folder.
  NorvelTest::TempFolder temp_{L"benchrun"};
  E2E::PrefixRegistry registry_;
  E2E::PrefixFiles files_;
  bool ok_ = false;
  std::string problem_;
};

// The security center's service stand-in running while held; stopped again when it was not.
class RunningService {
 public:
  explicit RunningService(const wchar_t* name) {
    manager_.reset(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
    if (manager_) service_.reset(OpenServiceW(manager_.get(), name, SERVICE_START | SERVICE_STOP | SERVICE_QUERY_STATUS));
    if (!service_) {
      problem_ = "the service " + HostRun::narrow(name) + " cannot be opened: error " + std::to_string(GetLastError());
      return;
    }
    if (state() != SERVICE_RUNNING) {
      if (!StartServiceW(service_.get(), 0, nullptr) && GetLastError() != ERROR_SERVICE_ALREADY_RUNNING) {
        problem_ = "the service " + HostRun::narrow(name) + " does not start: error " + std::to_string(GetLastError());
        return;
      }
      started_ = true;
    }
    ok_ = waitFor(SERVICE_RUNNING);
    if (!ok_) problem_ = "the service " + HostRun::narrow(name) + " is not running";
  }
  ~RunningService() {
    if (!started_) return;
    SERVICE_STATUS status{};
    ControlService(service_.get(), SERVICE_CONTROL_STOP, &status);
    waitFor(SERVICE_STOPPED);
  }
  RunningService(const RunningService&) = delete;
  RunningService& operator=(const RunningService&) = delete;
  bool ok() const { return ok_; }
  const std::string& problem() const { return problem_; }

 private:
  DWORD state() const {
    SERVICE_STATUS status{};
    return QueryServiceStatus(service_.get(), &status) ? status.dwCurrentState : 0;
  }
  bool waitFor(DWORD wanted) const {
    for (int i = 0; i < 200; ++i) {
      if (state() == wanted) return true;
      Sleep(50);
    }
    return false;
  }

  Norvel::UniqueServiceHandle manager_;
  Norvel::UniqueServiceHandle service_;
  bool started_ = false;
  bool ok_ = false;
  std::string problem_;
};

std::string narrow(const std::wstring& text) { return HostRun::narrow(text); }

// Rounds of the product and its reference in turn while the row is within its budget (two at
// least); the best figure of each is kept. A failed run ends the row.
Pair rounds(const DeliverableOptions& options, int most, const std::function<Timed()>& product,
            const std::function<Timed()>& reference) {
  Pair pair;
  size_t fewestServed = 0;
  bool cut = false;
  const auto started = Clock::now();
  for (int round = 0; round < most; ++round) {
    // Two rounds at least; a further one only while it fits into the row's budget.
    const double elapsed = std::chrono::duration<double>(Clock::now() - started).count();
    if (round >= 2 && elapsed + elapsed / round > options.rowBudgetSeconds) break;
    Timed ours = product();
    Timed theirs = ours.ok ? reference() : Timed{};
    if (!ours.ok || !theirs.ok) {
      const std::string& problem = !ours.ok ? ours.problem : theirs.problem;
      std::printf("%s\n", problem.c_str());
      pair.failed = true;
      pair.note = (!ours.ok ? "" : "reference: ") + problem.substr(0, problem.find('\n'));
      return pair;
    }
    pair.add(ours.ms, theirs.ms);
    if (round == 0 || ours.served < fewestServed) fewestServed = ours.served;
    cut = cut || ours.cut;
  }
  // A module that served the requests too slowly for the run's limit, or whose queue refused
  // some, answered fewer: its figure is per request served.
  if (fewestServed != 0 && fewestServed < options.requests) {
    pair.note = std::to_string(fewestServed) + " of " + std::to_string(options.requests) +
                (cut ? " served in " + std::to_string(kServingLimitMs / 1000) + " s" : " answered, its queue refused the rest");
  }
  return pair;
}

// The modules by their full paths: the bench may run in any folder.
std::vector<std::wstring> probe() {
  return {L"--module", NorvelTest::testProgramFolder() + L"\\probe.dll", L"--prop", L"probe.ask=0"};
}

std::vector<std::wstring> operator+(std::vector<std::wstring> a, const std::vector<std::wstring>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// A row of this deliverable without figures: the reason instead.
void unmeasured(const std::string& label, const std::string& reason) {
  Pair pair;
  pair.failed = true;
  pair.note = reason;
  printRatio(label, pair, "ms");
}

// The medians of the deliverable's timing records in its log text: one line per field in the
// order the fields first came, microseconds shown as ms, counts as they are.
void printBreakdown(const std::string& label, const std::wstring& record, const std::wstring& log) {
  std::vector<std::pair<std::wstring, std::vector<double>>> fields;
  std::vector<double> withoutLog;  // each record's total less its log_us
  size_t records = 0;
  for (size_t at = log.find(record + L"|"); at != std::wstring::npos; at = log.find(record + L"|", at + 1)) {
    const size_t end = log.find_first_of(L"\r\n", at);
    const std::wstring line = log.substr(at + record.size() + 1, end == std::wstring::npos ? end : end - at - record.size() - 1);
    ++records;
    double total = 0, logged = 0;
    size_t from = 0;
    while (from < line.size()) {
      size_t bar = line.find(L'|', from);
      if (bar == std::wstring::npos) bar = line.size();
      const std::wstring field = line.substr(from, bar - from);
      const size_t equals = field.find(L'=');
      if (equals != std::wstring::npos) {
        const std::wstring name = field.substr(0, equals);
        auto found = std::find_if(fields.begin(), fields.end(), [&](const auto& f) { return f.first == name; });
        if (found == fields.end()) found = fields.insert(fields.end(), {name, {}});
        const double value = wcstod(field.c_str() + equals + 1, nullptr);
        found->second.push_back(value);
        if (name == L"total") total = value;
        if (name == L"log_us") logged = value;
      }
      from = bar + 1;
    }
    withoutLog.push_back(total - logged);
  }
  if (records == 0) {
    std::printf("%s: not measured: no %s record in the module's log\n", label.c_str(), narrow(record).c_str());
    return;
  }
  std::printf("%s, median of %zu queries (its file log at level 1):\n", label.c_str(), records);
  for (auto& [name, values] : fields) {
    std::sort(values.begin(), values.end());
    const double median = values[values.size() / 2];
    if (name == L"trust_checks" || name == L"trust_kept") {
      std::printf("  %-24s %10.0f\n", narrow(name).c_str(), median);
    } else {
      std::printf("  %-24s %10.2f ms\n", narrow(name).c_str(), median / 1000.0);
    }
  }
  std::sort(withoutLog.begin(), withoutLog.end());
  std::printf("  %-24s %10.2f ms\n", "total less log_us", withoutLog[withoutLog.size() / 2] / 1000.0);
}

void rowsOf(const Deliverable& deliverable, const DeliverableOptions& options, BenchPrefix& prefix) {
  const std::wstring repeat = std::to_wstring(options.requests);
  const std::string lifecycleLabel = deliverable.name + " lifecycle vs modhost with settings manager";
  auto requestLabel = [&](const Request& request) { return deliverable.name + " " + narrow(request.topic) + " vs probe echo"; };
  const std::string stopLabel = deliverable.name + " stop after " + narrow(repeat) + " queued vs probe";
  // What the deliverable's fixture needs beside the prefix: without it, no row is measured.
  std::string unavailable = prefix.problem();
  std::wstring standInUrl = L"http://127.0.0.1:9";  // nothing listens there
  if (unavailable.empty() && !deliverable.fixture.standIn.empty()) {
    E2E::StandInServer* server = prefix.standIn();
    if (server) {
      server->reset();
      for (const auto& script : deliverable.fixture.standIn) server->script(script);
      standInUrl = server->url();
    } else {
      unavailable = prefix.standInProblem();
    }
  }
  std::unique_ptr<RunningService> securityCenter;
  if (unavailable.empty() && deliverable.fixture.securityCenter) {
    securityCenter = std::make_unique<RunningService>(L"wscsvc");
    if (!securityCenter->ok()) unavailable = securityCenter->problem();
  }
  if (!unavailable.empty()) {
    unmeasured(lifecycleLabel, unavailable);
    for (const Request& request : deliverable.requests) unmeasured(requestLabel(request), unavailable);
    unmeasured(stopLabel, unavailable);
    return;
  }

  const std::wstring library = deliverable.library();
  const std::vector<std::wstring> settings = {L"--settings-memory"};
  const std::vector<std::wstring> module = {L"--module", NorvelTest::testProgramFolder() + L"\\" + library};
  // A product run with the fixture set for it.
  auto staged = [&](const std::function<Timed(const Stage&)>& run) {
    Stage stage(deliverable.fixture, standInUrl);
    if (!stage.ok()) {
      Timed failed;
      failed.problem = stage.problem();
      return failed;
    }
    return run(stage);
  };

  printRatio(lifecycleLabel,
             rounds(
                 options, options.lifecycleRounds,
                 [&] {
                   return staged([&](const Stage&) {
                     return timedProcess(settings + module + std::vector<std::wstring>{L"--timeout", L"0"},
                                         deliverable.name);
                   });
                 },
                 [&] { return timedProcess(settings + std::vector<std::wstring>{L"--timeout", L"0"}); }),
             "ms");

  auto timed = [&](const Request& request, const std::wstring& count) {
    return std::vector<std::wstring>{L"--publish", L"Bench.Start", L"", L"--publish-repeat", count, request.topic,
                                     request.payload};
  };
  for (const Request& request : deliverable.requests) {
    const std::vector<std::wstring> echoes = {L"--publish", L"Bench.Start", L"",
                                              L"--publish-repeat", repeat, L"Probe.Echo", request.payload};
    printRatio(requestLabel(request),
               rounds(
                   options, options.requestRounds,
                   [&] {
                     return staged([&](const Stage& stage) {
                       return timedRequests(settings + module + stage.apply(request.before) + timed(request, repeat),
                                            {deliverable.name, narrow(request.topic), request.answer, options.requests});
                     });
                   },
                   [&] {
                     return timedRequests(settings + probe() + echoes,
                                          {"probe", "Probe.Echo", "Probe.Seen", options.requests});
                   }),
               "ms");
  }

  const Request& first = deliverable.requests.front();
  const std::vector<std::wstring> queued = {L"--publish-repeat", repeat, first.topic, first.payload, L"--timeout", L"0"};
  const std::vector<std::wstring> queuedEchoes = {L"--publish-repeat", repeat, L"Probe.Echo", first.payload,
                                                  L"--timeout", L"0"};
  printRatio(stopLabel,
             rounds(
                 options, options.stopRounds,
                 [&] {
                   return staged([&](const Stage& stage) {
                     return timedStop(settings + module + stage.apply(first.before) + queued, deliverable.name);
                   });
                 },
                 [&] { return timedStop(settings + probe() + queuedEchoes, "probe"); }),
             "ms");

  if (deliverable.breakdown.record.empty()) return;
  // The first request's row once more, with the module's file log on at level 1 and a few
  // requests queued (the host's delivery of each queued request is logged too, and those records
  // would load the machine while the queries run): the records of its rounds are read together.
  const std::string breakdownLabel = deliverable.name + " " + narrow(first.topic) + " steps";
  const std::wstring name(deliverable.name.begin(), deliverable.name.end());
  E2E::ModuleLogFolder log(name, name);
  Fixture logged = deliverable.fixture;
  logged.registry.push_back(E2E::RegValue::protectedNumber(L"SOFTWARE\\Quorva\\Logging", L"Logging Mechanism", 1));
  Timed run;
  for (int round = 0; round < options.requestRounds && (round == 0 || run.ok); ++round) {
    if (!log.ok()) {
      run.problem = "the module's log folder cannot be made";
      break;
    }
    Stage stage(logged, standInUrl);
    run = stage.ok() ? timedRequests(settings + module + stage.apply(first.before) + timed(first, L"10"),
                                     {deliverable.name, narrow(first.topic), first.answer, 10})
                     : Timed{};
    if (!stage.ok()) run.problem = stage.problem();
  }
  if (!run.ok) {
    std::printf("%s: not measured: %s\n", breakdownLabel.c_str(), run.problem.substr(0, run.problem.find('\n')).c_str());
    return;
  }
  printBreakdown(breakdownLabel, deliverable.breakdown.record, E2E::moduleLogText(name, name));
}

}  // namespace

bool deliverableRows(const DeliverableOptions& options) {
  std::vector<Deliverable> chosen;
  for (Deliverable& deliverable : deliverables()) {
    if (options.only.empty() || options.only == deliverable.name) chosen.push_back(std::move(deliverable));
  }
  if (chosen.empty()) {
    std::printf("no deliverable is named %s\n", options.only.c_str());
    return false;
  }
  BenchPrefix prefix;
  for (const Deliverable& deliverable : chosen) rowsOf(deliverable, options, prefix);
  return prefix.problem().empty();
}

}  // namespace Bench
