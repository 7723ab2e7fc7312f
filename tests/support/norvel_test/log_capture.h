// Collects the log records written while it lives (through the logging front end's observer).
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "base/logging.h"

namespace NorvelTest {

class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<ETWLogging::LogRecord> records() const;
  void clear();

  // A record with exactly this level, function and text.
  bool has(uint32_t level, const std::wstring& function, const std::wstring& text) const;
  // A record with exactly this level and text.
  bool has(uint32_t level, const std::wstring& text) const;
  // The (level, text) of every record of one function, in the order written.
  using Record = std::pair<uint32_t, std::wstring>;
  std::vector<Record> of(const std::wstring& function) const;
  // A record with exactly this text.
  bool hasText(const std::wstring& text) const;
  // A record whose text contains `part`.
  bool containsText(const std::wstring& part) const;
  // Records whose text equals `text` (and, when given, whose function equals `function`).
  size_t count(const std::wstring& text, const std::wstring& function = L"") const;
  // Records whose text equals `text` written at `level`.
  int count(const std::wstring& text, int level) const;
  // The first record with this text, or null; the copy stays valid until the next call.
  const ETWLogging::LogRecord* find(const std::wstring& text) const;
  // Every record, one line each ("level function: text"), for failure messages.
  std::string dump() const;

 private:
  mutable std::mutex lock_;
  std::vector<ETWLogging::LogRecord> records_;
  mutable ETWLogging::LogRecord last_;
};

}  // namespace NorvelTest
