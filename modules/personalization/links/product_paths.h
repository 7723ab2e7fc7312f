// Where the product and its COM servers live, and small product registry facts.
#pragma once

#include <windows.h>

#include <string>

// The program or library registered for a COM class in the machine's classes (HKLM
// "SOFTWARE\Classes\CLSID\{id}\InprocServer32", else "...\LocalServer32"; the default view,
// else the 32-bit, else the 64-bit view; never the user's classes of HKCU), with one
// pair of surrounding quotes removed. The id may be given without braces. True when a
// non-empty path fits the buffer; the buffer is cleared first.
bool QvGetModulePathFromClsid(const wchar_t* classId, wchar_t* buffer, int size);

// The program that the machine's classes register to open a document type (its extension with
// the dot, ".txt") or a URL scheme ("https"), from HKLM "SOFTWARE\Classes" only: never the
// user's classes of HKCU, which a standard user can write. For a type, the command of
// "<ProgID>\shell\open\command" of the ProgID that ".<ext>"'s default value names, else
// "<.ext>\shell\open\command"; for a scheme, "<scheme>\shell\open\command". The first command
// registered is the one read: its default value (REG_SZ, or REG_EXPAND_SZ expanded) names the
// program in leading quotes, or unquoted up to the first ".exe" that a blank or the end
// follows; the program must be a plain full ".exe" path. The rest of the command (its "%1",
// its switches) is not used. 0 with `program` set (untouched otherwise); 87 an empty name or one
// that holds a separator; 1155 no command registered; 161 a command whose program is no plain
// full ".exe" path.
DWORD QvGetRegisteredHandler(const wchar_t* association, std::wstring& program);

// The product's install folder with a trailing backslash: HKLM "SOFTWARE\Quorva\QWK"
// "Install Dir" (REG_SZ, 64-bit view), else the folder of the program of class
// {7323885B-407F-4839-9695-96F545FF6286}, else the program-files folder + "\Quorva\QWK".
// 0; 87 no buffer; 232 no folder found; 122 the folder does not fit (the buffer is cleared).
DWORD QvGetQwkInstallDir(wchar_t* buffer, DWORD size);

// The path copied unchanged when it fits (at most size - 1 characters): its length, else 0.
DWORD QvGetShortPathName(const wchar_t* path, wchar_t* buffer, DWORD size);

// HKLM "software\quorva\qwk\appinfo\substitute\queryparams" "OCEnable" reads "1".
bool IsOCEnabled();
