// The host's output: one JSON object per line on stdout, written whole under one lock,
// whichever thread writes it.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

namespace ModHost {

// Builds one JSON object; keys are plain ASCII, values are escaped.
class JsonLine {
 public:
  JsonLine& add(const char* key, const std::wstring& value);
  JsonLine& add(const char* key, const wchar_t* value) { return add(key, std::wstring(value ? value : L"")); }
  JsonLine& add(const char* key, uint64_t value);
  JsonLine& add(const char* key, bool value);
  JsonLine& addHex(const char* key, uint32_t value);  // "0x8000000F", for status codes
  std::wstring text() const { return body_ + L"}"; }

 private:
  void key(const char* name);
  std::wstring body_ = L"{";
};

class HostOutput {
 public:
  HostOutput();
  void write(const JsonLine& line);

 private:
  std::mutex lock_;
};

std::wstring escapeJson(const std::wstring& text);
const wchar_t* moduleStatusText(uint32_t status);

}  // namespace ModHost
