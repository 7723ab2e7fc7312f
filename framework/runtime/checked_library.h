// The framework's doors for loading libraries.
//
// Code: loadCheckedLibrary is the one loader for every library whose code runs in the process.
// It takes a full path only (a relative path or a bare name is refused before the file system is
// touched), opens the file once with write and delete sharing refused, runs the trust check on
// that open file and loads it while the handle is still held, so the file checked is the file
// loaded. The library's own imports are searched in its own folder and the system folder only,
// never in the host program's folder, the current directory or the search path.
//
// Data: loadResourceLibrary maps a library read only for its strings and resources as an image
// resource (LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE): its DllMain never runs,
// nothing it imports is loaded, and GetProcAddress finds nothing in it. Free either kind with
// FreeLibrary (Norvel::UniqueModule).
#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>

#include "runtime/checked_path.h"

namespace Norvel {

// Where the imports of a checked library are searched.
constexpr DWORD kCheckedLibrarySearch = LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32;
// How a resource library is mapped.
constexpr DWORD kResourceLibraryFlags = LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE;

// Loads the library at the full path `path` after its trust check (validateOpenFile). `flags`
// are LoadLibraryExW flags; the search flags are always kCheckedLibrarySearch (any search or
// LOAD_WITH_ALTERED_SEARCH_PATH flag given is replaced), and a data-file flag is refused (use
// loadResourceLibrary). Null with the thread's last error set: ERROR_BAD_PATHNAME (161) for a
// path that is not a plain full path with an extension (nothing touched), ERROR_INVALID_PARAMETER
// for data-file flags, the open's error (2, 3, 32 when someone holds it for writing, ...), the
// trust check's code (5 when refused), or LoadLibraryExW's error.
HMODULE loadCheckedLibrary(const wchar_t* path, DWORD flags = 0);

// Maps the library at the full path `path` as data (kResourceLibraryFlags): its code never runs,
// so no trust check is made. Null with the last error set: ERROR_BAD_PATHNAME for a path that is
// not a plain full path with an extension (nothing touched), else LoadLibraryExW's error.
HMODULE loadResourceLibrary(const wchar_t* path);

namespace internal {
// The checked loader with another check of the held file (a non-zero result refuses with that
// code): for the validation library, which cannot be asked about itself.
using HeldFileCheck = std::function<uint32_t(const HeldFile& file)>;
HMODULE loadCheckedLibraryWith(const wchar_t* path, DWORD flags, const HeldFileCheck& check);
}  // namespace internal

}  // namespace Norvel
