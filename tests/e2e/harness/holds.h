// What a row's test process can hold while the host runs (HostCase::holds).
#pragma once

#include <functional>
#include <memory>
#include <string>

#include <windows.h>

namespace E2E::Holds {

using Take = std::function<std::shared_ptr<void>()>;

// The named mutex, owned while held (by a thread of its own, as a mutex belongs to a thread).
Take mutex(std::wstring name);
// The file, open for reading with read and write sharing only: others can read it and write
// into it, not delete or replace it.
Take openFile(std::wstring path);
// The file, open for reading with no sharing: others can neither read it nor write, delete or
// replace it.
Take openFileUnshared(std::wstring path);
// A DWORD of HKEY_CURRENT_USER (the test process shares the prefix's user hive with the host),
// set while held; its old type and bytes come back afterwards (or it goes again).
Take userDword(std::wstring key, std::wstring name, DWORD value);

// A program running with this command line (started with CreateProcess), ended when let go.
Take running(std::wstring commandLine);
// A named event of this process (manual reset when `manualReset`, not signalled), made as the
// suite's processes make theirs (base/suite_events.h: its access list, the process's account as
// owner), closed when let go; whether it was signalled by then goes to *signalled, for a check
// that asks it.
Take event(std::wstring name, bool manualReset, std::shared_ptr<bool> signalled = nullptr);
// The same made as another account would make it: a standard user's SID as its owner (Wine lets
// a process give an object any owner; Windows would need SeRestorePrivilege), any access for
// everyone.
Take foreignEvent(std::wstring name, bool manualReset, std::shared_ptr<bool> signalled = nullptr);

// A service of Wine's service manager (own process, demand start) with this command line as its
// binary, started and running when `start` (else installed and stopped); stopped and deleted
// when let go.
Take service(std::wstring name, std::wstring commandLine, bool start);

}  // namespace E2E::Holds
