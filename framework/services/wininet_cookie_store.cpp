// Kept apart from the WinHTTP code: the WinINet and WinHTTP headers do not mix.
#include <windows.h>
#include <wininet.h>

using QvSetCookieFn = BOOL(WINAPI*)(LPCWSTR url, LPCWSTR name, LPCWSTR data);
using QvGetCookieFn = BOOL(WINAPI*)(LPCWSTR url, LPCWSTR name, LPWSTR data, LPDWORD size);
void storeCookieFunctions(QvSetCookieFn set, QvGetCookieFn get);

void useWinInetCookieStore() { storeCookieFunctions(&InternetSetCookieW, &InternetGetCookieW); }
