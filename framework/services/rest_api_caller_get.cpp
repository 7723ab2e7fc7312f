/*
 * Fetches a text body over HTTP and turns each outcome other than a fully read 200 answer into an
 * empty string. callRESTAPIGet builds the headers, lets HttpGetData try at most twice and passes
 * the outcome to ValidateHttpGETData, which logs it and drops the body of a failure. The three
 * share the status by reference, and it becomes 200 only after the body has been read. The cancel
 * object goes down to the transport and is also asked here, to tell a stop from an ordinary error.
 */
#include "services/rest_api_caller_get.h"

#include <wininet.h>

#include <ctime>
#include <cwctype>
#include <new>
#include <vector>

#include "base/com_owners.h"
#include "base/logging.h"
#include "services/http_response_body.h"
#include "services/public_api_service_helper.h"
#include "services/secret_mask.h"
#include "services/qv_http.h"
#include "services/qwk_public_api_service_helper.h"
#include "services/sync_util.h"

namespace Norvel {
namespace Http {

// Looks for the charset without regard to case and strips parameters and quotation marks around
// it: `Text/HTML; Charset="ISO-8859-1"; x=1` gives iso-8859-1 and so code page 28591.
std::wstring decodeBody(const std::string& bytes, const std::wstring& contentType) {
  if (bytes.empty()) return std::wstring();
  std::wstring lower = contentType;
  for (wchar_t& c : lower) c = static_cast<wchar_t>(std::towlower(c));
  UINT codePage = CP_UTF8;
  size_t at = lower.find(L"charset=");
  if (at != std::wstring::npos) {
    std::wstring charset = lower.substr(at + 8);
    size_t end = charset.find_first_of(L"; ");
    if (end != std::wstring::npos) charset.erase(end);
    if (!charset.empty() && charset.front() == L'"') charset.erase(0, 1);
    if (!charset.empty() && charset.back() == L'"') charset.pop_back();
    if (charset == L"iso-8859-1" || charset == L"latin1") codePage = 28591;
    else if (charset == L"windows-1252") codePage = 1252;
    else if (charset == L"us-ascii") codePage = 20127;
    else if (charset == L"utf-16le" || charset == L"utf-16") {
      // The bytes are already in the layout of Windows wide characters and need no conversion. The
      // division drops an odd last byte: 5 bytes give 2 characters.
      return std::wstring(reinterpret_cast<const wchar_t*>(bytes.data()), bytes.size() / sizeof(wchar_t));
    }
  }
  // The first call only measures, the second fills the text. With flags 0 an invalid sequence does
  // not make the conversion fail.
  int chars = MultiByteToWideChar(codePage, 0, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
  if (chars <= 0) return std::wstring();
  std::wstring text(static_cast<size_t>(chars), L'\0');
  MultiByteToWideChar(codePage, 0, bytes.data(), static_cast<int>(bytes.size()), &text[0], chars);
  return text;
}

}  // namespace Http
}  // namespace Norvel

std::wstring RestAPICallerGet::callRESTAPIGet(const wchar_t* url, int publicApiHeaders) {
  std::wstring body;
  std::wstring headers;
  if (cancelled()) {
    NV_LOG_INFO(L"RestAPICallerGet::callRESTAPIGet", L"call cancelled before it started");
    return body;
  }
  if (publicApiHeaders != 0) {
    CQvQwkPublicApiServiceHelper helper;
    // The results of these steps are not checked: the request is sent even when the identifiers
    // could not be read.
    helper.InitializeHardwareIdSoftwareId();
    helper.readMachineIdentity();
    helper.BuildRequestHeader(headers, L"GET");
  }
  uint32_t status = 0;
  uint32_t result = 0;
  // The status is kept between the attempts: if the first is answered with 500 and the second gets
  // no answer, 500 is what gets validated.
  for (int attempt = 0; attempt < 2; ++attempt) {
    // The product key of a query is a licence key: the record shows its last characters only.
    NV_LOG_NORMAL(L"RestAPICallerGet::callRESTAPIGet", L"Calling HttpGetData. url:%s",
                  Norvel::SecretMask::maskRecord(url ? url : L"").c_str());
    result = HttpGetData(url, headers.c_str(), body, status);
    if (status == HTTP_STATUS_OK) break;
    NV_LOG_ERROR(L"RestAPICallerGet::callRESTAPIGet", L"%d call failed", attempt);
    // A cut call is not asked again: the module stops.
    if (result == Norvel::Http::kErrorOperationCancelled) break;
  }
  // Must come before the record and the return, since it empties the body of a failed call.
  ValidateHttpGETData(static_cast<int>(result), body, status);
  if (CQvSyncUtil::CanILog()) {
    std::wstring record = L"Time=" + std::to_wstring(static_cast<long long>(time(nullptr))) + L"\nJsonResponse=" +
                          body + L"\n";
    CQvSyncUtil::WriteData(record, L"RestAPI.response");
  }
  return body;
}

// Returns 0 only for a 200 answer whose body was read. `status` keeps its old value when no answer
// came or the read broke off, so the caller's loop sees no 200 and tries again.
uint32_t RestAPICallerGet::HttpGetData(const wchar_t* url, const wchar_t* headers, std::wstring& body,
                                       uint32_t& status) {
  Norvel::ComPtr<IQvHttpResponse> response;
  uint32_t answered = 0;
  uint32_t result = QvHttpTSendRequest(url, headers, nullptr, response.put(), &answered, m_cancel);
  if (result != 0 || !response) {
    // A refused status (12152) still tells the caller what the server answered.
    if (answered != 0) status = answered;
    NV_LOG_ERROR(L"RestAPICallerGet::HttpGetData", L"QvHttpSendRequest failed - error %d", static_cast<int>(result));
    // A call that reports success without a response must not pass as success, so it gets an error
    // code of its own.
    return result != 0 ? result : static_cast<uint32_t>(ERROR_INVALID_HANDLE);
  }
  uint32_t read =
      Norvel::Http::readWholeBody(*response.get(), kMaxBodyBytes, NV_SOURCE_FILE, L"RestAPICallerGet::HttpGetData", body);
  if (read != 0) {
    // A read cut by the stop may come back with another error code; it is translated so that the
    // caller's loop does not start a second attempt.
    if (cancelled()) {
      NV_LOG_ERROR(L"RestAPICallerGet::HttpGetData", L"reading the answer was cancelled");
      return Norvel::Http::kErrorOperationCancelled;
    }
    return read;
  }

  uint32_t answer = 0;
  if (response->GetHTTPStatus(&answer) != 0 || answer != HTTP_STATUS_OK) {
    status = answer;
    NV_LOG_ERROR(L"RestAPICallerGet::HttpGetData", L"GetHTTPStatus failed with error code: %d", static_cast<int>(answer));
    return 1104;  // ERROR_NO_DATA_DETECTED
  }
  status = answer;
  return 0;
}

// Logs the body before clearing it, so the text of an error answer is still found in the log
// although the caller gets an empty string.
void RestAPICallerGet::ValidateHttpGETData(int result, std::wstring& body, uint32_t status) {
  if (!body.empty()) {
    NV_LOG_NORMAL(L"RestAPICallerGet::ValidateHttpGETData", L"API response:\n%s", body.c_str());
  } else {
    NV_LOG_ERROR(L"RestAPICallerGet::ValidateHttpGETData", L"API returns %s status code \"%d\"",
                 status == HTTP_STATUS_OK ? L"succeed" : L"error", static_cast<int>(status));
  }
  if (status == HTTP_STATUS_OK) {
    NV_LOG_NORMAL(L"RestAPICallerGet::ValidateHttpGETData", L"API succeed with lResult = %d, dwStatus = %d", result,
                  static_cast<int>(status));
  } else {
    NV_LOG_ERROR(L"RestAPICallerGet::ValidateHttpGETData", L"API failed with lResult = %d, dwStatus = %d", result,
                 static_cast<int>(status));
    body.clear();
  }
}
