// The log records a test provoked, in the order written.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "base/logging.h"

namespace cloudtest {

using Record = std::pair<uint32_t, std::wstring>;  // level, text

class LogCapture {
 public:
  LogCapture() {
    ETWLogging::setLogObserver([this](const ETWLogging::LogRecord& r) { records_.push_back(r); });
  }
  ~LogCapture() { ETWLogging::setLogObserver(nullptr); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  // The records of one function, in order.
  std::vector<Record> of(const std::wstring& function) const {
    std::vector<Record> seen;
    for (const auto& r : records_) {
      if (r.function == function) seen.emplace_back(r.level, r.text);
    }
    return seen;
  }
  bool has(uint32_t level, const std::wstring& text) const {
    for (const auto& r : records_) {
      if (r.level == level && r.text == text) return true;
    }
    return false;
  }

 private:
  std::vector<ETWLogging::LogRecord> records_;
};

}  // namespace cloudtest
