// Widening a suite key's access list so that every user may use it: read it, set its values
// and create subkeys. Never more: no delete, no change of the access list or the owner.
// Keys whose values choose code to load (install folders, library names, COM
// registrations, the library block list) are never widened.
#pragma once

#include <windows.h>

namespace Tessel {
namespace internal {

// Access given to Everyone, inherited by subkeys.
constexpr DWORD kEveryoneKeyAccess = KEY_READ | KEY_SET_VALUE | KEY_CREATE_SUB_KEY;

// True for the names of values that choose a folder or a library to load.
bool namesCodeToLoad(const wchar_t* valueName);

// True when the key (by its path or by a value it holds) steers what code is loaded.
bool steersCodeLoading(HKEY key);

// Adds the Everyone entry to the key's access list, and with `recursive` to every subkey that
// opens for it. ERROR_ACCESS_DENIED (without any change) for a key that steers code loading.
DWORD grantEveryoneKeyAccess(HKEY key, bool recursive);

}  // namespace internal
}  // namespace Tessel
