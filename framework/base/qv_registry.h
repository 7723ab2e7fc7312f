// One-call registry value functions: open, act, close. Names and strings go through the
// narrow registry API in the thread's ANSI code page; callers see UTF-16. Optional protected
// storage (a "QVRG" record, see base/protected_record.h), registry views and widening of a
// suite key's access list. Every function returns a Windows error code (0 = success).
#pragma once

#include <windows.h>

enum QvRegFlags : DWORD {
  QV_REG_PROTECTED = 1,          // the value is stored as a protected record
  QV_REG_EVERYONE_IF_NEW = 2,    // QvRegSetValue: widen the key's access list when it was created
  QV_REG_EVERYONE_ALWAYS = 4,    // QvRegSetValue: widen it always (an existing key with its subtree)
  QV_REG_VIEW_32 = 8,            // KEY_WOW64_32KEY
  QV_REG_VIEW_64 = 16,           // KEY_WOW64_64KEY, unless QV_REG_VIEW_32 is set
};

// Reads one value. `size` is in bytes: capacity in, bytes given (or needed, with
// ERROR_MORE_DATA) out; a null `data` asks for the size and touches no memory. Text values
// come back as terminated UTF-16. On failure the outputs are untouched, except that
// ERROR_MORE_DATA reports the type and the needed size. Protected reads need a size or a type
// (else 87); a record that fails any check is ERROR_INVALID_DATA.
DWORD QvRegQueryValue(HKEY root, const wchar_t* subkey, const wchar_t* valueName, DWORD* type, void* data,
                      DWORD* size, DWORD flags);

// Creates the key when missing and writes one value. REG_SZ and REG_EXPAND_SZ take the text up
// to its NUL (within `size`), REG_MULTI_SZ the list up to its empty string.
DWORD QvRegSetValue(HKEY root, const wchar_t* subkey, const wchar_t* valueName, DWORD type, const void* data,
                    DWORD size, DWORD flags);

DWORD QvRegDeleteValue(HKEY root, const wchar_t* subkey, const wchar_t* valueName);
