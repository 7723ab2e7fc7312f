// The forms a culture change's values must have: what passes and what is refused, each value
// on its own and the first refused one of a change.
#include <gtest/gtest.h>

#include <string>

#include "culture_value_forms.h"

namespace Norvel {
namespace {

// The check is a function pointer, so one table serves all three forms; `name` only labels a
// failure.
struct FormCase {
  bool (*form)(const std::wstring&);
  const char* name;
  std::wstring text;
  bool accepted;
};

TEST(CultureValueForms, EachValueOfItsForm) {
  // Several rows stand in pairs on both sides of a limit: 259 and 260 characters for a culture,
  // 4294967295 (the largest 32-bit unsigned number) and one more for an lcid, 63 and 64 characters
  // for one label of a host name.
  const FormCase cases[] = {
      {isCultureTag, "culture", L"en-us", true},
      {isCultureTag, "culture", L"zh-Hant-TW", true},
      {isCultureTag, "culture", std::wstring(259, L'a'), true},
      {isCultureTag, "culture", std::wstring(260, L'a'), false},
      {isCultureTag, "culture", L"", false},
      {isCultureTag, "culture", L"de-de&redirect=https://elsewhere.example/#", false},
      {isCultureTag, "culture", L"de-de\t/x", false},
      {isCultureTag, "culture", L"fr\"x", false},
      {isCultureTag, "culture", L"fr_fr", false},
      {isCultureTag, "culture", L"\x00e9t\x00e9", false},
      {isDecimalLcid, "lcid", L"1033", true},
      {isDecimalLcid, "lcid", L"4294967295", true},
      {isDecimalLcid, "lcid", L"4294967296", false},
      {isDecimalLcid, "lcid", L"12x", false},
      {isDecimalLcid, "lcid", L"-1", false},
      {isDecimalLcid, "lcid", L"0x409", false},
      {isDecimalLcid, "lcid", L"", false},
      {isHostName, "domain", L"x.fr", true},
      {isHostName, "domain", L"de", true},
      {isHostName, "domain", L"www.my-shop.example", true},
      {isHostName, "domain", std::wstring(63, L'a') + L".example", true},
      {isHostName, "domain", std::wstring(64, L'a') + L".example", false},
      {isHostName, "domain", L"a.example/evil path", false},
      {isHostName, "domain", L"a.example:8080", false},
      {isHostName, "domain", L"a..example", false},
      {isHostName, "domain", L"a.example.", false},
      {isHostName, "domain", L".example", false},
      {isHostName, "domain", L"-a.example", false},
      {isHostName, "domain", L"a-.example", false},
      {isHostName, "domain", L"user@a.example", false},
      {isHostName, "domain", L"", false},
  };
  for (const auto& c : cases) {
    // Each character is cut down to a char, which can garble text outside ASCII. That affects only
    // the message; the check gets the wide text.
    SCOPED_TRACE(std::string(c.name) + " \"" + std::string(c.text.begin(), c.text.end()) + "\"");
    EXPECT_EQ(c.form(c.text), c.accepted);
  }
  // A host name of 253 characters passes, one of 254 does not.
  std::wstring name;
  while (name.size() < 253) name += name.empty() ? L"a" : L".a";
  // The name grows from 1 by two characters a pass, so 126 further passes land exactly on 253. Its
  // labels have one character each, so only the total length can refuse it.
  EXPECT_EQ(name.size(), 253u);
  EXPECT_TRUE(isHostName(name));
  // The added letter makes the last label two characters long, still a valid label, so the refusal
  // comes from the total of 254.
  EXPECT_FALSE(isHostName(name + L"a"));
}

// The values are checked in the order applang, lcid, website, lang, and the first bad one is
// named: with "fr fr" and "12x" both wrong the answer is "applang". Only the culture may not be
// empty, and the sku may be any text.
TEST(CultureValueForms, TheFirstRefusedValueOfAChange) {
  struct Case {
    CultureParameters values;
    // The name expected back, or null when the change passes. A bad culture is reported as
    // "applang" and a bad domain as "website".
    const wchar_t* refused;
  } cases[] = {
      {{L"fr-fr", L"1036", L"x.fr", L"fr", L"AB"}, nullptr},
      {{L"fr-fr", L"", L"", L"", L""}, nullptr},  // empty companions are not written
      {{L"fr-fr", L"1036", L"x.fr", L"fr", L"any sku \" text"}, nullptr},
      {{L"", L"1036", L"x.fr", L"fr", L"AB"}, L"applang"},
      {{L"fr fr", L"12x", L"x.fr", L"fr", L"AB"}, L"applang"},
      {{L"fr-fr", L"12x", L"a.example/evil path", L"fr", L"AB"}, L"lcid"},
      {{L"fr-fr", L"1036", L"a.example/evil path", L"fr", L"AB"}, L"website"},
      {{L"fr-fr", L"1036", L"x.fr", L"fr\"><x", L"AB"}, L"lang"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.values.culture.begin(), c.values.culture.end()));
    const wchar_t* refused = firstValueNotOfItsForm(c.values);
    if (c.refused == nullptr) {
      EXPECT_EQ(refused, nullptr);
    } else {
      ASSERT_NE(refused, nullptr);
      // Compares the text, since equal names need not share one address.
      EXPECT_STREQ(refused, c.refused);
    }
  }
}

}  // namespace
}  // namespace Norvel
