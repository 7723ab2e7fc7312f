/*
 * Carries the POST over WinHTTP, with a process-wide flag that goes from false to true once and is
 * never cleared. Only chooseWinHttp sets it; postOverWinHttp does not test it, so the order of the
 * two is the caller's concern.
 */
#include <atomic>

#include "services/qv_http_h.h"
#include "services/winhttp_api.h"
#include "soap_transport.h"

namespace LegalContentSvc {
namespace internal {

namespace {
std::atomic<bool> g_winHttpChosen{false};
}  // namespace

bool chooseWinHttp() {
  if (g_winHttpChosen.load()) return true;
  useWinInetCookieStore();
  if (LoadWinHttpApi() == 1) g_winHttpChosen.store(true);
  return g_winHttpChosen.load();
}

uint32_t postOverWinHttp(const wchar_t* url, const void* body, DWORD length, const wchar_t* headers,
                         Norvel::ComPtr<IQvHttpResponse>& response, uint32_t& status,
                         std::shared_ptr<Norvel::HttpCancel> cancel) {
  return QvHttpSendDataEx(url, body, length, headers, response.put(), &status, std::move(cancel));
}

}  // namespace internal
}  // namespace LegalContentSvc
