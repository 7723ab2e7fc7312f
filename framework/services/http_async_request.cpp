#include "services/http_async_request.h"

#include <atomic>
#include <cstring>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "base/unique_handle.h"

namespace Norvel {
namespace Http {

struct AsyncRequest::Block {
  UniqueHandle done{CreateEventW(nullptr, TRUE, FALSE, nullptr)};  // manual reset
  bool pending = false;   // an operation was started and has not ended
  bool finished = false;  // the callback reported the end of the current operation
  AsyncOutcome outcome;
  std::vector<char> body;
  std::vector<char> buffer;
  DWORD count = 0;
};

namespace {

// The requests that a callback may report on, by context value. Values are never reused.
struct Registry {
  std::mutex lock;
  std::unordered_map<DWORD_PTR, AsyncRequest::Block*> blocks;
  std::atomic<DWORD_PTR> next{1};
};

Registry& registry() {
  static Registry instance;
  return instance;
}

}  // namespace

AsyncRequest::AsyncRequest(std::shared_ptr<HttpCancel> cancel)
    : m_cancel(std::move(cancel)), m_id(registry().next.fetch_add(1)), m_block(new Block) {
  Registry& r = registry();
  std::lock_guard<std::mutex> guard(r.lock);
  r.blocks[m_id] = m_block;
}

AsyncRequest::~AsyncRequest() {
  Registry& r = registry();
  bool leftToTheApi = false;
  {
    std::lock_guard<std::mutex> guard(r.lock);
    r.blocks.erase(m_id);
    leftToTheApi = m_block->pending;
  }
  // An operation that a cancel cut may still write its count or read the body here.
  if (!leftToTheApi) delete m_block;
}

bool AsyncRequest::pending() const {
  std::lock_guard<std::mutex> guard(registry().lock);
  return m_block->pending;
}

void keepLoadedForGood(const wchar_t* name) {
  HMODULE pinned = nullptr;
  GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_PIN, name, &pinned);
}

void AsyncRequest::complete(DWORD_PTR context, const AsyncOutcome& outcome) {
  Registry& r = registry();
  std::lock_guard<std::mutex> guard(r.lock);
  auto found = r.blocks.find(context);
  if (found == r.blocks.end()) return;
  Block* block = found->second;
  if (!block->pending) return;  // no operation waits for it
  block->outcome = outcome;
  block->finished = true;
  if (block->done) SetEvent(block->done.get());
}

bool AsyncRequest::waitForEnd(AsyncOutcome& outcome) {
  Registry& r = registry();
  for (;;) {
    {
      std::lock_guard<std::mutex> guard(r.lock);
      if (m_block->finished) {
        m_block->pending = false;
        outcome = m_block->outcome;
        return true;
      }
    }
    if (cancelled()) return false;
    HANDLE handles[2];
    DWORD count = 0;
    if (m_block->done) handles[count++] = m_block->done.get();
    if (m_cancel && m_cancel->event()) handles[count++] = m_cancel->event();
    // Without one of the events the wait polls.
    const bool polling = !m_block->done || (m_cancel && !m_cancel->event());
    if (count == 0) {
      Sleep(10);
    } else {
      WaitForMultipleObjects(count, handles, FALSE, polling ? 10 : INFINITE);
    }
  }
}

DWORD AsyncRequest::run(const std::function<BOOL()>& start, bool pendingIsStarted, AsyncOutcome* outcome,
                        bool* waited) {
  if (waited) *waited = false;
  if (outcome) *outcome = AsyncOutcome{};
  if (cancelled()) return kErrorOperationCancelled;
  {
    std::lock_guard<std::mutex> guard(registry().lock);
    m_block->pending = true;
    m_block->finished = false;
    m_block->outcome = AsyncOutcome{};
    if (m_block->done) ResetEvent(m_block->done.get());
  }
  const BOOL started = start();
  const DWORD error = started ? 0 : GetLastError();
  const bool goesOn = pendingIsStarted ? started != FALSE : (!started && error == ERROR_IO_PENDING);
  if (!goesOn) {
    {
      std::lock_guard<std::mutex> guard(registry().lock);
      m_block->pending = false;
    }
    if (started) {
      if (outcome) outcome->ok = true;
      return 0;
    }
    return error ? error : static_cast<DWORD>(ERROR_GEN_FAILURE);
  }
  AsyncOutcome ended;
  if (!waitForEnd(ended)) return kErrorOperationCancelled;
  if (waited) *waited = true;
  if (outcome) *outcome = ended;
  if (ended.ok) return 0;
  return ended.error ? ended.error : static_cast<DWORD>(ERROR_GEN_FAILURE);
}

void* AsyncRequest::keepBody(const void* body, DWORD length) {
  if (!body || length == 0) {
    m_block->body.clear();
    return nullptr;
  }
  const char* bytes = static_cast<const char*>(body);
  m_block->body.assign(bytes, bytes + length);
  return m_block->body.data();
}

char* AsyncRequest::buffer(DWORD size) {
  if (m_block->buffer.size() < size) m_block->buffer.resize(size);
  return m_block->buffer.data();
}

DWORD* AsyncRequest::count() { return &m_block->count; }

}  // namespace Http
}  // namespace Norvel
