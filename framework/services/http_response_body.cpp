#include "services/http_response_body.h"

#include <wininet.h>

#include <cwchar>
#include <cwctype>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "base/file_replace.h"
#include "base/logging.h"
#include "base/unique_handle.h"
#include "services/http_ref_count.h"
#include "services/rest_api_caller_get.h"

namespace Norvel {
namespace Http {

namespace {

bool readNumber(const wchar_t*& p, uint32_t& out) {
  while (*p && std::iswspace(*p)) ++p;
  if (*p < L'0' || *p > L'9') return false;
  uint64_t value = 0;
  while (*p >= L'0' && *p <= L'9') {
    value = value * 10 + static_cast<uint64_t>(*p - L'0');
    if (value > 0xFFFFFFFFull) return false;
    ++p;
  }
  out = static_cast<uint32_t>(value);
  return true;
}

}  // namespace

bool parseContentRange(const wchar_t* value, uint32_t& first, uint32_t& last, uint32_t& total) {
  if (!value || !*value) return false;
  const wchar_t* p = value;
  // Servers send the range unit first ("bytes 0-99/200"); the numbers follow it.
  if (wcsncmp(p, L"bytes ", 6) == 0) p += 6;
  uint32_t a = 0, b = 0, c = 0;
  if (!readNumber(p, a) || *p++ != L'-') return false;
  if (!readNumber(p, b) || *p++ != L'/') return false;
  if (!readNumber(p, c) || *p != L'\0') return false;
  first = a;
  last = b;
  total = c;
  return true;
}

uint32_t queryHeaderValue(const HeaderQuery& query, DWORD level, void* out, DWORD size, const wchar_t* function,
                          const wchar_t* errorText) {
  ZeroMemory(out, size);
  DWORD bytes = size;
  if (!query(level, out, &bytes)) {
    DWORD error = GetLastError();
    NV_LOG_ERROR(function, errorText, error);
    return error;
  }
  return 0;
}

uint32_t queryContentRange(const HeaderQuery& query, DWORD level, uint32_t* first, uint32_t* last, uint32_t* total,
                           const wchar_t* function, const wchar_t* errorText, const wchar_t* invalidText) {
  if (!first || !last || !total) return ERROR_INVALID_PARAMETER;
  *first = *last = *total = 0;
  DWORD bytes = 0;
  if (query(level, nullptr, &bytes) || GetLastError() != ERROR_INSUFFICIENT_BUFFER) {
    DWORD error = GetLastError();
    NV_LOG_ERROR(function, errorText, error);
    return error;
  }
  std::unique_ptr<wchar_t[]> range(new (std::nothrow) wchar_t[bytes + 1]());  // twice the byte length
  if (!range) {
    NV_LOG_ERROR(function, L"Failed to allocate lpszRange buffer");
    return ERROR_OUTOFMEMORY;
  }
  DWORD size = bytes * 2;
  if (!query(level, range.get(), &size)) {
    DWORD error = GetLastError();
    NV_LOG_ERROR(function, errorText, error);
    return error;
  }
  if (!parseContentRange(range.get(), *first, *last, *total)) {
    NV_LOG_ERROR(function, invalidText);
    return ERROR_INVALID_DATA;
  }
  return 0;
}

uint32_t saveBodyToFile(const wchar_t* path, const BodyRead& read, const wchar_t* function,
                        const wchar_t* readErrorText) {
  if (path == nullptr || *path == L'\0') {
    NV_LOG_ERROR(function, L"Create File returned error %ld", static_cast<long>(ERROR_INVALID_PARAMETER));
    return ERROR_INVALID_PARAMETER;
  }
  // The body goes to a new file beside the target, which takes the target's place only once the
  // whole body is in it: a cut or failed download leaves the previous file as it was.
  constexpr DWORD kChunk = 10240;
  std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[kChunk]);
  if (!buffer) {
    NV_LOG_ERROR(function, L"error %ld", static_cast<long>(ERROR_OUTOFMEMORY));
    return ERROR_OUTOFMEMORY;
  }
  bool readFailed = false;
  const ReplaceResult saved = replaceFileWith(path, [&](const ContentWriter& write) -> DWORD {
    for (;;) {
      DWORD got = 0;
      if (!read(buffer.get(), kChunk, &got)) {
        DWORD result = GetLastError();
        readFailed = true;
        NV_LOG_ERROR(function, readErrorText, result);
        return result != 0 ? result : static_cast<DWORD>(ERROR_READ_FAULT);
      }
      if (got == 0) return ERROR_SUCCESS;
      const DWORD written = write(buffer.get(), got);
      if (written != ERROR_SUCCESS) return written;
    }
  });
  if (saved.ok()) return 0;
  if (saved.step == ReplaceStep::Temporary || saved.step == ReplaceStep::Target) {
    NV_LOG_ERROR(function, L"Create File returned error %ld", static_cast<long>(saved.error));
  } else if (!readFailed) {
    NV_LOG_ERROR(function, L"WriteFile error %ld", static_cast<long>(saved.error));
  }
  return saved.error;
}

}  // namespace Http
}  // namespace Norvel

namespace Norvel {
namespace Http {

uint32_t readWholeBody(IQvHttpResponse& response, size_t maxBytes, const wchar_t* source, const wchar_t* function,
                       std::wstring& body) {
  uint32_t declared = 0;
  const bool hasLength = response.GetContentLength(&declared) == 0 && declared > 0;
  wchar_t encoding[64] = {};
  DWORD encodingBytes = sizeof(encoding) - sizeof(wchar_t);
  // (The header levels of WinINet and WinHTTP are the same numbers.)
  const bool encoded = response.QueryInfo(HTTP_QUERY_CONTENT_ENCODING, encoding, &encodingBytes, nullptr) && encoding[0];

  // Read to the end: bodies without a length (chunked, or closed by the server) are whole too.
  std::string bytes;
  std::vector<char> chunk(10240);
  bool readOk = true;
  for (;;) {
    DWORD got = 0;
    if (!response.ReadData(chunk.data(), static_cast<DWORD>(chunk.size()), &got)) {
      readOk = false;
      break;
    }
    if (got == 0) break;
    if (bytes.size() + got > maxBytes) {
      if (isLogLevelEnabled(ETWLogging::LevelError)) {
        writeLog(ETWLogging::LevelError, source, function, __LINE__, L"Failed to allocate response buffer");
      }
      return ERROR_NOT_ENOUGH_MEMORY;
    }
    bytes.append(chunk.data(), got);
  }
  // A length stated for an unencoded body must be met: fewer bytes mean a cut answer.
  if (!readOk || (hasLength && !encoded && bytes.size() < declared)) {
    if (isLogLevelEnabled(ETWLogging::LevelError)) {
      writeLog(ETWLogging::LevelError, source, function, __LINE__, L"Failed to read response data");
    }
    return 30;  // ERROR_READ_FAULT
  }
  wchar_t type[256] = {};
  DWORD typeBytes = sizeof(type) - sizeof(wchar_t);
  std::wstring contentType;
  if (response.QueryInfo(HTTP_QUERY_CONTENT_TYPE, type, &typeBytes, nullptr)) contentType = type;
  body = decodeBody(bytes, contentType);
  return 0;
}

}  // namespace Http
}  // namespace Norvel
