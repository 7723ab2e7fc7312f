// The host's output: one JSON object per line on stdout, written whole under one lock,
// whichever thread writes it.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "base/unique_handle.h"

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

class PrintCapture;

class HostOutput {
 public:
  HostOutput();
  ~HostOutput();
  void write(const JsonLine& line);

  // From now on what the modules print on the standard output is shown as "print" lines: a
  // line printed before a line of the host is written comes before it.
  void capturePrints();
  // The last "print" lines; the standard output is the host's own again.
  void endPrintCapture();

 private:
  void writeLocked(const JsonLine& line);
  void drainPrintsLocked();

  std::mutex lock_;
  FILE* stream_ = stdout;                // the original standard output while prints are captured
  Norvel::UniqueStdioFile originalOutput_;
  std::unique_ptr<PrintCapture> capture_;
  std::thread printReader_;
  std::condition_variable printWake_;
  bool stopPrintReader_ = false;
};

std::wstring escapeJson(const std::wstring& text);
// Milliseconds since the host started (steady clock): the "ms" of the entry, publish and
// unload lines, so a test can time what happened between two of them.
uint64_t hostMs();
const wchar_t* moduleStatusText(uint32_t status);

}  // namespace ModHost
