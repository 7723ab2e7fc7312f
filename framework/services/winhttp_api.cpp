#include "services/winhttp_api.h"

#include <string>

#include "runtime/library_loaders.h"

WinHttpApiTable WinHttpApi;

namespace {

BOOL WINAPI closeThroughTable(void* handle) {
  return Norvel::WinHttpHandleTraits::close(static_cast<HINTERNET>(handle));
}

struct TableLifetime {
  TableLifetime() { initWinHttpApiTable(); }
  ~TableLifetime() { freeWinHttpApiTable(); }
} g_tableLifetime;

// Defined after the table, so it is destroyed (closing its idle pairs) while the table still works.
CQvHttpConnCache g_cache(true, &closeThroughTable);

template <typename T>
void bind(HMODULE library, const char* name, T& slot) {
  slot = reinterpret_cast<T>(reinterpret_cast<void*>(GetProcAddress(library, name)));
}

}  // namespace

CQvHttpConnCache& WinHttpHcache() { return g_cache; }

BOOL Norvel::WinHttpHandleTraits::close(HINTERNET handle) noexcept {
  return WinHttpApi.CloseHandle ? WinHttpApi.CloseHandle(handle) : FALSE;
}

namespace {

void clearEntries() {
  WinHttpApi.setCookie = nullptr;
  WinHttpApi.getCookie = nullptr;
  WinHttpApi.library = nullptr;
  WinHttpApi.QueryHeaders = nullptr;
  WinHttpApi.ReadData = nullptr;
  WinHttpApi.OpenRequest = nullptr;
  WinHttpApi.AddRequestHeaders = nullptr;
  WinHttpApi.SendRequest = nullptr;
  WinHttpApi.ReceiveResponse = nullptr;
  WinHttpApi.CloseHandle = nullptr;
  WinHttpApi.CrackUrl = nullptr;
  WinHttpApi.Open = nullptr;
  WinHttpApi.SetOption = nullptr;
  WinHttpApi.Connect = nullptr;
  WinHttpApi.GetProxyForUrl = nullptr;
  WinHttpApi.QueryOption = nullptr;
  WinHttpApi.GetIEProxyConfigForCurrentUser = nullptr;
  WinHttpApi.SetStatusCallback = nullptr;
  WinHttpApi.QueryDataAvailable = nullptr;
}

}  // namespace

void initWinHttpApiTable() {
  clearEntries();
  InitializeCriticalSection(&WinHttpApi.lock);
}

void freeWinHttpApiTable() {
  Norvel::UniqueModule(WinHttpApi.library).reset();  // the table's own reference
  DeleteCriticalSection(&WinHttpApi.lock);
  clearEntries();
}

int LoadWinHttpApi() {
  EnterCriticalSection(&WinHttpApi.lock);
  if (!WinHttpApi.library) {
    HMODULE library = Norvel::loadSystemLibrary(L"winhttp.dll", 0);
    if (!library) {
      LeaveCriticalSection(&WinHttpApi.lock);
      return 0;
    }
    bind(library, "WinHttpQueryHeaders", WinHttpApi.QueryHeaders);
    bind(library, "WinHttpReadData", WinHttpApi.ReadData);
    bind(library, "WinHttpOpenRequest", WinHttpApi.OpenRequest);
    bind(library, "WinHttpAddRequestHeaders", WinHttpApi.AddRequestHeaders);
    bind(library, "WinHttpSendRequest", WinHttpApi.SendRequest);
    bind(library, "WinHttpReceiveResponse", WinHttpApi.ReceiveResponse);
    bind(library, "WinHttpCloseHandle", WinHttpApi.CloseHandle);
    bind(library, "WinHttpCrackUrl", WinHttpApi.CrackUrl);
    bind(library, "WinHttpOpen", WinHttpApi.Open);
    bind(library, "WinHttpSetOption", WinHttpApi.SetOption);
    bind(library, "WinHttpConnect", WinHttpApi.Connect);
    bind(library, "WinHttpGetProxyForUrl", WinHttpApi.GetProxyForUrl);
    bind(library, "WinHttpQueryOption", WinHttpApi.QueryOption);
    bind(library, "WinHttpGetIEProxyConfigForCurrentUser", WinHttpApi.GetIEProxyConfigForCurrentUser);
    bind(library, "WinHttpSetStatusCallback", WinHttpApi.SetStatusCallback);
    bind(library, "WinHttpQueryDataAvailable", WinHttpApi.QueryDataAvailable);
    WinHttpApi.library = library;
  }
  const bool complete = WinHttpApi.QueryHeaders && WinHttpApi.ReadData && WinHttpApi.OpenRequest &&
                        WinHttpApi.AddRequestHeaders && WinHttpApi.SendRequest && WinHttpApi.ReceiveResponse &&
                        WinHttpApi.CloseHandle && WinHttpApi.CrackUrl && WinHttpApi.Open && WinHttpApi.SetOption &&
                        WinHttpApi.Connect && WinHttpApi.GetProxyForUrl && WinHttpApi.QueryOption &&
                        WinHttpApi.GetIEProxyConfigForCurrentUser && WinHttpApi.SetStatusCallback &&
                        WinHttpApi.QueryDataAvailable;
  LeaveCriticalSection(&WinHttpApi.lock);
  return complete ? 1 : 0;
}

void storeCookieFunctions(QvSetCookieFn set, QvGetCookieFn get) {
  WinHttpApi.setCookie = set;
  WinHttpApi.getCookie = get;
}
