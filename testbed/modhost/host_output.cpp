/*
 * Writes the host's events to standard output as UTF-8 JSON, one object to a line, and weaves in
 * what the modules print. Once capturePrints has succeeded, events go to the original output
 * stream, while captured text is fetched by a reader thread and also by each write. lock_ covers
 * the stream and the capture, so lines never mix. endPrintCapture stops the thread, writes the
 * remaining text and returns to stdout. The time and status-name helpers serve the callers that
 * build these lines.
 */
#include "host_output.h"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "base/wide_format.h"
#include "print_capture.h"

namespace ModHost {

namespace {
// Set during static initialization, so hostMs counts from about the start of the process. The
// steady clock keeps the values from jumping when the system time is changed.
const std::chrono::steady_clock::time_point kHostStart = std::chrono::steady_clock::now();
}  // namespace

uint64_t hostMs() {
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - kHostStart).count());
}

std::wstring escapeJson(const std::wstring& text) {
  std::wstring out;
  out.reserve(text.size() + 2);
  for (wchar_t c : text) {
    switch (c) {
      case L'"': out += L"\\\""; break;
      case L'\\': out += L"\\\\"; break;
      case L'\n': out += L"\\n"; break;
      case L'\r': out += L"\\r"; break;
      case L'\t': out += L"\\t"; break;
      default:
        if (c < 0x20) {
          out += Tessel::formatWide(L"\\u%04x", static_cast<unsigned>(c));
        } else {
          out += c;
        }
    }
  }
  return out;
}

void JsonLine::key(const char* name) {
  // A body longer than one character already holds a member, so a comma must come before the next.
  if (body_.size() > 1) {
    body_ += L",";
  }
  body_ += L"\"";
  // Names are widened byte by byte and not escaped, so they must be plain ASCII without quotes or
  // backslashes.
  for (const char* p = name; *p; ++p) {
    body_ += static_cast<wchar_t>(*p);
  }
  body_ += L"\":";
}

JsonLine& JsonLine::add(const char* name, const std::wstring& value) {
  key(name);
  body_ += L"\"" + escapeJson(value) + L"\"";
  return *this;
}

JsonLine& JsonLine::add(const char* name, uint64_t value) {
  key(name);
  body_ += std::to_wstring(value);
  return *this;
}

JsonLine& JsonLine::add(const char* name, bool value) {
  key(name);
  body_ += value ? L"true" : L"false";
  return *this;
}

// Written as a string, because JSON has no hexadecimal numbers: 2147483650 becomes "0x80000002".
JsonLine& JsonLine::addHex(const char* name, uint32_t value) {
  key(name);
  body_ += Tessel::formatWide(L"\"0x%08X\"", value);
  return *this;
}

// Text mode would turn each line feed into a carriage return and line feed; binary mode lets the
// UTF-8 bytes through as they are.
HostOutput::HostOutput() { _setmode(_fileno(stdout), _O_BINARY); }

// The reader thread uses the members and must be joined before they go; destroying a joinable
// std::thread ends the process.
HostOutput::~HostOutput() { endPrintCapture(); }

void HostOutput::write(const JsonLine& line) {
  std::lock_guard<std::mutex> guard(lock_);
  // Text captured so far goes out first, so it stands before the event that followed it.
  drainPrintsLocked();
  writeLocked(line);
}

// The caller must hold lock_. The first conversion measures and the second fills; if measuring
// fails, nothing is written.
void HostOutput::writeLocked(const JsonLine& line) {
  std::wstring text = line.text() + L"\n";
  int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  std::string bytes(static_cast<size_t>(size > 0 ? size : 0), '\0');
  if (size > 0) {
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), bytes.data(), size, nullptr, nullptr);
  }
  fwrite(bytes.data(), 1, bytes.size(), stream_);
  // Flushed after each line, so a reader on a pipe sees it at once and an abrupt end of the
  // process does not lose it.
  fflush(stream_);
}

// ---- what the modules print ----

void HostOutput::drainPrintsLocked() {
  if (!capture_) return;
  // The callback runs with lock_ held, so it has to use writeLocked; write would lock the same
  // non-recursive mutex again.
  capture_->drain([this](const std::wstring& text) { writeLocked(JsonLine().add("event", L"print").add("text", text)); });
}

