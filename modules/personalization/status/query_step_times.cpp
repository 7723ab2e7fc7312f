/*
 * Times a query by laps. restart() stores the counter, the thread's log-write ticks and the
 * trust-check totals as baselines, lap() charges the time since the previous lap to the name it is
 * given, and text() subtracts the baselines and converts to microseconds. The total ends at the
 * last lap, not at the call of text(), so work after the last lap is not in it.
 */
#include "status/query_step_times.h"

#include <windows.h>

#include <cwchar>

#include "base/logging.h"
#include "runtime/trust_validator.h"

namespace {

int64_t now() {
  LARGE_INTEGER counter{};
  QueryPerformanceCounter(&counter);
  return counter.QuadPart;
}

int64_t microseconds(int64_t ticks) {
  static const int64_t frequency = [] {
    LARGE_INTEGER value{};
    QueryPerformanceFrequency(&value);
    // The fallback of 1 keeps the divisions below from dividing by zero.
    return value.QuadPart > 0 ? value.QuadPart : 1;
  }();
  // Whole seconds and the remainder are scaled apart so that a large tick count does not overflow
  // when multiplied. With a frequency of 10000000, 25000000 ticks give 2 * 1000000 + 5000000 *
  // 1000000 / 10000000 = 2500000.
  return ticks / frequency * 1000000 + ticks % frequency * 1000000 / frequency;
}

}  // namespace

QueryStepTimes::QueryStepTimes() { restart(); }

void QueryStepTimes::restart() {
  steps_.clear();
  started_ = lapped_ = now();
  logged_ = ETWLogging::threadLogWriteTicks();
  logTicks_ = 0;
  const Norvel::TrustCheckCounts counts = Norvel::trustCheckCounts();
  checks_ = counts.checks;
  kept_ = counts.kept;
  checkMicroseconds_ = counts.checkMicroseconds;
}

void QueryStepTimes::lap(const wchar_t* name) {
  const int64_t at = now();
  const int64_t logged = ETWLogging::threadLogWriteTicks();
  const int64_t writing = logged - logged_;
  // A lap of 1000 ticks, 200 of them spent writing records, adds 800 to the step and 200 to
  // logTicks_.
  const int64_t spent = at - lapped_ - writing;
  lapped_ = at;
  logged_ = logged;
  logTicks_ += writing;
  for (auto& step : steps_) {
    // The text comparison joins equal names whose literals have different addresses.
    if (step.first == name || wcscmp(step.first, name) == 0) {
      step.second += spent;
      return;
    }
  }
  steps_.emplace_back(name, spent);
}

std::wstring QueryStepTimes::text() const {
  wchar_t number[32] = L"";
  std::wstring text = L"ProtectionQueryTiming|total=";
  swprintf(number, 32, L"%lld", static_cast<long long>(microseconds(lapped_ - started_)));
  text += number;
  for (const auto& step : steps_) {
    swprintf(number, 32, L"%lld", static_cast<long long>(microseconds(step.second)));
    text += L"|";
    text += step.first;
    text += L"=";
    text += number;
  }
  const Norvel::TrustCheckCounts counts = Norvel::trustCheckCounts();
  // Unlike the total, the trust counts run up to this call.
  swprintf(number, 32, L"%llu", static_cast<unsigned long long>(counts.checks - checks_));
  text += L"|trust_checks=";
  text += number;
  swprintf(number, 32, L"%llu", static_cast<unsigned long long>(counts.kept - kept_));
  text += L"|trust_kept=";
  text += number;
  swprintf(number, 32, L"%llu", static_cast<unsigned long long>(counts.checkMicroseconds - checkMicroseconds_));
  text += L"|trust_us=";
  text += number;
  swprintf(number, 32, L"%lld", static_cast<long long>(microseconds(logTicks_)));
  text += L"|log_us=";
  text += number;
  return text;
}

void QueryStepTimes::log(const wchar_t* source, const wchar_t* function) const {
  if (!isLogLevelEnabled(ETWLogging::LevelNormal)) return;
  NV_LOG_AS(ETWLogging::LevelNormal, source, function, L"%ls", text().c_str());
}
