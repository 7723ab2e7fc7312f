// One GET against a REST endpoint: the public-API header block (when asked for), the WinINet
// client, one retry when the answer is not 200, the body as text.
#pragma once

#include <windows.h>

#include <cstdint>
#include <memory>
#include <string>

#include "services/http_cancel.h"

class RestAPICallerGet {
 public:
  RestAPICallerGet() = default;
  // `cancel` stops the calls of this caller (the module's stop): a call cut by it, or made
  // after it, ends at once with an empty body and is not tried again.
  explicit RestAPICallerGet(std::shared_ptr<Norvel::HttpCancel> cancel) : m_cancel(std::move(cancel)) {}

  // The body of an HTTP 200 answer, else empty. `publicApiHeaders` 1 adds the public-API
  // service headers, 0 sends the plain request.
  std::wstring callRESTAPIGet(const wchar_t* url, int publicApiHeaders = 1);
  uint32_t HttpGetData(const wchar_t* url, const wchar_t* headers, std::wstring& body, uint32_t& status);
  void ValidateHttpGETData(int result, std::wstring& body, uint32_t status);

  // Largest body accepted (bytes).
  static constexpr size_t kMaxBodyBytes = 16u * 1024 * 1024;

 private:
  bool cancelled() const { return m_cancel && m_cancel->cancelled(); }
  std::shared_ptr<Norvel::HttpCancel> m_cancel;
};

namespace Norvel {
namespace Http {
// Body bytes to text in the charset that a Content-Type names (UTF-8 when none or unknown).
std::wstring decodeBody(const std::string& bytes, const std::wstring& contentType);
}  // namespace Http
}  // namespace Norvel
