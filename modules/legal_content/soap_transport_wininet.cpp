/*
 * Carries the POST over WinINet, whose send call has no status parameter: the status is asked of
 * the response afterwards, and stays 0 when the send, the response or that query fails.
 */
#include "services/qv_http.h"
#include "soap_transport.h"

namespace LegalContentSvc {
namespace internal {

uint32_t postOverWinInet(const wchar_t* url, const void* body, DWORD length, const wchar_t* headers,
                         Norvel::ComPtr<IQvHttpResponse>& response, uint32_t& status,
                         std::shared_ptr<Norvel::HttpCancel> cancel) {
  status = 0;
  uint32_t result = QvHttpSendDataEx(url, body, length, headers, response.put(), std::move(cancel));
  if (result == 0 && response && response->GetHTTPStatus(&status) != 0) status = 0;
  return result;
}

}  // namespace internal
}  // namespace LegalContentSvc
