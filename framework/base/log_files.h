// The rules every file logger of the suite keeps below the shared log root
// "<ProgramData>\Quorva\QVLOGS", where standard users may create files and folders: the
// framework's process logger and PlanActions' own logger open their folders, files and
// log.ini files only through these.
// - Folders: the root and every level below it must be a real folder (no reparse point:
//   a junction or a link is never followed) with a trusted owner; the levels below the root that
//   a logger makes get an access list of their own (write only for SYSTEM, Administrators and
//   the process's account, nothing inherited from the root).
// - Log files: opened as themselves (a reparse point is not followed), refused when they are a
//   reparse point, a folder or have another hard link, and emptied only after those checks, so
//   a refused file keeps what it holds.
// - log.ini files: believed only when they are regular files with one link and a trusted owner;
//   one that a standard user could have planted is neither read nor written.
// Trusted owners are the suite's accounts (base/suite_accounts.h), so that files the suite's
// service made count and a user's do not.
#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "base/file_api.h"
#include "base/unique_handle.h"

namespace Norvel {
namespace LogFiles {

// The access list of the loggers' own folders: full control for SYSTEM, Administrators and the
// account in `userSid` (string form), read and list for Users; protected from inheritance.
std::wstring folderSecurityDescriptor(const std::wstring& userSid);

// Makes `folder` ready for log files. `root` is the shared log root (no backslash at its end)
// and `folder` lies below it. Missing levels above and of the root are made with the access
// they inherit; missing levels below it with folderSecurityDescriptor. Every level from the
// root down must then be a folder that is no reparse point and has a trusted owner.
// 0; 87 for a folder not below the root; 82 when a level cannot be made (also a file in its
// place, which is kept); 5 for a reparse point or an owner that is not trusted, or when the
// access list cannot be made.
uint32_t prepareFolder(const std::wstring& root, const std::wstring& folder, FileAPI& files);

// Opens a log file of a prepared folder for reading and writing (read and write sharing),
// making it when it is missing. A new file, or with `fresh` an existing one, is emptied and
// starts with the UTF-16 byte-order mark FF FE; any other is written at its end. A reparse
// point, a folder or a file with more than one link is refused (5) untouched. 0, or the system
// error; `file` holds the handle only on 0.
uint32_t openFile(const std::wstring& path, bool fresh, FileAPI& files, UniqueFileHandle& file);

// Where the next record of a rotating logger goes, from the index its log.ini holds (0 when
// none) and the files of the folder: the stored index's file, written at its end while it is
// smaller than `maxSize` bytes (its whole size counts: a file past 4 GiB is full) and made fresh
// when it is missing; a full one hands over to the next index (0 after maxEntries - 1), made
// fresh; a stored index at or past `maxEntries` starts again at 0, fresh. `store`: the index is
// written back to the log.ini once its file is open. `pathOf` names the file of an index.
struct NextFile {
  uint32_t index = 0;
  bool fresh = false;
  bool store = false;
};
NextFile nextFile(uint32_t storedIndex, uint32_t maxEntries, uint32_t maxSize,
                  const std::function<std::wstring(uint32_t)>& pathOf, FileAPI& files);

enum class SettingsFile {
  Absent,   // no such file: the defaults stand; the logger may make it
  Trusted,  // read and written
  Refused,  // there, but planted or a link: neither read nor written
};
SettingsFile settingsFile(const std::wstring& path, FileAPI& files);

// Readies an open log file for the next record: a fresh one is emptied and starts with the
// byte-order mark FF FE, any other is written at its end. 0 or the system error.
uint32_t readyUtf16File(HANDLE file, bool fresh);

}  // namespace LogFiles
}  // namespace Norvel
