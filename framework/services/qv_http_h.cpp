#include "services/public_api_service_helper.h"
#include "services/secret_mask.h"
#include "services/qv_http_h.h"

#include <algorithm>
#include <cstring>
#include <cwchar>
#include <new>
#include <vector>

#include "base/logging.h"
#include "base/os_info_proxy.h"
#include "base/qv_registry.h"
#include "base/wide_format.h"
#include "services/http_cookies.h"
#include "services/http_redirect.h"
#include "services/http_response_body.h"
#include "services/http_settings.h"
#include "services/winhttp_api.h"

using namespace Norvel::Http;

std::atomic<long> CQvHttpH::s_useProxyHandling{1};

namespace {

constexpr DWORD kProxyTextChars = 260;
const wchar_t* const kProductWinHttpKey = L"SOFTWARE\\Quorva\\QWK\\Update\\WinHTTP";

bool copyBounded(wchar_t* dest, size_t destChars, const wchar_t* src) {
  size_t length = wcslen(src);
  if (length >= destChars) return false;
  wmemcpy(dest, src, length + 1);
  return true;
}

BOOL setOption(HINTERNET handle, DWORD option, void* value, DWORD length) {
  return WinHttpApi.SetOption ? WinHttpApi.SetOption(handle, option, value, length) : TRUE;
}

BOOL queryHeaders(HINTERNET request, DWORD level, void* buffer, DWORD* length, DWORD* index) {
  return WinHttpApi.QueryHeaders
             ? WinHttpApi.QueryHeaders(request, level, WINHTTP_HEADER_NAME_BY_INDEX, buffer, length, index)
             : TRUE;
}

BOOL addHeaders(HINTERNET request, const wchar_t* headers, DWORD flags) {
  return WinHttpApi.AddRequestHeaders
             ? WinHttpApi.AddRequestHeaders(request, headers, static_cast<DWORD>(-1), flags)
             : TRUE;
}

// A REG_SZ of at most 260 characters that is present and not empty.
DWORD readText(HKEY root, const wchar_t* key, const wchar_t* name, std::wstring& out) {
  wchar_t buffer[kProxyTextChars + 1] = {};
  DWORD type = 0;
  DWORD size = kProxyTextChars * sizeof(wchar_t);
  DWORD error = QvRegQueryValue(root, key, name, &type, buffer, &size, 0);
  if (error == 0 && type != REG_SZ) error = ERROR_INVALID_DATA;
  if (error == 0) out = buffer;
  return error;
}

wchar_t* globalCopy(const std::wstring& text, SIZE_T bytes) {
  if (bytes < (text.size() + 1) * sizeof(wchar_t)) bytes = (text.size() + 1) * sizeof(wchar_t);
  wchar_t* copy = static_cast<wchar_t*>(GlobalAlloc(GPTR, bytes));
  if (copy) wmemcpy(copy, text.c_str(), text.size() + 1);
  return copy;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// WinHttpRequest

namespace {

// The client's requests are reported on by their context value; only the ends of operations
// matter.
void CALLBACK winHttpStatus(HINTERNET, DWORD_PTR context, DWORD status, LPVOID info, DWORD length) {
  AsyncOutcome outcome;
  switch (status) {
    case WINHTTP_CALLBACK_STATUS_SENDREQUEST_COMPLETE:
    case WINHTTP_CALLBACK_STATUS_HEADERS_AVAILABLE:
    case WINHTTP_CALLBACK_STATUS_WRITE_COMPLETE:
      outcome.ok = true;
      break;
    case WINHTTP_CALLBACK_STATUS_DATA_AVAILABLE:
      outcome.ok = true;
      outcome.count = info ? *static_cast<const DWORD*>(info) : 0;
      break;
    case WINHTTP_CALLBACK_STATUS_READ_COMPLETE:
      outcome.ok = true;
      outcome.count = length;
      break;
    case WINHTTP_CALLBACK_STATUS_REQUEST_ERROR:
      outcome.ok = false;
      outcome.error = info ? static_cast<const WINHTTP_ASYNC_RESULT*>(info)->dwError
                           : static_cast<DWORD>(ERROR_WINHTTP_INTERNAL_ERROR);
      break;
    default:
      return;
  }
  AsyncRequest::complete(context, outcome);
}

// The most one read hands over (the size of a save's buffer).
constexpr DWORD kReadChunk = 10240;

}  // namespace

namespace Norvel {
namespace Http {

WinHttpRequest::WinHttpRequest(std::shared_ptr<HttpCancel> cancel) : m_async(std::move(cancel)) {}

bool WinHttpRequest::open(HINTERNET connection, const wchar_t* verb, const wchar_t* path, DWORD flags) {
  const wchar_t* accept[] = {L"*/*", nullptr};
  m_handle.reset(WinHttpApi.OpenRequest(connection, verb, path, L"HTTP/1.1", WINHTTP_NO_REFERER, accept, flags));
  return m_handle.valid();
}

bool WinHttpRequest::watch() {
  if (!WinHttpApi.SetStatusCallback) {
    SetLastError(ERROR_PROC_NOT_FOUND);
    return false;
  }
  DWORD_PTR context = m_async.context();
  if (WinHttpApi.SetOption &&
      !WinHttpApi.SetOption(m_handle.get(), WINHTTP_OPTION_CONTEXT_VALUE, &context, sizeof(context))) {
    return false;
  }
  if (WinHttpApi.SetStatusCallback(m_handle.get(), &winHttpStatus, WINHTTP_CALLBACK_FLAG_ALL_COMPLETIONS, 0) ==
      WINHTTP_INVALID_STATUS_CALLBACK) {
    return false;
  }
  m_watched = true;
  return true;
}

void WinHttpRequest::close() {
  if (!m_handle) return;
  const bool leftPending = m_async.pending();
  if (m_watched && WinHttpApi.SetStatusCallback) WinHttpApi.SetStatusCallback(m_handle.get(), nullptr, 0, 0);
  m_watched = false;
  m_handle.reset();
  if (leftPending) keepLoadedForGood(L"winhttp.dll");
}

}  // namespace Http
}  // namespace Norvel

// ---------------------------------------------------------------------------------------
// CQvHttpHResponse

CQvHttpHResponse::CQvHttpHResponse(std::unique_ptr<WinHttpRequest> request, CQvHttpH* owner)
    : m_request(std::move(request)), m_owner(owner) {
  if (m_owner) m_owner->AddRef();
}

CQvHttpHResponse::~CQvHttpHResponse() {
  NV_LOG_NORMAL(L"CQvHttpHResponse::~CQvHttpHResponse", L"entering");
  _DeInit();
}

void CQvHttpHResponse::_DeInit() {
  NV_LOG_NORMAL(L"CQvHttpHResponse::_DeInit", L"entering");
  m_request.reset();
  if (m_owner) {
    CQvHttpH* owner = m_owner;
    m_owner = nullptr;
    owner->Release();
  }
}

void CQvHttpHResponse::cut() {
  NV_LOG_INFO(L"CQvHttpHResponse::ReadData", L"read cancelled: the request is closed");
  if (m_request) m_request->close();
  if (m_owner) m_owner->dropConnection();
}

Norvel::Http::HeaderQuery CQvHttpHResponse::headerQuery() {
  return [this](DWORD level, void* buffer, DWORD* bytes) { return query(level, buffer, bytes, nullptr) != 0; };
}

BOOL CQvHttpHResponse::query(DWORD level, void* buffer, DWORD* length, DWORD* index) {
  if (!handle()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return queryHeaders(handle(), level, buffer, length, index);
}

uint32_t CQvHttpHResponse::GetHTTPStatus(uint32_t* status) {
  NV_LOG_NORMAL(L"CQvHttpHResponse::GetHTTPStatus", L"entering");
  if (!status) {
    NV_LOG_ERROR(L"CQvHttpHResponse::GetHTTPStatus", L"CQvHttpHResponse::GetHTTPStatus called with ERROR_INVALID_PARAMETER");
    return ERROR_INVALID_PARAMETER;
  }
  return queryHeaderValue(headerQuery(), WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER, status, sizeof(*status),
                          L"CQvHttpHResponse::GetHTTPStatus", L"WinHttpQueryHeaders returned error %ld");
}

uint32_t CQvHttpHResponse::GetContentType(wchar_t* buffer, DWORD* bufferBytes) {
  if (!query(WINHTTP_QUERY_CONTENT_TYPE, buffer, bufferBytes, nullptr)) {
    DWORD error = GetLastError();
    NV_LOG_ERROR(L"CQvHttpHResponse::GetContentType", L"WinHttpQueryHeaders returned error %ld", error);
    return error;
  }
  return 0;
}

uint32_t CQvHttpHResponse::GetContentLength(uint32_t* length) {
  if (!length) return ERROR_INVALID_PARAMETER;
  return queryHeaderValue(headerQuery(), WINHTTP_QUERY_CONTENT_LENGTH | WINHTTP_QUERY_FLAG_NUMBER, length,
                          sizeof(*length), L"CQvHttpHResponse::GetContentLength", L"WinHttpQueryHeaders returned error %ld");
}

uint32_t CQvHttpHResponse::GetContentRange(uint32_t* first, uint32_t* last, uint32_t* total) {
  return queryContentRange(headerQuery(), WINHTTP_QUERY_CONTENT_RANGE, first, last, total,
                           L"CQvHttpHResponse::GetContentRange", L"WinHttpQueryHeaders returned error %ld",
                           L"WinHttpQueryHeaders returned error ERROR_INVALID_DATA ");
}

uint32_t CQvHttpHResponse::GetLastModified(SYSTEMTIME* time) {
  if (!time) {
    NV_LOG_ERROR(L"CQvHttpHResponse::GetLastModified", L"GetLastModified called with ERROR_INVALID_PARAMETER ");
    return ERROR_INVALID_PARAMETER;
  }
  return queryHeaderValue(headerQuery(), WINHTTP_QUERY_LAST_MODIFIED | WINHTTP_QUERY_FLAG_SYSTEMTIME, time,
                          sizeof(*time), L"CQvHttpHResponse::GetLastModified", L"WinHttpQueryHeaders returned error %ld");
}

BOOL CQvHttpHResponse::QueryInfo(DWORD infoLevel, void* buffer, DWORD* length, DWORD* index) {
  if (!WinHttpApi.QueryHeaders) return TRUE;
  return WinHttpApi.QueryHeaders(handle(), infoLevel, WINHTTP_HEADER_NAME_BY_INDEX, buffer, length, index);
}

BOOL CQvHttpHResponse::ReadData(void* buffer, DWORD toRead, DWORD* read) {
  if (!WinHttpApi.ReadData || !WinHttpApi.QueryDataAvailable) return TRUE;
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
  HINTERNET request = handle();
  AsyncOutcome outcome;
  // The count comes with the callback (the API writes no count of its own in this mode).
  DWORD error = m_request->run([request] { return WinHttpApi.QueryDataAvailable(request, nullptr); }, &outcome);
  if (error == 0 && outcome.count > 0) {
    // The API writes into the request's own buffer: a read that a cancel leaves behind can
    // never write into the caller's.
    const DWORD take = std::min(std::min(toRead, outcome.count), kReadChunk);
    char* staging = m_request->async().buffer(take);
    error = m_request->run([request, staging, take] { return WinHttpApi.ReadData(request, staging, take, nullptr); },
                           &outcome);
    if (error == 0) {
      const DWORD delivered = std::min(outcome.count, take);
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

uint32_t CQvHttpHResponse::Save(const wchar_t* path) {
  return saveBodyToFile(
      path,
      [this](void* buffer, DWORD size, DWORD* read) {
        *read = 0;
        return ReadData(buffer, size, read) != 0;
      },
      L"CQvHttpHResponse::Save", L"WinHttpReadData error %ld");
}

uint32_t CQvHttpHResponse::Abort() {
  NV_LOG_NORMAL(L"CQvHttpHResponse::Abort", L"entering");
  _DeInit();
  return 0;
}

// ---------------------------------------------------------------------------------------
// CQvHttpH

CQvHttpH::CQvHttpH() = default;

CQvHttpH::~CQvHttpH() {
  NV_LOG_NORMAL(L"CQvHttpH::~CQvHttpH", L"entering");
  releasePair();
}

void CQvHttpH::releasePair() {
  if (m_dropPair) {
    WinHttpHcache().DropPair(m_position);
  } else {
    WinHttpHcache().ReleaseCache(m_position);
  }
  m_dropPair = false;
}

void CQvHttpH::GetWinHTTPSecureProtocol() { GetWinHTTPSecureProtocol(Tessel::getCurrentOSVersion()); }

void CQvHttpH::GetWinHTTPSecureProtocol(int osVersion) {
  m_protocols = 0;
  m_protocolOverride = false;
  if (osVersion == 0) {
    NV_LOG_INFO(L"CQvHttpH::GetWinHTTPSecureProtocol",
                L"Unknown OS is detected. We will use the OS default secure protocol");
    return;
  }
  std::wstring key = Tessel::formatWide(L"%s\\%d", L"SOFTWARE\\Quorva\\QWK\\WinHTTPSecureProtocol", osVersion);
  DWORD value = 0;
  DWORD type = 0;
  DWORD size = sizeof(value);
  if (QvRegQueryValue(HKEY_LOCAL_MACHINE, key.c_str(), L"Option", &type, &value, &size, QV_REG_PROTECTED) == 0 &&
      type == REG_DWORD) {
    // SSL 2.0 and 3.0 are never offered, whatever the setting says.
    m_protocols = value & ~static_cast<DWORD>(WINHTTP_FLAG_SECURE_PROTOCOL_SSL2 | WINHTTP_FLAG_SECURE_PROTOCOL_SSL3);
    m_protocolOverride = m_protocols != 0;
  } else if (osVersion == 8 || osVersion == 9) {
    m_protocols = kDefaultLegacyProtocols;
    m_protocolOverride = true;
  }
  if (m_protocolOverride) {
    NV_LOG_INFO(L"CQvHttpH::GetWinHTTPSecureProtocol", L"We will override the default secure protocol. Option = %d",
                static_cast<int>(m_protocols));
  } else {
    NV_LOG_INFO(L"CQvHttpH::GetWinHTTPSecureProtocol", L"We will use the OS default secure protocol");
  }
}

DWORD CQvHttpH::_GetRequestFlags() {
  NV_LOG_NORMAL(L"CQvHttpH::_GetRequestFlags", L"entering");
  DWORD flags = WINHTTP_FLAG_REFRESH;
  if (m_secure) flags |= WINHTTP_FLAG_SECURE;
  return flags;
}

uint32_t CQvHttpH::_GetRedirectedUrl(HINTERNET request, wchar_t* url) {
  NV_LOG_NORMAL(L"CQvHttpH::_GetRedirectedUrl", L"entering");
  DWORD bytes = kUrlChars * sizeof(wchar_t);
  DWORD index = 0;
  if (!queryHeaders(request, WINHTTP_QUERY_LOCATION, url, &bytes, &index)) {
    DWORD error = GetLastError();
    NV_LOG_ERROR(L"CQvHttpH::_GetRedirectedUrl", L"::WinHttpQueryHeaders returned error %ld for agent %s", error,
                 agent());
    return error;
  }
  return 0;
}

uint32_t CQvHttpH::_Init(const wchar_t* url, wchar_t* path) {
  NV_LOG_NORMAL(L"CQvHttpH::_Init", L"CQvHttpH::_Init called with url %s",
                Norvel::SecretMask::maskRecord(url ? url : L"").c_str());
  CQvHttpConnCache& cache = WinHttpHcache();
  releasePair();
  m_session = m_connection = nullptr;
  path[0] = L'\0';
  if (!WinHttpApi.CrackUrl || !WinHttpApi.Open || !WinHttpApi.Connect) return ERROR_PROC_NOT_FOUND;

  wchar_t host[kHostChars] = {};
  wchar_t urlPath[kPathChars] = {};
  URL_COMPONENTS parts = {};
  parts.dwStructSize = sizeof(parts);
  parts.lpszHostName = host;
  parts.dwHostNameLength = kHostChars;
  parts.lpszUrlPath = urlPath;
  parts.dwUrlPathLength = kPathChars;
  parts.dwExtraInfoLength = static_cast<DWORD>(-1);
  if (!WinHttpApi.CrackUrl(url, static_cast<DWORD>(wcslen(url)), 0, &parts)) {
    DWORD error = GetLastError();
    NV_LOG_ERROR(L"CQvHttpH::_Init", L"::WinHttpCrackUrl returned error %ld for agent %s", error, agent());
    return error;
  }
  std::wstring full = urlPath;
  if (parts.lpszExtraInfo && parts.dwExtraInfoLength) full.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
  if (!copyBounded(path, kPathChars, full.c_str())) {
    NV_LOG_ERROR(L"CQvHttpH::_Init", L"::WinHttpCrackUrl returned error %ld for agent %s",
                 static_cast<long>(ERROR_INSUFFICIENT_BUFFER), agent());
    return ERROR_INSUFFICIENT_BUFFER;
  }
  const int scheme = parts.nScheme;
  const INTERNET_PORT port = parts.nPort;

  cache.Lock();
  m_secure = (scheme == INTERNET_SCHEME_HTTPS);
  void* session = nullptr;
  void* connection = nullptr;
  if (cache.TakeIdlePair(host, scheme, port, m_position, session, connection)) {
    NV_LOG_NORMAL(L"CQvHttpH::_Init", L"*** WinHttpHcache.GetCache Found cache for %s...%d...%ld ", host, scheme,
                  static_cast<long>(port));
    m_session = session;
    m_connection = connection;
    cache.Unlock();
    return 0;
  }
  NV_LOG_NORMAL(L"CQvHttpH::_Init", L"*** WinHttpHcache.GetCache Did not Find cache for %s...%d...%ld", host, scheme,
                static_cast<long>(port));
  static const wchar_t* const kTries[] = {L"WinHttpConnect succeeded on FIRST try",
                                          L"WinHttpConnect succeeded on SECOND try",
                                          L"WinHttpConnect succeeded on THIRD try"};
  session = nullptr;
  connection = nullptr;
  DWORD error = 0;
  for (int mode = 1; mode <= 3; ++mode) {
    if (mode == 1) {
      session = WinHttpApi.Open(agent(), WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS,
                                WINHTTP_FLAG_ASYNC);
    } else if (mode == 2) {
      session = WinHttpApi.Open(agent(), WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME, kVendorBypassList,
                                WINHTTP_FLAG_ASYNC);
    } else {
      session = WinHttpApi.Open(agent(), WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                                WINHTTP_NO_PROXY_BYPASS, WINHTTP_FLAG_ASYNC);
    }
    if (!session) {
      error = GetLastError();
      break;
    }
    Norvel::UniqueWinHttp opened(static_cast<HINTERNET>(session));  // closed unless it connects
    DWORD timeout = m_timeoutMs;
    if (!setOption(session, WINHTTP_OPTION_RECEIVE_TIMEOUT, &timeout, sizeof(timeout))) {
      NV_LOG_ERROR(L"CQvHttpH::_Init", L"Couldn't set receive timeout. error = %ld", GetLastError());
    }
    if (!setOption(session, WINHTTP_OPTION_SEND_TIMEOUT, &timeout, sizeof(timeout))) {
      NV_LOG_ERROR(L"CQvHttpH::_Init", L"Couldn't set send timeout. error = %ld", GetLastError());
    }
    if (!setOption(session, WINHTTP_OPTION_CONNECT_TIMEOUT, &timeout, sizeof(timeout))) {
      NV_LOG_ERROR(L"CQvHttpH::_Init", L"Couldn't set connect timeout. error = %ld", GetLastError());
    }
    if (m_secure && m_protocolOverride) {
      DWORD protocols = m_protocols;
      if (!setOption(session, WINHTTP_OPTION_SECURE_PROTOCOLS, &protocols, sizeof(protocols))) {
        NV_LOG_ERROR(L"CQvHttpH::_Init", L"failed in WinHttpSetOption for WINHTTP_OPTION_SECURE_PROTOCOLS with error %ld",
                     GetLastError());
      }
    }
    connection = WinHttpApi.Connect(session, host, port, 0);
    if (connection) {
      opened.release();
      NV_LOG_NORMAL(L"CQvHttpH::_Init", kTries[mode - 1]);
      break;
    }
    error = GetLastError();
    opened.reset();
    session = nullptr;
  }
  if (!session || !connection) {
    if (error == 0) error = ERROR_WINHTTP_CANNOT_CONNECT;
    NV_LOG_ERROR(L"CQvHttpH::_Init", L"::WinHttpOpen returned error %ld for agent %s", error, agent());
    cache.Unlock();
    return error;
  }
  cache.AddCache(host, scheme, port, session, connection, m_position);
  m_session = session;
  m_connection = connection;
  cache.Unlock();
  return 0;
}

void FreeProxyInfo(WINHTTP_CURRENT_USER_IE_PROXY_CONFIG* config) {
  if (!config) return;
  if (config->lpszAutoConfigUrl) {
    NV_LOG_NORMAL(L"FreeProxyInfo", L"Freeing ProxyConfig:  lpszAutoConfigUrl");
    GlobalFree(config->lpszAutoConfigUrl);
    config->lpszAutoConfigUrl = nullptr;
  }
  if (config->lpszProxy) {
    NV_LOG_NORMAL(L"FreeProxyInfo", L"Freeing ProxyConfig:  pProxyInfo->lpszProxy");
    GlobalFree(config->lpszProxy);
    config->lpszProxy = nullptr;
  }
  if (config->lpszProxyBypass) {
    NV_LOG_NORMAL(L"FreeProxyInfo", L"Freeing ProxyConfig:  pProxyInfo->lpszProxyBypass");
    GlobalFree(config->lpszProxyBypass);
    config->lpszProxyBypass = nullptr;
  }
}

uint32_t CQvHttpH::HandleProxy(HINTERNET request, const wchar_t* url) {
  NV_LOG_NORMAL(L"CQvHttpH::HandleProxy", L"entering HandleProxy");
  WINHTTP_PROXY_INFO info = {};
  WINHTTP_AUTOPROXY_OPTIONS options = {};
  WINHTTP_CURRENT_USER_IE_PROXY_CONFIG browser = {};
  uint32_t result = 0;
  bool haveProxy = false;
  bool failed = false;
  auto fail = [&](const wchar_t* text) {
    result = GetLastError();
    NV_LOG_ERROR(L"CQvHttpH::HandleProxy", text, static_cast<long>(result));
    s_useProxyHandling = 0;
    failed = true;
  };

  std::wstring autoConfig;
  if (readText(HKEY_LOCAL_MACHINE, kProductWinHttpKey, L"AutoConfigUrl", autoConfig) != 0 || autoConfig.empty()) {
    NV_LOG_NORMAL(L"CQvHttpH::HandleProxy", L"VORP AutoConfigUrl not found; trying Windows location");
    autoConfig.clear();
    if (readText(HKEY_CURRENT_USER, L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Internet Settings",
                 L"AutoConfigURL", autoConfig) != 0) {
      autoConfig.clear();
    }
  }
  if (!autoConfig.empty()) {
    NV_LOG_NORMAL(L"CQvHttpH::HandleProxy", L"autoconfigurl in registry is %s", autoConfig.c_str());
    options.dwFlags = WINHTTP_AUTOPROXY_CONFIG_URL;
    options.lpszAutoConfigUrl = globalCopy(autoConfig, 520);
    options.fAutoLogonIfChallenged = TRUE;
    if (!options.lpszAutoConfigUrl) {
      fail(L"failed in GlobalAlloc with error %ld for option WINHTTP_AUTOPROXY_CONFIG_URL ");
    } else if (WinHttpApi.GetProxyForUrl && WinHttpApi.GetProxyForUrl(m_session, url, &options, &info)) {
      haveProxy = true;
    } else {
      fail(L"failed in WinHttpGetProxyForUrl with error %ld for option WINHTTP_AUTOPROXY_CONFIG_URL ");
    }
  } else {
    NV_LOG_INFO(L"CQvHttpH::HandleProxy",
                L"We dont have the REGVALUE_VORP_WINHTTP_AUTOCONFIGURL so we will try the server list");
    std::wstring servers;
    DWORD listRead = readText(HKEY_LOCAL_MACHINE, kProductWinHttpKey, L"ProxyServerList", servers);
    if (listRead == 0 && !servers.empty()) {
      NV_LOG_NORMAL(L"CQvHttpH::HandleProxy", L"we have got the proxy server list %s ", servers.c_str());
      info.dwAccessType = WINHTTP_ACCESS_TYPE_NAMED_PROXY;
      info.lpszProxy = globalCopy(servers, 520);
      if (!info.lpszProxy) {
        fail(L"failed in GlobalAlloc with error %ld for lpszProxy");
      } else {
        std::wstring bypass;
        if (readText(HKEY_LOCAL_MACHINE, kProductWinHttpKey, L"ProxyBypassList", bypass) == 0 && !bypass.empty()) {
          NV_LOG_NORMAL(L"CQvHttpH::HandleProxy", L"we have got the proxy bypass list %s ", bypass.c_str());
          info.lpszProxyBypass = globalCopy(bypass, 520);
          if (!info.lpszProxyBypass) fail(L"failed in GlobalAlloc with error %ld for lpszProxyBypass");
        }
        haveProxy = !failed;
      }
    } else if (WinHttpApi.GetIEProxyConfigForCurrentUser && WinHttpApi.GetIEProxyConfigForCurrentUser(&browser) &&
               browser.lpszProxy && *browser.lpszProxy) {
      info.dwAccessType = WINHTTP_ACCESS_TYPE_NAMED_PROXY;
      info.lpszProxy = globalCopy(browser.lpszProxy, 0);
      if (!info.lpszProxy) {
        fail(L"failed in GlobalAlloc with error %ld for lpszProxy");
      } else if (browser.lpszProxyBypass && *browser.lpszProxyBypass) {
        info.lpszProxyBypass = globalCopy(browser.lpszProxyBypass, 0);
        if (!info.lpszProxyBypass) fail(L"failed in GlobalAlloc with error %ld for lpszProxyBypass");
      }
      haveProxy = !failed;
    } else {
      NV_LOG_ERROR(L"CQvHttpH::HandleProxy", L"failed in WinHttpGetIEProxyConfigForCurrentUser with error %ld",
                   GetLastError());
      DWORD check = 0;
      DWORD type = 0;
      DWORD size = sizeof(check);
      if (QvRegQueryValue(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Quorva\\QWK\\Settings", L"APCheck", &type, &check, &size, 0) ==
              0 &&
          type == REG_DWORD && check == 1) {
        NV_LOG_INFO(L"CQvHttpH::HandleProxy", L"Attempting to get auto proxy settings from PAC server");
        options.dwFlags = WINHTTP_AUTOPROXY_AUTO_DETECT;
        options.dwAutoDetectFlags = WINHTTP_AUTO_DETECT_TYPE_DHCP | WINHTTP_AUTO_DETECT_TYPE_DNS_A;
        options.fAutoLogonIfChallenged = TRUE;
        if (WinHttpApi.GetProxyForUrl && WinHttpApi.GetProxyForUrl(m_session, url, &options, &info)) {
          haveProxy = true;
        } else {
          NV_LOG_ERROR(L"CQvHttpH::HandleProxy", L"Auto proxy discovery failed with error %ld", GetLastError());
          QvRegDeleteValue(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Quorva\\QWK\\Settings", L"APCheck");
        }
      }
      if (!haveProxy) {
        s_useProxyHandling = 0;
        result = listRead;
      }
    }
  }
  if (haveProxy && !failed) {
    result = 0;
    NV_LOG_INFO(L"CQvHttpH::HandleProxy", L"Proxy info: AccessType = %ld", static_cast<long>(info.dwAccessType));
    if (info.lpszProxy) NV_LOG_NORMAL(L"CQvHttpH::HandleProxy", L"Proxy info:  Proxy = %s", info.lpszProxy);
    if (info.lpszProxyBypass) {
      NV_LOG_NORMAL(L"CQvHttpH::HandleProxy", L"Proxy info: ProxyBypass = %s", info.lpszProxyBypass);
    }
    if (!setOption(request, WINHTTP_OPTION_PROXY, &info, sizeof(info))) {
      result = GetLastError();
      NV_LOG_ERROR(L"CQvHttpH::HandleProxy", L"failed in WinHttpSetOption with error %ld", static_cast<long>(result));
    }
  }
  FreeProxyInfo(&browser);
  if (options.lpszAutoConfigUrl) {
    NV_LOG_INFO(L"CQvHttpH::HandleProxy", L"Freeing AutoProxyOptions.lpszAutoConfigUrl");
    GlobalFree(const_cast<wchar_t*>(options.lpszAutoConfigUrl));
  }
  if (info.lpszProxy) {
    NV_LOG_INFO(L"CQvHttpH::HandleProxy", L"Freeing ProxyInfo.lpszProxy");
    GlobalFree(info.lpszProxy);
  }
  if (info.lpszProxyBypass) {
    NV_LOG_INFO(L"CQvHttpH::HandleProxy", L"Freeing ProxyInfo.lpszProxyBypass");
    GlobalFree(info.lpszProxyBypass);
  }
  return result;
}

void CQvHttpH::addCookies(HINTERNET request, const wchar_t* url, const cookieConf& conf, uint32_t& error, bool& stop) {
  error = 0;
  stop = false;
  if (!WinHttpApi.getCookie) return;
  DWORD size = 0;
  BOOL known = WinHttpApi.getCookie(url, nullptr, nullptr, &size);
  if (!known && conf.windows8OrLater && conf.runningAsSystem) {
    NV_LOG_NORMAL(L"CQvHttpH::SendRequest", L"Process %s is running in SYSTEM in win8", conf.processFileName.c_str());
    ReadFromRegistryAndSetCookies(conf.hiveKey.empty() ? nullptr : conf.hiveKey.c_str());
    size = 0;
    known = WinHttpApi.getCookie(url, nullptr, nullptr, &size);
  }
  if (!known || size == 0) return;
  std::vector<wchar_t> buffer;
  try {
    buffer.assign(size + 1, L'\0');  // the size is in characters or bytes: room for either
  } catch (const std::bad_alloc&) {
    NV_LOG_ERROR(L"CQvHttpH::SendRequest", L"new buffer error %ld", static_cast<long>(ERROR_OUTOFMEMORY));
    error = ERROR_OUTOFMEMORY;
    stop = true;
    return;
  }
  DWORD filled = size;
  if (!WinHttpApi.getCookie(url, nullptr, buffer.data(), &filled)) {
    error = GetLastError();
    NV_LOG_ERROR(L"CQvHttpH::SendRequest", L"InternetGetCookie() returned error %ld", static_cast<long>(error));
    stop = true;
    return;
  }
  std::wstring cookies = buffer.data();
  // Cookie values are credentials: the log shows how many there are and how long they are.
  size_t count = cookies.empty() ? 0 : 1;
  for (wchar_t c : cookies) count += (c == L';');
  NV_LOG_NORMAL(L"CQvHttpH::SendRequest", L"Retrieve Cookie: size %ld (%lu cookies)", static_cast<long>(cookies.size()),
                static_cast<unsigned long>(count));
  std::wstring header = L"Cookie: " + cookies;
  if (!addHeaders(request, header.c_str(), WINHTTP_ADDREQ_FLAG_ADD)) {
    error = GetLastError();
    NV_LOG_ERROR(L"CQvHttpH::SendRequest", L"WinHttpAddRequestHeaders returned error %ld", static_cast<long>(error));
    stop = true;
  }
}

void CQvHttpH::storeServerCookies(HINTERNET request, const wchar_t* url, const cookieConf& conf) {
  for (DWORD index = 0;;) {
    DWORD size = 0;
    DWORD probe = index;
    if (queryHeaders(request, WINHTTP_QUERY_SET_COOKIE, nullptr, &size, &probe) ||
        GetLastError() != ERROR_INSUFFICIENT_BUFFER) {
      DWORD error = GetLastError();
      if (error != ERROR_WINHTTP_HEADER_NOT_FOUND && error != 0) {
        NV_LOG_ERROR(L"CQvHttpH::SendRequest", L"WinHttpQueryHeaders() returned error %ld", static_cast<long>(error));
      }
      break;
    }
    std::vector<wchar_t> text(size + 1, L'\0');
    DWORD bytes = size * 2;
    if (!queryHeaders(request, WINHTTP_QUERY_SET_COOKIE, text.data(), &bytes, &index)) {
      NV_LOG_ERROR(L"CQvHttpH::SendRequest", L"WinHttpQueryHeaders() returned error %ld", GetLastError());
      break;
    }
    const std::wstring cookie = text.data();
    NV_LOG_NORMAL(L"CQvHttpH::SendRequest", L"Found server cookie %s (%lu characters)",
                  Norvel::Http::cookieNameOf(cookie).c_str(), static_cast<unsigned long>(cookie.size()));
    if (!WinHttpApi.setCookie) continue;
    if (!WinHttpApi.setCookie(url, nullptr, cookie.c_str())) {
      DWORD error = GetLastError();
      if (conf.windows8OrLater && conf.runningAsSystem) {
        NV_LOG_ERROR(L"CQvHttpH::SendRequest", L"Win8 -- InternetSetCookie() error %ld -- Ignoring",
                     static_cast<long>(error));
        updateCookieInfoRegistry(url, cookie.c_str(), conf.hiveKey.empty() ? nullptr : conf.hiveKey.c_str());
        continue;
      }
      NV_LOG_ERROR(L"CQvHttpH::SendRequest", L"Not Win8 -- InternetSetCookie() error %ld", static_cast<long>(error));
      break;
    }
  }
}

uint32_t CQvHttpH::SendRequest(const wchar_t* url, const wchar_t* verb, const wchar_t* extraHeaders, const void* body,
                               DWORD bodyLength, IQvHttpResponse** response) {
  NV_LOG_NORMAL(L"CQvHttpH::SendRequest", L"entering");
  if (response) *response = nullptr;
  if (!url || !response) return ERROR_INVALID_PARAMETER;
  NV_LOG_NORMAL(L"CQvHttpH::SendRequest", L"CQvHttpH::SendRequest called with url %s",
                Norvel::SecretMask::maskRecord(url ? url : L"").c_str());
  if (!WinHttpApi.OpenRequest || !WinHttpApi.SendRequest || !WinHttpApi.ReceiveResponse ||
      !WinHttpApi.SetStatusCallback) {
    return ERROR_PROC_NOT_FOUND;
  }
  // A cancel ends the call where it is: no retry, no further hop; the connection it used is
  // dropped.
  auto cancelled = [this] {
    NV_LOG_INFO(L"CQvHttpH::SendRequest", L"SendRequest cancelled");
    m_dropPair = true;
    return static_cast<uint32_t>(kErrorOperationCancelled);
  };
  if (m_cancel && m_cancel->cancelled()) return cancelled();
  wchar_t working[kUrlChars];
  if (!copyBounded(working, kUrlChars, url)) {
    NV_LOG_ERROR(L"CQvHttpH::SendRequest", L"URL longer than %lu characters", static_cast<unsigned long>(kUrlChars - 1));
    return kErrorInvalidUrl;
  }
  const std::wstring firstUrl = url;
  cookieConf conf;
  conf.Init();
  wchar_t path[kPathChars];
  uint32_t error = _Init(working, path);
  if (error != 0) {
    NV_LOG_ERROR(L"CQvHttpH::SendRequest", L"_Init returned error %ld", static_cast<long>(error));
    return error;
  }
  const wchar_t* method = (m_variant == Variant::Post) ? L"POST" : verb;
  int redirects = 0;
  bool sendCallerData = true;

  for (;;) {
    WINHTTP_PROXY_INFO previous = {};
    auto freePrevious = [&previous] {
      if (previous.lpszProxy) GlobalFree(previous.lpszProxy);
      if (previous.lpszProxyBypass) GlobalFree(previous.lpszProxyBypass);
      previous = WINHTTP_PROXY_INFO{};
    };
    if (m_cancel && m_cancel->cancelled()) return cancelled();
    std::unique_ptr<WinHttpRequest> opened(new (std::nothrow) WinHttpRequest(m_cancel));
    if (!opened) return ERROR_OUTOFMEMORY;
    if (!opened->open(m_connection, method, path, _GetRequestFlags())) {
      error = GetLastError();
      NV_LOG_ERROR(L"CQvHttpH::SendRequest", L"WinHttpOpenRequest returned error %ld", static_cast<long>(error));
      return error;
    }
    HINTERNET request = opened->get();
    auto finish = [&](uint32_t code) {
      freePrevious();
      opened.reset();
      return code;
    };
    if (!opened->watch()) {
      error = GetLastError();
      NV_LOG_ERROR(L"CQvHttpH::SendRequest", L"WinHttpSetStatusCallback returned error %ld", static_cast<long>(error));
      return finish(error);
    }
    // Redirects are followed below under our own rules; WinHTTP must not follow them itself.
    DWORD disable = WINHTTP_DISABLE_REDIRECTS;
    if (!setOption(request, WINHTTP_OPTION_DISABLE_FEATURE, &disable, sizeof(disable))) {
      NV_LOG_ERROR(L"CQvHttpH::SendRequest", L"Couldn't turn off automatic redirects. error = %ld", GetLastError());
    }
    // Compressed answers are decoded for the caller; they are asked for only when that works.
    DWORD decompression = WINHTTP_DECOMPRESSION_FLAG_ALL;
    const bool decoding = setOption(request, WINHTTP_OPTION_DECOMPRESSION, &decompression, sizeof(decompression));
    if (!decoding) {
      NV_LOG_ERROR(L"CQvHttpH::SendRequest", L"Couldn't turn on decompression. error = %ld", GetLastError());
    }
    if (m_timeoutMs != kDefaultTimeoutMs) {
      DWORD timeout = m_timeoutMs;
      setOption(request, WINHTTP_OPTION_RECEIVE_TIMEOUT, &timeout, sizeof(timeout));
      setOption(request, WINHTTP_OPTION_SEND_TIMEOUT, &timeout, sizeof(timeout));
      setOption(request, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &timeout, sizeof(timeout));
    }
    if (s_useProxyHandling.load()) {
      NV_LOG_NORMAL(L"CQvHttpH::SendRequest", L"We have to call handleproxy ");
      DWORD size = sizeof(previous);
      if (WinHttpApi.QueryOption && !WinHttpApi.QueryOption(request, WINHTTP_OPTION_PROXY, &previous, &size)) {
        NV_LOG_INFO(L"CQvHttpH::SendRequest", L"WinHttpQueryOption returned error while querying for proxy %ld",
                    GetLastError());
        previous = WINHTTP_PROXY_INFO{};
      }
      uint32_t proxyResult = HandleProxy(request, url);
      if (proxyResult != 0) {
        NV_LOG_INFO(L"CQvHttpH::SendRequest", L"HandleProxy returned error %ld", static_cast<long>(proxyResult));
      }
    }
    if (sendCallerData && extraHeaders && *extraHeaders) {
      if (!addHeaders(request, extraHeaders, WINHTTP_ADDREQ_FLAG_ADD | WINHTTP_ADDREQ_FLAG_REPLACE)) {
        error = GetLastError();
        NV_LOG_ERROR(L"CQvHttpH::SendRequest", L"WinHttpAddRequestHeaders returned error %ld", static_cast<long>(error));
        return finish(error);
      }
    }
    if (decoding && !addHeaders(request, L"Accept-Encoding: gzip, deflate",
                                WINHTTP_ADDREQ_FLAG_ADD | WINHTTP_ADDREQ_FLAG_REPLACE)) {
      error = GetLastError();
      NV_LOG_ERROR(L"CQvHttpH::SendRequest", L"WinHttpAddRequestHeaders httpCompression returned error %ld",
                   static_cast<long>(error));
      return finish(error);
    }
    bool stop = false;
    addCookies(request, working, conf, error, stop);
    if (stop) return finish(error);

    // The API reads the body until the answer's headers have come: it reads the request's own copy.
    void* data = sendCallerData ? opened->async().keepBody(body, bodyLength) : nullptr;
    const DWORD length = data ? bodyLength : 0;
    const DWORD_PTR context = opened->async().context();
    auto send = [request, data, length, context] {
      return WinHttpApi.SendRequest(request, WINHTTP_NO_ADDITIONAL_HEADERS, 0, data, length, length, context);
    };
    error = opened->run(send);
    if (error == kErrorOperationCancelled) return finish(cancelled());
    if (error != 0) {
      NV_LOG_ERROR(L"CQvHttpH::SendRequest", L"WinHttpSendRequest returned error %ld", static_cast<long>(error));
      if (!s_useProxyHandling.load()) {
        NV_LOG_ERROR(L"CQvHttpH::SendRequest", L"WinHttpSendRequest returned error %ld and we did not use proxy",
                     static_cast<long>(error));
        return finish(error);
      }
      NV_LOG_INFO(L"CQvHttpH::SendRequest", L"We will try again without proxy ");
      if (!setOption(request, WINHTTP_OPTION_PROXY, &previous, sizeof(previous))) {
        error = GetLastError();
        NV_LOG_ERROR(L"CQvHttpH::SendRequest", L"failed in WinHttpSetOption for prev proxy with error %ld",
                     static_cast<long>(error));
        return finish(error);
      }
      error = opened->run(send);
      if (error == kErrorOperationCancelled) return finish(cancelled());
      if (error == 0) {
        s_useProxyHandling = 0;
        NV_LOG_INFO(L"CQvHttpH::SendRequest", L"WinHttpSendRequest succeeded without proxy");
      } else {
        NV_LOG_ERROR(L"CQvHttpH::SendRequest", L"WinHttpSendRequest with prev proxy returned error %ld",
                     static_cast<long>(error));
        return finish(error);
      }
    }
    error = opened->run([request] { return WinHttpApi.ReceiveResponse(request, nullptr); });
    if (error == kErrorOperationCancelled) return finish(cancelled());
    if (error != 0) {
      NV_LOG_ERROR(L"CQvHttpH::SendRequest", L"WinHttpReceiveResponse returned error %ld", static_cast<long>(error));
      return finish(error);
    }
    m_lastStatus = 0;
    DWORD statusSize = sizeof(m_lastStatus);
    if (!queryHeaders(request, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER, &m_lastStatus, &statusSize,
                      nullptr)) {
      error = GetLastError();
      NV_LOG_ERROR(L"CQvHttpH::SendRequest", L"WinHttpQueryHeaders returned error %ld", static_cast<long>(error));
      return finish(error);
    }
    const DWORD status = m_lastStatus;
    if (status == HTTP_STATUS_MOVED || status == HTTP_STATUS_REDIRECT) {
      wchar_t location[kUrlChars] = {};
      error = _GetRedirectedUrl(request, location);
      finish(0);
      if (error != 0) {
        NV_LOG_ERROR(L"CQvHttpH::SendRequest", L"_GetRedirectedUrl returned error %ld", static_cast<long>(error));
        return error;
      }
      RedirectDecision next = decideRedirect(firstUrl, working, location, redirects);
      if (next.error != 0 || !copyBounded(working, kUrlChars, next.url.c_str())) {
        error = next.error ? next.error : kErrorInvalidUrl;
        NV_LOG_ERROR(L"CQvHttpH::SendRequest", L"Redirect to %s refused with error %lu", location,
                     static_cast<unsigned long>(error));
        return error;
      }
      ++redirects;
      sendCallerData = sendCallerData && next.sendCallerData;
      if (m_cancel && m_cancel->cancelled()) return cancelled();
      error = _Init(working, path);
      if (error != 0) {
        NV_LOG_ERROR(L"CQvHttpH::SendRequest", L"_Init returned error %ld", static_cast<long>(error));
        return error;
      }
      continue;
    }
    const bool accepted = (m_variant == Variant::Get) ? (status == HTTP_STATUS_OK) : (status != HTTP_STATUS_NOT_FOUND);
    if (!accepted) {
      NV_LOG_ERROR(L"CQvHttpH::SendRequest", L"WinHttpQueryHeaders dwStatus %lu", static_cast<unsigned long>(status));
      NV_LOG_ERROR(L"CQvHttpH::SendRequest", L"SendRequest returning error %lu", kErrorInvalidServerResponse);
      return finish(kErrorInvalidServerResponse);
    }
    storeServerCookies(request, working, conf);
    freePrevious();
    CQvHttpHResponse* answer = new (std::nothrow) CQvHttpHResponse(std::move(opened), this);
    if (!answer) return finish(ERROR_OUTOFMEMORY);
    answer->AddRef();
    *response = answer;
    return 0;
  }
}

uint32_t QvHttpSendDataEx(const wchar_t* url, const void* body, DWORD bodyLength, const wchar_t* extraHeaders,
                          IQvHttpResponse** response, uint32_t* status, std::shared_ptr<Norvel::HttpCancel> cancel) {
  if (!url || !*url || !response) return ERROR_INVALID_PARAMETER;
  *response = nullptr;
  CQvHttpH* client = new (std::nothrow) CQvHttpH();
  if (!client) return ERROR_OUTOFMEMORY;
  client->AddRef();
  client->GetWinHTTPSecureProtocol();
  client->SetVariant(CQvHttpH::Variant::Post);
  client->SetCancel(std::move(cancel));
  uint32_t result = client->SendRequest(url, nullptr, extraHeaders, body, bodyLength, response);
  if (status) *status = client->LastHttpStatus();
  client->Release();
  return result;
}
