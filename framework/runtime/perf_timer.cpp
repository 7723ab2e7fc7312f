#include "runtime/perf_timer.h"

#include <windows.h>

#include "base/logging.h"

namespace Norvel {
namespace internal {

namespace {
uint64_t nowMs() {
  ULONGLONG time = 0;
  QueryUnbiasedInterruptTime(&time);
  return time / 10000;
}
}  // namespace

PerfTimer::PerfTimer(std::wstring name) : start_(nowMs()), name_(std::move(name)) {}

PerfTimer::~PerfTimer() { stop(); }

void PerfTimer::stop() {
  if (stopped_) return;
  uint64_t end = nowMs();
  NV_LOG_NORMAL(L"Norvel::internal::PerfTimer::stop", L"M12NPerfTimer|%ls|%lld|%lld|%lld", name_.c_str(),
                static_cast<long long>(start_), static_cast<long long>(end), static_cast<long long>(end - start_));
  stopped_ = true;
}

}  // namespace internal
}  // namespace Norvel
