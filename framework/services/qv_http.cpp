#include "services/public_api_service_helper.h"
#include "services/secret_mask.h"
#include "services/qv_http.h"

#include <algorithm>
#include <cstring>
#include <cwchar>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "base/logging.h"
#include "services/http_redirect.h"
#include "services/http_response_body.h"
#include "services/http_settings.h"

using namespace Norvel::Http;

namespace {

BOOL WINAPI closeInternetHandle(void* handle) { return Norvel::handle_close::internet(handle); }

CQvHttpConnCache WinInetcache(false, &closeInternetHandle);

bool copyBounded(wchar_t* dest, size_t destChars, const wchar_t* src) {
  size_t length = wcslen(src);
  if (length >= destChars) return false;
  wmemcpy(dest, src, length + 1);
  return true;
}

}  // namespace

CQvHttpConnCache& CQvHttp::Cache() { return WinInetcache; }

// ---------------------------------------------------------------------------------------
// InternetRequest

namespace {

// Only the requests have a context value (sessions and connections have 0), so only they are
// reported on; of their reports, only the end of an operation matters.
void CALLBACK internetStatus(HINTERNET, DWORD_PTR context, DWORD status, LPVOID info, DWORD) {
  if (status != INTERNET_STATUS_REQUEST_COMPLETE || !info) return;
  const auto* result = static_cast<const INTERNET_ASYNC_RESULT*>(info);
  AsyncOutcome outcome;
  outcome.ok = result->dwResult != 0;
  outcome.error = outcome.ok ? 0 : result->dwError;
  AsyncRequest::complete(context, outcome);
}

}  // namespace

namespace Norvel {
namespace Http {

InternetRequest::InternetRequest(std::shared_ptr<HttpCancel> cancel) : m_async(std::move(cancel)) {}

bool InternetRequest::open(HINTERNET connection, const wchar_t* verb, const wchar_t* path, DWORD flags) {
  const wchar_t* accept[] = {L"*/*", nullptr};
  m_handle.reset(HttpOpenRequestW(connection, verb, path, L"HTTP/1.1", nullptr, accept, flags, m_async.context()));
  return m_handle.valid();
}

bool InternetRequest::watch() {
  if (InternetSetStatusCallbackW(m_handle.get(), &internetStatus) == INTERNET_INVALID_STATUS_CALLBACK) return false;
  m_watched = true;
  return true;
}

void InternetRequest::close() {
  if (!m_handle) return;
  const bool leftPending = m_async.pending();
  if (m_watched) InternetSetStatusCallbackW(m_handle.get(), nullptr);
  m_watched = false;
  m_handle.reset();
  if (leftPending) keepLoadedForGood(L"wininet.dll");
}

}  // namespace Http
}  // namespace Norvel

// ---------------------------------------------------------------------------------------
// CQvHttpResponse

CQvHttpResponse::CQvHttpResponse(std::unique_ptr<InternetRequest> request, CQvHttp* owner)
    : m_request(std::move(request)), m_owner(owner) {
  if (m_owner) m_owner->AddRef();
}

CQvHttpResponse::~CQvHttpResponse() {
  NV_LOG_NORMAL(L"CQvHttpResponse::~CQvHttpResponse", L"entering");
  _DeInit();
}

void CQvHttpResponse::_DeInit() {
  NV_LOG_NORMAL(L"CQvHttpResponse::_DeInit", L"entering");
  m_request.reset();
  if (m_owner) {
    CQvHttp* owner = m_owner;
    m_owner = nullptr;
    owner->Release();
  }
}

void CQvHttpResponse::cut() {
  NV_LOG_INFO(L"CQvHttpResponse::ReadData", L"read cancelled: the request is closed");
  if (m_request) m_request->close();
  if (m_owner) m_owner->dropConnection();
}

namespace {

HeaderQuery wininetQuery(HINTERNET request) {
  return [request](DWORD level, void* buffer, DWORD* bytes) {
    return HttpQueryInfoW(request, level, buffer, bytes, nullptr) != 0;
  };
}

// The most one read hands over (the size of a save's buffer).
constexpr DWORD kReadChunk = 10240;

}  // namespace

