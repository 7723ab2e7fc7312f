// The framework's member and map readers, their report hook and the writers.
#include <gtest/gtest.h>

#include <limits>
#include <map>
#include <string>
#include <vector>

#include "norvel_test/log_capture.h"
#include "runtime/json2cpp_utils.h"

namespace {

using Norvel::JSONFormatter;
namespace J = Norvel::Json2CppUtils;

JSONFormatter::Document parsed(const std::wstring& text) {
  JSONFormatter::Document document;
  EXPECT_TRUE(Norvel::parseJsonText(text, document)) << std::string(text.begin(), text.end());
  return document;
}

struct RecordingHook : J::LogHook {
  std::vector<std::wstring> texts;
  void report(const wchar_t* function, const wchar_t* format, const std::wstring& name) override {
    std::wstring text(format);
    size_t at = text.find(L"%s");
    if (at != std::wstring::npos) text.replace(at, 2, name);
    texts.push_back(std::wstring(function) + L": " + text);
  }
};

// The hook of the test's own for the length of a scope.
struct ScopedHook {
  explicit ScopedHook(J::LogHook* hook) : before(J::logHook()) { J::setLogHook(hook); }
  ~ScopedHook() { J::setLogHook(before); }
  J::LogHook* before;
};

struct Counted {
  int32_t n = 0;
};

}  // namespace

namespace Norvel::Json2CppUtils {
template <>
struct Record<Counted> {
  static void read(const Value& value, Counted& record) { fromJsonMember(value, L"n", record.n); }
  static void write(const Counted& record, Value& object, Allocator& allocator) {
    addMember(object, L"n", Value(record.n), allocator);
  }
};
}  // namespace Norvel::Json2CppUtils

// Without a hook the readers report nothing; with the process hook every report is a level-4
// record of the source "Json2CppUtils".
TEST(Json2CppUtils, ReportsGoToTheHookOnly) {
  JSONFormatter::Document document = parsed(L"{\"n\":\"text\"}");
  int32_t number = 7;
  {
    ScopedHook none(nullptr);
    NorvelTest::LogCapture log;
    EXPECT_FALSE(J::fromJsonMember(document, L"missing", number));
    EXPECT_FALSE(J::fromJsonMember(document, L"n", number));
    EXPECT_TRUE(log.records().empty()) << log.dump();
  }
  {
    ScopedHook process(&J::recordHook());
    NorvelTest::LogCapture log;
    EXPECT_FALSE(J::fromJsonMember(document, L"n", number));
    ASSERT_EQ(log.records().size(), 1u) << log.dump();
    const auto record = log.records()[0];
    EXPECT_EQ(record.level, 4u);
    EXPECT_EQ(record.file, L"Json2CppUtils");
    EXPECT_EQ(record.function, L"Json2CppUtils::fromJsonMember");
    EXPECT_EQ(record.text, L"wrong type of n property");
  }
  EXPECT_EQ(number, 7);
}

