// The texts of the post-sync steps that need no component: JsonCpp values as wide text, the
// device discovery parameters' styled JSON (whole for any account), the YQW definition's
// expiry, what counts as a definition, the YQW request's query, and the product key masked in
// records.
#include <gtest/gtest.h>

#include <json/json.h>

#include <algorithm>
#include <string>

#include "norvel_test/hklm_sandbox.h"
#include "norvel_test/log_capture.h"
#include "nvb_event_log.h"
#include "services/secret_mask.h"
#include "nvb_yqw_initializer.h"
#include "prod_def_downloaders.h"

namespace {

using NorvelTest::HklmSandbox;

// Containers and null give the same empty text as a value that is not UTF-8, so a caller cannot
// tell them apart by the result. 4000000000 lies above the signed 32-bit range and must stay
// unsigned, and a double keeps six significant digits: 1234567.0 becomes 1.23457e+06.
TEST(CloudTexts, JsonValuesAsWideText) {
  struct Case {
    Json::Value value;
    std::wstring expected;
  } cases[] = {
      {Json::Value(-12), L"-12"},
      {Json::Value(4000000000u), L"4000000000"},
      {Json::Value(1234567.0), L"1.23457e+06"},
      {Json::Value(0.5), L"0.5"},
      {Json::Value("J\xc3\xbcrgen \xe2\x82\xac"), L"J\u00fcrgen \u20ac"},
      {Json::Value("\xff\xfe"), L""},  // no UTF-8: empty
      {Json::Value(true), L"true"},
      {Json::Value(Json::nullValue), L""},
      {Json::Value(Json::arrayValue), L""},
      {Json::Value(Json::objectValue), L""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value.toStyledString());
    EXPECT_EQ(Norvel::jsonValueToString(c.value), c.expected);
  }
}

// The six values are given by position, so their order must follow the fields of
// ClientIdParameters. Letters outside ASCII stand in the account and in SubRefId, and the text is
// parsed back to show that they survive.
TEST(CloudTexts, DiscoveryParametersAreStyledJsonWithEveryTextWhole) {
  const Norvel::ClientIdParameters parameters{L"J\u00fcrgen", L"e535143b-8b50-86c0-3e97-848919e0950d", L"CID1",
                                              L"PK\u20ac", L"KYB", L""};
  std::wstring text;
  // This has to be an ASSERT: back() on the next line is undefined for an empty string.
  ASSERT_TRUE(Norvel::toStyledJsonText(parameters, text));
  EXPECT_EQ(text.back(), L'\n');
  // With start position 0, rfind can match only at the beginning, so this is a prefix test. The
  // three-space indent and the spaces around the colon are JsonCpp's styled form.
  EXPECT_EQ(text.rfind(L"{\n   \"AccountId\" : ", 0), 0u) << std::string(text.begin(), text.end());
  Json::Value back;
  Json::CharReaderBuilder builder;
  std::string errors;
  // The JsonCpp reader takes a range of bytes, so the wide text is turned into UTF-8 before it is
  // parsed.
  const std::string utf8 = Tessel::toUtf8(text);
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  ASSERT_TRUE(reader->parse(utf8.data(), utf8.data() + utf8.size(), &back, &errors)) << errors;
  EXPECT_EQ(Norvel::jsonValueToString(back["AccountId"]), L"J\u00fcrgen");
  EXPECT_EQ(Norvel::jsonValueToString(back["SubRefId"]), L"PK\u20ac");
  EXPECT_EQ(back["ClientId"].asString(), "CID1");
  EXPECT_EQ(back["CallerType"].asString(), "KYB");
  EXPECT_EQ(back["DeviceEntitlementId"].asString(), "");
  // On a non-const value, operator[] adds a null member for a name it does not find. A looked-up
  // name that the six-member text spelled differently would therefore raise this count to seven.
  EXPECT_EQ(back.size(), 6u);
}

// The records mask the licence key the module holds wherever it stands (the framework's masker
// with the key given).
TEST(CloudTexts, LicenceKeyMaskedInRecordTexts) {
  using Norvel::SecretMask::maskRecord;
  // The mask keeps the length and the last four characters: the 12-character key becomes eight
  // asterisks and WXYZ, at both places where it stands.
  EXPECT_EQ(maskRecord(L"{\"SubRefId\" : \"K1234567WXYZ\", \"x\" : \"K1234567WXYZ\"}", {L"K1234567WXYZ"}),
            L"{\"SubRefId\" : \"********WXYZ\", \"x\" : \"********WXYZ\"}");
  EXPECT_EQ(maskRecord(L"no key here", {L"K1234567WXYZ"}), L"no key here");
  // An empty key masks nothing, although an empty text could be found at every position.
  EXPECT_EQ(maskRecord(L"K1", {L""}), L"K1");
}

// Only a JSON object replaces a cached definition: not an error page, a text, a bare value, or a
// document beyond the parser's bounds.
TEST(CloudTexts, OnlyAJsonObjectIsAProductDefinition) {
  // The check is about form, not content: {} counts as a definition. The 5000 opening and 5000
  // closing brackets of the last row balance, so it is its depth that gets it refused.
  struct Case {
    std::wstring body;
    bool definition;
  } cases[] = {
      {L"{\"exp_epoch_time\":1900000000,\"value\":{\"kyb\":{}}}", true},
      {L" {\"kyb\":1} ", true},
      {L"{}", true},
      {L"<html>not a definition</html>", false},
      {L"Internal error; try later", false},
      {L"", false},
      {L"[{\"kyb\":1}]", false},
      {L"\"text\"", false},
      {L"5", false},
      {L"{\"kyb\":1", false},
      {L"{\"kyb\":1} trailing", false},
      {L"{\"a\":" + std::wstring(5000, L'[') + std::wstring(5000, L']') + L"}", false},
  };
  for (const auto& c : cases) {
    // The last body is over 10000 characters long, so the trace is cut at 40; the min keeps the
    // range inside shorter bodies.
    SCOPED_TRACE(std::string(c.body.begin(), c.body.begin() + std::min<size_t>(c.body.size(), 40)));
    EXPECT_EQ(Norvel::isProductDefinition(c.body), c.definition);
  }
}

// Zero stands for no usable expiry. 4294967295 is the largest value kept; -1 gives 0 rather than
// wrapping round to that maximum, and digits in a JSON string are not converted.
TEST(CloudTexts, YqwExpiryTimeOnlyWhenItFits32Bits) {
  struct Case {
    std::wstring body;
    uint32_t expiry;
  } cases[] = {
      {L"{\"exp_epoch_time\":1900000000,\"value\":{\"kyb\":{}}}", 1900000000u},
      {L"{\"exp_epoch_time\":4294967295}", 4294967295u},
      {L"{\"exp_epoch_time\":4294967296}", 0},  // beyond 32 bits
      {L"{\"exp_epoch_time\":-1}", 0},
      {L"{\"exp_epoch_time\":\"1900000000\"}", 0},
      {L"{\"value\":{}}", 0},
      {L"[1900000000]", 0},
      {L"not json", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.body.begin(), c.body.end()));
    EXPECT_EQ(YQWProdDefReader(c.body).GetExpiryEpochTime(), c.expiry);
  }
  // The capture begins after the table, so records written by the readers above do not enter the
  // counts below.
  NorvelTest::LogCapture log;
  // A kyb member alone is not enough: the number 1 is refused and an empty object is accepted.
  EXPECT_FALSE(YQWProdDefReader(L"{\"value\":{\"kyb\":1}}").hasKyb());
  EXPECT_TRUE(YQWProdDefReader(L"{\"value\":{\"kyb\":{}}}").hasKyb());
  // These readers are built and dropped without a method being called, so parsing on construction
  // leaves the records. Each of the three is expected once over all five readers.
  YQWProdDefReader(L"{\"value\":3}");
  YQWProdDefReader(L"{\"x\":3}");
  YQWProdDefReader(L"{\"value\":{}}");
  EXPECT_EQ(log.count(L"Value is not a valid json object", 4), 1);
  EXPECT_EQ(log.count(L"value node is not found", 1), 1);
  EXPECT_EQ(log.count(L"KYB node is not found", 1), 1);
}