uint32_t CQvHttpResponse::GetHTTPStatus(uint32_t* status) {
  NV_LOG_NORMAL(L"CQvHttpResponse::GetHTTPStatus", L"entering");
  if (!status) {
    NV_LOG_ERROR(L"CQvHttpResponse::GetHTTPStatus", L"CQvHttpResponse::GetHTTPStatus called with ERROR_INVALID_PARAMETER");
    return ERROR_INVALID_PARAMETER;
  }
  return queryHeaderValue(wininetQuery(handle()), HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER, status,
                          sizeof(*status), L"CQvHttpResponse::GetHTTPStatus", L"HttpQueryInfo returned error %ld");
}

uint32_t CQvHttpResponse::GetContentType(wchar_t* buffer, DWORD* bufferBytes) {
  if (!HttpQueryInfoW(handle(), HTTP_QUERY_CONTENT_TYPE, buffer, bufferBytes, nullptr)) {
    DWORD error = GetLastError();
    NV_LOG_ERROR(L"CQvHttpResponse::GetContentType", L"HttpQueryInfo returned error %ld", error);
    return error;
  }
  return 0;
}

uint32_t CQvHttpResponse::GetContentLength(uint32_t* length) {
  if (!length) return ERROR_INVALID_PARAMETER;
  return queryHeaderValue(wininetQuery(handle()), HTTP_QUERY_CONTENT_LENGTH | HTTP_QUERY_FLAG_NUMBER, length,
                          sizeof(*length), L"CQvHttpResponse::GetContentLength", L"HttpQueryInfo returned error %ld");
}

uint32_t CQvHttpResponse::GetContentRange(uint32_t* first, uint32_t* last, uint32_t* total) {
  return queryContentRange(wininetQuery(handle()), HTTP_QUERY_CONTENT_RANGE, first, last, total,
                           L"CQvHttpResponse::GetContentRange", L"HttpQueryInfo returned error %ld",
                           L"HttpQueryInfo returned error ERROR_INVALID_DATA ");
}

uint32_t CQvHttpResponse::GetLastModified(SYSTEMTIME* time) {
  if (!time) {
    NV_LOG_ERROR(L"CQvHttpResponse::GetLastModified", L"GetLastModified called with ERROR_INVALID_PARAMETER ");
    return ERROR_INVALID_PARAMETER;
  }
  return queryHeaderValue(wininetQuery(handle()), HTTP_QUERY_LAST_MODIFIED | HTTP_QUERY_FLAG_SYSTEMTIME, time,
                          sizeof(*time), L"CQvHttpResponse::GetLastModified", L"HttpQueryInfo returned error %ld");
}

BOOL CQvHttpResponse::QueryInfo(DWORD infoLevel, void* buffer, DWORD* length, DWORD* index) {
  return HttpQueryInfoW(handle(), infoLevel, buffer, length, index);
}

DWORD CQvHttpResponse::waitForData(DWORD& available) {
  available = 0;
  HINTERNET request = handle();
  for (;;) {
    DWORD* count = m_request->async().count();
    *count = 0;
    bool waited = false;
    DWORD error =
        m_request->run([request, count] { return InternetQueryDataAvailable(request, count, 0, 0); }, nullptr, &waited);
    if (error != 0) return error;
    // Data that came while we waited is counted by asking again.
    if (!waited) {
      available = *count;
      return 0;
    }
  }
}

