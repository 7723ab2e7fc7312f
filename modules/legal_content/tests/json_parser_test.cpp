// The legal-content edition of the JSON parser: the reading and setting rules it shares with the
// personalization edition, what it does differently (objects of an array kept whole), and the
// operations over an array root that only it has.
#include "json_parser.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "norvel_test/temp_folder.h"

using Norvel::JSONParser;

namespace {

// Drops the high byte of wide characters, which is harmless for the answers because they are plain
// ASCII. The document text is compared wide and narrowed only for the failure message.
std::string narrow(const std::wstring& text) { return std::string(text.begin(), text.end()); }

// A parse, some steps, and the document's text afterwards; each step reports what it answered.
struct EditCase {
  // Becomes the last part of the test's name, so it must be unique in the table and hold only
  // letters, digits and underscores.
  const char* name;
  const wchar_t* start;  // parsed first (null: a new parser)
  std::function<std::wstring(JSONParser&)> step;
  std::wstring answered;
  // Compared character by character, so the order of members and the spelling of numbers (5.0
  // against 5) count.
  std::wstring text;
};

std::wstring yes(bool b) { return b ? L"true" : L"false"; }

// An empty list gives empty text, so a call that collected nothing adds nothing to the answer.
std::wstring joined(const std::vector<std::wstring>& items) {
  std::wstring out;
  for (const auto& item : items) out += (out.empty() ? L"" : L"|") + item;
  return out;
}

const EditCase kEdits[] = {
    {"NewParser", nullptr,
     [](JSONParser& j) {
       // The outputs start with recognisable values: "x5" at the end of the answer shows that
       // failed getters leave them alone.
       std::wstring s = L"x";
       int32_t n = 5;
       bool empty = j.isEmpty(), text = j.getString(L"a", s), number = j.getInt32(L"a", n);
       return yes(empty) + yes(text) + yes(number) + s + std::to_wstring(n);
     },
     L"truefalsefalsex5", L"null"},
    {"ArrayRootAnswersNoMemberAndTheFirstSetterMakesAnObject", L"[1,2]",
     [](JSONParser& j) {
       int32_t n = 0;
       // The name "0" is not taken as an index into the array. The setter then discards both
       // elements.
       bool before = j.getInt32(L"0", n);
       j.setInt32(L"a", 1);
       return yes(before);
     },
     L"false", L"{\"a\":1}"},
    {"AFailedParseKeepsTheRoot", L"{\"a\":1}",
     [](JSONParser& j) {
       int32_t n = 0;
       bool parsed = j.parse(L"{\"a\":");
       bool kept = j.getInt32(L"a", n);
       return yes(parsed) + yes(kept) + std::to_wstring(n);
     },
     L"falsetrue1", L"{\"a\":1}"},
    {"TheFirstOfTwoNamesCountsAndIsReplaced", L"{\"a\":1,\"a\":2}",
     [](JSONParser& j) {
       int32_t n = 0;
       j.getInt32(L"a", n);
       // The first "a" is removed, the second moves into its place and the new member goes to the
       // end: a:1,a:2 becomes a:2,a:3.
       j.setInt32(L"a", 3);
       return std::to_wstring(n);
     },
     L"1", L"{\"a\":2,\"a\":3}"},
    {"ReplacingMovesTheLastMemberIntoThePlace", L"{\"a\":1,\"b\":2,\"c\":3}",
     [](JSONParser& j) {
       // With three members the move is visible: c takes the place of a, b stays in the middle,
       // and a:9 is added last.
       j.setInt32(L"a", 9);
       return std::wstring();
     },
     L"", L"{\"c\":3,\"b\":2,\"a\":9}"},
    {"NumberKinds", L"{\"n\":3000000000,\"d\":5.0,\"i\":5}",
     [](JSONParser& j) {
       int32_t i32 = 0;
       uint32_t u32 = 0;
       int64_t i64 = 0;
       double d = 0;
       // 3000000000 is above the int32 maximum of 2147483647 but fits uint32 and int64. getDouble
       // accepts only the number written with a fraction, so 5.0 is a double and no integer, while
       // 5 is no double.
       return yes(j.getInt32(L"n", i32)) + yes(j.getUInt32(L"n", u32)) + yes(j.getInt64(L"n", i64)) +
              yes(j.getDouble(L"n", d)) + yes(j.getDouble(L"d", d)) + yes(j.getInt32(L"d", i32)) +
              yes(j.getDouble(L"i", d));
     },
     L"falsetruetruefalsetruefalsefalse", L"{\"n\":3000000000,\"d\":5.0,\"i\":5}"},
    {"ObjectsOfAnArrayStayWhole", L"{\"l\":[{\"b\":1,\"a\":\"x\",\"b\":3},{}],\"m\":[{},1]}",
     [](JSONParser& j) {
       // The list that starts with "kept" shows that results are appended, and that the {} read
       // before the failing 1 stays in it.
       std::vector<std::wstring> whole, partial{L"kept"};
       bool ok = j.getObjectArray(L"l", whole);
       bool bad = j.getObjectArray(L"m", partial);
       return yes(ok) + joined(whole) + yes(bad) + joined(partial);
     },
     L"true{\"b\":1,\"a\":\"x\",\"b\":3}|{}falsekept|{}", L"{\"l\":[{\"b\":1,\"a\":\"x\",\"b\":3},{}],\"m\":[{},1]}"},
    {"StringArraysWithAndWithoutKey", L"{\"l\":[\"a\",1,\"b\"],\"k\":[{\"k\":\"x\"},{\"k\":\"y\"}]}",
     [](JSONParser& j) {
       std::vector<std::wstring> plain, keyed;
       // Reading stops at the number, so "a" is collected and "b" is never reached.
       bool first = j.getStringArray(L"l", plain, L"");
       bool second = j.getStringArray(L"k", keyed, L"k");
       return yes(first) + joined(plain) + yes(second) + joined(keyed);
     },
     L"falseatruex|y", L"{\"l\":[\"a\",1,\"b\"],\"k\":[{\"k\":\"x\"},{\"k\":\"y\"}]}"},
    {"MemberTextsOfArraysAndObjects", L"{\"a\":[1,{\"x\":2}],\"o\":{\"p\":[]},\"s\":\"t\"}",
     [](JSONParser& j) {
       std::wstring array = L"-", object = L"-", wrong = L"-";
       bool ok = j.getArrayText(L"a", array) && j.getObjectText(L"o", object);
       // Each call must answer false for the next to run, so all three mismatches are tried, and
       // "-" shows that none wrote its output.
       bool kinds = j.getArrayText(L"o", wrong) || j.getObjectText(L"a", wrong) || j.getObjectText(L"s", wrong);
       return yes(ok) + array + object + yes(kinds) + wrong;
     },
     L"true[1,{\"x\":2}]{\"p\":[]}false-", L"{\"a\":[1,{\"x\":2}],\"o\":{\"p\":[]},\"s\":\"t\"}"},
    {"RootArrays", L"[{\"a\":1,\"a\":2},\"s\",{}]",
     [](JSONParser& j) {
       std::vector<std::wstring> objects, strings;
       // The string in second place ends the object reading after one element. The string reading
       // fails on the first element and collects nothing.
       bool o = j.getRootObjectArray(objects);
       bool s = j.getRootStringArray(strings, L"");
       return yes(o) + joined(objects) + yes(s) + joined(strings);
     },
     L"false{\"a\":1,\"a\":2}false", L"[{\"a\":1,\"a\":2},\"s\",{}]"},
    {"AppendingToTheRootMakesItAnArray", L"{\"a\":1}",
     [](JSONParser& j) {
       // The object root and its member are given up for a new array. The return value is the new
       // element count.
       size_t one = j.appendStringToRoot(L"x");
       j.appendJsonToRoot(L"{\"b\":[true]}");
       j.appendJsonToRoot(L"{\"b\":");  // does not parse: nothing
       // The count of 3 proves that the unparsable text between left no element behind.
       size_t three = j.appendStringToRoot(L"y");
       return std::to_wstring(one) + std::to_wstring(three);
     },
     L"13", L"[\"x\",{\"b\":[true]},\"y\"]"},
    {"AppendingToAMember", L"{\"n\":1}",
     [](JSONParser& j) {
       // The missing member is created as an array. With a key, the next call wraps its value in
       // an object, {"k":"v"}.
       size_t one = j.appendString(L"l", L"v", L"");
       size_t two = j.appendString(L"l", L"v", L"k");
       // The parsed array goes in as one nested element; its items are not spliced into the list.
       j.appendJson(L"l", L"[3]");
       // The member is a number, so the append answers 0 and leaves it as it was, as does the
       // appendJson after it.
       size_t notArray = j.appendString(L"n", L"v", L"");
       j.appendJson(L"n", L"4");
       return std::to_wstring(one) + std::to_wstring(two) + std::to_wstring(notArray);
     },
     L"120", L"{\"n\":1,\"l\":[\"v\",{\"k\":\"v\"},[3]]}"},
    {"SettersOfEveryKind", nullptr,
     [](JSONParser& j) {
       j.setBool(L"b", true);
       j.setString(L"s", L"q\"\x00e9");
       j.setInt64(L"i", -5);
       // The largest uint64 does not fit a signed 64-bit integer, so it must be written as
       // unsigned.
       j.setUInt64(L"u", 18446744073709551615ull);
       j.setDouble(L"d", 0.5);
       j.setJson(L"j", L"{\"x\":[1]}");
       // Text that does not parse creates no member: "bad" is absent from the result.
       j.setJson(L"bad", L"{");
       j.setUInt32(L"u32", 4000000000u);
       return std::wstring();
     },
     L"", L"{\"b\":true,\"s\":\"q\\\"\x00e9\",\"i\":-5,\"u\":18446744073709551615,\"d\":0.5,\"j\":{\"x\":[1]},\"u32\":4000000000}"},
    {"ClearKeepsAnEmptyObject", L"{\"a\":1}",
     [](JSONParser& j) {
       // A cleared parser writes {} where a new one writes null, yet both count as empty.
       j.clear();
       return yes(j.isEmpty());
     },
     L"true", L"{}"},
    {"NullIsNoString", L"{\"s\":null}",
     [](JSONParser& j) {
       std::wstring s = L"kept";
       bool found = j.getString(L"s", s);
       return yes(found) + s;
     },
     L"falsekept", L"{\"s\":null}"},
};

class JsonEdits : public ::testing::TestWithParam<EditCase> {};

TEST_P(JsonEdits, Run) {
  const EditCase& c = GetParam();
  JSONParser json;
  if (c.start != nullptr) {
    ASSERT_TRUE(json.parse(c.start));
  }
  // The step must run before toString, since it makes the edits that the second check reads.
  EXPECT_EQ(narrow(c.step(json)), narrow(c.answered));
  EXPECT_EQ(json.toString(), c.text) << narrow(json.toString());
}

INSTANTIATE_TEST_SUITE_P(LegalJsonParser, JsonEdits, ::testing::ValuesIn(kEdits),
                         [](const ::testing::TestParamInfo<EditCase>& info) { return info.param.name; });

TEST(LegalJsonParser, OutsideTextIsBoundedLikeEveryParse) {
  JSONParser json;
  ASSERT_TRUE(json.parse(L"{\"kept\":1}"));
  // One level on either side of the nesting bound: 65 open brackets are refused, 64 are accepted.
  std::wstring deep(65, L'['), shallow(64, L'[');
  deep += std::wstring(65, L']');
  shallow += std::wstring(64, L']');
  const std::wstring huge = L"\"" + std::wstring(2 * 1024 * 1024 + 1, L'a') + L"\"";
  // Besides the deep and the long text, a lone high surrogate, empty text and a single blank must
  // be refused.
  for (const std::wstring& text : {deep, huge, std::wstring(L"\"\\ud800\""), std::wstring(L""), std::wstring(L" ")}) {
    EXPECT_FALSE(json.parse(text)) << text.size();
    // Both calls name members that do not exist yet, so creating one even as an empty value would
    // show in the text checked after the loop.
    json.setJson(L"j", text);
    json.appendJson(L"l", text);
  }
  EXPECT_EQ(json.toString(), L"{\"kept\":1}");
  // Stays last because a successful parse replaces the root that the check above reads.
  EXPECT_TRUE(json.parse(shallow));
}

TEST(LegalJsonParser, WritesUtf16WithItsMark) {
  NorvelTest::TempFolder folder(L"legaljson");
  const std::wstring path = folder.file(L"out.json");
  JSONParser json;
  json.setString(L"k", L"\x20ac");
  FILE* stream = _wfopen(path.c_str(), L"wb");
  ASSERT_NE(stream, nullptr);
  // The stream remains the caller's, and closing it flushes the text before the file is opened
  // again for reading.
  json.writeFile(stream);
  fclose(stream);
  stream = _wfopen(path.c_str(), L"rb");
  ASSERT_NE(stream, nullptr);
  // Larger than the 20 bytes expected, so extra output such as a closing zero would show in the
  // count.
  unsigned char bytes[64] = {};
  size_t got = fread(bytes, 1, sizeof(bytes), stream);
  fclose(stream);
  // The mark FF FE, then each unit with its low byte first: U+20AC is stored as AC 20.
  const unsigned char expected[] = {0xFF, 0xFE, '{', 0, '"', 0, 'k', 0, '"', 0, ':', 0, '"', 0, 0xAC, 0x20, '"', 0,
                                    '}', 0};
  ASSERT_EQ(got, sizeof(expected));
  EXPECT_EQ(0, memcmp(bytes, expected, sizeof(expected)));
}

}  // namespace
