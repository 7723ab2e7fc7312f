// The time each step of one protection status query took, for reading the query's cost in the
// module's log: one level-1 record per query,
//   "ProtectionQueryTiming|total=<us>|<step>=<us>|...|trust_checks=<n>|trust_kept=<n>|trust_us=<us>|log_us=<us>"
// with the steps in the order they first ran (a step that runs twice is added up), times in
// microseconds of the performance counter, and the trust decisions the query asked for (on any
// thread of the deliverable while it ran): their number, how many came from the decisions kept
// for unchanged files (runtime/trust_validator.h), and the time the checks made took (a part of
// the steps' times). The query's own log records cost time too, much of it with the file logger
// at level 1: a step's time leaves out the writes of its thread's records (timed while an
// ETWLogging::ThreadLogTiming lives on the thread: the query holds one), log_us is their sum, and
// total is the whole time with them.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

class QueryStepTimes {
 public:
  QueryStepTimes();

  // Starts again: no steps, the clock at the current time, the trust counts from now.
  void restart();
  // Ends the running step under `name` (a literal: the pointer is kept) and starts the next.
  void lap(const wchar_t* name);
  // The record's text (without writing it).
  std::wstring text() const;
  // Writes the record at level 1 for `source` and `function` when level 1 is on.
  void log(const wchar_t* source, const wchar_t* function) const;

 private:
  int64_t started_ = 0;
  int64_t lapped_ = 0;
  int64_t logged_ = 0;      // the thread's log-write ticks when the running step began
  int64_t logTicks_ = 0;    // of the steps so far
  uint64_t checks_ = 0;
  uint64_t kept_ = 0;
  uint64_t checkMicroseconds_ = 0;
  std::vector<std::pair<const wchar_t*, int64_t>> steps_;
};
