#include "registry_subkey_notifier.h"

#include <exception>
#include <utility>

#include "base/logging.h"
#include "base/monitored_reg_key.h"

namespace Norvel {

namespace {

const wchar_t kNotifier[] = L"RegistrySubkeyNotifier";
const wchar_t kWatch[] = L"SubKeyCallBack";

}  // namespace

const DWORD SubKeyCallBack::kFilter =
    REG_NOTIFY_CHANGE_NAME | REG_NOTIFY_CHANGE_ATTRIBUTES | REG_NOTIFY_CHANGE_LAST_SET | REG_NOTIFY_CHANGE_SECURITY;

SubKeyCallBack::SubKeyCallBack(HKEY hive, std::wstring keyPath, std::wstring subkey, int watchSubtree,
                               SubKeyChanged callback)
    : hive_(hive),
      keyPath_(std::move(keyPath)),
      subkey_(std::move(subkey)),
      watchSubtree_(watchSubtree),
      callback_(std::move(callback)) {}

SubKeyCallBack::~SubKeyCallBack() { disconnect(); }

bool SubKeyCallBack::init() {
  // Query access besides notification: a deleted key is recognised by what a query answers.
  LONG status = RegOpenKeyExW(hive_, keyPath_.c_str(), 0, KEY_NOTIFY | KEY_QUERY_VALUE, key_.put());
  if (status != ERROR_SUCCESS) {
    NV_LOG_ERROR(kWatch, L"Error in RegOpenKeyEx (%d).\n", static_cast<int>(status));
    return false;
  }
  event_.reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!event_) {
    NV_LOG_ERROR(kWatch, L"Error in CreateEvent (%d).\n", static_cast<int>(GetLastError()));
    return false;
  }
  return connect();
}

bool SubKeyCallBack::connect() {
  if (!key_ || !event_) return false;
  ResetEvent(event_.get());
  LONG status = RegNotifyChangeKeyValue(key_.get(), watchSubtree_ == 1, kFilter, event_.get(), TRUE);
  if (status == ERROR_SUCCESS && Tessel::isRegistryKeyDeleted(key_.get())) status = ERROR_KEY_DELETED;
  if (status != ERROR_SUCCESS) {
    NV_LOG_ERROR(kWatch, L"Error in RegNotifyChangeKeyValue (%d)", static_cast<int>(status));
    return false;
  }
  return true;
}

bool SubKeyCallBack::disconnect() {
  key_.reset();
  event_.reset();
  return true;
}

bool SubKeyCallBack::keyDeleted() const { return key_ && Tessel::isRegistryKeyDeleted(key_.get()); }

RegistrySubkeyNotifier::RegistrySubkeyNotifier()
    : stopEvent_(CreateEventW(nullptr, FALSE, FALSE, nullptr)),
      changeEvent_(CreateEventW(nullptr, FALSE, FALSE, nullptr)) {
  // The events exist before the worker does: a stop that comes at once finds its event.
  if (!stopEvent_ || !changeEvent_) {
    NV_LOG_ERROR(kNotifier, L"Error in CreateEvent (%d).\n", static_cast<int>(GetLastError()));
    return;
  }
  if (!worker_.start([this] { eventLoop(); })) {
    NV_LOG_ERROR(kNotifier, L"Failed to start the worker thread. Error %lu",
                 GetLastError());
  }
}

RegistrySubkeyNotifier::~RegistrySubkeyNotifier() { stop(); }

void RegistrySubkeyNotifier::stop() {
  if (worker_.joinable()) {
    SetEvent(stopEvent_.get());
    // From the worker's own callback (a caller error) it ends after the callback.
    worker_.joinOrDetach();
  }
  std::map<std::wstring, std::shared_ptr<SubKeyCallBack>> byName;
  std::map<HANDLE, std::shared_ptr<SubKeyCallBack>> byEvent;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    handles_.clear();
    byName.swap(byName_);
    byEvent.swap(byEvent_);
  }
}

size_t RegistrySubkeyNotifier::watchCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return byEvent_.size();
}

bool RegistrySubkeyNotifier::full(const std::wstring& subkey) const {
  auto earlier = byName_.find(subkey);
  const bool replaces = earlier != byName_.end() && byEvent_.count(earlier->second->event()) != 0;
  return byEvent_.size() - (replaces ? 1 : 0) >= kMaxWatches;
}

