// A registry key watched for changes on a thread of its own: each change the registry
// signals runs the owner's callback on that thread. The watcher re-arms before it calls
// back (no change is lost while the callback runs), reports a deleted key and stops, and
// keeps what it uses alive until its last callback returns, so a callback may stop, restart
// or destroy its own watcher.
#pragma once

#include <windows.h>

#include <functional>
#include <memory>

#include "base/reg_key.h"
#include "runtime/module_threads.h"

namespace Tessel {

// True when the key behind `key` has been deleted, or `armResult` (a registration's status)
// says so: the registry answers ERROR_KEY_DELETED on a handle whose key is gone. Not every
// registry signals a watch when its key goes (Wine 8 does not), so watchers also ask this.
bool isRegistryKeyDeleted(HKEY key, DWORD armResult = ERROR_SUCCESS);

class monitored_reg_key {
 public:
  using callback_type = std::function<void()>;

  monitored_reg_key();
  virtual ~monitored_reg_key();
  monitored_reg_key(const monitored_reg_key&) = delete;
  monitored_reg_key& operator=(const monitored_reg_key&) = delete;

  // Stop watching, then create or open the key (it must allow KEY_NOTIFY to be watched).
  virtual DWORD create(HKEY parent, const wchar_t* subkey, wchar_t* keyClass = nullptr,
                       DWORD options = REG_OPTION_NON_VOLATILE, REGSAM access = KEY_READ | KEY_WRITE,
                       SECURITY_ATTRIBUTES* security = nullptr, DWORD* disposition = nullptr);
  virtual DWORD open(HKEY parent, const wchar_t* subkey, REGSAM access = KEY_READ);
  // Stop watching and close the key.
  virtual DWORD close();

  // Starts the watcher (stopping any earlier one). False, with nothing started, when no key
  // is held, the callback is empty, or the first registration with the registry fails.
  // `filter` is a RegNotifyChangeKeyValue filter. `on_deleted`, when given, runs once on the
  // watcher thread when the watched key has been deleted; the watcher then ends.
  virtual bool start(callback_type callback, bool watch_subtree, DWORD filter);
  bool start(callback_type callback, bool watch_subtree, DWORD filter, callback_type on_deleted);
  // Ends watching. From another thread it waits for the watcher thread to end; from inside
  // a callback it returns at once and the watcher ends when the callback returns.
  virtual bool stop();
  virtual void reset();

  // True while a watcher thread runs (false once it ended by itself, e.g. the key was deleted).
  bool is_watching() const;
  CRegKey& key() { return *key_; }

  struct watch_state;

 private:
  static void registry_callback_thread(std::shared_ptr<watch_state> state);

  std::unique_ptr<CRegKey> key_;
  std::shared_ptr<watch_state> state_;
  Norvel::LibraryThread thread_;
};

}  // namespace Tessel
