#include "norvel_test/log_capture.h"

namespace NorvelTest {

LogCapture::LogCapture() {
  ETWLogging::setLogObserver([this](const ETWLogging::LogRecord& record) {
    std::lock_guard<std::mutex> guard(lock_);
    records_.push_back(record);
  });
}

LogCapture::~LogCapture() { ETWLogging::setLogObserver({}); }

std::vector<ETWLogging::LogRecord> LogCapture::records() const {
  std::lock_guard<std::mutex> guard(lock_);
  return records_;
}

void LogCapture::clear() {
  std::lock_guard<std::mutex> guard(lock_);
  records_.clear();
}

bool LogCapture::has(uint32_t level, const std::wstring& function, const std::wstring& text) const {
  for (const auto& r : records()) {
    if (r.level == level && r.function == function && r.text == text) return true;
  }
  return false;
}

bool LogCapture::has(uint32_t level, const std::wstring& text) const {
  for (const auto& r : records()) {
    if (r.level == level && r.text == text) return true;
  }
  return false;
}

std::vector<LogCapture::Record> LogCapture::of(const std::wstring& function) const {
  std::vector<Record> seen;
  for (const auto& r : records()) {
    if (r.function == function) seen.emplace_back(r.level, r.text);
  }
  return seen;
}

bool LogCapture::hasText(const std::wstring& text) const { return count(text) != 0; }

bool LogCapture::containsText(const std::wstring& part) const {
  for (const auto& r : records()) {
    if (r.text.find(part) != std::wstring::npos) return true;
  }
  return false;
}

size_t LogCapture::count(const std::wstring& text, const std::wstring& function) const {
  size_t n = 0;
  for (const auto& r : records()) n += (r.text == text && (function.empty() || r.function == function));
  return n;
}

int LogCapture::count(const std::wstring& text, int level) const {
  int n = 0;
  for (const auto& r : records()) n += (r.text == text && static_cast<int>(r.level) == level);
  return n;
}

const ETWLogging::LogRecord* LogCapture::find(const std::wstring& text) const {
  std::lock_guard<std::mutex> guard(lock_);
  for (const auto& r : records_) {
    if (r.text == text) {
      last_ = r;
      return &last_;
    }
  }
  return nullptr;
}

std::string LogCapture::dump() const {
  std::string out;
  for (const auto& r : records()) {
    out += std::to_string(r.level) + " " + std::string(r.function.begin(), r.function.end()) + ": ";
    for (wchar_t c : r.text) out.push_back(c < 128 ? static_cast<char>(c) : '?');
    out += "\n";
  }
  return out;
}

}  // namespace NorvelTest
