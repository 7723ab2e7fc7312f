// Synchronous HTTP client over WinHTTP (bound at run time, see winhttp_api.h), with proxy
// discovery per request, per-OS TLS protocol choice and server cookies.
//
// The calls block their caller, but the sessions run in WinHTTP's asynchronous mode: the
// calling thread waits for each network step together with the request's HttpCancel, so that
// a module's stop ends a call that waits on a stalled server at once.
#pragma once

#include <windows.h>
#include <winhttp.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "services/http_async_request.h"
#include "services/http_cancel.h"
#include "services/http_conn_cache.h"
#include "services/http_ref_count.h"
#include "services/http_response_body.h"
#include "services/winhttp_api.h"

class CQvHttpH;

namespace Norvel {
namespace Http {

// A WinHTTP request of an asynchronous session: the handle, its status callback and its
// operations. close() clears the callback before it closes the handle, so nothing calls into
// this module for the handle afterwards.
class WinHttpRequest {
 public:
  explicit WinHttpRequest(std::shared_ptr<HttpCancel> cancel);
  ~WinHttpRequest() { close(); }
  WinHttpRequest(const WinHttpRequest&) = delete;
  WinHttpRequest& operator=(const WinHttpRequest&) = delete;

  // WinHttpOpenRequest, then the status callback; false with the last error.
  bool open(HINTERNET connection, const wchar_t* verb, const wchar_t* path, DWORD flags);
  bool watch();
  HINTERNET get() const { return m_handle.get(); }
  explicit operator bool() const { return m_handle.valid(); }
  AsyncRequest& async() { return m_async; }
  // One operation (WinHTTP reports a started one with TRUE and its end through the callback).
  DWORD run(const std::function<BOOL()>& start, AsyncOutcome* outcome = nullptr, bool* waited = nullptr) {
    return m_async.run(start, true, outcome, waited);
  }
  // Idempotent.
  void close();

 private:
  UniqueWinHttp m_handle;
  bool m_watched = false;
  AsyncRequest m_async;
};

}  // namespace Http
}  // namespace Norvel

class CQvHttpHResponse : public IQvHttpResponse {
 public:
  CQvHttpHResponse(std::unique_ptr<Norvel::Http::WinHttpRequest> request, CQvHttpH* owner);
  ~CQvHttpHResponse() override;

  uint32_t GetHTTPStatus(uint32_t* status) override;
  uint32_t GetContentType(wchar_t* buffer, DWORD* bufferBytes) override;
  uint32_t GetContentLength(uint32_t* length) override;
  uint32_t GetContentRange(uint32_t* first, uint32_t* last, uint32_t* total) override;
  uint32_t GetLastModified(SYSTEMTIME* time) override;
  BOOL QueryInfo(DWORD infoLevel, void* buffer, DWORD* length, DWORD* index) override;
  BOOL ReadData(void* buffer, DWORD toRead, DWORD* read) override;
  uint32_t Save(const wchar_t* path) override;
  uint32_t Abort() override;

 private:
  void _DeInit();
  HINTERNET handle() const { return m_request ? m_request->get() : nullptr; }
  BOOL query(DWORD level, void* buffer, DWORD* length, DWORD* index);
  Norvel::Http::HeaderQuery headerQuery();
  // A cancel ended an operation: the request is closed and its connection not used again.
  void cut();
  std::unique_ptr<Norvel::Http::WinHttpRequest> m_request;
  CQvHttpH* m_owner;
};

class CQvHttpH : public CQvHttpRefCount {
 public:
  // Get: only 200 is handed out. Post: the verb is always POST; 404 is refused, every
  // other final status is handed out.
  enum class Variant { Get, Post };
  static constexpr DWORD kDefaultTimeoutMs = 120000;
  // TLS versions offered when the OS default is overridden: TLS 1.0 to 1.2, never SSL.
  static constexpr DWORD kDefaultLegacyProtocols =
      WINHTTP_FLAG_SECURE_PROTOCOL_TLS1 | WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_1 | WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2;

  CQvHttpH();
  ~CQvHttpH() override;

  void GetWinHTTPSecureProtocol();
  void GetWinHTTPSecureProtocol(int osVersion);  // with a given OS version identifier
  uint32_t SendRequest(const wchar_t* url, const wchar_t* verb, const wchar_t* extraHeaders, const void* body,
                       DWORD bodyLength, IQvHttpResponse** response);

  void SetAgent(const wchar_t* agent) { m_agent = agent ? agent : L""; }
  void SetVariant(Variant variant) { m_variant = variant; }
  void SetTimeout(DWORD milliseconds) { m_timeoutMs = milliseconds; }
  uint32_t LastHttpStatus() const { return m_lastStatus; }
  // The stop of this client's calls (and of the reads of its responses); none by default.
  void SetCancel(std::shared_ptr<Norvel::HttpCancel> cancel) { m_cancel = std::move(cancel); }
  bool secureProtocolOverride() const { return m_protocolOverride; }
  DWORD secureProtocols() const { return m_protocols; }

  static bool proxyHandlingEnabled() { return s_useProxyHandling.load() != 0; }
  static void resetProxyHandlingForTesting() { s_useProxyHandling = 1; }

 private:
  friend class CQvHttpHResponse;
  uint32_t HandleProxy(HINTERNET request, const wchar_t* url);
  uint32_t _Init(const wchar_t* url, wchar_t* path);
  // Gives the held pair back to the cache, or drops it when a cancel cut one of its requests.
  void releasePair();
  void dropConnection() { m_dropPair = true; }
  uint32_t _GetRedirectedUrl(HINTERNET request, wchar_t* url);
  DWORD _GetRequestFlags();
  const wchar_t* agent() const { return m_agent.empty() ? L"QvHttpH" : m_agent.c_str(); }
  void addCookies(HINTERNET request, const wchar_t* url, const struct cookieConf& conf, uint32_t& error, bool& stop);
  void storeServerCookies(HINTERNET request, const wchar_t* url, const struct cookieConf& conf);

  static std::atomic<long> s_useProxyHandling;

  uint32_t m_lastStatus = 0;
  HINTERNET m_session = nullptr;
  HINTERNET m_connection = nullptr;
  std::wstring m_agent;
  BOOL m_secure = FALSE;
  CQvHttpCachePosition m_position;
  bool m_protocolOverride = false;
  DWORD m_protocols = 0;
  Variant m_variant = Variant::Get;
  DWORD m_timeoutMs = kDefaultTimeoutMs;
  std::shared_ptr<Norvel::HttpCancel> m_cancel;
  bool m_dropPair = false;
};

// Frees the texts of a browser proxy record.
void FreeProxyInfo(WINHTTP_CURRENT_USER_IE_PROXY_CONFIG* config);

// POST of a body through a new WinHTTP client (Post variant); `status` receives the last
// HTTP status when given. `cancel`, when given, stops the call and the reads of its response.
uint32_t QvHttpSendDataEx(const wchar_t* url, const void* body, DWORD bodyLength, const wchar_t* extraHeaders,
                          IQvHttpResponse** response, uint32_t* status,
                          std::shared_ptr<Norvel::HttpCancel> cancel = nullptr);
