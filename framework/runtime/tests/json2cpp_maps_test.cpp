// The map forms and the string-list member reader, with what they report through the hook.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "runtime/json2cpp_maps.h"
#include "norvel_test/log_capture.h"
#include "runtime/json_formatter.h"

namespace Norvel {
namespace {

using Strings = std::vector<std::wstring>;

// Keeps every report, formatted, and puts the previous hook back.
class KeptReports : public Json2CppUtils::LogHook {
 public:
  KeptReports() : previous_(Json2CppUtils::logHook()) { Json2CppUtils::setLogHook(this); }
  ~KeptReports() override { Json2CppUtils::setLogHook(previous_); }
  void report(const wchar_t* function, const wchar_t* format, const std::wstring& name) override {
    std::wstring text = format;
    size_t at = text.find(L"%s");
    if (at != std::wstring::npos) text.replace(at, 2, name);
    lines.push_back(std::wstring(function) + L": " + text);
  }
  Strings lines;

 private:
  Json2CppUtils::LogHook* previous_;
};

JSONFormatter::Document parsed(const std::wstring& text) {
  JSONFormatter::Document document;
  EXPECT_TRUE(parseJsonText(text, document)) << std::string(text.begin(), text.end());
  return document;
}

TEST(Json2CppMaps, StringListsKeepOnlyMembersThatAreArraysOfStrings) {
  struct Case {
    std::wstring text;
    std::map<std::wstring, Strings> entries;
    Strings skipped;
  };
  const Case cases[] = {
      {L"{\"apps\":[\"a\",\"b\"],\"x\":5}", {{L"apps", {L"a", L"b"}}}, {L"x"}},
      {L"{\"apps\":[\"A1\",3],\"more\":[]}", {{L"more", {}}}, {L"apps"}},
      {L"{\"apps\":\"A1\",\"n\":null,\"o\":{\"a\":[\"x\"]}}", {}, {L"apps", L"n", L"o"}},
      {L"{\"apps\":[\"first\"],\"apps\":[\"second\"]}", {{L"apps", {L"first"}}}, {}},
      {L"{}", {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.text.begin(), c.text.end()));
    KeptReports reports;
    std::map<std::wstring, Strings> out;
    EXPECT_TRUE(Json2CppUtils::fromJson(parsed(c.text), out));
    EXPECT_EQ(c.entries, out);
    Strings expected;
    for (const auto& name : c.skipped) {
      expected.push_back(L"Json2CppUtils::fromJson: failed to extract element " + name + L" from json");
    }
    EXPECT_EQ(expected, reports.lines);
  }
}

TEST(Json2CppMaps, RootThatIsNoObjectGivesNoMap) {
  for (const wchar_t* text : {L"[\"apps\"]", L"\"apps\"", L"5", L"null"}) {
    KeptReports reports;
    std::map<std::wstring, Strings> lists;
    std::map<std::wstring, std::wstring> texts;
    std::map<std::wstring, bool> flags;
    EXPECT_FALSE(Json2CppUtils::fromJson(parsed(text), lists));
    EXPECT_FALSE(Json2CppUtils::fromJson(parsed(text), texts));
    EXPECT_FALSE(Json2CppUtils::fromJson(parsed(text), flags));
    EXPECT_TRUE(lists.empty() && texts.empty() && flags.empty());
    EXPECT_EQ(Strings(3, L"Json2CppUtils::fromJson: can't extract map from not an object"), reports.lines);
  }
}

TEST(Json2CppMaps, TextAndFlagMapsTakeTheirOwnTypeOnly) {
  KeptReports reports;
  const auto document = parsed(L"{\"a\":\"x\",\"b\":true,\"c\":1,\"d\":\"\"}");
  std::map<std::wstring, std::wstring> texts;
  std::map<std::wstring, bool> flags;
  EXPECT_TRUE(Json2CppUtils::fromJson(document, texts));
  EXPECT_TRUE(Json2CppUtils::fromJson(document, flags));
  EXPECT_EQ((std::map<std::wstring, std::wstring>{{L"a", L"x"}, {L"d", L""}}), texts);
  EXPECT_EQ((std::map<std::wstring, bool>{{L"b", true}}), flags);
  EXPECT_EQ((Strings{L"Json2CppUtils::fromJson: failed to extract element b from json",
                     L"Json2CppUtils::fromJson: failed to extract element c from json",
                     L"Json2CppUtils::fromJson: failed to extract element a from json",
                     L"Json2CppUtils::fromJson: failed to extract element c from json",
                     L"Json2CppUtils::fromJson: failed to extract element d from json"}),
            reports.lines);
}

TEST(Json2CppMember, StringListReaderLeavesTheFieldOnFailure) {
  KeptReports reports;
  const auto document = parsed(L"{\"ok\":[\"a\",\"\"],\"mixed\":[\"a\",1],\"text\":\"a\"}");
  Strings field = {L"kept"};
  EXPECT_FALSE(Json2CppUtils::fromJsonMember(document, L"missing", field));
  EXPECT_FALSE(Json2CppUtils::fromJsonMember(document, L"mixed", field));
  EXPECT_FALSE(Json2CppUtils::fromJsonMember(document, L"text", field));
  EXPECT_EQ(Strings{L"kept"}, field);
  EXPECT_TRUE(Json2CppUtils::fromJsonMember(document, L"ok", field));
  EXPECT_EQ((Strings{L"a", L""}), field);
  EXPECT_EQ((Strings{L"Json2CppUtils::fromJsonMember: can't find missing property",
                     L"Json2CppUtils::fromJsonMember: wrong type of mixed property",
                     L"Json2CppUtils::fromJsonMember: wrong type of text property"}),
            reports.lines);
}

// Without a hook the reports go nowhere; the record hook writes them at level 4.
TEST(Json2CppHook, NoHookDropsTheReportsAndTheRecordHookLogsThem) {
  const auto document = parsed(L"{\"x\":5}");
  std::map<std::wstring, Strings> out;
  {
    NorvelTest::LogCapture records;
    Json2CppUtils::LogHook* previous = Json2CppUtils::logHook();
    Json2CppUtils::setLogHook(nullptr);
    EXPECT_TRUE(Json2CppUtils::fromJson(document, out));
    Json2CppUtils::setLogHook(previous);
    EXPECT_EQ(0u, records.count(L"failed to extract element x from json"));
  }
  NorvelTest::LogCapture records;
  Json2CppUtils::LogHook* previous = Json2CppUtils::logHook();
  Json2CppUtils::setLogHook(&Json2CppUtils::recordHook());
  EXPECT_TRUE(Json2CppUtils::fromJson(document, out));
  Json2CppUtils::setLogHook(previous);
  const auto* record = records.find(L"failed to extract element x from json");
  ASSERT_NE(nullptr, record) << records.dump();
  EXPECT_EQ(4u, record->level);
  EXPECT_EQ(L"Json2CppUtils", record->file);
  EXPECT_EQ(L"Json2CppUtils::fromJson", record->function);
}

}  // namespace
}  // namespace Norvel
