// What of the culture change module its end-to-end runs show only indirectly: the
// announcement's payload for any culture, the payload reader's records and the test waits.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "locale_shift_impl.h"
#include "norvel_test/hklm_sandbox.h"
#include "norvel_test/log_capture.h"
#include "runtime/json_formatter.h"

namespace Norvel {
namespace {

using NorvelTest::HklmSandbox;
using NorvelTest::LogCapture;

// A culture from the bus can hold anything: the payload stays one valid object with the one
// member, whose value is the culture as it came.
TEST(CultureChangedPayload, CarriesAnyCultureAsValidJson) {
  EXPECT_EQ(L"{\"culture\":\"fr-fr\"}", cultureChangedPayload(L"fr-fr"));
  EXPECT_EQ(L"{\"culture\":\"fr\\\"x\"}", cultureChangedPayload(L"fr\"x"));
  const std::wstring cultures[] = {L"fr\"x", L"a\\b", L"\",\"injected\":\"1", std::wstring(L"x\0y\ny", 5),
                                   L"</script>\x00e9"};
  for (const std::wstring& culture : cultures) {
    const std::wstring payload = cultureChangedPayload(culture);
    JSONFormatter::Document document;
    ASSERT_TRUE(parseJsonText(payload, document)) << std::string(payload.begin(), payload.end());
    ASSERT_TRUE(document.IsObject());
    EXPECT_EQ(1u, document.MemberCount());
    ASSERT_TRUE(document.HasMember(L"culture") && document[L"culture"].IsString());
    EXPECT_EQ(culture, std::wstring(document[L"culture"].GetString(), document[L"culture"].GetStringLength()));
  }
}

TEST(ReadPayloadString, MissingAndWronglyTypedMembersAreLogged) {
  JSONFormatter::Document document;
  ASSERT_TRUE(parseJsonText(L"{\"applang\":\"fr-fr\",\"lcid\":1036}", document));
  LogCapture log;
  std::wstring text = L"kept";
  EXPECT_TRUE(readPayloadString(document, L"applang", text));
  EXPECT_EQ(L"fr-fr", text);
  text = L"kept";
  EXPECT_FALSE(readPayloadString(document, L"lcid", text));
  EXPECT_FALSE(readPayloadString(document, L"lang", text));
  EXPECT_EQ(L"kept", text);
  EXPECT_TRUE(log.has(4, L"wrong type of lcid property")) << log.dump();
  EXPECT_TRUE(log.has(4, L"can't find lang property")) << log.dump();
  // A root that is not an object has none of the members.
  ASSERT_TRUE(parseJsonText(L"[\"applang\"]", document));
  EXPECT_FALSE(readPayloadString(document, L"applang", text));
}

TEST(LocaleShiftSettings, TestWaitsReplaceTheDefaults) {
  HklmSandbox sandbox;
  ASSERT_TRUE(sandbox.ok());
  LogCapture log;
  LocaleShiftSettings settings = LocaleShiftSettings::read();
  EXPECT_EQ(60000, settings.requestPeriodMs);
  EXPECT_EQ(900000, settings.updateWaitMs);
  EXPECT_TRUE(log.records().empty()) << log.dump();
  const wchar_t key[] = L"SOFTWARE\\Quorva\\QWK\\Settings\\LocaleShift";
  ASSERT_TRUE(HklmSandbox::setDword(key, L"RequestPeriodMs", 250));
  ASSERT_TRUE(HklmSandbox::setDword(key, L"UpdateWaitMs", 0xFFFFFFFF));
  settings = LocaleShiftSettings::read();
  EXPECT_EQ(250, settings.requestPeriodMs);
  EXPECT_EQ(900000, settings.updateWaitMs);
}

}  // namespace
}  // namespace Norvel
