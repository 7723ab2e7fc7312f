/*
 * Turns legal-content questions and consent records into SOAP envelopes, posts them and picks
 * values out of the XML that comes back. The stages are joined only by strings: a request record
 * checks its fields, hashes them with the salt and renders a body; HttpPostData sends that body
 * and returns the decoded answer; QvLegalContentResponse or QvSaveTrackingDataResult parses it.
 * Both records and the endpoint draw on LegalServiceSettings, so a missing setting surfaces when
 * it is needed, not when it is read. QvLegalContentResponse must pass Init before its getters can
 * find anything.
 */
#include "legal_content_svc.h"

#include <windows.h>
#include <msxml2.h>

#include <cwchar>
#include <string>
#include <vector>

#include "base/cng_sha256.h"
#include "base/utf8_text.h"
#include "services/http_ref_count.h"
#include "services/http_response_body.h"
#include "services/public_api_service_helper.h"
#include "services/rest_api_caller_get.h"
#include "services/secret_mask.h"
#include "soap_transport.h"
#include "suite/xml_prolog_check.h"

namespace LegalContentSvc {

namespace {

constexpr wchar_t kSource[] = L"QvLegalContentSvc";
constexpr uint32_t kMissingRequiredField = 8316;  // ERROR_DS_MISSING_REQUIRED_ATT
constexpr uint32_t kInvalidToken = 315;           // ERROR_INVALID_TOKEN
constexpr uint32_t kNoDataDetected = 1104;
constexpr uint32_t kReadFault = 30;
constexpr uint32_t kNotFound = 1168;
constexpr uint32_t kNotSupported = 50;
constexpr wchar_t kSoapEnvelope[] = L"http://schemas.xmlsoap.org/soap/envelope/";
constexpr wchar_t kSchemaInstance[] = L"http://www.w3.org/2001/XMLSchema-instance";
constexpr wchar_t kSchema[] = L"http://www.w3.org/2001/XMLSchema";
// The MSXML DOM document class the answers are loaded into.
constexpr CLSID kDomDocumentClass = {0xF6D90F11, 0x9C73, 0x11D3, {0xB3, 0x2E, 0x00, 0xC0, 0x4F, 0x99, 0x0B, 0xB4}};
// (Missing from the compiler's uuid library.)
constexpr IID kIID_IXMLDOMDocument2 = {0x2933BF95, 0x7B36, 0x11D2, {0xB2, 0x0E, 0x00, 0xC0, 0x4F, 0x98, 0x3E, 0x60}};

// Maps an enumeration value to its table entry, where `first` is the value of entry 0. With three
// texts starting at 1, value 2 gives index 1, while 0 fails the lower test and 4 gives index 3,
// which is not below 3; both yield null. The lower test runs first, so the index is never
// negative.
template <size_t N>
const wchar_t* textOf(const wchar_t* const (&table)[N], int32_t value, int32_t first) {
  return value >= first && value - first < static_cast<int32_t>(N) ? table[value - first] : nullptr;
}

// Only the value is escaped; the name goes in as it stands and has to be a valid tag name. An
// empty value still produces both tags, which is how an unset PackageId appears in an envelope.
std::wstring element(const wchar_t* name, const std::wstring& value) {
  return std::wstring(L"<") + name + L">" + escapeText(value) + L"</" + name + L">";
}

// The hashed input of `text` for a record: without a salt setting there is none.
uint32_t hashedInput(const LegalServiceSettings& settings, const std::wstring& text, const wchar_t* function,
                     const wchar_t* failureText, std::wstring& out) {
  // An unset salt stops the request here, before a digest of the bare text could go out as
  // HashedInput. Both failures return 315, and the extra log line is what tells a missing setting
  // from a failed hash.
  if (settings.salt.empty()) {
    NV_LOG_MASKED(4, kSource, function, L"The legal service setting LegalServiceSalt is not set.");
    NV_LOG_MASKED(4, kSource, function, failureText);
    return kInvalidToken;
  }
  // The salt follows the text directly, with no separator: text "A1" and salt "xyz" hash as
  // "A1xyz". Changing this order or adding a character changes the digest of every request.
  if (!GenerateHashedInput(text + settings.salt, out)) {
    NV_LOG_MASKED(4, kSource, function, failureText);
    return kInvalidToken;
  }
  return 0;
}
constexpr uint32_t kStatusOk = 200;

}  // namespace

const wchar_t* functionalityText(int32_t value) {
  static const wchar_t* const kTexts[] = {L"Registration", L"ProductDownload", L"ProductInstallation",
                                          L"ProductActivation", L"Purchase"};
  return textOf(kTexts, value, 1);
}
const wchar_t* legalTypeText(int32_t value) {
  static const wchar_t* const kTexts[] = {L"EULA", L"PrivacyPolicy", L"TOS"};
  return textOf(kTexts, value, 1);
}
const wchar_t* requestTypeText(int32_t value) {
  static const wchar_t* const kTexts[] = {L"NoContent", L"EulaHtmlContent", L"EulaPlainContent"};
  return textOf(kTexts, value, 1);
}
const wchar_t* contextTypeText(int32_t value) {
  static const wchar_t* const kTexts[] = {L"", L"AccountId", L"ClientId"};
  return textOf(kTexts, value, 0);
}
const wchar_t* actionTypeText(int32_t value) {
  static const wchar_t* const kTexts[] = {L"Accepted", L"Rejected"};
  return textOf(kTexts, value, 0);
}
const wchar_t* acceptanceTypeText(int32_t value) {
  static const wchar_t* const kTexts[] = {L"Implicit", L"Explicit"};
  return textOf(kTexts, value, 0);
}
const wchar_t* viewTypeText(int32_t value) {
  static const wchar_t* const kTexts[] = {L"Popup", L"Inline"};
  return textOf(kTexts, value, 0);
}

// --- settings ---

LegalServiceSettings LegalServiceSettings::read() {
  // Nothing is reported at this point. The results of the three reads are not looked at, and an
  // empty field is caught later by endpoint or by hashedInput.
  auto readString = Norvel::PublicApi::defaultProtectedStringRead();
  LegalServiceSettings settings;
  readString(L"LegalServiceUrl", settings.address);
  readString(L"LegalServiceNamespace", settings.serviceNamespace);
  readString(L"LegalServiceSalt", settings.salt);
  return settings;
}

// Wipes the salt before the string frees its buffer; SecureZeroMemory is used because a plain
// memset on dying memory may be optimised away. Declaring this destructor also suppresses the
// implicit move constructor, so the std::move calls in the request constructors copy the settings,
// and each copy wipes its own salt.
LegalServiceSettings::~LegalServiceSettings() {
  if (!salt.empty()) SecureZeroMemory(&salt[0], salt.size() * sizeof(wchar_t));
}

std::wstring LegalServiceSettings::endpoint() const {
  if (address.empty()) {
    NV_LOG_MASKED(4, kSource, L"LegalContentSvc::LegalServiceSettings::endpoint",
                  L"The legal service setting LegalServiceUrl is not set.");
  }
  if (serviceNamespace.empty()) {
    NV_LOG_MASKED(4, kSource, L"LegalContentSvc::LegalServiceSettings::endpoint",
                  L"The legal service setting LegalServiceNamespace is not set.");
  }
  // The test comes after both log calls, so one call reports both settings when both are missing.
  // The path is appended as it is, without looking at how the address ends.
  if (address.empty() || serviceNamespace.empty()) return std::wstring();
  return address + kEndpointPath;
}

// Nothing is placed between namespace and operation, so a separator the service expects has to be
// the namespace's last character. The text ends without a CR LF after the last header.
std::wstring headerText(const std::wstring& serviceNamespace, const wchar_t* operation) {
  return std::wstring(L"Content-Type: text/xml; charset=utf-8\r\nSOAPAction: ") + serviceNamespace + operation;
}

// `text` and `out` must be different strings, because `out` is cleared before `text` is read.
bool GenerateHashedInput(const std::wstring& text, std::wstring& out) {
  out.clear();
  const std::string bytes = Tessel::toUtf8(text);
  if (bytes.empty()) return false;
  std::vector<uint8_t> digest;
  if (!Tessel::cngSha256(bytes.data(), bytes.size(), digest)) return false;
  static const wchar_t kDigits[] = L"0123456789abcdef";
  // Each byte gives two digits, high half first, so 0x0A becomes "0a" and leading zeros are kept;
  // 32 digest bytes make 64 characters.
  for (uint8_t byte : digest) {
    out.push_back(kDigits[byte >> 4]);
    out.push_back(kDigits[byte & 0x0F]);
  }
  return !out.empty();
}

// Meant for element content only: quotes pass unchanged, so the result does not fit inside an
// attribute value. Each input character is looked at once, and text that is already escaped is
// escaped again: "A&B" gives "A&amp;B", and a second pass "A&amp;amp;B".
std::wstring escapeText(const std::wstring& value) {
  std::wstring out;
  out.reserve(value.size());
  for (wchar_t c : value) {
    switch (c) {
      case L'&': out += L"&amp;"; break;
      case L'<': out += L"&lt;"; break;
      case L'>': out += L"&gt;"; break;
      default: out.push_back(c);
    }
  }
  return out;
}

// --- GetLegalContent ---

QvLegalContentRequest::QvLegalContentRequest(int32_t legalType, int32_t requestType, int32_t functionality,
                                             LegalServiceSettings settings)
    : LegalType(legalType), RequestType(requestType), Functionality(functionality), settings_(std::move(settings)) {}

// Checks run in a fixed order: required fields, then the hash, then the enumeration texts. `body`
// is assigned only after all of them pass, so a failed call leaves the caller's string as it was.
uint32_t QvLegalContentRequest::GetRequestBody(std::wstring& body) const {
  const wchar_t* function = L"LegalContentSvc::QvLegalContentRequest::GetRequestBody";
  if (AffiliateId.empty() || Culture.empty()) {
    NV_LOG_MASKED(4, kSource, function, L"mandantory fields missing");
    return kMissingRequiredField;
  }
  std::wstring hashed;
  // The digest covers the raw AffiliateId, while the envelope carries its escaped form; an XML
  // parser on the other side gets the raw text back.
  uint32_t result = hashedInput(settings_, AffiliateId, function, L"GenerateHashedInput failed.", hashed);
  if (result != 0) return result;
  const wchar_t* legalType = legalTypeText(LegalType);
  const wchar_t* requestType = requestTypeText(RequestType);
  const wchar_t* functionality = functionalityText(Functionality);
  // Needed before the envelope is built: element takes a std::wstring, and constructing one from a
  // null pointer is undefined behaviour.
  if (legalType == nullptr || requestType == nullptr || functionality == nullptr) return ERROR_INVALID_DATA;
  body = std::wstring(L"<s:Envelope xmlns:s=\"") + kSoapEnvelope + L"\">\n"
         L"  <s:Body>\n"
         L"    <GetLegalContentResponse xmlns=\"" + settings_.serviceNamespace + L"\" xmlns:i=\"" + kSchemaInstance +
         L"\">\n"
         L"      <legalRequestInfo>\n"
         L"        <LegalTypes>\n"
         L"          <LegalTypeInfo>\n"
         L"            " + element(L"LegalType", legalType) + L"\n"
         L"            " + element(L"RequestType", requestType) + L"\n"
         L"          </LegalTypeInfo>\n"
         L"        </LegalTypes>\n"
         L"        " + element(L"AffiliateId", AffiliateId) + L"\n"
         L"        " + element(L"Culture", Culture) + L"\n"
         L"        " + element(L"PackageId", PackageId) + L"\n"
         L"        " + element(L"FlexPackageId", FlexPackageId) + L"\n"
         L"        " + element(L"Functionality", functionality) + element(L"HashedInput", hashed) + L"\n"
         L"      </legalRequestInfo>\n"
         L"    </GetLegalContentResponse>\n"
         L"  </s:Body>\n"
         L"</s:Envelope>\n";
  return 0;
}

// --- SaveTrackingDetails ---

QvSaveTrackingDataRequest::QvSaveTrackingDataRequest(LegalServiceSettings settings) : settings_(std::move(settings)) {}

uint32_t QvSaveTrackingDataRequest::GetRequestBody(std::wstring& body) const {
  const wchar_t* function = L"LegalContentSvc::QvSaveTrackingDataRequest::GetRequestBody";
  // ContextType 0 has to be refused here because contextTypeText gives it an empty text, not null,
  // so the later null test would let it through. Version is required for TrackingType 1 (EULA)
  // alone; for 2 or 3 it may be empty and is sent as an empty element.
  if (ContextType == 0 || ContextTypeValue.empty() || Culture.empty() || Application.empty() ||
      AffiliateId.empty() || (TrackingType == 1 && Version.empty())) {
    NV_LOG_MASKED(4, kSource, function, L"return ERROR_DS_MISSING_REQUIRED_ATT");
    return kMissingRequiredField;
  }
  std::wstring hashed;
  // Two fields are hashed here, joined in this order without a separator: AffiliateId "A1" and
  // ContextTypeValue "77" give "A177" ahead of the salt.
  uint32_t result =
      hashedInput(settings_, AffiliateId + ContextTypeValue, function, L"return ERROR_INVALID_TOKEN", hashed);
  if (result != 0) return result;
  const wchar_t* contextType = contextTypeText(ContextType);
  const wchar_t* actionType = actionTypeText(ActionType);
  const wchar_t* acceptanceType = acceptanceTypeText(AcceptanceType);
  const wchar_t* viewType = viewTypeText(ViewType);
  const wchar_t* functionality = functionalityText(Functionality);
  // The tracking type shares the legal-type table, so 1 to 3 are the values accepted.
  const wchar_t* trackingType = legalTypeText(TrackingType);
  if (!contextType || !actionType || !acceptanceType || !viewType || !functionality || !trackingType) {
    return ERROR_INVALID_DATA;
  }
  body = std::wstring(L"<soap:Envelope xmlns:soap=\"") + kSoapEnvelope + L"\" xmlns:xsi=\"" + kSchemaInstance +
         L"\" xmlns:xsd=\"" + kSchema + L"\"><soap:Body><SaveTrackingDetails xmlns=\"" + settings_.serviceNamespace +
         L"\"><trackingRequestInfo>" + element(L"ContextType", contextType) +
         element(L"ContextTypeValue", ContextTypeValue) + element(L"ActionType", actionType) +
         element(L"AcceptanceType", acceptanceType) + element(L"ViewType", viewType) + element(L"Culture", Culture) +
         element(L"Application", Application) + element(L"AffiliateId", AffiliateId) +
         element(L"PackageId", PackageId) + element(L"ContextAdditionalInfo", ContextAdditionalInfo) +
         element(L"Functionality", functionality) + element(L"HashedInput", hashed) +
         L"<RequestDetails><TrackingRequestDetail>" + element(L"TrackingType", trackingType) +
         element(L"Version", Version) +
         L"</TrackingRequestDetail></RequestDetails></trackingRequestInfo></SaveTrackingDetails></soap:Body>"
         L"</soap:Envelope>";
  return 0;
}

// --- the POST ---

uint32_t HttpPostData(const std::wstring& url, const std::wstring& headers, const std::wstring& body,
                      std::wstring& answer, const std::shared_ptr<Norvel::HttpCancel>& cancel) {
  const wchar_t* function = L"LegalContentSvc::HttpPostData";
  if (url.empty() || body.empty()) {
    NV_LOG_MASKED(4, kSource, function, L"either URL or XML Data is empty");
    return ERROR_INVALID_PARAMETER;
  }
  // The length sent has to come from these bytes and not from `body`: a character outside ASCII
  // takes more than one byte in UTF-8, so the two sizes can differ.
  const std::string bytes = Tessel::toUtf8(body);
  Norvel::ComPtr<IQvHttpResponse> response;
  uint32_t status = 0;
  uint32_t result = 0;
  if (internal::chooseWinHttp()) {
    result = internal::postOverWinHttp(url.c_str(), bytes.data(), static_cast<DWORD>(bytes.size()), headers.c_str(),
                                       response, status, cancel);
  } else {
    // WinINet gives no status with the answer: the response object tells it.
    result = internal::postOverWinInet(url.c_str(), bytes.data(), static_cast<DWORD>(bytes.size()), headers.c_str(),
                                       response, status, cancel);
  }
  if (result != 0) {
    NV_LOG_MASKED(4, kSource, function, L"QvHttpSendDataEx failed with error code: %d, dwStatus: %d",
                  static_cast<int>(result), static_cast<int>(status));
    return result;
  }
  // The HTTP status itself becomes the return value, so a 404 comes back as 404 alongside the
  // Windows error codes. `answer` has not been touched up to here.
  if (status != kStatusOk) {
    NV_LOG_MASKED(4, kSource, function, L"http error code received:%d", static_cast<int>(status));
    return status;
  }
  if (!response) {
    NV_LOG_MASKED(4, kSource, function, L"QvHttpSendDataEx failed. Response returned null pointer.");
    return ERROR_NOT_ENOUGH_MEMORY;
  }
  // The whole answer, in the charset it names (UTF-8 by default).
  result = Norvel::Http::readWholeBody(*response.get(), RestAPICallerGet::kMaxBodyBytes, kSource, function, answer);
  // Tested ahead of the general failure below, so that a read ended by the stop is reported as
  // cancelled and not as a read fault. A read that completed despite the stop still counts as a
  // success.
  if (result != 0 && cancel && cancel->cancelled()) {
    // The module's stop cut the read of the answer.
    NV_LOG_MASKED(4, kSource, function, L"the answer's read was cut: the module stops");
    answer.clear();
    return Norvel::Http::kErrorOperationCancelled;
  }
  // A read fault keeps its own code; every other failure of the body read is folded into 8.
  if (result != 0) return result == kReadFault ? kReadFault : ERROR_NOT_ENOUGH_MEMORY;
  uint32_t again = 0;
  // The response object has to confirm the 200 that the send reported. `answer` is already filled
  // by now, so a caller should use it only when the return value is 0.
  if (response->GetHTTPStatus(&again) != 0 || again != kStatusOk) {
    NV_LOG_MASKED(4, kSource, function, L"GetHTTPStatus failed with error code: %d", static_cast<int>(again));
    return kNoDataDetected;
  }
  return 0;
}

// --- the answers ---

namespace {

// A new DOM document of the answers' class with the answer loaded; null (after `invalidText`)
// for a text whose prolog is refused (a document type, an encoding other than UTF-8 or UTF-16)
// or that does not load.
Norvel::ComPtr<IXMLDOMDocument> loadAnswer(const std::wstring& answer, const wchar_t* function,
                                           const wchar_t* invalidText) {
  Norvel::ComPtr<IXMLDOMDocument> document;
  // Wine's MSXML expands DTD entities whatever the properties say: such an answer is refused here.
  if (!Norvel::Xml::refusedProlog(answer) &&
      SUCCEEDED(CoCreateInstance(kDomDocumentClass, nullptr, CLSCTX_ALL, IID_IXMLDOMDocument, document.putVoid()))) {
    Norvel::ComPtr<IXMLDOMDocument2> settings;
    // A second bar behind the prolog check: if the newer interface or the property is not
    // available, loading goes on without it.
    if (SUCCEEDED(document.as(kIID_IXMLDOMDocument2, settings))) {
      Norvel::UniqueVariant prohibit;
      prohibit.addressOf()->vt = VT_BOOL;
      prohibit.addressOf()->boolVal = VARIANT_TRUE;
      settings->setProperty(Norvel::UniqueBstr::from(L"ProhibitDTD").get(), prohibit.get());
    }
    // These switches must be set before loadXML, since they govern the parse. No external
    // resources are fetched, no validation is done, and the document is complete when the call
    // returns.
    document->put_resolveExternals(VARIANT_FALSE);
    document->put_validateOnParse(VARIANT_FALSE);
    document->put_async(VARIANT_FALSE);
    VARIANT_BOOL loaded = VARIANT_FALSE;
    HRESULT hr = document->loadXML(Norvel::UniqueBstr::from(answer).get(), &loaded);
    // loadXML reports malformed text with S_FALSE, which SUCCEEDED accepts, so the code and the
    // flag are both tested.
    if (SUCCEEDED(hr) && hr != S_FALSE && loaded == VARIANT_TRUE) return document;
  }
  // `invalidText` serves as the format string with the answer as its one argument, so it may hold
  // at most one %s. A failure to create the COM object ends here as well, under the same message.
  NV_LOG_MASKED(4, kSource, function, invalidText, answer.c_str());
  return nullptr;
}

// The text of the first node the query finds; false when none.
bool nodeText(IXMLDOMDocument* document, const wchar_t* query, std::wstring& text) {
  Norvel::ComPtr<IXMLDOMNode> node;
  HRESULT hr = document->selectSingleNode(Norvel::UniqueBstr::from(query).get(), node.put());
  // A query without a match returns S_FALSE and a null node, so a SUCCEEDED test would not be
  // enough here.
  if (hr != S_OK || !node) return false;
  Norvel::UniqueBstr value;
  if (FAILED(node->get_text(value.put()))) return false;
  text = value.str();
  return true;
}

}  // namespace

QvLegalContentResponse::QvLegalContentResponse() : com_(COINIT_MULTITHREADED) {}

// Releases the document while com_ still keeps COM initialised; a release after CoUninitialize
// could call into an unloaded library. Since COM is initialised per thread, the object should be
// destroyed on the thread that created it.
QvLegalContentResponse::~QvLegalContentResponse() { document_.reset(); }

// May be called again for another answer. The previous document is dropped first and a fault drops
// the new one, so after a false return the getters report 1168 instead of reading stale data.
bool QvLegalContentResponse::Init(const std::wstring& answer) {
  const wchar_t* function = L"LegalContentSvc::QvLegalContentResponse::Init";
  document_.reset();
  document_ = loadAnswer(answer, function, L"Invalid xml response");
  if (!document_) return false;
  std::wstring fault;
  if (nodeText(document_.get(), L"/soap:Envelope/soap:Body/soap:Fault", fault)) {
    NV_LOG_MASKED(4, kSource, function, L"faulty soap response");
    document_.reset();
    return false;
  }
  return true;
}

uint32_t QvLegalContentResponse::selectText(const wchar_t* query, const wchar_t* missingText, const wchar_t* function,
                                            std::wstring& out) {
  std::wstring text;
  // Covers both a missing node and a missing document, so calling a getter before a successful
  // Init gives 1168 and no crash.
  if (!document_ || !nodeText(document_.get(), query, text)) {
    NV_LOG_MASKED(4, kSource, function, missingText);
    return kNotFound;
  }
  static const wchar_t kOpener[] = L"<![CDATA[";
  // Handles a CDATA wrapper that arrived as literal text; a real CDATA section is already resolved
  // by the parser. The opener has 9 characters and the closer 3, hence the minimum of 12: a text
  // of 15 characters keeps the 3 from index 9 on, and one of exactly 12 becomes empty.
  if (text.compare(0, 9, kOpener) == 0 && text.size() >= 12) text = text.substr(9, text.size() - 12);
  out = text;
  return 0;
}

// Type 3 (TOS) is refused although legalTypeText knows it, because only the first two have a query
// here. `out` is cleared first and stays empty on each failure.
uint32_t QvLegalContentResponse::GetLegalContenUrl(int32_t legalType, std::wstring& out) {
  out.clear();
  const wchar_t* function = L"LegalContentSvc::QvLegalContentResponse::GetLegalContenUrl";
  if (legalType != 1 && legalType != 2) {
    NV_LOG_MASKED(4, kSource, function, L"unsupported content type.");
    return kNotSupported;
  }
  // The answer's keys are upper case and differ from the request's texts: "PrivacyPolicy" is asked
  // for, "PRIVACYPOLICY" is looked up. Should several nodes match, the first one is taken.
  return selectText(legalType == 1 ? L"//LegalResponse[Key=\"EULA\"]//LegalUrlInfo/Value"
                                   : L"//LegalResponse[Key=\"PRIVACYPOLICY\"]//LegalUrlInfo/Value",
                    L"response node not found", function, out);
}

uint32_t QvLegalContentResponse::GetLegalContentVersion(int32_t legalType, std::wstring& out) {
  out.clear();
  const wchar_t* function = L"LegalContentSvc::QvLegalContentResponse::GetLegalContentVersion";
  if (legalType != 1 && legalType != 2) {
    NV_LOG_MASKED(4, kSource, function, L"unsupported content type.");
    return kNotSupported;
  }
  return selectText(legalType == 1 ? L"//LegalResponse[Key=\"EULA\"]//LegalVersion"
                                   : L"//LegalResponse[Key=\"PRIVACYPOLICY\"]//LegalVersion",
                    L"version infor not found", function, out);
}

// Takes no legal type, as the query is fixed to the EULA entry.
uint32_t QvLegalContentResponse::GetEulaContent(std::wstring& out) {
  out.clear();
  return selectText(L"//LegalResponse[Key=\"EULA\"]//LegalContent", L"eula content not found",
                    L"LegalContentSvc::QvLegalContentResponse::GetEulaContent", out);
}

bool QvSaveTrackingDataResult::GetResult(const std::wstring& answer) const {
  const wchar_t* function = L"LegalContentSvc::QvSaveTrackingDataResult::GetResult";
  // Declared before the document so that it is destroyed after it, on the early returns too.
  Norvel::ScopedCoInit com(COINIT_MULTITHREADED);
  Norvel::ComPtr<IXMLDOMDocument> document = loadAnswer(answer, function, L"Invalid xml response. response:%s");
  if (!document) return false;
  std::wstring text;
  if (!nodeText(document.get(), L"//SaveTrackingDetailsResult", text)) {
    NV_LOG_MASKED(4, kSource, function, L"result node not found.  xml string:%s", answer.c_str());
    return false;
  }
  // Only the word itself counts, in any case: "TRUE" passes, while "1" or an empty text is logged
  // and gives false.
  if (_wcsicmp(text.c_str(), L"true") == 0) return true;
  NV_LOG_MASKED(4, kSource, function, L"save tracking data result is false. response:%s", answer.c_str());
  return false;
}

}  // namespace LegalContentSvc
