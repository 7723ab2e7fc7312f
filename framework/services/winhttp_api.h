// WinHTTP bound at run time from the system folder: one process-wide table of entry points,
// plus the two WinINet cookie functions that the user of the WinHTTP client stores in it.
#pragma once

#include <windows.h>
#include <winhttp.h>

#include "base/unique_handle.h"
#include "services/http_conn_cache.h"

using QvSetCookieFn = BOOL(WINAPI*)(LPCWSTR url, LPCWSTR name, LPCWSTR data);
using QvGetCookieFn = BOOL(WINAPI*)(LPCWSTR url, LPCWSTR name, LPWSTR data, LPDWORD size);

struct WinHttpApiTable {
  QvSetCookieFn setCookie;
  QvGetCookieFn getCookie;
  HMODULE library;
  CRITICAL_SECTION lock;
  decltype(&::WinHttpQueryHeaders) QueryHeaders;
  decltype(&::WinHttpReadData) ReadData;
  decltype(&::WinHttpOpenRequest) OpenRequest;
  decltype(&::WinHttpAddRequestHeaders) AddRequestHeaders;
  decltype(&::WinHttpSendRequest) SendRequest;
  decltype(&::WinHttpReceiveResponse) ReceiveResponse;
  decltype(&::WinHttpCloseHandle) CloseHandle;
  decltype(&::WinHttpCrackUrl) CrackUrl;
  decltype(&::WinHttpOpen) Open;
  decltype(&::WinHttpSetOption) SetOption;
  decltype(&::WinHttpConnect) Connect;
  decltype(&::WinHttpGetProxyForUrl) GetProxyForUrl;
  decltype(&::WinHttpQueryOption) QueryOption;
  decltype(&::WinHttpGetIEProxyConfigForCurrentUser) GetIEProxyConfigForCurrentUser;
  // The client runs its requests in WinHTTP's asynchronous mode (so that a cancel ends a wait
  // on a stalled server): these two follow the fourteen.
  decltype(&::WinHttpSetStatusCallback) SetStatusCallback;
  decltype(&::WinHttpQueryDataAvailable) QueryDataAvailable;
};

extern WinHttpApiTable WinHttpApi;

// 1 when every entry point is bound (the library is loaded once and stays loaded).
int LoadWinHttpApi();
void initWinHttpApiTable();
void freeWinHttpApiTable();

// Stores InternetSetCookieW and InternetGetCookieW in the table (the WinINet cookie store).
void useWinInetCookieStore();

// The process-wide cache of WinHTTP handle pairs (closed through the table).
CQvHttpConnCache& WinHttpHcache();

namespace Norvel {

// WinHTTP handles, closed through the table's run-time bound WinHttpCloseHandle; never with
// the WinINet function (UniqueInternet).
struct WinHttpHandleTraits {
  using type = HINTERNET;
  static constexpr type invalid() noexcept { return nullptr; }
  // FALSE when the table has no close function.
  static BOOL close(type handle) noexcept;
  static bool closed(BOOL result) noexcept { return result != FALSE; }
};
using UniqueWinHttp = UniqueResource<WinHttpHandleTraits>;

}  // namespace Norvel
