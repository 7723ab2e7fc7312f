// One GET against a REST endpoint: the public-API header block (when asked for), the WinINet
// client, one retry when the answer is not 200, the body as text.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

class RestAPICallerGet {
 public:
  // The body of an HTTP 200 answer, else empty. `publicApiHeaders` 1 adds the public-API
  // service headers, 0 sends the plain request.
  std::wstring callRESTAPIGet(const wchar_t* url, int publicApiHeaders = 1);
  uint32_t HttpGetData(const wchar_t* url, const wchar_t* headers, std::wstring& body, uint32_t& status);
  void ValidateHttpGETData(int result, std::wstring& body, uint32_t status);

  // Largest body accepted (bytes).
  static constexpr size_t kMaxBodyBytes = 16u * 1024 * 1024;
};

namespace Norvel {
namespace Http {
// Body bytes to text in the charset that a Content-Type names (UTF-8 when none or unknown).
std::wstring decodeBody(const std::string& bytes, const std::wstring& contentType);
}  // namespace Http
}  // namespace Norvel
