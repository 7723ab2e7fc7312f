#include "runtime/checked_library.h"

#include <string>

#include "base/unique_handle.h"
#include "runtime/path_api.h"
#include "runtime/trust_validator.h"

namespace Norvel {

namespace {

constexpr DWORD kSearchFlags = LOAD_WITH_ALTERED_SEARCH_PATH | LOAD_LIBRARY_SEARCH_APPLICATION_DIR |
                               LOAD_LIBRARY_SEARCH_DEFAULT_DIRS | LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR |
                               LOAD_LIBRARY_SEARCH_SYSTEM32 | LOAD_LIBRARY_SEARCH_USER_DIRS;
constexpr DWORD kDataFlags =
    LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_DATAFILE_EXCLUSIVE | LOAD_LIBRARY_AS_IMAGE_RESOURCE;

bool isLibraryPath(const wchar_t* path) {
  return path && isPlainFullPath(path) && hasExtension(path, nullptr);
}

// The LOAD_LIBRARY_SEARCH_ flags came with AddDllDirectory (Windows 8, and Windows 7 with its
// loader update); without them the library's own folder is searched first as the next best.
DWORD searchFlags() {
  static const bool supported = GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "AddDllDirectory") != nullptr;
  return supported ? kCheckedLibrarySearch : static_cast<DWORD>(LOAD_WITH_ALTERED_SEARCH_PATH);
}

HMODULE refuse(DWORD error) {
  SetLastError(error);
  return nullptr;
}

}  // namespace

namespace internal {

HMODULE loadCheckedLibraryWith(const wchar_t* path, DWORD flags, const HeldFileCheck& check) {
  if (!isLibraryPath(path)) return refuse(ERROR_BAD_PATHNAME);
  if (flags & kDataFlags) return refuse(ERROR_INVALID_PARAMETER);
  PathAPI files;
  DWORD error = 0;
  UniqueFileHandle held = openHeldFile(path, files, &error);
  if (!held) return refuse(error);
  uint32_t trust = check ? check(HeldFile{path, held.get()}) : static_cast<uint32_t>(ERROR_ACCESS_DENIED);
  if (trust != 0) return refuse(trust);
  // Loaded while the handle is held: the name still leads to the file just checked.
  HMODULE module = LoadLibraryExW(path, nullptr, (flags & ~kSearchFlags) | searchFlags());
  error = module ? ERROR_SUCCESS : GetLastError();
  held.reset();
  SetLastError(error);
  return module;
}

}  // namespace internal

HMODULE loadCheckedLibrary(const wchar_t* path, DWORD flags) {
  return internal::loadCheckedLibraryWith(path, flags, [](const HeldFile& file) { return validateOpenFile(file); });
}

HMODULE loadResourceLibrary(const wchar_t* path) {
  if (!isLibraryPath(path)) return refuse(ERROR_BAD_PATHNAME);
  return LoadLibraryExW(path, nullptr, kResourceLibraryFlags);
}

}  // namespace Norvel
