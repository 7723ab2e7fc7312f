// The Windows entry points the launcher needs of a user's session, bound at run time from the
// system folder: CQvWin32API (tokens, privileges, processes, sessions) for the launcher,
// WtsApiTable (the terminal-services calls) for the notify run's choice. An entry point that
// cannot be bound stays null; a call through it counts as a failure of that call. The process
// itself is made by the framework's program starter (runtime/program_starter.h), never here.
#pragma once

#include <windows.h>
#include <wtsapi32.h>

#include <mutex>

#include "base/unique_handle.h"

class CQvWin32APIBase {
 public:
  virtual ~CQvWin32APIBase() = default;
};

class CQvWin32API : public CQvWin32APIBase {
 public:
  struct Entries {
    // advapi32
    BOOL(WINAPI* OpenProcessToken)(HANDLE process, DWORD access, HANDLE* token) = nullptr;
    BOOL(WINAPI* LookupPrivilegeValueW)(const wchar_t* system, const wchar_t* name, LUID* luid) = nullptr;
    BOOL(WINAPI* AdjustTokenPrivileges)(HANDLE token, BOOL disableAll, TOKEN_PRIVILEGES* state, DWORD size,
                                        TOKEN_PRIVILEGES* previous, DWORD* returned) = nullptr;
    // psapi
    BOOL(WINAPI* EnumProcesses)(DWORD* ids, DWORD size, DWORD* returned) = nullptr;
    BOOL(WINAPI* EnumProcessModules)(HANDLE process, HMODULE* modules, DWORD size, DWORD* needed) = nullptr;
    DWORD(WINAPI* GetModuleBaseNameW)(HANDLE process, HMODULE module, wchar_t* name, DWORD size) = nullptr;
    // wtsapi32
    BOOL(WINAPI* WTSQueryUserToken)(ULONG session, HANDLE* token) = nullptr;
    BOOL(WINAPI* WTSEnumerateSessionsW)(HANDLE server, DWORD reserved, DWORD version, WTS_SESSION_INFOW** sessions,
                                        DWORD* count) = nullptr;
    void(WINAPI* WTSFreeMemory)(void* memory) = nullptr;
  };

  CQvWin32API() = default;
  // Entry points given by the caller (a test's), counted as loaded; no library is held.
  explicit CQvWin32API(const Entries& bound) : loaded_(1), entries_(bound) {}
  ~CQvWin32API() override = default;
  CQvWin32API(const CQvWin32API&) = delete;
  CQvWin32API& operator=(const CQvWin32API&) = delete;

  // Loads kernel32, advapi32, wtsapi32, user32 and psapi from the system folder once and binds
  // the entry points; 1.
  DWORD Load();
  const Entries& api() const { return entries_; }

 private:
  Norvel::UniqueModule advapi32_;
  Norvel::UniqueModule wtsapi32_;
  Norvel::UniqueModule kernel32_;
  Norvel::UniqueModule user32_;
  Norvel::UniqueModule psapi_;
  DWORD loaded_ = 0;
  Entries entries_;
};

class WtsApiTable {
 public:
  struct Entries {
    BOOL(WINAPI* WTSEnumerateSessionsW)(HANDLE server, DWORD reserved, DWORD version, WTS_SESSION_INFOW** sessions,
                                        DWORD* count) = nullptr;
    void(WINAPI* WTSFreeMemory)(void* memory) = nullptr;
    BOOL(WINAPI* WTSQuerySessionInformationW)(HANDLE server, DWORD session, WTS_INFO_CLASS kind, wchar_t** buffer,
                                              DWORD* bytes) = nullptr;
    BOOL(WINAPI* WTSRegisterSessionNotification)(HWND window, DWORD flags) = nullptr;
    BOOL(WINAPI* WTSUnRegisterSessionNotification)(HWND window) = nullptr;
    BOOL(WINAPI* WTSQueryUserToken)(ULONG session, HANDLE* token) = nullptr;
    DWORD(WINAPI* WTSGetActiveConsoleSessionId)() = nullptr;  // kernel32's
  };

  WtsApiTable() = default;
  // Entry points given by the caller (a test's); load() binds nothing more.
  explicit WtsApiTable(const Entries& bound) : preset_(true), entries_(bound) {}
  ~WtsApiTable() = default;
  WtsApiTable(const WtsApiTable&) = delete;
  WtsApiTable& operator=(const WtsApiTable&) = delete;

  // Loads "wtsapi32.dll" from the system folder once (false when it cannot be loaded) and binds
  // the entry points: true when all seven are bound.
  bool load();
  // Frees the library; every entry point null.
  void unload();
  const Entries& entries() const { return entries_; }

 private:
  bool allBound() const;

  std::mutex lock_;
  bool preset_ = false;
  Norvel::UniqueModule library_;
  Entries entries_;
};

namespace Norvel {
class ProcessAPI;

// Whether the updater's notify mode starts as the user: when this process runs in session 0
// or its session is unknown, when the session calls cannot be bound, or when the console's
// session is another than this process's. The binding is freed again.
bool notifyRunsAsUser(ProcessAPI& process, WtsApiTable& sessions);
}  // namespace Norvel