// A raw & would begin another parameter, a ? or # would change how the address is split; so 12&3
// must arrive as 12%263 and fr?x#y as fr%3Fx%23y.
TEST(CloudTexts, YqwQueryValuesArePercentEncoded) {
  const std::wstring kQuery = L"SOFTWARE\\Quorva\\QWK\\AppInfo\\Substitute\\QueryParams";
  struct Case {
    const wchar_t* affid;
    const wchar_t* culture;
    DWORD result;
    std::wstring query;
  } cases[] = {
      {L"12&3", L"en-us", 0, L"?appId=f3d37c2d-5eaf-7838-d6ba-d8b69bba5b06&affid=12%263&culture=en-us"},
      {L"7", L"fr?x#y", 0, L"?appId=f3d37c2d-5eaf-7838-d6ba-d8b69bba5b06&affid=7&culture=fr%3Fx%23y"},
      {L"7", nullptr, ERROR_FILE_NOT_FOUND, L""},
      {nullptr, L"en-us", ERROR_FILE_NOT_FOUND, L""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << (c.affid ? "affid" : "no affid") << (c.culture ? " culture" : " no culture"));
    // Each row needs a sandbox of its own: the third row expects no culture although the second
    // has set one.
    HklmSandbox sandbox;
    if (c.affid) HklmSandbox::setText(kQuery, L"affid", c.affid);
    if (c.culture) HklmSandbox::setText(kQuery, L"culture", c.culture);
    NorvelTest::LogCapture log;
    std::wstring url = L"http://h/Dashboard/settings/ProductDefination";
    // The query is appended to the caller's string in place, and on an error that string keeps its
    // former text.
    EXPECT_EQ(YQWProdDefDownloader().BuildSMSCustomizeURL(url), c.result);
    EXPECT_EQ(url, L"http://h/Dashboard/settings/ProductDefination" + c.query);
    // A culture record is expected just where the affid was there and the culture was not. The 2
    // in both texts is ERROR_FILE_NOT_FOUND.
    const int affidRecords = c.affid ? 0 : 1;
    const int cultureRecords = c.affid && !c.culture ? 1 : 0;
    EXPECT_EQ(log.count(L"Error reading AffID QvRegReadValue 2", 4), affidRecords);
    EXPECT_EQ(log.count(L"Error reading language QvRegReadValue 2", 4), cultureRecords);
  }
}

