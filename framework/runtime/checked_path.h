// The path rules of the framework's doors for starting programs and loading code: a path is
// judged on its text first (a full path, nothing relative, no "." or ".." part, no device or
// stream syntax), then resolved the way the file system names it, then the file is held open so
// that it can be neither changed, replaced, renamed nor deleted while it is checked and used.
#pragma once

#include <windows.h>

#include <string>

#include "base/unique_handle.h"
#include "runtime/path_api.h"

namespace Norvel {

// A file held open for a check (see openHeldFile): its name, for the checks that go by name
// while the handle keeps the name on this very file, and the handle, for those that read it.
struct HeldFile {
  const wchar_t* path = nullptr;
  HANDLE handle = INVALID_HANDLE_VALUE;
};

// True for a full path decided on the text alone, without touching the file system: a drive
// letter with its colon and a backslash, or "\\server\share\", then one or more names separated
// by backslashes (or slashes); no empty name, no "." or ".." name, no name ending in a dot or a
// space (the platform would drop them), no colon after the drive (alternate streams), no
// "\\?\" or "\\.\" prefix, no wildcard, quote, angle bracket, bar or control character.
bool isPlainFullPath(const std::wstring& path);

// True when the file name of `path` (after its last separator) ends with `extension` (given with
// its dot, compared case-insensitively); with a null extension, when it has any extension.
bool hasExtension(const std::wstring& path, const wchar_t* extension);

// The path as the file system names it: GetFullPathNameW, then GetLongPathNameW (so short 8.3
// names become long ones; the file must exist). Empty, with the Win32 error in `error`, when a
// step fails or the result is no plain full path.
std::wstring resolvePath(const std::wstring& path, PathAPI& api, DWORD* error);

// True when `path` lies below `folder` (both resolved): compared case-insensitively, `folder`
// followed by a backslash in `path`. An empty folder contains nothing.
bool isUnderFolder(const std::wstring& path, const std::wstring& folder);

// Opens a regular file for reading with write and delete sharing refused: while the handle
// lives no one can write it, replace it, rename it or delete it, and no writer held it when it
// was opened. An invalid handle, with the Win32 error in `error`, when that fails or the path
// names a directory or no disk file.
UniqueFileHandle openHeldFile(const std::wstring& path, PathAPI& api, DWORD* error);

}  // namespace Norvel
