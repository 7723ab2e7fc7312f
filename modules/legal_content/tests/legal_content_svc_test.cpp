// The legal-content web service's client without a network: both envelopes byte for byte, the
// hashed input, the answer readers over MSXML (with what Wine's selection does with prefixes and
// default namespaces), and what the requests gather (registry texts, the IPv4 address through
// the Winsock wrapper).
#include <windows.h>
#include <winternl.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/com_owners.h"
#include "base/unique_handle.h"
#include "legal_content_context.h"
#include "legal_content_svc.h"
#include "norvel_test/hklm_sandbox.h"
#include "norvel_test/log_capture.h"

namespace {

using namespace LegalContentSvc;

// Ends in a slash because the SOAPAction value joins it straight to the method name. The envelopes
// and answers below spell the same text out, so change them together.
const std::wstring kNamespace = L"http://ws.example.test/legal/";
// The digest written out in GetLegalContentLayout depends on this value; a new salt needs a new
// digest there.
const std::wstring kSalt = L"S4LT-5A1T";

LegalServiceSettings settings(std::wstring salt = kSalt) {
  LegalServiceSettings s;
  s.address = L"http://127.0.0.1:1";
  s.serviceNamespace = kNamespace;
  s.salt = std::move(salt);
  return s;
}

std::wstring hashOf(const std::wstring& text) {
  std::wstring out;
  EXPECT_TRUE(GenerateHashedInput(text, out));
  return out;
}

TEST(LegalContentEnvelope, GetLegalContentLayout) {
  // The numbers are legal type, request type and functionality in that order. Here 2 comes out as
  // PrivacyPolicy, 1 as NoContent and 3 as ProductInstallation.
  QvLegalContentRequest request(2, 1, 3, settings());
  request.AffiliateId = L"1234";
  request.Culture = L"en-us";
  request.PackageId = L"77";
  std::wstring body;
  ASSERT_EQ(request.GetRequestBody(body), 0u);
  // Compared as one string, so indents, line ends and element order count. FlexPackageId is not
  // set, yet its element is written, empty. The digest is a literal over 1234 and the salt,
  // independent of GenerateHashedInput.
  const std::wstring expected =
      L"<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\">\n"
      L"  <s:Body>\n"
      L"    <GetLegalContentResponse xmlns=\"http://ws.example.test/legal/\" "
      L"xmlns:i=\"http://www.w3.org/2001/XMLSchema-instance\">\n"
      L"      <legalRequestInfo>\n"
      L"        <LegalTypes>\n"
      L"          <LegalTypeInfo>\n"
      L"            <LegalType>PrivacyPolicy</LegalType>\n"
      L"            <RequestType>NoContent</RequestType>\n"
      L"          </LegalTypeInfo>\n"
      L"        </LegalTypes>\n"
      L"        <AffiliateId>1234</AffiliateId>\n"
      L"        <Culture>en-us</Culture>\n"
      L"        <PackageId>77</PackageId>\n"
      L"        <FlexPackageId></FlexPackageId>\n"
      L"        <Functionality>ProductInstallation</Functionality><HashedInput>"
      L"ed4ffbba68fdca0c6fc99323b068cd27fd0c65ee2695065103efdea51ffdb9a0</HashedInput>\n"
      L"      </legalRequestInfo>\n"
      L"    </GetLegalContentResponse>\n"
      L"  </s:Body>\n"
      L"</s:Envelope>\n";
  EXPECT_EQ(body, expected);
}

TEST(LegalContentEnvelope, SaveTrackingDetailsLayout) {
  // Nothing here sets a tracking, acceptance or view type: EULA, Implicit and Popup in the
  // expected text are what a new record holds.
  QvSaveTrackingDataRequest record(settings());
  record.ContextType = 1;
  record.ContextTypeValue = L"A1";
  record.ActionType = 1;
  record.AffiliateId = L"1234";
  record.Culture = L"en-us";
  // These markup characters must come out as entities or the envelope would not parse. The double
  // quotes in ContextAdditionalInfo stay as they are.
  record.Application = L"ui&<x>";
  record.PackageId = L"77";
  record.Version = L"3.1";
  record.ContextAdditionalInfo = L"{\"Data\":{\"OS\":\"Windows\"}}";
  std::wstring body;
  ASSERT_EQ(record.GetRequestBody(body), 0u);
  // This hash covers more than the content request's: affiliate id, then context value, then salt,
  // with no separators, so 1234A1 followed by the salt.
  EXPECT_EQ(body,
            L"<soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\" "
            L"xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\">"
            L"<soap:Body><SaveTrackingDetails xmlns=\"http://ws.example.test/legal/\"><trackingRequestInfo>"
            L"<ContextType>AccountId</ContextType><ContextTypeValue>A1</ContextTypeValue>"
            L"<ActionType>Rejected</ActionType><AcceptanceType>Implicit</AcceptanceType><ViewType>Popup</ViewType>"
            L"<Culture>en-us</Culture><Application>ui&amp;&lt;x&gt;</Application><AffiliateId>1234</AffiliateId>"
            L"<PackageId>77</PackageId><ContextAdditionalInfo>{\"Data\":{\"OS\":\"Windows\"}}</ContextAdditionalInfo>"
            L"<Functionality>ProductInstallation</Functionality><HashedInput>" +
                hashOf(L"1234A1" + kSalt) +
                L"</HashedInput><RequestDetails><TrackingRequestDetail><TrackingType>EULA</TrackingType>"
                L"<Version>3.1</Version></TrackingRequestDetail></RequestDetails></trackingRequestInfo>"
                L"</SaveTrackingDetails></soap:Body></soap:Envelope>");
  // A new record's context text: an empty Data member without braces.
  EXPECT_EQ(QvSaveTrackingDataRequest(settings()).ContextAdditionalInfo, L"\"Data\":{}");
}

TEST(LegalContentEnvelope, HashedInput) {
  std::wstring out = L"x";
  EXPECT_TRUE(GenerateHashedInput(L"abc", out));
  // The well-known SHA-256 digest of the three single bytes of abc. It matches only when the wide
  // text is narrowed before hashing; the UTF-16 bytes would give another digest. The 32 bytes come
  // out as 64 lower-case hex digits.
  EXPECT_EQ(out, L"ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // Empty input is refused and clears the output: the digest left by the call above must not
  // survive as if it belonged to this one.
  EXPECT_FALSE(GenerateHashedInput(L"", out));
  EXPECT_TRUE(out.empty());
  // The content request's input is the affiliate id and the salt: the package id does not count.
  auto contentHash = [](const wchar_t* affiliate, const wchar_t* package) {
    QvLegalContentRequest request(1, 1, 3, settings());
    request.AffiliateId = affiliate;
    request.Culture = L"en-us";
    request.PackageId = package;
    std::wstring body;
    EXPECT_EQ(request.GetRequestBody(body), 0u);
    // The opening tag is 13 characters long, so the digest starts at at + 13 and takes 64
    // characters, two for each of its 32 bytes.
    size_t at = body.find(L"<HashedInput>");
    return body.substr(at + 13, 64);
  };
  EXPECT_EQ(contentHash(L"1234", L"1"), contentHash(L"1234", L"2"));
  EXPECT_NE(contentHash(L"1234", L"1"), contentHash(L"1235", L"1"));
  EXPECT_EQ(contentHash(L"1234", L"1"), hashOf(L"1234" + kSalt));
}

// Which records render, and the codes of those that do not.
TEST(LegalContentEnvelope, MandatoryFieldsSaltAndEnumerations) {
  NorvelTest::LogCapture log;
  // Each refused case spoils one field of a complete record. A missing mandatory field gives 8316,
  // an empty salt 315, and a number that has no text, such as legal type 4, gives 13.
  struct ContentCase {
    const char* name;
    std::wstring affiliate, culture, salt;
    int32_t legalType, requestType, functionality;
    uint32_t result;
  } contents[] = {
      {"Complete", L"1", L"en", kSalt, 1, 2, 5, 0},
      {"NoAffiliate", L"", L"en", kSalt, 1, 1, 3, 8316},
      {"NoCulture", L"1", L"", kSalt, 1, 1, 3, 8316},
      {"NoSalt", L"1", L"en", L"", 1, 1, 3, 315},
      {"LegalTypeWithoutText", L"1", L"en", kSalt, 4, 1, 3, 13},
      {"FunctionalityWithoutText", L"1", L"en", kSalt, 1, 1, 9, 13},
  };
  for (const auto& c : contents) {
    SCOPED_TRACE(c.name);
    QvLegalContentRequest request(c.legalType, c.requestType, c.functionality, settings(c.salt));
    request.AffiliateId = c.affiliate;
    request.Culture = c.culture;
    std::wstring body;
    EXPECT_EQ(request.GetRequestBody(body), c.result);
  }
  EXPECT_TRUE(log.has(4, L"mandantory fields missing"));
  EXPECT_TRUE(log.has(4, L"GenerateHashedInput failed."));
  EXPECT_TRUE(log.has(4, L"The legal service setting LegalServiceSalt is not set."));
  EXPECT_FALSE(log.containsText(kSalt)) << "the salt must never be logged";

  // Version is mandatory for the EULA (type 1) but not for type 2. A context type of 0 counts as
  // not set and gives 8316, while 3 counts as set but has no text and gives 13.
  struct TrackingCase {
    const char* name;
    int32_t trackingType, contextType;
    std::wstring version, application;
    uint32_t result;
  } trackings[] = {
      {"PrivacyPolicyWithoutVersion", 2, 1, L"", L"ui", 0},
      {"EulaWithoutVersion", 1, 1, L"", L"ui", 8316},
      {"ContextUnset", 2, 0, L"v", L"ui", 8316},
      {"NoApplication", 2, 1, L"v", L"", 8316},
      {"ContextTypeWithoutText", 2, 3, L"v", L"ui", 13},
  };
  for (const auto& c : trackings) {
    SCOPED_TRACE(c.name);
    QvSaveTrackingDataRequest record(settings());
    record.TrackingType = c.trackingType;
    record.ContextType = c.contextType;
    record.ContextTypeValue = L"A1";
    record.Culture = L"en-us";
    record.AffiliateId = L"1234";
    record.Application = c.application;
    record.Version = c.version;
    std::wstring body;
    EXPECT_EQ(record.GetRequestBody(body), c.result);
  }
  // The mandatory fields all have values here, so the empty salt is what refuses the record, with
  // the same 315 as the content request.
  QvSaveTrackingDataRequest unsalted(settings(L""));
  unsalted.TrackingType = 2;
  unsalted.ContextType = 2;
  unsalted.ContextTypeValue = L"CID1";
  unsalted.Culture = L"en-us";
  unsalted.AffiliateId = L"1234";
  unsalted.Application = L"ui";
  std::wstring body;
  EXPECT_EQ(unsalted.GetRequestBody(body), 315u);
  EXPECT_TRUE(log.has(4, L"return ERROR_INVALID_TOKEN"));
}

TEST(LegalContentEnvelope, HeaderText) {
  EXPECT_EQ(headerText(kNamespace, L"SaveTrackingDetails"),
            L"Content-Type: text/xml; charset=utf-8\r\nSOAPAction: http://ws.example.test/legal/SaveTrackingDetails");
  LegalServiceSettings all = settings();
  EXPECT_EQ(all.endpoint(), L"http://127.0.0.1:1/webservices/eulaservice.asmx");
  NorvelTest::LogCapture log;
  // The endpoint text contains no namespace, yet without one it is empty: a missing setting keeps
  // the address from being formed, and the log names the setting.
  LegalServiceSettings noNamespace = settings();
  noNamespace.serviceNamespace.clear();
  EXPECT_EQ(noNamespace.endpoint(), L"");
  EXPECT_TRUE(log.has(4, L"The legal service setting LegalServiceNamespace is not set."));
  LegalServiceSettings noAddress = settings();
  noAddress.address.clear();
  EXPECT_EQ(noAddress.endpoint(), L"");
  EXPECT_TRUE(log.has(4, L"The legal service setting LegalServiceUrl is not set."));
}

// --- the answers ---

std::wstring legalAnswer(const std::wstring& eulaContent, const std::wstring& prolog = L"") {
  // The privacy policy stands first, so a reader that took the first LegalResponse instead of
  // matching the Key would return the wrong entry for the EULA. The content is inserted unescaped;
  // the caller writes its own entities. A hex escape runs on until a character that is no hex
  // digit, so mind what follows it.
  return prolog +
         L"<soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\"><soap:Body>"
         L"<GetLegalContentResponseResponse xmlns=\"http://ws.example.test/legal/\"><GetLegalContentResponseResult>"
         L"<LegalResponse><Key>PRIVACYPOLICY</Key><Value><LegalUrlInfo><Key>url</Key>"
         L"<Value>https://x/privacy</Value></LegalUrlInfo><LegalVersion>2.0</LegalVersion></Value></LegalResponse>"
         L"<LegalResponse><Key>EULA</Key><Value><LegalUrlInfo><Key>url</Key><Value>https://x/eula?a=1&amp;b=\x00e9</Value>"
         L"</LegalUrlInfo><LegalVersion>3.1\x00e9</LegalVersion><LegalContent>" +
         eulaContent +
         L"</LegalContent></Value></LegalResponse></GetLegalContentResponseResult></GetLegalContentResponseResponse>"
         L"</soap:Body></soap:Envelope>";
}

TEST(LegalContentAnswer, ReadsUrlVersionAndTheEulaInEveryForm) {
  // Declared before the response objects so that COM is ready when they load MSXML and is released
  // after they are gone.
  Norvel::ScopedCoInit com;
  // Three ways for the content to arrive: bare text, a real CDATA section, and one whose brackets
  // were escaped. There the parser yields the marker as ordinary text and the reader strips it.
  // The DOCTYPE inside the second is content and must not trip the refusal of document types.
  struct Case {
    const char* name;
    std::wstring content;
    std::wstring text;
  } cases[] = {
      {"Plain", L"Plain terms", L"Plain terms"},
      {"Cdata", L"<![CDATA[<html><!DOCTYPE x><b>Terms</b></html>]]>", L"<html><!DOCTYPE x><b>Terms</b></html>"},
      {"CdataWrittenAsText", L"&lt;![CDATA[&lt;b&gt;Terms&lt;/b&gt;]]&gt;", L"<b>Terms</b>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    QvLegalContentResponse response;
    ASSERT_TRUE(response.Init(legalAnswer(c.content)));
    // The outputs start with a wrong value, so a call that reports success without writing is
    // noticed. Legal type 1 picks the EULA entry, 2 the privacy policy.
    std::wstring url = L"x", version = L"x", content = L"x";
    EXPECT_EQ(response.GetLegalContenUrl(1, url), 0u);
    EXPECT_EQ(url, L"https://x/eula?a=1&b=\x00e9");
    EXPECT_EQ(response.GetLegalContentVersion(1, version), 0u);
    EXPECT_EQ(version, L"3.1\x00e9");
    EXPECT_EQ(response.GetLegalContenUrl(2, url), 0u);
    EXPECT_EQ(url, L"https://x/privacy");
    EXPECT_EQ(response.GetLegalContentVersion(2, version), 0u);
    EXPECT_EQ(version, L"2.0");
    EXPECT_EQ(response.GetEulaContent(content), 0u);
    EXPECT_EQ(content, c.text);
    // A type the reader does not know gives 50, not the 1168 used for a node that is absent. The
    // URL read just before must be wiped, not handed on.
    EXPECT_EQ(response.GetLegalContenUrl(3, url), 50u);
    EXPECT_EQ(url, L"");
  }
}

TEST(LegalContentAnswer, RefusedAnswers) {
  Norvel::ScopedCoInit com;
  NorvelTest::LogCapture log;
  // Declares an entity that a case below uses as the EULA content. Were the declaration accepted,
  // the content would read as the word expanded.
  const std::wstring entity = L"<?xml version=\"1.0\"?>\n<!DOCTYPE r [<!ENTITY e \"expanded\">]>\n";
  // A document type is refused after an XML declaration as well as after a comment, and in lower
  // case too. The fault is well-formed XML and is refused for what it says, with a record of its
  // own.
  struct Case {
    const char* name;
    std::wstring answer;
    const wchar_t* record;
  } cases[] = {
      {"NoXml", L"not xml", L"Invalid xml response"},
      {"Empty", L"", L"Invalid xml response"},
      {"DocumentTypeInTheProlog", legalAnswer(L"&e;", entity), L"Invalid xml response"},
      {"DocumentTypeAfterAComment", legalAnswer(L"x", L"<!-- c --><!doctype soap:Envelope>"), L"Invalid xml response"},
      {"SoapFault",
       L"<soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\"><soap:Body><soap:Fault>"
       L"<faultcode>soap:Server</faultcode></soap:Fault></soap:Body></soap:Envelope>",
       L"faulty soap response"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Four cases expect the same record, so without this one could pass on what the case before it
    // logged.
    log.clear();
    QvLegalContentResponse response;
    EXPECT_FALSE(response.Init(c.answer));
    EXPECT_TRUE(log.has(4, c.record)) << log.dump();
    std::wstring url = L"x";
    EXPECT_EQ(response.GetLegalContenUrl(1, url), 1168u);
    EXPECT_EQ(url, L"");
  }
  // Nodes that are missing.
  QvLegalContentResponse partial;
  // The EULA entry has its Key but no Value, and for type 2 there is no entry at all; both end in
  // 1168. Init takes this answer although its soap prefix stands for another namespace.
  ASSERT_TRUE(partial.Init(L"<soap:Envelope xmlns:soap=\"x\"><soap:Body><LegalResponse><Key>EULA</Key>"
                           L"</LegalResponse></soap:Body></soap:Envelope>"));
  std::wstring text;
  EXPECT_EQ(partial.GetLegalContenUrl(1, text), 1168u);
  EXPECT_EQ(partial.GetLegalContentVersion(2, text), 1168u);
  EXPECT_EQ(partial.GetEulaContent(text), 1168u);
  EXPECT_TRUE(log.has(4, L"response node not found"));
  EXPECT_TRUE(log.has(4, L"version infor not found"));
  EXPECT_TRUE(log.has(4, L"eula content not found"));
}

// Wine's MSXML, with the document class's default selection language (XSLPattern), matches
// names as they are written: "soap:" finds only that prefix (not the same namespace under
// another one), and an unprefixed name finds elements in a default namespace. When this
// fails, Wine's selection changed and the answer readers must be looked at again.
TEST(LegalContentAnswer, WineMatchesNamesAsWritten) {
  Norvel::ScopedCoInit com;
  QvLegalContentResponse otherPrefix;
  EXPECT_TRUE(otherPrefix.Init(L"<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\"><s:Body><s:Fault/>"
                               L"</s:Body></s:Envelope>"))
      << "a fault under another prefix is not a soap:Fault as written";
  QvLegalContentResponse defaultNamespace;
  ASSERT_TRUE(defaultNamespace.Init(legalAnswer(L"t")));
  std::wstring version;
  EXPECT_EQ(defaultNamespace.GetLegalContentVersion(2, version), 0u) << "default-namespace names as written";
}

TEST(LegalContentAnswer, TrackingResult) {
  const std::wstring open = L"<soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\"><soap:Body>"
                            L"<SaveTrackingDetailsResponse xmlns=\"http://ws.example.test/legal/\">";
  const std::wstring close = L"</SaveTrackingDetailsResponse></soap:Body></soap:Envelope>";
  NorvelTest::LogCapture log;
  // Letter case does not matter, but the whole text must be the word: truex is false. A missing
  // node, an answer with a document type and text that is no XML are false too.
  struct Case {
    std::wstring answer;
    bool result;
  } cases[] = {
      {open + L"<SaveTrackingDetailsResult>TRUE</SaveTrackingDetailsResult>" + close, true},
      {open + L"<SaveTrackingDetailsResult>true</SaveTrackingDetailsResult>" + close, true},
      {open + L"<SaveTrackingDetailsResult>false</SaveTrackingDetailsResult>" + close, false},
      // (The text of a node is read with its surrounding white space trimmed.)
      {open + L"<SaveTrackingDetailsResult> true </SaveTrackingDetailsResult>" + close, true},
      {open + L"<SaveTrackingDetailsResult>truex</SaveTrackingDetailsResult>" + close, false},
      {open + close, false},
      {L"<!DOCTYPE x [<!ENTITY t \"true\">]><SaveTrackingDetailsResult>&t;</SaveTrackingDetailsResult>", false},
      {L"TRUE", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.answer.begin(), c.answer.end()));
    // The bool does not tell a false result from an answer that could not be read; the log records
    // checked below do.
    EXPECT_EQ(QvSaveTrackingDataResult().GetResult(c.answer), c.result);
  }
  EXPECT_TRUE(log.containsText(L"result node not found.  xml string:"));
  EXPECT_TRUE(log.containsText(L"save tracking data result is false. response:"));
  EXPECT_TRUE(log.containsText(L"Invalid xml response. response:TRUE"));
}

// --- what the requests gather ---

TEST(LegalContentContext, RegistryTextsOfOtherKindsAreEmpty) {
  NorvelTest::HklmSandbox sandbox;
  ASSERT_TRUE(sandbox.ok());
  const std::wstring key = L"SOFTWARE\\Quorva\\QWK\\AppInfo\\Substitute\\QueryParams";
  // Passes on the type and byte count it is given, so a length need not fit its type.
  // RegSetKeyValueW creates the key at the first call. A failing ASSERT leaves this lambda, not
  // the test.
  auto raw = [&](const wchar_t* name, DWORD type, const void* data, DWORD size) {
    ASSERT_EQ(RegSetKeyValueW(HKEY_LOCAL_MACHINE, key.c_str(), name, type, data, size), ERROR_SUCCESS);
  };
  const wchar_t text[] = L"1234-56";
  raw(L"text", REG_SZ, text, sizeof(text));
  raw(L"expand", REG_EXPAND_SZ, text, sizeof(text));
  DWORD number = 1234;
  raw(L"dword", REG_DWORD, &number, sizeof(number));
  // The text takes 16 bytes with its NUL: 8 characters of 2 bytes. One less makes 15, which is no
  // whole number of characters.
  raw(L"odd", REG_SZ, text, sizeof(text) - 1);
  // Wine's RegSetValueExW adds the NUL a REG_SZ lacks (Windows stores what it is given): the
  // unterminated text is written below the API, as another writer of the registry may leave it.
  {
    using SetValueKey = LONG(NTAPI*)(HANDLE, UNICODE_STRING*, ULONG, ULONG, const void*, ULONG);
    auto setValueKey =
        reinterpret_cast<SetValueKey>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtSetValueKey"));
    ASSERT_NE(setValueKey, nullptr);
    Norvel::UniqueHKey opened;
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_SET_VALUE, opened.put()), ERROR_SUCCESS);
    wchar_t valueName[] = L"unterminated";
    UNICODE_STRING name{static_cast<USHORT>(wcslen(valueName) * sizeof(wchar_t)),
                        static_cast<USHORT>(sizeof(valueName)), valueName};
    ASSERT_EQ(setValueKey(opened.get(), &name, 0, REG_SZ, text, sizeof(text) - sizeof(wchar_t)), 0);
  }
  // The border of what is read: 519 characters and the NUL fill 520 wide characters, and one more
  // does not fit. The longer text is dropped whole, not cut to 519.
  const std::wstring longest(519, L'a'), tooLong(520, L'a');
  raw(L"longest", REG_SZ, longest.c_str(), static_cast<DWORD>((longest.size() + 1) * sizeof(wchar_t)));
  raw(L"tooLong", REG_SZ, tooLong.c_str(), static_cast<DWORD>((tooLong.size() + 1) * sizeof(wchar_t)));
  raw(L"empty", REG_SZ, L"", sizeof(wchar_t));
  EXPECT_EQ(Norvel::readRequestText(key.c_str(), L"text"), L"1234-56");
  EXPECT_EQ(Norvel::readRequestText(key.c_str(), L"expand"), L"1234-56");
  EXPECT_EQ(Norvel::readRequestText(key.c_str(), L"longest"), longest);
  // Wrong type, odd size, no NUL, too long, empty and absent all give the same empty text, so a
  // caller cannot tell them apart.
  for (const wchar_t* name : {L"dword", L"odd", L"unterminated", L"tooLong", L"empty", L"missing"}) {
    EXPECT_EQ(Norvel::readRequestText(key.c_str(), name), L"") << std::string(name, name + wcslen(name));
  }
  EXPECT_EQ(Norvel::readRequestText(L"SOFTWARE\\Quorva\\NoSuchKey", L"text"), L"");
}

// The Winsock wrapper answers the name look-up: the first IPv4 entry whose text is not empty.
class FakeSockets : public Tessel::WinSock2API {
 public:
  int WSAStartup(WORD version, LPWSADATA) override {
    asked = version;
    return startup;
  }
  int WSACleanup() override {
    ++cleanups;
    return 0;
  }
  int GetAddrInfoW(const wchar_t* node, const wchar_t*, const ADDRINFOW*, ADDRINFOW** result) override {
    names.push_back(node);
    // Leaves the result pointer untouched on failure, so the caller has no list to free.
    if (lookup != 0) return lookup;
    // Both vectors get their full size before a pointer into them is taken; growing them in the
    // loop could move the elements and leave ai_next and ai_addr dangling. The fake keeps
    // ownership, so FreeAddrInfoW only counts.
    entries.resize(families.size());
    addresses.resize(families.size());
    for (size_t i = 0; i < families.size(); ++i) {
      entries[i] = ADDRINFOW{};
      entries[i].ai_family = families[i];
      entries[i].ai_addr = reinterpret_cast<sockaddr*>(&addresses[i]);
      entries[i].ai_addrlen = sizeof(sockaddr_in);
      entries[i].ai_next = i + 1 < families.size() ? &entries[i + 1] : nullptr;
    }
    *result = families.empty() ? nullptr : entries.data();
    return 0;
  }
  void FreeAddrInfoW(ADDRINFOW*) override { ++frees; }
  int WSAAddressToStringW(sockaddr* address, DWORD, WSAPROTOCOL_INFOW*, wchar_t* text, DWORD* length) override {
    // The position of the address in the vector picks the text. This holds only for pointers
    // handed out by GetAddrInfoW above, and texts needs an entry for each family.
    size_t index = reinterpret_cast<sockaddr_in*>(address) - addresses.data();
    const std::wstring& value = texts[index];
    if (value.size() + 1 > *length) return SOCKET_ERROR;
    wcscpy(text, value.c_str());
    *length = static_cast<DWORD>(value.size() + 1);
    return 0;
  }

