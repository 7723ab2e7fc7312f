/*
 * Runs the host and turns each run into one figure in milliseconds, or into a problem text when
 * the run cannot be trusted for a figure. Whole-process and stop timings wait for the run to end
 * and then read its result. Request timing works on the live run: a second thread stamps the
 * host's lines into a shared, locked record while the calling thread decides when serving is over,
 * signals the host to end, and only then collects the result. A figure counts only if the host
 * also exited cleanly.
 */
#include "host_timing.h"

#include <windows.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "base/unique_handle.h"
#include "host_run.h"

namespace Bench {

namespace {

using Clock = std::chrono::steady_clock;

constexpr unsigned kRunLimitMs = 600000;  // a run still going after this is ended (and fails)

double msBetween(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double, std::milli>(to - from).count();
}

// What a failed run printed: its exit, its last lines (each cut short) and its errors.
std::string shortDump(const HostRun::Result& result) {
  // The exit comes first because the rows print just the first line of a problem that has no
  // reason of its own put before it.
  std::string text = "exit " + std::to_string(result.exitCode) + (result.finished ? "" : " (ended by the bench)") + "\n";
  // Keeps the last 20 lines: with 50 lines, first is 30 and the dump says 30 were left out.
  const size_t first = result.lines.size() > 20 ? result.lines.size() - 20 : 0;
  if (first > 0) text += "... (" + std::to_string(first) + " lines)\n";
  for (size_t i = first; i < result.lines.size(); ++i) {
    const std::string& line = result.lines[i].text;
    text += (line.size() > 300 ? line.substr(0, 300) + "..." : line) + "\n";
  }
  const std::string& errors = result.rawErrors;
  return text + (errors.size() > 3000 ? errors.substr(0, 3000) + "...\n" : errors);
}

bool endedCleanly(const HostRun::Result& result) {
  return result.endedWithExitLine() && result.exitCode == 0;
}

// The first DestroyModule entry of the module decides; a run without one counts as failed.
bool destroyedOk(const HostRun::Result& result, const std::string& module) {
  for (const auto& line : result.events("entry", "module", module)) {
    if (line.str("entry") == "DestroyModule") return line.num("status") == 0;
  }
  return false;
}

// What the watch saw, stamped as the lines arrived.
struct Progress {
  // Guards every field below while the watcher runs; changed is notified after each line.
  std::mutex lock;
  std::condition_variable changed;
  bool started = false;
  Clock::time_point start;
  size_t deliveries = 0;
  size_t answers = 0;
  Clock::time_point lastDelivery;
  Clock::time_point lastAnswer;
  double longestAnswerGapMs = 0;
  bool ended = false;  // the host printed its last line or ended
};

}  // namespace

// The figure is wall time around the whole run, so process start and exit are part of it.
Timed timedProcess(const std::vector<std::wstring>& arguments, const std::string& module) {
  Timed timed;
  const auto started = Clock::now();
  HostRun::Result result = HostRun::runHost(arguments, kRunLimitMs);
  timed.ms = msBetween(started, Clock::now());
  timed.ok = endedCleanly(result) && (module.empty() || destroyedOk(result, module));
  if (!timed.ok) timed.problem = shortDump(result);
  return timed;
}

Timed timedRequests(std::vector<std::wstring> arguments, const RequestWatch& watch) {
  Timed timed;
  static unsigned runs = 0;
  // Process id and counter keep the name unique, so a run cannot meet the already signalled event
  // of an earlier one.
  const std::wstring eventName =
      L"NorvelBench.End." + std::to_wstring(GetCurrentProcessId()) + L"." + std::to_wstring(++runs);
  Norvel::UniqueHandle endEvent(CreateEventW(nullptr, TRUE, FALSE, eventName.c_str()));
  if (!endEvent) {
    timed.problem = "no event for the end of the run: error " + std::to_string(GetLastError());
    return timed;
  }
  arguments.insert(arguments.end(), {L"--until-event", eventName, L"--timeout", std::to_wstring(kRunLimitMs)});

  HostRun::HostProcess host(arguments);
  Progress progress;
  // Every line is judged once, as it arrives, on this thread.
  std::thread watcher([&] {
    host.waitForLine(
        [&](const HostRun::Line& line) {
          // Stamped before taking the lock, so that waiting for it does not add to the figure.
          const auto now = Clock::now();
          std::lock_guard<std::mutex> guard(progress.lock);
          if (line.is("publish") && line.str("topic") == "Bench.Start") {
            progress.started = true;
            progress.start = now;
          } else if (line.is("delivery") && line.str("to") == watch.module && line.str("topic") == watch.topic) {
            ++progress.deliveries;
            progress.lastDelivery = now;
          } else if (!watch.answer.empty() && line.is("message") && line.str("from") == watch.module &&
                     line.str("topic") == watch.answer) {
            if (progress.answers > 0) {
              progress.longestAnswerGapMs = std::max(progress.longestAnswerGapMs, msBetween(progress.lastAnswer, now));
            }
            ++progress.answers;
            progress.lastAnswer = now;
          }
          const bool last = line.is("exit");
          if (last) progress.ended = true;
          progress.changed.notify_all();
          return last;
        },
        kRunLimitMs);
    // The wait can also return without an exit line; setting ended here keeps the calling thread
    // from waiting on for lines that will not come.
    std::lock_guard<std::mutex> guard(progress.lock);
    progress.ended = true;
    progress.changed.notify_all();
  });

  Clock::time_point end;
  {
    std::unique_lock<std::mutex> guard(progress.lock);
    const auto runDeadline = Clock::now() + std::chrono::milliseconds(kRunLimitMs);
    progress.changed.wait_until(guard, runDeadline, [&] { return progress.ended || progress.started; });
    // Serving ends at the cut: what was served by then is what is timed.
    const auto cut = progress.started ? progress.start + std::chrono::milliseconds(kServingLimitMs) : runDeadline;
    const auto cutReached = [&] { return Clock::now() >= cut; };
    progress.changed.wait_until(guard, cut, [&] { return progress.ended || progress.deliveries >= watch.count; });
    if (!watch.answer.empty()) {
      // Each delivered request is answered, except those a module's queue refused: the answers
      // have ended once none came for ten times the longest gap between two (at least 1.5 s).
      while (!progress.ended && !cutReached() && progress.answers < progress.deliveries) {
        // A longest gap of 400 ms allows 4 s of quiet; one of 100 ms would give 1 s and is raised
        // to 1.5 s.
        const double quietMs = std::max(1500.0, 10 * progress.longestAnswerGapMs);
        const auto last = std::max(progress.lastAnswer, progress.lastDelivery);
        if (progress.deliveries >= watch.count && msBetween(last, Clock::now()) >= quietMs) break;
        // Quiet time passing notifies nobody, so the loop wakes at least every 100 ms to check it.
        progress.changed.wait_for(guard, std::chrono::milliseconds(100));
      }
    }
    timed.cut = progress.started && !progress.ended && cutReached();
    // Too few deliveries are accepted only when the serving limit cut the run.
    if (!progress.started || (progress.deliveries < watch.count && !timed.cut)) {
      timed.problem = "the host delivered " + std::to_string(progress.deliveries) + " of " +
                      std::to_string(watch.count) + " requests";
    } else {
      end = progress.lastDelivery;
      timed.served = progress.deliveries;
      if (!watch.answer.empty()) {
        end = progress.answers > 0 ? progress.lastAnswer : end;
        // Refused requests do not count, and answers beyond the deliveries do not either: 1000
        // delivered and 990 answered gives 990.
        timed.served = std::min(progress.answers, progress.deliveries);
        if (timed.served == 0) timed.problem = "no request was answered on " + watch.answer;
      } else if (timed.served == 0) {
        timed.problem = "no request was delivered";
      }
    }
  }
  // Must come before the join: the watcher returns at the host's exit line, and the host is
  // waiting for this event.
  SetEvent(endEvent.get());
  watcher.join();
  HostRun::Result result = host.finish(kRunLimitMs);
  if (timed.problem.empty() && !endedCleanly(result)) timed.problem = "the host run failed";
  if (!timed.problem.empty()) {
    timed.problem += "\n" + shortDump(result);
    return timed;
  }
  // Served is not zero here, since zero set a problem above. 1000 served with the last answer 2500
  // ms after the start gives 2.5 ms.
  timed.ms = msBetween(progress.start, end) / static_cast<double>(timed.served);
  timed.ok = true;
  return timed;
}

// Uses the ms values the host put on its own lines, so delays in reading its output do not matter.
Timed timedStop(const std::vector<std::wstring>& arguments, const std::string& module) {
  Timed timed;
  HostRun::Result result = HostRun::runHost(arguments, kRunLimitMs);
  const auto published = result.events("publish");
  uint64_t destroyed = 0;
  bool found = false;
  for (const auto& line : result.events("entry", "module", module)) {
    if (line.str("entry") == "DestroyModule" && line.num("status") == 0 && line.has("ms")) {
      destroyed = line.num("ms");
      found = true;
    }
  }
  if (!endedCleanly(result) || published.empty() || !published.back().has("ms") || !found) {
    timed.problem = shortDump(result);
    return timed;
  }
  // Counts from the last publish line: published at 1200 and destroyed at 1950 gives 750 ms.
  // Converting first keeps the subtraction from wrapping as unsigned.
  timed.ms = static_cast<double>(destroyed) - static_cast<double>(published.back().num("ms"));
  timed.ok = true;
  return timed;
}

}  // namespace Bench
