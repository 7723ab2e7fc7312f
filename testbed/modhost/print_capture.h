// What the loaded modules print on the standard output: the process's standard output
// (C runtime descriptor 1 and the STD_OUTPUT_HANDLE) goes into a pipe, and each line read from
// it becomes the host's own line {"event":"print","text":...}; the host's other lines keep
// going to the original standard output.
#pragma once

#include <windows.h>

#include <cstdio>
#include <functional>
#include <string>

#include "base/unique_handle.h"

namespace ModHost {

class PrintCapture {
 public:
  using Emit = std::function<void(const std::wstring& text)>;

  PrintCapture() = default;
  ~PrintCapture();
  PrintCapture(const PrintCapture&) = delete;
  PrintCapture& operator=(const PrintCapture&) = delete;

  // Moves the standard output into the pipe; `original` then writes where it wrote before.
  // False (nothing changed) when the pipe cannot be made.
  bool start(FILE** original);
  // Reads what is in the pipe now, without waiting, and emits each complete line (its CR LF or
  // LF removed; the bytes taken as UTF-8). Callers serialise their calls.
  void drain(const Emit& emit);
  // Puts the standard output back, then emits what is left (a last line without its line feed
  // too).
  void finish(const Emit& emit);
  bool active() const { return active_; }

 private:
  Norvel::UniqueHandle readEnd_;
  int savedDescriptor_ = -1;
  HANDLE savedHandle_ = nullptr;
  std::string pending_;
  bool active_ = false;
};

}  // namespace ModHost
