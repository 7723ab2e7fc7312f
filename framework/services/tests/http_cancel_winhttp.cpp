#include <mutex>
#include <set>

#include "http_cancel_calls.h"
#include "services/qv_http_h.h"
#include "services/winhttp_api.h"

namespace HttpCancelTest {

namespace {

// Never freed: the cache closes its idle pairs through the table when the program ends.
struct Ledger {
  std::mutex lock;
  std::set<HINTERNET> open;
  int badCloses = 0;
  int deadUses = 0;
  WinHttpApiTable real;
};

Ledger& ledger() {
  static Ledger* instance = new Ledger;
  return *instance;
}

HINTERNET opened(HINTERNET handle) {
  if (handle) {
    std::lock_guard<std::mutex> guard(ledger().lock);
    ledger().open.insert(handle);
  }
  return handle;
}

void used(HINTERNET handle) {
  std::lock_guard<std::mutex> guard(ledger().lock);
  if (!ledger().open.count(handle)) ++ledger().deadUses;
}

HINTERNET WINAPI open(LPCWSTR agent, DWORD access, LPCWSTR proxy, LPCWSTR bypass, DWORD flags) {
  return opened(ledger().real.Open(agent, access, proxy, bypass, flags));
}
HINTERNET WINAPI connect(HINTERNET session, LPCWSTR host, INTERNET_PORT port, DWORD reserved) {
  used(session);
  return opened(ledger().real.Connect(session, host, port, reserved));
}
HINTERNET WINAPI openRequest(HINTERNET connection, LPCWSTR verb, LPCWSTR path, LPCWSTR version, LPCWSTR referrer,
                             LPCWSTR* types, DWORD flags) {
  used(connection);
  return opened(ledger().real.OpenRequest(connection, verb, path, version, referrer, types, flags));
}
BOOL WINAPI closeHandle(HINTERNET handle) {
  {
    std::lock_guard<std::mutex> guard(ledger().lock);
    if (ledger().open.erase(handle) == 0) ++ledger().badCloses;
  }
  return ledger().real.CloseHandle(handle);
}
BOOL WINAPI sendRequest(HINTERNET request, LPCWSTR headers, DWORD headersLength, LPVOID body, DWORD length,
                        DWORD total, DWORD_PTR context) {
  used(request);
  return ledger().real.SendRequest(request, headers, headersLength, body, length, total, context);
}
BOOL WINAPI receiveResponse(HINTERNET request, LPVOID reserved) {
  used(request);
  return ledger().real.ReceiveResponse(request, reserved);
}
BOOL WINAPI queryDataAvailable(HINTERNET request, LPDWORD available) {
  used(request);
  return ledger().real.QueryDataAvailable(request, available);
}
BOOL WINAPI readData(HINTERNET request, LPVOID buffer, DWORD size, LPDWORD read) {
  used(request);
  return ledger().real.ReadData(request, buffer, size, read);
}
BOOL WINAPI queryHeaders(HINTERNET request, DWORD level, LPCWSTR name, LPVOID buffer, LPDWORD length, LPDWORD index) {
  used(request);
  return ledger().real.QueryHeaders(request, level, name, buffer, length, index);
}
WINHTTP_STATUS_CALLBACK WINAPI setStatusCallback(HINTERNET handle, WINHTTP_STATUS_CALLBACK callback, DWORD flags,
                                                 DWORD_PTR reserved) {
  used(handle);
  return ledger().real.SetStatusCallback(handle, callback, flags, reserved);
}

}  // namespace

bool bindWinHttpWithLedger() {
  static const bool bound = [] {
    if (LoadWinHttpApi() != 1) return false;
    useWinInetCookieStore();
    ledger().real = WinHttpApi;
    WinHttpApi.Open = &open;
    WinHttpApi.Connect = &connect;
    WinHttpApi.OpenRequest = &openRequest;
    WinHttpApi.CloseHandle = &closeHandle;
    WinHttpApi.SendRequest = &sendRequest;
    WinHttpApi.ReceiveResponse = &receiveResponse;
    WinHttpApi.QueryDataAvailable = &queryDataAvailable;
    WinHttpApi.ReadData = &readData;
    WinHttpApi.QueryHeaders = &queryHeaders;
    WinHttpApi.SetStatusCallback = &setStatusCallback;
    return true;
  }();
  return bound;
}

uint32_t sendOverWinHttp(bool post, const std::wstring& url, const std::string& body,
                         const std::shared_ptr<Norvel::HttpCancel>& cancel, Norvel::ComPtr<IQvHttpResponse>& response) {
  if (post) {
    uint32_t status = 0;
    return QvHttpSendDataEx(url.c_str(), body.data(), static_cast<DWORD>(body.size()), L"Content-Type: text/xml\r\n",
                            response.put(), &status, cancel);
  }
  Norvel::ComPtr<CQvHttpH> client(new CQvHttpH());  // holds its first reference
  client->GetWinHTTPSecureProtocol();
  client->SetVariant(CQvHttpH::Variant::Get);
  client->SetCancel(cancel);
  return client->SendRequest(url.c_str(), L"GET", L"X-Row: get\r\n", nullptr, 0, response.put());
}

int winHttpPairs(int port) {
  return WinHttpHcache().PairCount(L"127.0.0.1", INTERNET_SCHEME_HTTP, static_cast<unsigned short>(port));
}

WinHttpLedger winHttpLedger() {
  std::lock_guard<std::mutex> guard(ledger().lock);
  WinHttpLedger seen;
  seen.open = static_cast<int>(ledger().open.size());
  seen.badCloses = ledger().badCloses;
  seen.deadUses = ledger().deadUses;
  return seen;
}

}  // namespace HttpCancelTest
