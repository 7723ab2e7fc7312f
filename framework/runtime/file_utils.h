// File functions of the framework: existence tests, deleting by pattern and whole trees,
// creating a directory with all missing parents, splitting a module path, the current
// directory and formatting into a wide string. Results only; nothing here logs.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

namespace Norvel {

// False for a null or empty path, unreadable attributes, or a directory.
bool fileExists(const wchar_t* path);
// False for a null or empty path or unreadable attributes; else whether it is a directory.
bool directoryExists(const wchar_t* path);
// The C runtime's stat of the path succeeds and names a regular file.
bool isRegularFile(const wchar_t* path);

// Deletes what `pattern` (folder prefix up to a backslash, then a file pattern) matches;
// directories only when `recursive`. False when nothing matched or any entry failed.
bool deleteFiles(const wchar_t* pattern, bool recursive);
// Deletes a folder with everything in it (read-only entries included).
bool removeDirectoryTree(const wchar_t* folder);

// Creates `path` and its missing parents. Relative paths are completed from the current
// directory (no backslash) or the root of the current drive. `error` (optional) receives the
// Win32 code: 0, 183 when the directory already existed (still true), or the first failure.
bool createDirectoryPath(const wchar_t* path, uint32_t* error = nullptr);
// Creates a full path (long-path prefix allowed) parent first; 0 or the Win32 error.
uint32_t createDirectoryRecursive(const std::wstring& path);

// Splits the full path of `module` (null: the process executable) at its last backslash.
// With `keepSeparator` the backslash ends the folder and starts the name. False, outputs
// untouched, when the path can't be read or has no backslash.
bool splitModulePath(HMODULE module, std::wstring& folder, bool keepSeparator, std::wstring& name);

// The current directory, or an empty string when it can't be read.
std::wstring getCurrentDirectory();

// printf-style formatting with the Windows meaning of the conversions (%s wide, %hs narrow).
std::wstring formatString(const wchar_t* format, ...);

}  // namespace Norvel