void HostOutput::capturePrints() {
  std::lock_guard<std::mutex> guard(lock_);
  if (capture_) return;
  auto capture = std::make_unique<PrintCapture>();
  FILE* original = nullptr;
  // If the capture cannot start, the members are untouched and events keep going to the stream
  // used before.
  if (!capture->start(&original)) return;
  capture_ = std::move(capture);
  originalOutput_.reset(original);
  stream_ = original;
  stopPrintReader_ = false;
  // The new thread blocks on lock_ until this function returns, so it finds the capture and the
  // stream fully set up.
  printReader_ = std::thread([this] {
    std::unique_lock<std::mutex> held(lock_);
    while (!stopPrintReader_) {
      drainPrintsLocked();
      // Waiting releases lock_, which lets write in. The 10 ms limit makes this a poll, since new
      // text does not signal the condition variable.
      printWake_.wait_for(held, std::chrono::milliseconds(10));
    }
  });
}

void HostOutput::endPrintCapture() {
  {
    std::lock_guard<std::mutex> guard(lock_);
    if (!capture_) return;
    // Set under the lock, so the reader cannot miss it between its test and its wait. The lock is
    // then released before the join, because the reader needs it to wake up and leave.
    stopPrintReader_ = true;
  }
  printWake_.notify_all();
  if (printReader_.joinable()) printReader_.join();
  std::lock_guard<std::mutex> guard(lock_);
  // The remaining text still goes to the original stream. stream_ must return to stdout before
  // originalOutput_ lets go of that stream.
  capture_->finish([this](const std::wstring& text) { writeLocked(JsonLine().add("event", L"print").add("text", text)); });
  capture_.reset();
  stream_ = stdout;
  originalOutput_.reset();
}

const wchar_t* moduleStatusText(uint32_t status) {
  switch (status) {
    case 0x00000000: return L"MODULE_STATUS_SUCCESS";
    case 0x80000001: return L"MODULE_STATUS_NOT_SUPPORTED";
    case 0x80000002: return L"MODULE_STATUS_UNSUCCESSFUL";
    case 0x80000003: return L"MODULE_STATUS_BUFFER_TOO_SMALL";
    case 0x80000004: return L"MODULE_STATUS_NOT_IMPLEMENTED";
    case 0x80000005: return L"MODULE_STATUS_INVALID_BUFFER_SIZE";
    case 0x80000006: return L"MODULE_STATUS_DATA_ERROR";
    case 0x80000007: return L"MODULE_STATUS_INVALID_HANDLE";
    case 0x80000008: return L"MODULE_STATUS_INVALID_PARAMETER";
    case 0x80000009: return L"MODULE_STATUS_NO_MEMORY";
    case 0x8000000A: return L"MODULE_STATUS_NOT_FOUND";
    case 0x8000000B: return L"MODULE_STATUS_ON_DEMAND_ENABLED";
    case 0x8000000C: return L"MODULE_STATUS_PROPERTY_NOT_FOUND";
    case 0x8000000D: return L"MODULE_STATUS_TIMEOUT";
    case 0x8000000E: return L"MODULE_STATUS_NO_SUBSCRIBERS";
    case 0x8000000F: return L"MODULE_STATUS_UNKNOWN_EXCEPTION";
    case 0x80000010: return L"MODULE_STATUS_DUPLICATE_MODULE";
    case 0x80000011: return L"MODULE_STATUS_PARTIAL_SUCCESS";
    case 0x80000012: return L"MODULE_STATUS_UWP_APP_NOT_INSTALLED";
    case 0x80000013: return L"MODULE_STATUS_APP_SERVICE_UNAVAILABLE";
    case 0x80000014: return L"MODULE_STATUS_APP_SERVICE_UNAUTHORIZED";
    case 0x80000015: return L"MODULE_STATUS_SESSION_INVALID";
    case 0x800000FF: return L"MODULE_STATUS_INVALID_STATE";
    // Values outside the table share one text, such as 0x80000016, so callers print the number
    // beside it.
    default: return L"MODULE_STATUS_UNKNOWN";
  }
}

}  // namespace ModHost
