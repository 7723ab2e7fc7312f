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

// The product's install folder with a trailing backslash: HKLM "SOFTWARE\Quorva\QWK"
// "Install Dir" (REG_SZ, 64-bit view), else the folder of the program of class
// {7323885B-407F-4839-9695-96F545FF6286}, else the program-files folder + "\Quorva\QWK".
// 0; 87 no buffer; 232 no folder found; 122 the folder does not fit (the buffer is cleared).
DWORD QvGetQwkInstallDir(wchar_t* buffer, DWORD size);

// The path copied unchanged when it fits (at most size - 1 characters): its length, else 0.
DWORD QvGetShortPathName(const wchar_t* path, wchar_t* buffer, DWORD size);

// HKLM "software\quorva\qwk\appinfo\substitute\queryparams" "OCEnable" reads "1".
bool IsOCEnabled();