  int startup = 0;
  int lookup = 0;
  std::vector<int> families;
  std::vector<std::wstring> texts;
  WORD asked = 0;
  int cleanups = 0;
  int frees = 0;
  std::vector<std::wstring> names;

 private:
  std::vector<ADDRINFOW> entries;
  std::vector<sockaddr_in> addresses;
};

TEST(LegalContentContext, FirstIPv4AddressOfTheComputerName) {
  wchar_t name[16] = {};
  DWORD length = 16;
  ASSERT_TRUE(GetComputerNameW(name, &length));
  struct Case {
    const char* name;
    int startup, lookup;
    std::vector<int> families;
    std::vector<std::wstring> texts;
    std::wstring address;
    int cleanups, frees;
  } cases[] = {
      {"FirstIPv4", 0, 0, {AF_INET6, AF_INET, AF_INET}, {L"::1", L"10.0.0.7", L"10.0.0.8"}, L"10.0.0.7", 1, 1},
      {"EmptyTextIsPassedOver", 0, 0, {AF_INET, AF_INET}, {L"", L"10.0.0.8"}, L"10.0.0.8", 1, 1},
      {"OnlyIPv6", 0, 0, {AF_INET6, AF_INET6}, {L"::1", L"fe80::1"}, L"127.0.0.1", 1, 1},
      {"LookUpFails", 0, WSAHOST_NOT_FOUND, {}, {}, L"127.0.0.1", 1, 0},
      {"NoSession", WSASYSNOTREADY, 0, {AF_INET}, {L"10.0.0.9"}, L"10.0.0.9", 0, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeSockets sockets;
    sockets.startup = c.startup;
    sockets.lookup = c.lookup;
    sockets.families = c.families;
    sockets.texts = c.texts;
    EXPECT_EQ(Norvel::localIPv4Address(sockets), c.address);
    EXPECT_EQ(sockets.asked, 0x0202);
    EXPECT_EQ(sockets.cleanups, c.cleanups) << "a clean-up only after a start-up that succeeded";
    EXPECT_EQ(sockets.frees, c.frees);
    EXPECT_EQ(sockets.names, std::vector<std::wstring>{name});
  }
  // Wine resolves the computer's own name to 127.0.0.1 only.
  Tessel::WinSock2API real;
  EXPECT_EQ(Norvel::localIPv4Address(real), L"127.0.0.1");
}

}  // namespace
