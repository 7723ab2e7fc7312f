#include "base/monitored_reg_key.h"

#include <atomic>
#include <exception>
#include <future>

#include "base/tessel_logger.h"
#include "base/unique_handle.h"

namespace Tessel {

namespace {

const wchar_t kSource[] = L"Registry\\monitored_reg_key";
constexpr DWORD kDeletionCheckMs = 500;
const wchar_t kFunction[] = L"Tessel::monitored_reg_key::registry_callback_thread";

// The watcher reports through the core library's report channel.
template <typename... Args>
void report(uint32_t type, int line, const wchar_t* format, Args... args) {
  reportLoggerMessage(type, kSource, kFunction, line, format, args...);
}

}  // namespace

// Everything the watcher thread uses: it holds its own reference, so the owner may go away
// (or stop it from inside a callback) while a callback still runs.
struct monitored_reg_key::watch_state {
  std::shared_ptr<internal::CRegKeyImpl> key;  // shared with the owner's key; never closed here
  callback_type callback;
  callback_type on_deleted;
  bool watch_subtree = false;
  DWORD filter = 0;
  Norvel::UniqueHandle stop_event;
  Norvel::UniqueHandle change_event;
  std::atomic<bool> running{true};

  DWORD arm() const { return key->NotifyChangeKeyValue(watch_subtree, filter, change_event.get(), true); }
  bool stopping() const { return WaitForSingleObject(stop_event.get(), 0) == WAIT_OBJECT_0; }
  // The registry answers ERROR_KEY_DELETED on a handle whose key is gone.
  bool keyDeleted(DWORD armResult) const { return isRegistryKeyDeleted(key->handle(), armResult); }
  void invoke(const callback_type& fn) const {
    try {
      fn();
    } catch (const std::exception& e) {
      report(ReportError, __LINE__,
                L"STL exception caught while invoking registry key monitor callback: %hs.", e.what());
    } catch (...) {
      report(ReportError, __LINE__,
                L"Unexpected exception caught while invoking registry key monitor callback.");
    }
  }
};

bool isRegistryKeyDeleted(HKEY key, DWORD armResult) {
  if (armResult == ERROR_KEY_DELETED) return true;
  DWORD subkeys = 0;
  return RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, nullptr, nullptr, nullptr,
                          nullptr, nullptr) == ERROR_KEY_DELETED;
}

monitored_reg_key::monitored_reg_key() : key_(std::make_unique<CRegKey>()) {}

monitored_reg_key::~monitored_reg_key() { monitored_reg_key::stop(); }

DWORD monitored_reg_key::create(HKEY parent, const wchar_t* subkey, wchar_t* keyClass, DWORD options, REGSAM access,
                                SECURITY_ATTRIBUTES* security, DWORD* disposition) {
  reset();
  return key_->Create(parent, subkey, keyClass, options, access, security, disposition);
}

DWORD monitored_reg_key::open(HKEY parent, const wchar_t* subkey, REGSAM access) {
  reset();
  return key_->Open(parent, subkey, access);
}

DWORD monitored_reg_key::close() {
  stop();
  return key_->Close();
}

void monitored_reg_key::reset() {
  stop();
  close();
}

bool monitored_reg_key::start(callback_type callback, bool watch_subtree, DWORD filter) {
  return start(std::move(callback), watch_subtree, filter, nullptr);
}

bool monitored_reg_key::start(callback_type callback, bool watch_subtree, DWORD filter, callback_type on_deleted) {
  stop();
  if (!key_ || key_->GetHandle() == nullptr || !callback || thread_.joinable()) return false;
  auto state = std::make_shared<watch_state>();
  state->key = key_->impl();
  state->callback = std::move(callback);
  state->on_deleted = std::move(on_deleted);
  state->watch_subtree = watch_subtree;
  state->filter = filter;
  state->stop_event.reset(CreateEventW(nullptr, FALSE, FALSE, nullptr));
  state->change_event.reset(CreateEventW(nullptr, FALSE, FALSE, nullptr));
  if (!state->stop_event || !state->change_event) return false;
  // The first registration is made on the watcher thread (a registration lives as long as the
  // thread that made it), but start returns only once it is in place, so that any change
  // after start is seen.
  auto armed = std::make_shared<std::promise<DWORD>>();
  std::future<DWORD> armedResult = armed->get_future();
  state->running = true;
  const bool started = thread_.start([state, armed] {
    DWORD rc = state->arm();
    armed->set_value(rc);
    if (rc == ERROR_SUCCESS) registry_callback_thread(state);
    state->running = false;
  });
  if (!started) return false;
  if (armedResult.get() != ERROR_SUCCESS) {
    thread_.join();
    return false;
  }
  state_ = std::move(state);
  return true;
}

void monitored_reg_key::registry_callback_thread(std::shared_ptr<watch_state> state) {
  const HANDLE events[2] = {state->stop_event.get(), state->change_event.get()};
  auto reportDeleted = [&state] {
    report(ReportInformation, __LINE__, L"Watched registry key was deleted; watching ends.");
    if (state->on_deleted && !state->stopping()) state->invoke(state->on_deleted);
  };
  for (;;) {
    // Windows signals a watched key's deletion; not every registry does (Wine signals only
    // the parent), so the wait also wakes now and then to look whether the key is gone.
    DWORD wait = WaitForMultipleObjects(2, events, FALSE, kDeletionCheckMs);
    if (wait == WAIT_TIMEOUT) {
      if (state->keyDeleted(ERROR_SUCCESS)) return reportDeleted();
      continue;
    }
    if (wait != WAIT_OBJECT_0 + 1) return;
    // Re-arm first: a change made while the callback runs signals the next round.
    DWORD rc = state->arm();
    if (state->keyDeleted(rc)) return reportDeleted();
    if (state->stopping()) return;
    state->invoke(state->callback);
    if (rc != ERROR_SUCCESS) {
      report(ReportError, __LINE__, L"Failed to watch registry key. Error code %lu.", rc);
      return;
    }
  }
}

bool monitored_reg_key::stop() {
  if (state_) SetEvent(state_->stop_event.get());
  // Called from a callback, the thread is left to end once the callback returns.
  thread_.joinOrDetach();
  state_.reset();
  return true;
}

bool monitored_reg_key::is_watching() const { return state_ && state_->running; }

}  // namespace Tessel
