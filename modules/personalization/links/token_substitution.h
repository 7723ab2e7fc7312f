// Token substitution: %name% tokens of a text filled from the REG_SZ values of HKLM
// "SOFTWARE\Quorva\QWK\AppInfo\Substitute" (64-bit view), and, on request, web query
// parameters name=text appended from its subkey "QueryParams". On first use after a restart
// a volatile copy of some values is left in "SOFTWARE\Quorva\Volatile\QWK\Substitute" for
// other components of the suite.
//
// Size protocol of every function here: `size` is the buffer's size in characters (capacity
// in); the size the result needs, terminator included, is stored back. With a buffer that is
// too small the result is 234; without a buffer only the size is reported.
//
// Registry path texts: a first component "HKCR"/"HKEY_CLASSES_ROOT", "HKCU"/
// "HKEY_CURRENT_USER", "HKCC"/"HKEY_CURRENT_CONFIG", "HKLM"/"HKEY_LOCAL_MACHINE" or
// "HKU"/"HKEY_USERS" (any case) names the hive; any other path is taken whole under HKLM. An
// empty path, one without a backslash, or one that ends at its first backslash is invalid.
#pragma once

#include <windows.h>

#include <string>
#include <utility>
#include <vector>

// 0; 87 bad argument or invalid key path; 1010 no hive; 8 out of memory; 234 buffer too
// small; 13 a text naming "%domain%" while "domain" is no host name; a registry error (2 when
// HKLM "SOFTWARE\Quorva" is missing).
DWORD QvExpandEnvironmentStringEx(const wchar_t* source, bool withQueryParams, wchar_t* buffer, DWORD* size);

namespace QvSubstitution {

using TokenPairs = std::vector<std::pair<std::wstring, std::wstring>>;

// The substitution with the values of the key at `keyPath`, then (flag set) its query
// parameters.
DWORD expandWithKey(const wchar_t* keyPath, const wchar_t* source, bool withQueryParams, wchar_t* buffer,
                    DWORD* size);
// The tokens of the key's REG_SZ values replaced; a key that cannot be opened or holds no
// values leaves the text as it is. A text holding "%domain%" while the value "domain" is no host
// name (labels of letters, digits and hyphens joined by dots) gives 13 and no text.
DWORD substituteTokens(const wchar_t* keyPath, const wchar_t* source, wchar_t* buffer, DWORD* size);
// Each pair's token replaced by its value, left to right; inserted values are not searched for
// the same token again, later pairs do see them.
DWORD replaceTokens(const wchar_t* source, const TokenPairs* pairs, wchar_t* buffer, DWORD* size);
// The REG_SZ values of the key's "QueryParams" subkey appended as "?name=text" / "&name=text",
// name and text percent-encoded (UTF-8, everything but letters, digits and "-._~"), except names
// the text already carries as a parameter.
DWORD appendQueryParams(const wchar_t* keyPath, const wchar_t* text, wchar_t* buffer, DWORD* size);
// The hive and the path below it (fits 260 characters); false for an invalid path.
bool splitRegistryPath(const wchar_t* path, std::wstring& subkey, HKEY& hive);
// The value `name` of one key written with the same type and data under another.
DWORD copyRegistryValue(HKEY source, HKEY target, const wchar_t* name);

}  // namespace QvSubstitution
