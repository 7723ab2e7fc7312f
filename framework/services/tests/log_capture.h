// Collects the log records written while it lives.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "base/logging.h"

namespace NorvelTest {

class LogCapture {
 public:
  LogCapture() {
    ETWLogging::setLogObserver([this](const ETWLogging::LogRecord& r) {
      std::lock_guard<std::mutex> g(lock_);
      records_.push_back(r);
    });
  }
  ~LogCapture() { ETWLogging::setLogObserver({}); }

  std::vector<ETWLogging::LogRecord> records() const {
    std::lock_guard<std::mutex> g(lock_);
    return records_;
  }
  // Records whose text equals `text` (and, when given, whose function equals `function`).
  size_t count(const std::wstring& text, const std::wstring& function = L"") const {
    size_t n = 0;
    for (const auto& r : records()) n += (r.text == text && (function.empty() || r.function == function));
    return n;
  }
  // Records whose text equals `text` written at `level`.
  int count(const std::wstring& text, int level) const {
    int n = 0;
    for (const auto& r : records()) n += (r.text == text && static_cast<int>(r.level) == level);
    return n;
  }
  bool containsText(const std::wstring& part) const {
    for (const auto& r : records()) {
      if (r.text.find(part) != std::wstring::npos) return true;
    }
    return false;
  }
  const ETWLogging::LogRecord* find(const std::wstring& text) const {
    std::lock_guard<std::mutex> g(lock_);
    for (const auto& r : records_) {
      if (r.text == text) {
        last_ = r;
        return &last_;
      }
    }
    return nullptr;
  }
  void clear() {
    std::lock_guard<std::mutex> g(lock_);
    records_.clear();
  }

 private:
  mutable std::mutex lock_;
  std::vector<ETWLogging::LogRecord> records_;
  mutable ETWLogging::LogRecord last_;
};

}  // namespace NorvelTest

using NorvelTest::LogCapture;
