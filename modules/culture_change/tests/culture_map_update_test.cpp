// The culture map update under an HKLM sandbox: copies are rewritten only where they exist.
#include <windows.h>

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "culture_map_update.h"
#include "norvel_test/hklm_sandbox.h"
#include "norvel_test/log_capture.h"
#include "base/unique_handle.h"

namespace Norvel {
namespace {

using NorvelTest::HklmSandbox;
using NorvelTest::LogCapture;
using Values = std::map<std::wstring, std::wstring>;

// EXPECT_STREQ compares the paths below with the map letter for letter, so their case matters here
// although the registry itself ignores it.
const wchar_t kSubstitute[] = L"software\\quorva\\qwk\\appinfo\\substitute";
const wchar_t kBackup[] = L"software\\quorva\\updmgr\\backup\\default";

// The string values of a key (a value of another type as "<type N>"); no value for no key.
std::optional<Values> valuesOf(const wchar_t* path) {
  Norvel::UniqueHKey owned;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path, 0, KEY_READ, owned.put()) != ERROR_SUCCESS) return std::nullopt;
  const HKEY key = owned.get();
  Values values;
  // Ends at the first status other than success, which is ERROR_NO_MORE_ITEMS after the last
  // value. The buffers take a name of 255 characters and 2048 bytes of data; the longest text of
  // the cases, 300 characters, needs 602 bytes with its terminator.
  for (DWORD i = 0;; ++i) {
    wchar_t name[256];
    // RegEnumValueW overwrites both lengths with what it found, so each pass has to give it the
    // full buffer sizes again.
    DWORD nameLength = 256;
    BYTE data[2048];
    DWORD size = sizeof(data);
    DWORD type = 0;
    if (RegEnumValueW(key, i, name, &nameLength, nullptr, &type, data, &size) != ERROR_SUCCESS) break;
    // A string is read up to its terminator. Any other type shows only its number, so a REG_DWORD
    // appears as "<type 4>" whatever it holds.
    values[name] =
        type == REG_SZ ? std::wstring(reinterpret_cast<wchar_t*>(data)) : L"<type " + std::to_wstring(type) + L">";
  }
  return values;
}

TEST(CultureMap, HoldsTheSeventeenKeysInOrder) {
  // An ASSERT, because indexes 12 and 16 are read below and must lie inside the map.
  ASSERT_EQ(17u, kCultureMapKeyCount);
  EXPECT_STREQ(kSubstitute, kCultureMapKeys[0]);
  EXPECT_STREQ(kBackup, kCultureMapKeys[12]);
  EXPECT_STREQ(L"software\\quorva\\pestrel\\installsettings\\substitute", kCultureMapKeys[16]);
}

// One run of the update on the substitution key: the key is filled from `before` and
// `dwordCulture`, then compared with `after`.
struct MapCase {
  const char* what;
  Values before;                      // string values of the substitution key
  // No value leaves "culture" to `before`. A name has one type in a key, so a DWORD set here would
  // replace a string of that name.
  std::optional<DWORD> dwordCulture;  // "culture" as a DWORD instead
  std::wstring culture, lcid, domain, lang;
  // The whole content of the key, untouched values included, so a value the update made or removed
  // fails the case as well.
  Values after;
};

class CultureMapUpdate : public ::testing::TestWithParam<MapCase> {};

TEST_P(CultureMapUpdate, RewritesOnlyWhatExists) {
  const MapCase& c = GetParam();
  // Comes before any registry access, so that keys are made and looked for in the sandbox.
  HklmSandbox sandbox;
  ASSERT_TRUE(sandbox.ok());
  ASSERT_TRUE(HklmSandbox::createKey(kSubstitute));
  for (const auto& [name, value] : c.before) ASSERT_TRUE(HklmSandbox::setText(kSubstitute, name.c_str(), value));
  if (c.dwordCulture) {
    ASSERT_TRUE(HklmSandbox::setDword(kSubstitute, L"culture", *c.dwordCulture));
  }
  // True is expected in all the cases, also where a value is missing, is no string or is left
  // alone because the new text is empty.
  EXPECT_TRUE(updateCultureSettings(c.culture, c.lcid, c.domain, c.lang));
  // A missing key is turned into the pair "?" and "no key", so it shows as a readable mismatch
  // instead of an access to an empty optional.
  EXPECT_EQ(c.after, valuesOf(kSubstitute).value_or(Values{{L"?", L"no key"}}));
  // No other key of the map was made.
  for (size_t i = 1; i < kCultureMapKeyCount; ++i) {
    // Searching backwards from position 0 can only match at the start, which makes this a prefix
    // test.
    if (std::wstring(kCultureMapKeys[i]).rfind(kSubstitute, 0) == 0) continue;  // below the substitution key
    EXPECT_FALSE(HklmSandbox::keyExists(kCultureMapKeys[i])) << kCultureMapKeys[i];
  }
  // The loop passes over keys with the substitution key's prefix, so this one is checked by its
  // own name.
  EXPECT_FALSE(HklmSandbox::keyExists(L"software\\quorva\\qwk\\appinfo\\substitute\\queryparams"));
}

