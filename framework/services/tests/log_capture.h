// Collects the log records written while it lives.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "base/logging.h"

class LogCapture {
 public:
  LogCapture() {
    ETWLogging::setLogObserver([this](const ETWLogging::LogRecord& r) {
      std::lock_guard<std::mutex> guard(m_lock);
      m_records.push_back(r);
    });
  }
  ~LogCapture() { ETWLogging::setLogObserver({}); }
  std::vector<ETWLogging::LogRecord> records() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_records;
  }
  // Records whose text equals `text` exactly (and, when given, whose level is `level`).
  int count(const std::wstring& text, int level = -1) {
    int n = 0;
    for (const auto& r : records()) n += (r.text == text && (level < 0 || static_cast<int>(r.level) == level));
    return n;
  }
  bool containsText(const std::wstring& part) {
    for (const auto& r : records()) {
      if (r.text.find(part) != std::wstring::npos) return true;
    }
    return false;
  }

 private:
  std::mutex m_lock;
  std::vector<ETWLogging::LogRecord> m_records;
};