BOOL CQvHttpResponse::ReadData(void* buffer, DWORD toRead, DWORD* read) {
  if (read) *read = 0;
  if (!handle()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (!read || (!buffer && toRead != 0)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (toRead == 0) return TRUE;
  DWORD available = 0;
  DWORD error = waitForData(available);
  if (error == 0 && available > 0) {
    // The API writes into the request's own buffer: a read that a cancel leaves behind can
    // never write into the caller's.
    const DWORD take = std::min(std::min(toRead, available), kReadChunk);
    char* staging = m_request->async().buffer(take);
    DWORD* got = m_request->async().count();
    *got = 0;
    HINTERNET request = handle();
    error = m_request->run([request, staging, take, got] { return InternetReadFile(request, staging, take, got); });
    if (error == 0) {
      const DWORD delivered = std::min(*got, take);
      memcpy(buffer, staging, delivered);
      *read = delivered;
    }
  }
  if (error != 0) {
    if (error == kErrorOperationCancelled) cut();
    SetLastError(error);
    return FALSE;
  }
  return TRUE;
}

uint32_t CQvHttpResponse::Save(const wchar_t* path) {
  return saveBodyToFile(
      path, [this](void* buffer, DWORD size, DWORD* read) { return ReadData(buffer, size, read) != 0; },
      L"CQvHttpResponse::Save", L"InternetReadFile error %ld");
}

uint32_t CQvHttpResponse::Abort() {
  NV_LOG_NORMAL(L"CQvHttpResponse::Abort", L"entering");
  _DeInit();
  return 0;
}

// ---------------------------------------------------------------------------------------
// CQvHttp

CQvHttp::CQvHttp() = default;

CQvHttp::~CQvHttp() {
  NV_LOG_NORMAL(L"CQvHttp::~CQvHttp", L"entering");
  releasePair();
}

void CQvHttp::releasePair() {
  if (m_dropPair) {
    WinInetcache.DropPair(m_position);
  } else {
    WinInetcache.ReleaseCache(m_position);
  }
  m_dropPair = false;
}

void CQvHttp::SetAgent(const wchar_t* agent) { m_agent = agent ? agent : L""; }

void CQvHttp::setTimeouts(HINTERNET handle, bool logFailures) {
  DWORD value = m_timeoutMs;
  if (!InternetSetOptionW(handle, INTERNET_OPTION_RECEIVE_TIMEOUT, &value, sizeof(value)) && logFailures) {
    NV_LOG_ERROR(L"CQvHttp::_Init", L"Couldn't set receive timeout. error = %ld", GetLastError());
  }
  if (!InternetSetOptionW(handle, INTERNET_OPTION_SEND_TIMEOUT, &value, sizeof(value)) && logFailures) {
    NV_LOG_ERROR(L"CQvHttp::_Init", L"Couldn't set send timeout. error = %ld", GetLastError());
  }
  if (!InternetSetOptionW(handle, INTERNET_OPTION_CONNECT_TIMEOUT, &value, sizeof(value)) && logFailures) {
    NV_LOG_ERROR(L"CQvHttp::_Init", L"Couldn't set connect timeout. error = %ld", GetLastError());
  }
}

DWORD CQvHttp::_GetRequestFlags() {
  NV_LOG_NORMAL(L"CQvHttp::_GetRequestFlags", L"entering");
  // Redirects are followed by SendRequest itself under its own rules (hop limit, no HTTPS
  // to HTTP, caller data only to the first server), so WinINet must not follow them.
  DWORD flags = INTERNET_FLAG_RELOAD | INTERNET_FLAG_KEEP_CONNECTION | INTERNET_FLAG_NO_AUTO_REDIRECT |
                INTERNET_FLAG_IGNORE_REDIRECT_TO_HTTPS | INTERNET_FLAG_RESYNCHRONIZE | INTERNET_FLAG_HYPERLINK |
                INTERNET_FLAG_NO_UI | INTERNET_FLAG_PRAGMA_NOCACHE;
  if (m_secure) flags |= INTERNET_FLAG_SECURE;
  return flags;
}

uint32_t CQvHttp::_GetRedirectedUrl(HINTERNET request, wchar_t* url) {
  NV_LOG_NORMAL(L"CQvHttp::_GetRedirectedUrl", L"entering");
  DWORD bytes = kUrlChars * sizeof(wchar_t);
  DWORD index = 0;
  if (!HttpQueryInfoW(request, HTTP_QUERY_LOCATION, url, &bytes, &index)) {
    DWORD error = GetLastError();
    NV_LOG_ERROR(L"CQvHttp::_GetRedirectedUrl", L"HttpQueryInfo returned error %ld for agent %s", error, agent());
    return error;
  }
  return 0;
}

uint32_t CQvHttp::_Init(const wchar_t* url, wchar_t* path, int attempt) {
  releasePair();
  m_session = m_connection = nullptr;

  wchar_t host[kHostChars] = {};
  URL_COMPONENTSW parts = {};
  parts.dwStructSize = sizeof(parts);
  parts.lpszHostName = host;
  parts.dwHostNameLength = kHostChars;
  parts.lpszUrlPath = path;
  parts.dwUrlPathLength = kPathChars;
  path[0] = L'\0';
  if (!InternetCrackUrlW(url, 0, ICU_ESCAPE, &parts)) {
    DWORD error = GetLastError();
    NV_LOG_ERROR(L"CQvHttp::_Init", L"::InternetCrackUrl returned error %ld for agent %s", error, agent());
    return error ? error : ERROR_INTERNET_INVALID_URL;
  }
  const int scheme = parts.nScheme;
  const INTERNET_PORT port = parts.nPort;

  WinInetcache.Lock();
  m_secure = (scheme == INTERNET_SCHEME_HTTPS);
  if (attempt != 0) {
    CQvHttpCachePosition stale;
    if (WinInetcache.GetCache(host, scheme, port, stale)) WinInetcache.RemoveCache(stale);
  }
  void* session = nullptr;
  void* connection = nullptr;
  if (WinInetcache.TakeIdlePair(host, scheme, port, m_position, session, connection)) {
    NV_LOG_NORMAL(L"CQvHttp::_Init", L"*** WinInetcache.GetCache Found cache for %s...%d...%ld ", host, scheme,
                  static_cast<long>(port));
    m_session = session;
    m_connection = connection;
    WinInetcache.Unlock();
    return 0;
  }
  NV_LOG_NORMAL(L"CQvHttp::_Init", L"*** WinInetcache.GetCache Did not Find cache for %s...%d...%ld", host, scheme,
                static_cast<long>(port));

  static const wchar_t* const kTries[] = {L"InternetConnect succeeded on FIRST try",
                                          L"InternetConnect succeeded on SECOND try",
                                          L"InternetConnect succeeded on THIRD try"};
  session = nullptr;
  connection = nullptr;
  DWORD error = 0;
  for (int mode = attempt; mode < 3;) {
    if (mode == 0) {
      session = InternetOpenW(agent(), INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, INTERNET_FLAG_ASYNC);
    } else if (mode == 1) {
      session = InternetOpenW(agent(), INTERNET_OPEN_TYPE_PROXY, nullptr, kVendorBypassList, INTERNET_FLAG_ASYNC);
    } else {
      session = InternetOpenW(agent(), INTERNET_OPEN_TYPE_DIRECT, nullptr, nullptr, INTERNET_FLAG_ASYNC);
    }
    if (!session) {
      error = GetLastError();
      if (mode == 2) break;
      mode = 2;
      continue;
    }
    Norvel::UniqueInternet opened(session);  // closed unless it connects
    setTimeouts(session, true);
    connection = InternetConnectW(session, host, port, nullptr, nullptr, INTERNET_SERVICE_HTTP,
                                  INTERNET_FLAG_EXISTING_CONNECT, 0);
    if (connection) {
      opened.release();
      NV_LOG_NORMAL(L"CQvHttp::_Init", kTries[mode]);
      break;
    }
    error = GetLastError();
    opened.reset();
    session = nullptr;
    ++mode;
  }
  if (!session || !connection) {
    // After the last mode the current failure is the send error that brought us here.
    if (attempt >= 3 && m_lastSendError != 0) error = m_lastSendError;
    if (error == 0) error = ERROR_INTERNET_CANNOT_CONNECT;
    NV_LOG_ERROR(L"CQvHttp::_Init", L"::InternetOpen returned error %ld for agent %s", error, agent());
    WinInetcache.Unlock();
    return error;
  }
  WinInetcache.AddCache(host, scheme, port, session, connection, m_position);
  m_session = session;
  m_connection = connection;
  WinInetcache.Unlock();
  return 0;
}

uint32_t CQvHttp::SendRequest(const wchar_t* url, const wchar_t* verb, const wchar_t* extraHeaders, const void* body,
                              DWORD bodyLength, IQvHttpResponse** response) {
  NV_LOG_NORMAL(L"CQvHttp::SendRequest", L"entering");
  if (response) *response = nullptr;
  if (!url || !response) return ERROR_INVALID_PARAMETER;
  NV_LOG_NORMAL(L"CQvHttp::SendRequest", L"CQvHttp::SendRequest called with url %s",
                Norvel::SecretMask::maskRecord(url ? url : L"").c_str());

  wchar_t working[kUrlChars];
  if (!copyBounded(working, kUrlChars, url)) {
    NV_LOG_ERROR(L"CQvHttp::SendRequest", L"URL longer than %lu characters", static_cast<unsigned long>(kUrlChars - 1));
    return kErrorInvalidUrl;
  }
  const std::wstring firstUrl = url;
  wchar_t path[kPathChars];
  int attempt = 0;
  int redirects = 0;
  bool sendCallerData = true;
  m_lastSendError = 0;
  const wchar_t* method = (m_variant == Variant::Post) ? L"POST" : verb;
  // A cancel ends the call where it is: no retry, no further hop; the connection it used is
  // dropped.
  auto cancelled = [this](std::unique_ptr<InternetRequest>& request) {
    NV_LOG_INFO(L"CQvHttp::SendRequest", L"SendRequest cancelled");
    if (request) request->close();
    m_dropPair = true;
    return static_cast<uint32_t>(kErrorOperationCancelled);
  };

  for (;;) {
    std::unique_ptr<InternetRequest> opened;
    if (m_cancel && m_cancel->cancelled()) return cancelled(opened);
    DWORD error = _Init(working, path, attempt);
    if (error != 0) {
      NV_LOG_ERROR(L"CQvHttp::SendRequest", L"_Init returned error %ld", error);
      return error;
    }
    opened.reset(new (std::nothrow) InternetRequest(m_cancel));
    if (!opened) return ERROR_OUTOFMEMORY;
    if (!opened->open(m_connection, method, path, _GetRequestFlags())) {
      error = GetLastError();
      NV_LOG_ERROR(L"CQvHttp::SendRequest", L"HttpOpenRequest returned error %ld", error);
      return error;
    }
    if (!opened->watch()) {
      error = GetLastError();
      NV_LOG_ERROR(L"CQvHttp::SendRequest", L"InternetSetStatusCallback returned error %ld", error);
      return error;
    }
    HINTERNET request = opened->get();
    // The answer reaches the caller decoded: gzip and deflate are advertised below.
    BOOL decode = TRUE;
    if (!InternetSetOptionW(request, INTERNET_OPTION_HTTP_DECODING, &decode, sizeof(decode))) {
      NV_LOG_ERROR(L"CQvHttp::SendRequest", L"Couldn't turn on HTTP decoding. error = %ld", GetLastError());
    }
    if (m_timeoutMs != kDefaultTimeoutMs) setTimeouts(request, false);
    if (sendCallerData && extraHeaders && *extraHeaders) {
      if (!HttpAddRequestHeadersW(request, extraHeaders, static_cast<DWORD>(-1),
                                  HTTP_ADDREQ_FLAG_ADD | HTTP_ADDREQ_FLAG_REPLACE)) {
        error = GetLastError();
        NV_LOG_ERROR(L"CQvHttp::SendRequest", L"HttpAddRequestHeaders returned error %ld", error);
        return error;
      }
    }
    if (!HttpAddRequestHeadersW(request, L"Accept-Encoding: gzip, deflate", static_cast<DWORD>(-1),
                                HTTP_ADDREQ_FLAG_ADD | HTTP_ADDREQ_FLAG_REPLACE)) {
      error = GetLastError();
      NV_LOG_ERROR(L"CQvHttp::SendRequest", L"HttpAddRequestHeaders httpCompression returned error %ld", error);
      return error;
    }
    // The API reads the body until the send has ended: it reads the request's own copy.
    void* data = sendCallerData ? opened->async().keepBody(body, bodyLength) : nullptr;
    const DWORD length = data ? bodyLength : 0;
    error = opened->run([request, data, length] { return HttpSendRequestW(request, nullptr, 0, data, length); });
    if (error == kErrorOperationCancelled) return cancelled(opened);
    if (error != 0) {
      m_lastSendError = error;
      NV_LOG_NORMAL(L"CQvHttp::SendRequest", L"Calling _Init attempt: %ld", static_cast<long>(attempt));
      ++attempt;
      continue;
    }
    DWORD status = 0;
    DWORD size = sizeof(status);
    if (!HttpQueryInfoW(request, HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER, &status, &size, nullptr)) {
      error = GetLastError();
      NV_LOG_ERROR(L"CQvHttp::SendRequest", L"HttpQueryInfo returned error %ld", error);
      return error;
    }
    m_lastStatus = status;
    if (status == HTTP_STATUS_MOVED || status == HTTP_STATUS_REDIRECT) {
      wchar_t location[kUrlChars] = {};
      error = _GetRedirectedUrl(request, location);
      opened.reset();
      if (error != 0) {
        NV_LOG_ERROR(L"CQvHttp::SendRequest", L"_GetRedirectedUrl returned error %ld", error);
        return error;
      }
      RedirectDecision next = decideRedirect(firstUrl, working, location, redirects);
      if (next.error != 0 || !copyBounded(working, kUrlChars, next.url.c_str())) {
        error = next.error ? next.error : kErrorInvalidUrl;
        NV_LOG_ERROR(L"CQvHttp::SendRequest", L"Redirect to %s refused with error %lu", location, error);
        return error;
      }
      ++redirects;
      sendCallerData = sendCallerData && next.sendCallerData;
      continue;
    }
    bool accepted = (m_variant == Variant::Get) ? (status == HTTP_STATUS_OK || status == HTTP_STATUS_DENIED)
                                                 : (status != HTTP_STATUS_NOT_FOUND);
    if (!accepted) {
      NV_LOG_ERROR(L"CQvHttp::SendRequest", L"HttpQueryInfo dwStatus %lu", status);
      NV_LOG_ERROR(L"CQvHttp::SendRequest", L"SendRequest returning error %lu", kErrorInvalidServerResponse);
      return kErrorInvalidServerResponse;
    }
    CQvHttpResponse* answer = new (std::nothrow) CQvHttpResponse(std::move(opened), this);
    if (!answer) return ERROR_OUTOFMEMORY;
    answer->AddRef();
    *response = answer;
    return 0;
  }
}

// ---------------------------------------------------------------------------------------
// Entry helpers

uint32_t QvHttpTSendRequest(const wchar_t* url, const wchar_t* extraHeaders, const void* /*requestData*/,
                            IQvHttpResponse** response, uint32_t* lastStatus,
                            std::shared_ptr<Norvel::HttpCancel> cancel) {
  if (lastStatus) *lastStatus = 0;
  if (!url || !*url || !response) return ERROR_INVALID_PARAMETER;
  *response = nullptr;
  std::wstring headers;
  try {
    headers = extraHeaders ? extraHeaders : L"";
  } catch (const std::bad_alloc&) {
    NV_LOG_ERROR(L"QvHttpTSendRequest", L"Failed allocate lpszHTTPHeader buffer");
    return ERROR_OUTOFMEMORY;
  }
  CQvHttp* client = new (std::nothrow) CQvHttp();
  if (!client) return ERROR_OUTOFMEMORY;
  client->AddRef();
  client->SetVariant(CQvHttp::Variant::Get);
  client->SetCancel(std::move(cancel));
  uint32_t result = client->SendRequest(url, nullptr, headers.c_str(), nullptr, 0, response);
  if (lastStatus) *lastStatus = client->LastHttpStatus();
  client->Release();
  return result;
}

uint32_t QvHttpSendDataEx(const wchar_t* url, const void* body, DWORD bodyLength, const wchar_t* extraHeaders,
                          IQvHttpResponse** response, std::shared_ptr<Norvel::HttpCancel> cancel) {
  if (!url || !*url || !response) return ERROR_INVALID_PARAMETER;
  *response = nullptr;
  CQvHttp* client = new (std::nothrow) CQvHttp();
  if (!client) return ERROR_OUTOFMEMORY;
  client->AddRef();
  client->SetVariant(CQvHttp::Variant::Post);
  client->SetCancel(std::move(cancel));
  uint32_t result = client->SendRequest(url, nullptr, extraHeaders, body, bodyLength, response);
  client->Release();
  return result;
}
