/*
 * Binds Windows functions at run time into tables of function pointers and uses one table to
 * decide whether a notify run starts as the user. CQvWin32API fills its table once and reports 1
 * even when slots stayed null, so a slot needs a test before a call. WtsApiTable reports success
 * only when its whole table is bound, and notifyRunsAsUser relies on that between its load and
 * unload.
 */
#include "session_api.h"

#include "runtime/library_loaders.h"
#include "runtime/process_api.h"

namespace {

template <typename T>
void bind(HMODULE library, const char* name, T& slot) {
  // A null library gives a null slot, so Load can bind from a library that failed to load without
  // a check of its own.
  slot = library ? reinterpret_cast<T>(reinterpret_cast<void*>(GetProcAddress(library, name))) : nullptr;
}

// A library of the system folder; one already held is kept.
void loadSystemDll(Norvel::UniqueModule& library, const wchar_t* name) {
  if (!library) library.reset(Norvel::loadSystemLibrary(name, 0));
}

}  // namespace

DWORD CQvWin32API::Load() {
  // Also true for entry points given to the constructor, which are therefore not overwritten.
  if (loaded_) return loaded_;
  advapi32_.reset();
  wtsapi32_.reset();
  kernel32_.reset();
  user32_.reset();
  psapi_.reset();
  loadSystemDll(kernel32_, L"kernel32.dll");
  loadSystemDll(advapi32_, L"advapi32.dll");
  loadSystemDll(wtsapi32_, L"wtsapi32.dll");
  loadSystemDll(user32_, L"user32.dll");
  loadSystemDll(psapi_, L"psapi.dll");
  bind(advapi32_.get(), "OpenProcessToken", entries_.OpenProcessToken);
  bind(advapi32_.get(), "LookupPrivilegeValueW", entries_.LookupPrivilegeValueW);
  bind(advapi32_.get(), "AdjustTokenPrivileges", entries_.AdjustTokenPrivileges);
  bind(psapi_.get(), "EnumProcesses", entries_.EnumProcesses);
  bind(psapi_.get(), "EnumProcessModules", entries_.EnumProcessModules);
  bind(psapi_.get(), "GetModuleBaseNameW", entries_.GetModuleBaseNameW);
  bind(wtsapi32_.get(), "WTSQueryUserToken", entries_.WTSQueryUserToken);
  bind(wtsapi32_.get(), "WTSEnumerateSessionsW", entries_.WTSEnumerateSessionsW);
  bind(wtsapi32_.get(), "WTSFreeMemory", entries_.WTSFreeMemory);
  loaded_ = 1;
  return loaded_;
}

bool WtsApiTable::allBound() const {
  return entries_.WTSEnumerateSessionsW && entries_.WTSFreeMemory && entries_.WTSQuerySessionInformationW &&
         entries_.WTSRegisterSessionNotification && entries_.WTSUnRegisterSessionNotification &&
         entries_.WTSQueryUserToken && entries_.WTSGetActiveConsoleSessionId;
}

bool WtsApiTable::load() {
  std::lock_guard<std::mutex> guard(lock_);
  // A preset table binds nothing but still goes through allBound(), so one null slot among the
  // given ones makes load() false.
  if (!preset_ && !library_) {
    library_.reset(Norvel::loadSystemLibrary(L"wtsapi32.dll", 0));
    if (!library_) return false;
    HMODULE library = library_.get();
    bind(library, "WTSEnumerateSessionsW", entries_.WTSEnumerateSessionsW);
    bind(library, "WTSFreeMemory", entries_.WTSFreeMemory);
    bind(library, "WTSQuerySessionInformationW", entries_.WTSQuerySessionInformationW);
    bind(library, "WTSRegisterSessionNotification", entries_.WTSRegisterSessionNotification);
    bind(library, "WTSUnRegisterSessionNotification", entries_.WTSUnRegisterSessionNotification);
    bind(library, "WTSQueryUserToken", entries_.WTSQueryUserToken);
    // kernel32 is loaded in every process.
    bind(GetModuleHandleW(L"kernel32.dll"), "WTSGetActiveConsoleSessionId", entries_.WTSGetActiveConsoleSessionId);
  }
  return allBound();
}

void WtsApiTable::unload() {
  std::lock_guard<std::mutex> guard(lock_);
  library_.reset();
  // The pointers lead into the library just freed, so they are cleared with it. Clearing preset_
  // as well lets a later load() bind the system's functions.
  entries_ = Entries{};
  preset_ = false;
}

namespace Norvel {

bool notifyRunsAsUser(ProcessAPI& process, WtsApiTable& sessions) {
  DWORD own = 0;
  if (!process.processIdToSessionId(process.getCurrentProcessId(), &own) || own == 0) return true;
  bool asUser = true;
  // The entry is called without a null test because load() returned true. With own 2 and console
  // session 1 the answer is true; with both 1 it is false.
  if (sessions.load()) asUser = sessions.entries().WTSGetActiveConsoleSessionId() != own;
  sessions.unload();
  return asUser;
}

}  // namespace Norvel
