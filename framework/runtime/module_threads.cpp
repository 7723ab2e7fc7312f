#include "runtime/module_threads.h"

#include <algorithm>
#include <exception>
#include <new>
#include <utility>

#include "base/logging.h"
#include "runtime/module_status.h"

namespace Norvel {
namespace {

constexpr int32_t kStopPollMs = 100;

struct ThreadStart {
  std::function<void()> body;
  HMODULE library = nullptr;
};

DWORD WINAPI libraryThreadMain(void* parameter) {
  HMODULE library = nullptr;
  {
    std::unique_ptr<ThreadStart> start(static_cast<ThreadStart*>(parameter));
    library = start->library;
    try {
      start->body();
    } catch (...) {
      logAttemptException();
    }
  }
  // The reference taken for this thread is its last use of the library's code.
  FreeLibraryAndExitThread(library, 0);
}

}  // namespace

void logAttemptException() {
  try {
    throw;
  } catch (const std::exception& e) {
    NV_LOG_ERROR(L"LibraryThread", L"thread body failed: %hs", e.what());
  } catch (...) {
    NV_LOG_ERROR(L"LibraryThread", L"thread body failed");
  }
}

bool waitUnlessStopped(const std::function<bool(int32_t)>& waitSlice, int32_t limitMs, const StopTest& stopped) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max<int32_t>(limitMs, 0));
  while (!stopped || !stopped()) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) return false;
    if (waitSlice(static_cast<int32_t>(std::min<int64_t>(left, kStopPollMs)))) return true;
  }
  return false;
}

uint32_t PublishGate::publish(const std::shared_ptr<Message>& message) {
  std::lock_guard<std::mutex> lock(lock_);
  return bus_ != nullptr ? bus_->publish(message) : MODULE_STATUS_INVALID_STATE;
}

void PublishGate::close() {
  std::lock_guard<std::mutex> lock(lock_);
  bus_ = nullptr;
}

bool LibraryThread::start(std::function<void()> body) {
  if (joinable() || !body) return false;
  auto start = std::unique_ptr<ThreadStart>(new (std::nothrow) ThreadStart);
  if (!start) return false;
  start->body = std::move(body);
  UniqueModule library;
  if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, reinterpret_cast<LPCWSTR>(&libraryThreadMain),
                          library.put())) {
    return false;
  }
  start->library = library.get();
  DWORD id = 0;
  UniqueHandle thread(CreateThread(nullptr, 0, &libraryThreadMain, start.get(), 0, &id));
  if (!thread) return false;
  // From here on the thread owns its start block and the library reference.
  start.release();
  library.release();
  thread_ = std::move(thread);
  id_ = id;
  return true;
}

void LibraryThread::join() {
  if (!joinable() || isCurrent()) return;
  WaitForSingleObject(thread_.get(), INFINITE);
  detach();
}

bool LibraryThread::joinOrDetach(DWORD ms) {
  if (!joinable()) return true;
  const bool done = !isCurrent() && WaitForSingleObject(thread_.get(), ms) == WAIT_OBJECT_0;
  detach();
  return done;
}

bool LibraryThread::ended() const {
  return joinable() && WaitForSingleObject(thread_.get(), 0) == WAIT_OBJECT_0;
}

void LibraryThread::detach() {
  thread_.reset();
  id_ = 0;
}

}  // namespace Norvel
