// Building blocks shared by the registry key classes and the registry function library:
// reading a whole value whatever its size, handing a value out under the registry's
// size protocol, and converting registry text between UTF-16 and a narrow code page.
#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace Tessel {
namespace internal {

// One query of the registry's shape: type out, data (null to ask the size), size in/out.
using RawValueQuery = std::function<DWORD(DWORD* type, void* data, ULONG* size)>;

// Reads the whole value, growing the buffer and retrying while it keeps changing size.
// On failure `type` and `bytes` are untouched.
DWORD readWholeValue(const RawValueQuery& query, DWORD& type, std::vector<uint8_t>& bytes);

// Hands `length` bytes out: a null `size` leaves everything alone (0, or 87 when data is
// given without a size); a null `data` asks for the size; a short buffer gets
// ERROR_MORE_DATA and the needed size, its contents untouched.
DWORD deliverValue(const void* bytes, size_t length, void* data, ULONG* size);

// True for the types stored as text.
inline bool isTextType(DWORD type) { return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ; }

// Stored narrow text (REG_SZ, REG_EXPAND_SZ, REG_MULTI_SZ in `codePage`) to the UTF-16 form a
// caller of the wide registry API expects, terminators included. 13 when the stored text is
// not terminated or not valid in the code page. An empty stored value gives empty output.
DWORD storedTextToWide(UINT codePage, const uint8_t* bytes, size_t length, std::vector<uint8_t>& wide);

// UTF-16 registry data to stored narrow text. `size` bounds the read of `data` in bytes.
// REG_SZ/REG_EXPAND_SZ: the text up to its first NUL, plus one NUL. REG_MULTI_SZ: each
// string up to the empty one, each with its NUL, then one more NUL (an empty list is one NUL).
DWORD wideTextToStored(UINT codePage, DWORD type, const void* data, size_t size, std::vector<uint8_t>& stored);

// A UTF-16 name in `codePage` with its terminator (registry names of the narrow API).
DWORD narrowName(UINT codePage, const wchar_t* name, std::string& narrow);

}  // namespace internal
}  // namespace Tessel
