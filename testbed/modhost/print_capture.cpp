/*
 * Replaces the process's standard output with the write end of a pipe, so that printed text can be
 * read back and passed on line by line. start makes the swap and hands out a stream on the
 * original output, drain takes what has arrived so far, and finish restores the original and
 * delivers the rest. pending_ is shared without a lock, so the caller must keep these calls from
 * overlapping.
 */
#include "print_capture.h"

#include <fcntl.h>
#include <io.h>

namespace ModHost {
namespace {

std::wstring fromUtf8(const std::string& bytes) {
  if (bytes.empty()) return std::wstring();
  int size = MultiByteToWideChar(CP_UTF8, 0, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
  std::wstring text(static_cast<size_t>(size > 0 ? size : 0), L'\0');
  if (size > 0) MultiByteToWideChar(CP_UTF8, 0, bytes.data(), static_cast<int>(bytes.size()), text.data(), size);
  return text;
}

}  // namespace

PrintCapture::~PrintCapture() {
  if (active_) finish([](const std::wstring&) {});
}

bool PrintCapture::start(FILE** original) {
  int descriptors[2] = {-1, -1};
  if (_pipe(descriptors, 65536, _O_BINARY | _O_NOINHERIT) != 0) return false;
  // Text buffered before the swap must still go to the original output, not into the pipe.
  fflush(stdout);
  int saved = _dup(_fileno(stdout));
  FILE* stream = saved >= 0 ? _fdopen(_dup(saved), "wb") : nullptr;
  if (stream == nullptr || _dup2(descriptors[1], _fileno(stdout)) != 0) {
    if (stream != nullptr) fclose(stream);
    if (saved >= 0) _close(saved);
    _close(descriptors[0]);
    _close(descriptors[1]);
    return false;
  }
  _close(descriptors[1]);
  // The read end is taken over from its descriptor (closing the descriptor would close it).
  HANDLE read = nullptr;
  DuplicateHandle(GetCurrentProcess(), reinterpret_cast<HANDLE>(_get_osfhandle(descriptors[0])), GetCurrentProcess(),
                  &read, 0, FALSE, DUPLICATE_SAME_ACCESS);
  _close(descriptors[0]);
  readEnd_.reset(read);
  savedDescriptor_ = saved;
  savedHandle_ = GetStdHandle(STD_OUTPUT_HANDLE);
  // Code that writes through the Windows handle instead of stdout is captured too.
  SetStdHandle(STD_OUTPUT_HANDLE, reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stdout))));
  *original = stream;
  active_ = true;
  return true;
}

void PrintCapture::drain(const Emit& emit) {
  if (!readEnd_) return;
  for (;;) {
    DWORD available = 0;
    // Peeking first matters: ReadFile on an empty pipe would block while a writer has it open.
    if (!PeekNamedPipe(readEnd_.get(), nullptr, 0, nullptr, &available, nullptr) || available == 0) break;
    std::string chunk(available, '\0');
    DWORD read = 0;
    if (!ReadFile(readEnd_.get(), chunk.data(), available, &read, nullptr) || read == 0) break;
    pending_.append(chunk.data(), read);
  }
  // Emits whole lines only: from "ab\r\ncd", "ab" goes out and "cd" waits in pending_.
  for (size_t end; (end = pending_.find('\n')) != std::string::npos;) {
    std::string line = pending_.substr(0, end);
    pending_.erase(0, end + 1);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    emit(fromUtf8(line));
  }
}

void PrintCapture::finish(const Emit& emit) {
  if (!active_) return;
  fflush(stdout);
  drain(emit);
  _dup2(savedDescriptor_, _fileno(stdout));
  _close(savedDescriptor_);
  SetStdHandle(STD_OUTPUT_HANDLE, savedHandle_);
  // Picks up what other threads printed between the first drain and the switch back.
  drain(emit);
  if (!pending_.empty()) {
    if (pending_.back() == '\r') pending_.pop_back();
    emit(fromUtf8(pending_));
    pending_.clear();
  }
  readEnd_.reset();
  active_ = false;
}

}  // namespace ModHost