// Integers must fit 32 signed bits and have no fraction; a boolean is true only for true; a
// list of texts holds texts only. A field that is not read keeps its value.
TEST(Json2CppUtils, MemberReadersByType) {
  RecordingHook hook;
  ScopedHook scoped(&hook);
  JSONFormatter::Document document = parsed(
      LR"({"min":-2147483648,"big":2147483648,"half":1.5,"t":true,"f":false,"s":"x","list":["a","b"],)"
      LR"("mixed":["a",1],"obj":{}})");
  struct IntCase {
    const wchar_t* name;
    bool read;
    int32_t value;
  };
  for (const IntCase& c : {IntCase{L"min", true, INT32_MIN}, IntCase{L"big", false, 5}, IntCase{L"half", false, 5},
                           IntCase{L"t", false, 5}, IntCase{L"s", false, 5}}) {
    int32_t value = 5;
    EXPECT_EQ(J::fromJsonMember(document, c.name, value), c.read) << c.name;
    EXPECT_EQ(value, c.value) << c.name;
  }
  bool flag = true;
  EXPECT_TRUE(J::fromJsonMember(document, L"f", flag));
  EXPECT_FALSE(flag);
  EXPECT_FALSE(J::fromJsonMember(document, L"s", flag));
  std::vector<std::wstring> list{L"kept"};
  EXPECT_TRUE(J::fromJsonMember(document, L"list", list));
  EXPECT_EQ(list, (std::vector<std::wstring>{L"a", L"b"}));
  EXPECT_FALSE(J::fromJsonMember(document, L"mixed", list));
  EXPECT_FALSE(J::fromJsonMember(document, L"obj", list));
  EXPECT_EQ(list, (std::vector<std::wstring>{L"a", L"b"}));
  std::wstring text;
  EXPECT_FALSE(J::fromJsonMember(document[L"obj"], L"s", text));
  EXPECT_FALSE(J::fromJsonMember(document[L"s"], L"s", text));  // not an object: no members
  EXPECT_EQ(hook.texts, (std::vector<std::wstring>{
                            L"Json2CppUtils::fromJsonMember: wrong type of big property",
                            L"Json2CppUtils::fromJsonMember: wrong type of half property",
                            L"Json2CppUtils::fromJsonMember: wrong type of t property",
                            L"Json2CppUtils::fromJsonMember: wrong type of s property",
                            L"Json2CppUtils::fromJsonMember: wrong type of s property",
                            L"Json2CppUtils::fromJsonMember: wrong type of mixed property",
                            L"Json2CppUtils::fromJsonMember: wrong type of obj property",
                            L"Json2CppUtils::fromJsonMember: can't find s property",
                            L"Json2CppUtils::fromJsonMember: can't find s property",
                        }));
}

// A map of records takes every member (a later one of the same name replaces the earlier one);
// a root that is no object is refused with a report.
TEST(Json2CppUtils, RecordMaps) {
  RecordingHook hook;
  ScopedHook scoped(&hook);
  JSONFormatter::Document document = parsed(LR"({"a":{"n":1},"b":5,"a":{"n":2}})");
  std::map<std::wstring, Counted> records;
  EXPECT_TRUE(J::fromJson(document, records));
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[L"a"].n, 2);
  EXPECT_EQ(records[L"b"].n, 0);
  JSONFormatter::Document array = parsed(L"[{\"n\":1}]");
  EXPECT_FALSE(J::fromJson(array, records));
  EXPECT_EQ(hook.texts.back(), L"Json2CppUtils::fromJson: can't extract map from not an object");
}

// Pretty text: a member per line, four spaces per level, ": " after a key, map order by code
// unit ("B" before "b").
TEST(Json2CppUtils, PrettyAndCompactWriters) {
  JSONFormatter::Document document;
  std::map<std::wstring, bool> flags{{L"b", true}, {L"B", false}};
  J::toJson(flags, document, document.GetAllocator());
  std::wstring text;
  ASSERT_TRUE(J::writePretty(document, text));
  EXPECT_EQ(text, L"{\n    \"B\": false,\n    \"b\": true\n}");
  ASSERT_TRUE(J::writeCompact(document, text));
  EXPECT_EQ(text, L"{\"B\":false,\"b\":true}");
  std::vector<std::map<std::wstring, std::wstring>> list{{{L"k", L"v"}}, {}};
  JSONFormatter::Document listDocument;
  J::toJson(list, listDocument, listDocument.GetAllocator());
  ASSERT_TRUE(J::writePretty(listDocument, text));
  EXPECT_EQ(text, L"[\n    {\n        \"k\": \"v\"\n    },\n    {}\n]");
}

// A double that is not finite: null in the compact text, as in every compact text of the
// framework; the pretty writer refuses it and leaves the text as it was.
TEST(Json2CppUtils, NonFiniteDoublesCompactAsNullPrettyRefused) {
  JSONFormatter::Document document;
  document.SetObject();
  J::addMember(document, L"a", JSONFormatter::Value(0.5), document.GetAllocator());
  J::addMember(document, L"nan", JSONFormatter::Value(std::numeric_limits<double>::quiet_NaN()),
               document.GetAllocator());
  J::addMember(document, L"inf", JSONFormatter::Value(-std::numeric_limits<double>::infinity()),
               document.GetAllocator());
  std::wstring text = L"before";
  ASSERT_TRUE(J::writeCompact(document, text));
  EXPECT_EQ(text, L"{\"a\":0.5,\"nan\":null,\"inf\":null}");
  text = L"before";
  EXPECT_FALSE(J::writePretty(document, text));
  EXPECT_EQ(text, L"before");
}