bool RegistrySubkeyNotifier::subscribe(const std::wstring& keyPath, const std::wstring& subkey,
                                       SubKeyChanged callback) {
  static const wchar_t kFunction[] = L"RegistrySubkeyNotifier::subscribe";
  NV_LOG_NORMAL(kFunction, L"subscribe %s -> %s", keyPath.c_str(), subkey.c_str());
  auto refuse = [&] {
    NV_LOG_ERROR(kFunction, L"can't subscribe %s %s: %d keys are watched already", keyPath.c_str(), subkey.c_str(),
                 static_cast<int>(kMaxWatches));
    return false;
  };
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (full(subkey)) return refuse();
  }
  auto watch = std::make_shared<SubKeyCallBack>(HKEY_LOCAL_MACHINE, keyPath, subkey, 1, std::move(callback));
  if (!watch->init()) {
    NV_LOG_ERROR(kFunction, L"can't init %s %s", keyPath.c_str(), subkey.c_str());
    return false;
  }
  std::shared_ptr<SubKeyCallBack> replaced;  // closed once the mutex is released
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (full(subkey)) return refuse();
    auto earlier = byName_.find(subkey);
    if (earlier != byName_.end()) {
      replaced = earlier->second;
      byEvent_.erase(replaced->event());
    }
    byName_[subkey] = watch;
    byEvent_[watch->event()] = watch;
  }
  NV_LOG_NORMAL(kFunction, L"send m_change_event ...");
  SetEvent(changeEvent_.get());
  return true;
}

void RegistrySubkeyNotifier::dispatch(const std::shared_ptr<SubKeyCallBack>& watch, bool stillWatched) {
  const std::wstring keyPath = watch->keyPath();
  const std::wstring subkey = watch->subkey();
  try {
    if (watch->callback()) watch->callback()(keyPath, subkey, stillWatched);
  } catch (const std::exception& e) {
    NV_LOG_ERROR(L"RegistrySubkeyNotifier::event_loop", L"callback of %s failed: %hs", subkey.c_str(), e.what());
  } catch (...) {
    NV_LOG_ERROR(L"RegistrySubkeyNotifier::event_loop", L"callback of %s failed", subkey.c_str());
  }
}

void RegistrySubkeyNotifier::eventLoop() {
  static const wchar_t kFunction[] = L"RegistrySubkeyNotifier::event_loop";
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      handles_.assign({stopEvent_.get(), changeEvent_.get()});
      for (const auto& entry : byEvent_) handles_.push_back(entry.first);
    }
    NV_LOG_NORMAL(kFunction, L"Waiting for a change in the specified key...");
    const DWORD count = static_cast<DWORD>(handles_.size());
    const DWORD index = WaitForMultipleObjects(count, handles_.data(), FALSE, kDeletionCheckMs);
    if (index == WAIT_OBJECT_0) {
      NV_LOG_NORMAL(kFunction, L"stop event ...");
      return;
    }
    if (index == WAIT_OBJECT_0 + 1) {
      NV_LOG_NORMAL(kFunction, L"change event ...");
      continue;
    }
    if (index == WAIT_TIMEOUT) {
      // A deleted key whose watch the registry did not signal counts as a failed re-arm.
      std::vector<std::shared_ptr<SubKeyCallBack>> gone;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        for (auto entry = byEvent_.begin(); entry != byEvent_.end();) {
          if (entry->second->keyDeleted()) {
            NV_LOG_NORMAL(kFunction, L"unsubscribe %s", entry->second->subkey().c_str());
            gone.push_back(entry->second);
            entry = byEvent_.erase(entry);
          } else {
            ++entry;
          }
        }
      }
      for (const auto& watch : gone) {
        if (WaitForSingleObject(stopEvent_.get(), 0) == WAIT_OBJECT_0) return;
        dispatch(watch, false);
      }
      continue;
    }
    if (index > WAIT_OBJECT_0 + 1 && index < WAIT_OBJECT_0 + count) {
      std::shared_ptr<SubKeyCallBack> watch;
      bool stillWatched = true;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        NV_LOG_NORMAL(kFunction, L"handle index %d ... \n", static_cast<int>(index - WAIT_OBJECT_0));
        auto found = byEvent_.find(handles_[index - WAIT_OBJECT_0]);
        if (found == byEvent_.end()) {
          NV_LOG_ERROR(kFunction, L"can't find handle index %d", static_cast<int>(index - WAIT_OBJECT_0));
          continue;
        }
        watch = found->second;
        if (!watch->connect()) {
          NV_LOG_NORMAL(kFunction, L"unsubscribe %s", watch->subkey().c_str());
          byEvent_.erase(found);
          stillWatched = false;
        }
      }
      dispatch(watch, stillWatched);
      continue;
    }
    // The wait failed: it is not tried again at once.
    NV_LOG_ERROR(kFunction, L"handle_indx out of range ...");
    if (WaitForSingleObject(stopEvent_.get(), kDeletionCheckMs) == WAIT_OBJECT_0) return;
  }
}

}  // namespace Norvel
