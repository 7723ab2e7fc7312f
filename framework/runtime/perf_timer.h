// Timing record of one operation in the log ("M12NPerfTimer|name|start|end|duration", ms).
#pragma once

#include <cstdint>
#include <string>

namespace Norvel {
namespace internal {

class PerfTimer {
 public:
  explicit PerfTimer(std::wstring name);
  ~PerfTimer();
  PerfTimer(const PerfTimer&) = delete;
  PerfTimer& operator=(const PerfTimer&) = delete;
  // Writes the record once (only when level 1 is enabled); later calls do nothing.
  void stop();

 private:
  uint64_t start_;
  std::wstring name_;
  bool stopped_ = false;
};

}  // namespace internal
}  // namespace Norvel