// The steps share one sandbox and build on each other: with no value the result is empty, then the
// deployment's setting serves, and last the link overrides it.
TEST(CloudTexts, ServiceBaseUrlFromThePartnerLinkElseTheDeploymentElseNone) {
  HklmSandbox sandbox;
  const wchar_t* kPath = L"/v2/productdefinition/";
  EXPECT_EQ(Norvel::productDefinitionBaseUrl(L"kybproddef", L"ProvisioningServiceUrl", kPath), L"");
  // The setting ends with a slash and the path begins with one; the joined address has a single
  // slash there.
  HklmSandbox::setText(Norvel::kPlanEventsSettingsKey, L"ProvisioningServiceUrl", L"https://prov.example/");
  EXPECT_EQ(Norvel::productDefinitionBaseUrl(L"kybproddef", L"ProvisioningServiceUrl", kPath),
            L"https://prov.example/v2/productdefinition/");
  HklmSandbox::setText(L"SOFTWARE\\Quorva\\QWK\\Settings\\Links", L"kybproddef", L"");
  EXPECT_EQ(Norvel::productDefinitionBaseUrl(L"kybproddef", L"ProvisioningServiceUrl", kPath),
            L"https://prov.example/v2/productdefinition/");  // an empty link selects the default
  // A link is taken as the whole address, so kPath is not appended to it, and it wins although the
  // setting is still present.
  HklmSandbox::setText(L"SOFTWARE\\Quorva\\QWK\\Settings\\Links", L"kybproddef", L"http://127.0.0.1:1/def/");
  EXPECT_EQ(Norvel::productDefinitionBaseUrl(L"kybproddef", L"ProvisioningServiceUrl", kPath),
            L"http://127.0.0.1:1/def/");
}

}  // namespace
