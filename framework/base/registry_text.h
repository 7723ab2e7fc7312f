// One string value of an open key read into a buffer of a fixed number of UTF-16 units: the
// registry text reader of every caller that reads a value with RegQueryValueEx rules (the data
// may lack its terminator, or be anything at all). The value must be REG_SZ (or REG_EXPAND_SZ
// where allowed, taken as it is stored), its byte length even and, when not zero, its last unit
// NUL; a length of zero is the empty text. The text ends at its first NUL. A value longer than
// the buffer is refused, never read in full.
#pragma once

#include <windows.h>

#include <string>

namespace Tessel {

// 0 with the text; the registry's error (2 for a missing value); 234 when the value does not
// fit `units` units; 13 for another type or a bad termination. `out` is untouched on failure.
DWORD readRegistryText(HKEY key, const wchar_t* name, size_t units, bool allowExpand, std::wstring& out);

}  // namespace Tessel
