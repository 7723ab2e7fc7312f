// The flat JSON reader and writer, the purge of empty values before a send, and the masking of
// the product key in records.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "norvel_test/log_capture.h"
#include "plane_json.h"
#include "runtime/json_formatter.h"
#include "set_enrollment_data.h"

namespace {

using CloudEnlist::ContextMap;
using NorvelTest::LogCapture;
using Pairs = std::map<std::wstring, std::wstring>;

// Copies the entries into an ordered map, so that a comparison does not depend on the order in
// which ContextMap gives them.
Pairs sorted(const ContextMap& map) { return Pairs(map.begin(), map.end()); }

struct SplitCase {
  const char* name;
  const wchar_t* text;
  // The result expected of the reader; false also means that it leaves its one "Empty json"
  // record.
  bool found;
  // Only what the reader adds; the test itself puts the "kept" entry beside these.
  Pairs pairs;
};

// gtest finds this overload by the argument's type and prints the case name in place of the bytes
// of the struct.
void PrintTo(const SplitCase& c, std::ostream* os) { *os << c.name; }

class FlatReader : public ::testing::TestWithParam<SplitCase> {};

TEST_P(FlatReader, CutsByItsSplittingRules) {
  const SplitCase& c = GetParam();
  ContextMap map = CloudEnlist::makeContextMap();
  // An entry from before the call: the reader has to add to the map it is given and must not clear
  // it, not even when it finds nothing.
  map[L"kept"] = L"before";
  LogCapture log;
  EXPECT_EQ(c.found, CloudEnlist::ParsePlaneJsonToMap(c.text, map));
  Pairs expected = c.pairs;
  expected[L"kept"] = L"before";
  EXPECT_EQ(expected, sorted(map));
  EXPECT_EQ(c.found ? 0u : 1u, log.count(L"Empty json, returning.", L"CloudEnlist::ParsePlaneJsonToMap"));
}

// The cuts take no notice of quotes. `{"a":"x,y"}` falls apart at the comma into `"a":"x` and
// `y"`; the second piece has no colon and is dropped, which leaves a = x. In `"t":"12:30"` the
// value ends at the second colon, which leaves 12. Text that needs its commas or colons kept must
// not come through this reader.
INSTANTIATE_TEST_SUITE_P(
    Cases, FlatReader,
    ::testing::Values(
        SplitCase{"value and empty value", LR"({"a":"1","b":""})", true, {{L"a", L"1"}, {L"b", L""}}},
        SplitCase{"no members", L"{}", false, {}},
        SplitCase{"shorter than two characters", L"{", false, {}},
        SplitCase{"comma inside a value splits it", LR"({"a":"x,y"})", true, {{L"a", L"x"}}},
        SplitCase{"white space trimmed outside and inside quotes", LR"({ "k" : " v " })", true, {{L"k", L"v"}}},
        SplitCase{"time of day keeps its hours", LR"({"t":"12:30"})", true, {{L"t", L"12"}}},
        SplitCase{"escapes stay as written", LR"({"p":"a\\b"})", true, {{L"p", LR"(a\\b)"}}},
        SplitCase{"numbers and literals become text", LR"({"n":5,"b":true,"z":null})", true,
                  {{L"n", L"5"}, {L"b", L"true"}, {L"z", L"null"}}},
        SplitCase{"braces are not looked at", LR"([a:b])", true, {{L"a", L"b"}}},
        SplitCase{"a later key overwrites", LR"({"a":"1","a":"2"})", true, {{L"a", L"2"}}},
        SplitCase{"piece without a colon is skipped", LR"({"a","b":"2"})", true, {{L"b", L"2"}}}));

TEST(FlatWriter, SecondMapReplacesTheFirstsMembersAndTheTextIsCompact) {
  ContextMap first = CloudEnlist::makeContextMap();
  first[L"a"] = L"1";
  ContextMap second = CloudEnlist::makeContextMap();
  second[L"a"] = L"2";
  // Holds a colon, quotes and a backslash, which the writer has to escape. The flat reader would
  // cut this value, so the output is read back with the JSON formatter.
  second[L"b"] = L"x:\"y\"\\z";
  LogCapture log;
  // Text from before the call has to be replaced: if the writer appended to it, the parse below
  // would fail.
  std::wstring output = L"previous";
  EXPECT_EQ(&output, &CloudEnlist::BuildPlaneJson(output, first, second));
  Norvel::JSONFormatter parsed;
  ASSERT_TRUE(parsed.parse(output)) << std::string(output.begin(), output.end());
  std::wstring a, b;
  EXPECT_TRUE(parsed.getString(L"a", a));
  EXPECT_TRUE(parsed.getString(L"b", b));
  EXPECT_EQ(L"2", a);
  EXPECT_EQ(L"x:\"y\"\\z", b);
  // No name or value here holds a space, so one found would have been put in by the writer.
  EXPECT_EQ(std::wstring::npos, output.find(L' '));
  EXPECT_EQ(1u, std::count(output.begin(), output.end(), L'a')) << "a appears once";
  EXPECT_TRUE(log.has(1, L"CloudEnlist::BuildPlaneJson", L"Json for output: " + output));
}

struct PurgeCase {
  const char* name;
  const wchar_t* input;
  const wchar_t* output;
  std::vector<std::wstring> purgedKeys;  // in the order of the records
};

void PrintTo(const PurgeCase& c, std::ostream* os) { *os << c.name; }

class Purge : public ::testing::TestWithParam<PurgeCase> {};

TEST_P(Purge, DropsOnlyEmptyStringMembers) {
  const PurgeCase& c = GetParam();
  std::wstring text = c.input;
  LogCapture log;
  CloudEnlist::SetEnrollmentData::purgeEmptyValuesFromJson(text);
  EXPECT_EQ(std::wstring(c.output), text);
  const wchar_t kFunction[] = L"SetEnrollmentData::purgeEmptyValuesFromJson";
  std::vector<std::wstring> purged;
  for (const auto& record : log.of(kFunction)) {
    // The function leaves other records too, such as the text after the purge; only those with
    // this prefix name a key, and what follows the prefix is that key.
    const std::wstring prefix = L"Purge pair for empty value, corresponded key is: ";
    if (record.second.compare(0, prefix.size(), prefix) == 0) purged.push_back(record.second.substr(prefix.size()));
  }
  // Compares whole lists, so a key that is missing, recorded twice or out of order fails as well.
  EXPECT_EQ(c.purgedKeys, purged);
  if (!c.purgedKeys.empty()) {
    EXPECT_TRUE(log.has(1, kFunction, std::wstring(L"Json Data after purge: ") + c.output));
  }
}

// Only string members of the outermost object are dropped: the empty x inside o stays. The whole
// text has to parse before anything is dropped, so the broken text keeps its empty a although that
// member comes before the break.
INSTANTIATE_TEST_SUITE_P(
    Cases, Purge,
    ::testing::Values(
        PurgeCase{"one empty member", LR"({"a":"1","b":""})", LR"({"a":"1"})", {L"b"}},
        PurgeCase{"values with colon, comma and escapes stay whole",
                  LR"({"t":"12:30","l":"x,y","p":"C:\\dir\\f","q":"say \"hi\"","e":""})",
                  LR"({"t":"12:30","l":"x,y","p":"C:\\dir\\f","q":"say \"hi\""})", {L"e"}},
        PurgeCase{"nothing to drop keeps the text with its white space", LR"({ "a" : "1",  "b" : "2" })",
                  LR"({ "a" : "1",  "b" : "2" })", {}},
        PurgeCase{"only empty members leave the empty object", LR"({"a":"","b":""})", L"{}", {L"a", L"b"}},
        PurgeCase{"other kinds of value are kept", LR"({"n":1,"o":{"x":""},"s":"","z":null})",
                  LR"({"n":1,"o":{"x":""},"z":null})", {L"s"}},
        PurgeCase{"not JSON is left as it is", LR"([a:b])", LR"([a:b])", {}},
        PurgeCase{"a JSON array is left as it is", LR"(["",""])", LR"(["",""])", {}},
        PurgeCase{"broken JSON is left as it is", LR"({"a":"","b":)", LR"({"a":"","b":)", {}},
        PurgeCase{"an unpaired surrogate is not JSON", LR"({"a":"\uDFAA","b":""})", LR"({"a":"\uDFAA","b":""})", {}}));

}  // namespace
