// The module's JSON records: what the parse entries take from outside text, what the write
// entries give.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gs_json_records.h"
#include "runtime/json_formatter.h"

using namespace Norvel;

namespace {

std::vector<QvGsSettingDrawer> drawersOf(const std::wstring& text, bool expected = true) {
  std::vector<QvGsSettingDrawer> drawers;
  EXPECT_EQ(GsJson::parse(text, drawers), expected);
  return drawers;
}

}  // namespace

// Missing and mistyped members keep their defaults; an element or value that is not an object
// has every member missing and is still a record.
TEST(GsJsonRecords, DrawersTakeWhatTheyCanRead) {
  // A missing or mistyped list still parses, with no drawers; text that breaks off, or no text at
  // all, fails.
  EXPECT_TRUE(drawersOf(L"{}").empty());
  EXPECT_TRUE(drawersOf(L"{\"drawers\":{}}").empty());
  drawersOf(L"{\"drawers\":[", false);
  drawersOf(L"", false);

  // The pieces join into one text with three drawers. 1.5 is no integer, and 2147483648 is one
  // above the largest int32_t, so both members fall back to 0.
  auto drawers = drawersOf(LR"({"drawers":[{"id":1.5,"name":"N","ignore":2147483648},7,)"
                           LR"({"id":3,"options":[{"id":4,"uid":"u","text":"t","val":true},"x",)"
                           LR"({"val":1,"id":"2"}]}]})");
  ASSERT_EQ(drawers.size(), 3u);
  EXPECT_EQ(drawers[0].id, 0);
  EXPECT_EQ(drawers[0].name, L"N");
  EXPECT_EQ(drawers[0].ignore, 0);
  EXPECT_TRUE(drawers[0].options.empty());
  EXPECT_EQ(drawers[1].name, L"");  // 7: no members
  ASSERT_EQ(drawers[2].options.size(), 3u);
  EXPECT_EQ(drawers[2].options[0].uid, L"u");
  EXPECT_TRUE(drawers[2].options[0].val);
  EXPECT_EQ(drawers[2].options[1].id, 0);       // "x": no members
  EXPECT_FALSE(drawers[2].options[2].val);      // 1 is no boolean
  EXPECT_EQ(drawers[2].options[2].id, 0);       // "2" is no number

  // Bounded like every parse: too deep, or an unpaired surrogate escape, does not parse.
  drawersOf(L"{\"drawers\":" + std::wstring(kMaxJsonDepth + 1, L'[') + std::wstring(kMaxJsonDepth + 1, L']') + L"}",
            false);
  // The doubled backslash leaves the escape for the parser to read; d800 is a first half and needs
  // a second half from dc00 to dfff after it.
  drawersOf(L"{\"drawers\":[{\"name\":\"\\ud800\"}]}", false);
}

TEST(GsJsonRecords, AlertsAndTextMaps) {
  InfoAlertMap alerts;
  EXPECT_TRUE(GsJson::parse(LR"({"a1":{"display":"D"},"a2":5,"a3":{"appid":"X","enabled":true}})", alerts));
  // Counted before the lookups, because operator[] would add a missing key and so hide that a2 was
  // dropped.
  ASSERT_EQ(alerts.size(), 3u);
  EXPECT_EQ(alerts[L"a1"].display, L"D");
  EXPECT_EQ(alerts[L"a1"].appid, L"");
  EXPECT_FALSE(alerts[L"a1"].enabled);
  EXPECT_EQ(alerts[L"a2"].display, L"");
  EXPECT_TRUE(alerts[L"a3"].enabled);
  InfoAlertMap none;
  EXPECT_FALSE(GsJson::parse(L"[]", none));
  EXPECT_FALSE(GsJson::parse(L"{\"a\":", none));

  TextMap texts;
  // Here a mistyped member is left out, where an alert such as a2 stays with its defaults.
  EXPECT_TRUE(GsJson::parse(LR"({"k":"v","n":1,"o":{}})", texts));
  EXPECT_EQ(texts, (TextMap{{L"k", L"v"}}));
  TextListMap lists;
  // One element that is no text drops its whole list: u goes, its good "a" included, and v is no
  // list.
  EXPECT_TRUE(GsJson::parse(LR"({"t":["a","b"],"u":["a",1],"v":"a"})", lists));
  EXPECT_EQ(lists, (TextListMap{{L"t", {L"a", L"b"}}}));
}

// The property's text: every member on a line of its own, four spaces per level.
TEST(GsJsonRecords, WrittenTexts) {
  QvGsSettingDrawer drawer;
  drawer.name = L"N";
  drawer.id = 2;
  drawer.ignore = -1;
  // The quote in the uid has to come out escaped and be read back as one character.
  drawer.options.push_back({100, L"a\"1", L"T", true});
  std::wstring text;
  // The second drawer shows the untouched values: its ignore is 0, not the -1 set above, and its
  // empty list stays on one line.
  ASSERT_TRUE(GsJson::write(std::vector<QvGsSettingDrawer>{drawer, QvGsSettingDrawer{}}, text));
  EXPECT_EQ(text,
            L"{\n    \"drawers\": [\n        {\n            \"name\": \"N\",\n            \"header\": \"\",\n"
            L"            \"id\": 2,\n            \"help_topic\": \"\",\n            \"ignore_text\": \"\",\n"
            L"            \"ignore\": -1,\n            \"options\": [\n                {\n"
            L"                    \"id\": 100,\n                    \"uid\": \"a\\\"1\",\n"
            L"                    \"text\": \"T\",\n                    \"val\": true\n                }\n"
            L"            ]\n        },\n        {\n            \"name\": \"\",\n            \"header\": \"\",\n"
            L"            \"id\": 0,\n            \"help_topic\": \"\",\n            \"ignore_text\": \"\",\n"
            L"            \"ignore\": 0,\n            \"options\": []\n        }\n    ]\n}");
  std::vector<QvGsSettingDrawer> back;
  ASSERT_TRUE(GsJson::parse(text, back));
  ASSERT_EQ(back.size(), 2u);
  EXPECT_EQ(back[0].options[0].uid, L"a\"1");

  // b goes in first but B comes out first: the keys are ordered by character code, 66 before 98,
  // and letter case keeps them apart.
  ASSERT_TRUE(GsJson::write(BoolMap{{L"b", true}, {L"B", false}}, text));
  EXPECT_EQ(text, L"{\n    \"B\": false,\n    \"b\": true\n}");
  ASSERT_TRUE(GsJson::write(InfoAlertMap{}, text));
  EXPECT_EQ(text, L"{}");
  ScheduledTaskInfo task;
  task.name = L"n";
  // Only the name is set, so the expected text also pins the defaults of the other members.
  ASSERT_TRUE(GsJson::write(ScheduledTaskMap{{L"t", task}}, text));
  EXPECT_EQ(text,
            L"{\n    \"t\": {\n        \"name\": \"n\",\n        \"type\": 0,\n        \"trigger\": \"\",\n"
            L"        \"params\": \"\",\n        \"complete_event\": \"\",\n        \"next_run\": 0,\n"
            L"        \"default_frequency\": 0,\n        \"enabled\": false\n    }\n}");
  // A list of text maps is written as a bare array, without an enclosing key like that of the
  // drawers.
  ASSERT_TRUE(GsJson::write(std::vector<TextMap>{{{L"k", L"v"}}}, text));
  EXPECT_EQ(text, L"[\n    {\n        \"k\": \"v\"\n    }\n]");
}