// In the third case "culture" is the DWORD 7: it keeps its type and shows as "<type 4>", while the
// string "lcid" beside it still goes from 1033 to 1036. One unusable value therefore does not stop
// the others of its key.
INSTANTIATE_TEST_SUITE_P(Cases, CultureMapUpdate,
                         ::testing::Values(MapCase{"culture and lang but no lcid: no lcid made",
                                                   {{L"culture", L"en-us"}, {L"lang", L"en"}, {L"other", L"x"}},
                                                   std::nullopt,
                                                   L"fr-fr",
                                                   L"1036",
                                                   L"x.fr",
                                                   L"fr",
                                                   {{L"culture", L"fr-fr"}, {L"lang", L"fr"}, {L"other", L"x"}}},
                                           MapCase{"an empty domain leaves the domain as it is",
                                                   {{L"culture", L"en-us"}, {L"domain", L"x.com"}},
                                                   std::nullopt,
                                                   L"fr-fr",
                                                   L"1036",
                                                   L"",
                                                   L"fr",
                                                   {{L"culture", L"fr-fr"}, {L"domain", L"x.com"}}},
                                           MapCase{"a culture that is no string is not rewritten",
                                                   {{L"lcid", L"1033"}},
                                                   7u,
                                                   L"fr-fr",
                                                   L"1036",
                                                   L"x",
                                                   L"fr",
                                                   {{L"culture", L"<type 4>"}, {L"lcid", L"1036"}}},
                                           // (Written before values were checked: rewritten,
                                           // so that its readers can read it again.)
                                           MapCase{"a text longer than the buffer is rewritten",
                                                   {{L"lang", std::wstring(300, L'e')}},
                                                   std::nullopt,
                                                   L"fr-fr",
                                                   L"1036",
                                                   L"x",
                                                   L"fr",
                                                   {{L"lang", L"fr"}}}),
                         [](const ::testing::TestParamInfo<MapCase>& info) {
                           // Test names may not hold blanks or punctuation, so the index is used
                           // instead of `what`, giving Case0 to Case3.
                           return "Case" + std::to_string(info.index);
                         });

TEST(CultureMapUpdate, NoKeyOfTheMapExists) {
  HklmSandbox sandbox;
  ASSERT_TRUE(sandbox.ok());
  LogCapture log;
  // Finding nothing to rewrite still counts as success.
  EXPECT_TRUE(updateCultureSettings(L"fr-fr", L"1036", L"x.fr", L"fr"));
  for (size_t i = 0; i < kCultureMapKeyCount; ++i) {
    EXPECT_FALSE(HklmSandbox::keyExists(kCultureMapKeys[i])) << kCultureMapKeys[i];
  }
  size_t failedReads = 0;
  for (const auto& [level, text] : log.of(L"updateRegIfExists")) {
    // A missing value is expected and is logged at level 3, not at the 4 that NV_LOG_ERROR records
    // carry.
    EXPECT_EQ(3u, level) << text;
    if (text.rfind(L"Failed on reading culture from registry ", 0) == 0) ++failedReads;
  }
  // All four values are tried in each of the 17 keys, 68 reads in all. Giving up on a key after
  // its first missing value would leave only 17.
  EXPECT_EQ(17u * 4u, failedReads) << log.dump();
  EXPECT_TRUE(
      log.has(3, L"updateCultureSettings", L"updateCultureSettings culture=fr-fr lcid=1036 domain=x.fr lang=fr"));
}

TEST(CultureMapUpdate, RewrittenValueIsLogged) {
  HklmSandbox sandbox;
  ASSERT_TRUE(sandbox.ok());
  // The key now exists with "lcid" but without "lang", so the two calls below differ only in
  // whether their value is there.
  ASSERT_TRUE(HklmSandbox::setText(kBackup, L"lcid", L"1033"));
  LogCapture log;
  EXPECT_TRUE(updateRegIfExists(kBackup, L"lcid", L"1036"));
  // False tells the caller that nothing was rewritten. The status 2 in the record expected below
  // is ERROR_FILE_NOT_FOUND, here for the value and not for the key.
  EXPECT_FALSE(updateRegIfExists(kBackup, L"lang", L"fr"));
  EXPECT_TRUE(log.has(3, L"updateRegIfExists", std::wstring(L"updated ") + kBackup + L"\\lcid")) << log.dump();
  EXPECT_TRUE(log.has(3, L"updateRegIfExists",
                      std::wstring(L"Failed on reading culture from registry ") + kBackup + L"/lang hr = 2 "))
      << log.dump();
  // Exactly one pair: the failed call must not have created "lang".
  EXPECT_EQ((Values{{L"lcid", L"1036"}}), valuesOf(kBackup).value_or(Values{}));
}

}  // namespace
}  // namespace Norvel
