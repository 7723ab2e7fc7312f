// Synchronous HTTP client over WinINet, with a process-wide cache of session and
// connection handles (WinInetcache) and a retry over three ways of reaching the network.
//
// The calls block their caller as before, but the sessions run in WinINet's asynchronous
// mode: the calling thread waits for each network step together with the request's
// HttpCancel, so that a module's stop ends a call that waits on a stalled server at once
// (closing a handle under a blocked synchronous call is not a documented way to end it, and
// Wine does not end it).
#pragma once

#include <windows.h>
#include <wininet.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "base/unique_handle.h"
#include "services/http_async_request.h"
#include "services/http_cancel.h"
#include "services/http_conn_cache.h"
#include "services/http_ref_count.h"

class CQvHttp;

namespace Norvel {
namespace Http {

// A WinINet request of an asynchronous session: the handle, its status callback and its
// operations. close() clears the callback before it closes the handle, so nothing calls into
// this module for the handle afterwards.
class InternetRequest {
 public:
  explicit InternetRequest(std::shared_ptr<HttpCancel> cancel);
  ~InternetRequest() { close(); }
  InternetRequest(const InternetRequest&) = delete;
  InternetRequest& operator=(const InternetRequest&) = delete;

  // HttpOpenRequestW with this request's context value; false with the last error.
  bool open(HINTERNET connection, const wchar_t* verb, const wchar_t* path, DWORD flags);
  // Sets the status callback; false with the last error.
  bool watch();
  HINTERNET get() const { return m_handle.get(); }
  explicit operator bool() const { return m_handle.valid(); }
  AsyncRequest& async() { return m_async; }
  // One operation (WinINet reports a pending one with FALSE and ERROR_IO_PENDING).
  DWORD run(const std::function<BOOL()>& start, AsyncOutcome* outcome = nullptr, bool* waited = nullptr) {
    return m_async.run(start, false, outcome, waited);
  }
  // Idempotent.
  void close();

 private:
  UniqueInternet m_handle;
  bool m_watched = false;
  AsyncRequest m_async;
};

}  // namespace Http
}  // namespace Norvel

class CQvHttpResponse : public IQvHttpResponse {
 public:
  // Takes one reference to `owner`; the caller adds the reference it hands out.
  CQvHttpResponse(std::unique_ptr<Norvel::Http::InternetRequest> request, CQvHttp* owner);
  ~CQvHttpResponse() override;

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
  // Waits until body data is there (0 bytes: the end of the body).
  DWORD waitForData(DWORD& available);
  // A cancel ended an operation: the request is closed and its connection not used again.
  void cut();
  std::unique_ptr<Norvel::Http::InternetRequest> m_request;
  CQvHttp* m_owner;
};

class CQvHttp : public CQvHttpRefCount {
 public:
  // Which answers SendRequest hands out. Get (used by QvHttpTSendRequest): 200 and 401,
  // anything else is 12152. Post (used by QvHttpSendDataEx): the verb is always POST, 404
  // is 12152 and every other status is handed out.
  enum class Variant { Get, Post };

  static constexpr DWORD kDefaultTimeoutMs = 120000;

  CQvHttp();
  ~CQvHttp() override;

  uint32_t SendRequest(const wchar_t* url, const wchar_t* verb, const wchar_t* extraHeaders, const void* body,
                       DWORD bodyLength, IQvHttpResponse** response);

  void SetAgent(const wchar_t* agent);
  void SetVariant(Variant variant) { m_variant = variant; }
  // Receive, send and connect time-out of new sessions and of every request of this client.
  void SetTimeout(DWORD milliseconds) { m_timeoutMs = milliseconds; }
  // The status of the last answer read by SendRequest (0 before any).
  uint32_t LastHttpStatus() const { return m_lastStatus; }
  // The stop of this client's calls (and of the reads of its responses); none by default.
  void SetCancel(std::shared_ptr<Norvel::HttpCancel> cancel) { m_cancel = std::move(cancel); }

  // The process-wide cache of this client's handle pairs.
  static CQvHttpConnCache& Cache();

 private:
  friend class CQvHttpResponse;
  uint32_t _Init(const wchar_t* url, wchar_t* path, int attempt);
  // Gives the held pair back to the cache, or drops it when a cancel cut one of its requests.
  void releasePair();
  void dropConnection() { m_dropPair = true; }
  uint32_t _GetRedirectedUrl(HINTERNET request, wchar_t* url);
  DWORD _GetRequestFlags();
  const wchar_t* agent() const { return m_agent.empty() ? L"QvHttp" : m_agent.c_str(); }
  void setTimeouts(HINTERNET handle, bool logFailures);

  HINTERNET m_session = nullptr;
  HINTERNET m_connection = nullptr;
  std::wstring m_agent;
  BOOL m_secure = FALSE;
  CQvHttpCachePosition m_position;
  Variant m_variant = Variant::Get;
  DWORD m_timeoutMs = kDefaultTimeoutMs;
  DWORD m_lastSendError = 0;
  uint32_t m_lastStatus = 0;
  std::shared_ptr<Norvel::HttpCancel> m_cancel;
  bool m_dropPair = false;
};

// GET with extra headers through a new client (Get variant). `requestData` is not used.
// `lastStatus`, when given, receives the last HTTP status the server answered (0 for none),
// also when that status was refused. `cancel`, when given, stops the call and the reads of
// its response.
uint32_t QvHttpTSendRequest(const wchar_t* url, const wchar_t* extraHeaders, const void* requestData,
                            IQvHttpResponse** response, uint32_t* lastStatus = nullptr,
                            std::shared_ptr<Norvel::HttpCancel> cancel = nullptr);
// POST of a body through a new client (Post variant).
uint32_t QvHttpSendDataEx(const wchar_t* url, const void* body, DWORD bodyLength, const wchar_t* extraHeaders,
                          IQvHttpResponse** response, std::shared_ptr<Norvel::HttpCancel> cancel = nullptr);
