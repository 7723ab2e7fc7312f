// The client of the legal-content web service (SOAP 1.1): the two request records that render
// their envelopes (with a salted SHA-256 "HashedInput" by which the service knows genuine
// clients), the POST both operations share, and the readers of the answers.
//
// The service's address, namespace and salt are settings of the installation (see
// LegalServiceSettings), never values of the binary.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "base/com_owners.h"
#include "services/http_cancel.h"

struct IXMLDOMDocument;

namespace LegalContentSvc {

// The texts of the enumerations; null for a value not in its table.
const wchar_t* functionalityText(int32_t value);  // 1 Registration ... 5 Purchase
const wchar_t* legalTypeText(int32_t value);      // 1 EULA, 2 PrivacyPolicy, 3 TOS
const wchar_t* requestTypeText(int32_t value);    // 1 NoContent, 2 EulaHtmlContent, 3 EulaPlainContent
const wchar_t* contextTypeText(int32_t value);    // 0 "", 1 AccountId, 2 ClientId
const wchar_t* actionTypeText(int32_t value);     // 0 Accepted, 1 Rejected
const wchar_t* acceptanceTypeText(int32_t value); // 0 Implicit, 1 Explicit
const wchar_t* viewTypeText(int32_t value);       // 0 Popup, 1 Inline

// The service's settings: protected strings of HKLM "SOFTWARE\Quorva\QWK" (stored like the
// public API's credentials): "LegalServiceUrl" (scheme, host and port), "LegalServiceNamespace"
// (the service's XML namespace URI) and "LegalServiceSalt". Missing ones read as empty.
struct LegalServiceSettings {
  std::wstring address;
  std::wstring serviceNamespace;
  std::wstring salt;

  static LegalServiceSettings read();
  // The address followed by "/webservices/eulaservice.asmx"; empty without an address or a
  // namespace (each missing one is logged by its value's name).
  std::wstring endpoint() const;
  ~LegalServiceSettings();
};

constexpr wchar_t kEndpointPath[] = L"/webservices/eulaservice.asmx";

// "Content-Type: text/xml; charset=utf-8", CR LF, "SOAPAction: " + namespace + operation.
std::wstring headerText(const std::wstring& serviceNamespace, const wchar_t* operation);

// 64 lower-case hexadecimal digits of the SHA-256 of the text's UTF-8 form; false (output
// empty) for a text whose UTF-8 form is empty or when hashing fails.
bool GenerateHashedInput(const std::wstring& text, std::wstring& out);

// Element text: "&", "<" and ">" as entity references, everything else as it is.
std::wstring escapeText(const std::wstring& value);

class QvLegalContentRequest {
 public:
  QvLegalContentRequest(int32_t legalType, int32_t requestType, int32_t functionality,
                        LegalServiceSettings settings);
  // 0 with the envelope; 8316 when AffiliateId or Culture is empty; 315 without a salt or a
  // hashed input; 13 for an enumeration value without text.
  uint32_t GetRequestBody(std::wstring& body) const;

  std::wstring AffiliateId;
  std::wstring Culture;
  std::wstring PackageId;
  std::wstring FlexPackageId;
  int32_t LegalType;
  int32_t RequestType;
  int32_t Functionality;

 private:
  LegalServiceSettings settings_;
};

class QvSaveTrackingDataRequest {
 public:
  explicit QvSaveTrackingDataRequest(LegalServiceSettings settings);
  // 0 with the one-line envelope; 8316 for an unset ContextType, an empty ContextTypeValue,
  // Culture, Application or AffiliateId, or a EULA without Version; 315 without a salt or a
  // hashed input; 13 for an enumeration value without text.
  uint32_t GetRequestBody(std::wstring& body) const;

  int32_t TrackingType = 1;
  int32_t ContextType = 0;
  std::wstring ContextTypeValue;
  int32_t ActionType = 0;
  int32_t ViewType = 0;
  int32_t AcceptanceType = 0;
  int32_t Functionality = 3;
  std::wstring AffiliateId;
  std::wstring PackageId;
  std::wstring Application;
  std::wstring Culture;
  std::wstring Version;
  std::wstring ContextAdditionalInfo = L"\"Data\":{}";

 private:
  LegalServiceSettings settings_;
};

// POSTs the body (as UTF-8) with the header text: over WinHTTP, bound at run time from the
// system folder with the WinINet cookie store (it stays chosen once bound), else over WinINet.
// The answer is read whole (at most 16 MiB) and decoded in the charset it names, UTF-8 by
// default. 0; 87 for an empty URL or body; the client's code; the HTTP status when it is not
// 200; 8 without a response object or for an answer over the cap; 30 for an answer not read
// whole; 1104 when the status cannot be read again. `cancel` (the module's stop) ends the POST
// and the read of its answer where they wait on the service, and a POST begun after it fails at
// once without a request: 12017 (Norvel::Http::kErrorOperationCancelled) then.
uint32_t HttpPostData(const std::wstring& url, const std::wstring& headers, const std::wstring& body,
                      std::wstring& answer, const std::shared_ptr<Norvel::HttpCancel>& cancel = nullptr);

// The GetLegalContent answer. Queries keep MSXML's default selection language of the document
// class (XSLPattern), so names match as they are written in the answer.
class QvLegalContentResponse {
 public:
  QvLegalContentResponse();
  ~QvLegalContentResponse();
  // False ("Invalid xml response") for a text that is no XML or whose prolog is refused (a
  // document type, an encoding other than UTF-8 or UTF-16),
  // false ("faulty soap response") for a soap:Fault answer.
  bool Init(const std::wstring& answer);
  // 0 with the text; 50 for a legal type other than 1 or 2; 1168 when the node is missing.
  uint32_t GetLegalContenUrl(int32_t legalType, std::wstring& out);
  uint32_t GetLegalContentVersion(int32_t legalType, std::wstring& out);
  // The EULA's text (without a CDATA wrapper written as text).
  uint32_t GetEulaContent(std::wstring& out);

 private:
  uint32_t selectText(const wchar_t* query, const wchar_t* missingText, const wchar_t* function, std::wstring& out);

  Norvel::ScopedCoInit com_;
  Norvel::ComPtr<IXMLDOMDocument> document_;
};

// The SaveTrackingDetails answer: its "SaveTrackingDetailsResult" is "true" (any case).
struct QvSaveTrackingDataResult {
  bool GetResult(const std::wstring& answer) const;
};

}  // namespace LegalContentSvc
