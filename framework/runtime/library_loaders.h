// Loaders that refuse to load a library from anywhere but a stated place.
#pragma once

#include <windows.h>

namespace Norvel {

// Loads `fileName` from the Windows system folder only (LOAD_WITH_ALTERED_SEARCH_PATH is
// dropped from `flags`). Null for a null name or when the folder cannot be read.
HMODULE loadSystemLibrary(const wchar_t* fileName, DWORD flags);

// Loads `path` only when it is a full path with a root (drive or \\server), a folder, a file
// name and an extension; otherwise null without touching the file system.
HMODULE loadLibraryWithFullPath(const wchar_t* path, DWORD flags);

// True for a path that loadLibraryWithFullPath accepts.
bool isFullLibraryPath(const wchar_t* path);

}  // namespace Norvel
