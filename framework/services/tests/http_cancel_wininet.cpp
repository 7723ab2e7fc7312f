#include "http_cancel_calls.h"
#include "services/qv_http.h"

namespace HttpCancelTest {

uint32_t sendOverWinInet(bool post, const std::wstring& url, const std::string& body,
                         const std::shared_ptr<Norvel::HttpCancel>& cancel, Norvel::ComPtr<IQvHttpResponse>& response) {
  if (post) {
    return QvHttpSendDataEx(url.c_str(), body.data(), static_cast<DWORD>(body.size()), L"Content-Type: text/xml\r\n",
                            response.put(), cancel);
  }
  return QvHttpTSendRequest(url.c_str(), L"X-Row: get\r\n", nullptr, response.put(), nullptr, cancel);
}

int winInetPairs(int port) {
  return CQvHttp::Cache().PairCount(L"127.0.0.1", INTERNET_SCHEME_HTTP, static_cast<unsigned short>(port));
}

}  // namespace HttpCancelTest
