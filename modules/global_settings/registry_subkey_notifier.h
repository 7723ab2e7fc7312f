// Watches any number of registry keys (each with its whole subtree) on one worker thread and
// calls back when a watched key or anything below it changes. Each watch is filed under a
// name, which is handed back to its callback; a second watch under the same name replaces the
// first. A watch whose key is deleted, or that cannot be armed again, is called back once with
// still-watched false and is no longer waited on.
#pragma once

#include <windows.h>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/unique_handle.h"
#include "runtime/module_threads.h"

namespace Norvel {

// Called on the worker: the watched key path, the name the watch is filed under, and whether
// the key is still watched.
using SubKeyChanged = std::function<void(const std::wstring& keyPath, const std::wstring& subkey, bool stillWatched)>;

// One watched key: the key opened for notification, the event the registry signals, the callback.
class SubKeyCallBack {
 public:
  SubKeyCallBack(HKEY hive, std::wstring keyPath, std::wstring subkey, int watchSubtree, SubKeyChanged callback);
  ~SubKeyCallBack();
  SubKeyCallBack(const SubKeyCallBack&) = delete;
  SubKeyCallBack& operator=(const SubKeyCallBack&) = delete;

  // Opens the key, makes the event and arms the watch.
  bool init();
  // Arms the watch (again): false when the registry refuses or the key has been deleted.
  bool connect();
  // Closes the key and the event.
  bool disconnect();
  // True when the watched key is gone (a signal for it may never come).
  bool keyDeleted() const;

  HANDLE event() const { return event_.get(); }
  const std::wstring& keyPath() const { return keyPath_; }
  const std::wstring& subkey() const { return subkey_; }
  const SubKeyChanged& callback() const { return callback_; }

  static const DWORD kFilter;

 private:
  HKEY hive_;
  std::wstring keyPath_;
  std::wstring subkey_;
  int watchSubtree_;
  SubKeyChanged callback_;
  UniqueHKey key_;
  UniqueHandle event_;
};

class RegistrySubkeyNotifier {
 public:
  // One wait holds the stop and change events and this many watches.
  static constexpr size_t kMaxWatches = MAXIMUM_WAIT_OBJECTS - 2;
  // How often the worker looks for watched keys that were deleted without a signal.
  static constexpr DWORD kDeletionCheckMs = 500;

  // Makes the stop and change events, then starts the worker.
  RegistrySubkeyNotifier();
  // Stops the worker (a running callback finishes first) and closes every watch.
  ~RegistrySubkeyNotifier();
  RegistrySubkeyNotifier(const RegistrySubkeyNotifier&) = delete;
  RegistrySubkeyNotifier& operator=(const RegistrySubkeyNotifier&) = delete;

  // Watches HKLM `keyPath` and its subtree under the name `subkey`, replacing an earlier watch
  // of that name. False, with a log record, when the key cannot be opened or armed, or when one
  // wait already holds as many watches as it can. May be called from a callback.
  bool subscribe(const std::wstring& keyPath, const std::wstring& subkey, SubKeyChanged callback);
  // Sets the stop event and joins the worker (never from the worker itself); every watch closes.
  void stop();

  // How many watches the worker waits on.
  size_t watchCount() const;

 private:
  void eventLoop();
  // With the mutex held: no room for a watch under `subkey` (one it replaces makes room).
  bool full(const std::wstring& subkey) const;
  // Drops a watch that fired or was found deleted: it is no longer waited on, and its callback
  // runs with `stillWatched` as given.
  void dispatch(const std::shared_ptr<SubKeyCallBack>& watch, bool stillWatched);

  mutable std::mutex mutex_;
  std::map<std::wstring, std::shared_ptr<SubKeyCallBack>> byName_;
  std::map<HANDLE, std::shared_ptr<SubKeyCallBack>> byEvent_;
  std::vector<HANDLE> handles_;
  UniqueHandle stopEvent_;
  UniqueHandle changeEvent_;
  Norvel::LibraryThread worker_;
};

}  // namespace Norvel
