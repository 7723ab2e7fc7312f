// The payload member readers and the list reader of the remove-applications request.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "runtime/json2cpp_maps.h"
#include "norvel_test/log_capture.h"
#include "payload_readers.h"

namespace Norvel {
namespace {

using Strings = std::vector<std::wstring>;

// Literal payload texts go through the JSON member readers, the record for an unparsable payload
// and the list reader. parsed builds the document for the member readers and records a failed
// parse without stopping the test, so its texts must be valid JSON even where the member is
// unusable. Each test sets up its observer, a LogCapture or the KeptReports hook, before the calls
// it watches. Number and string reads are also checked for leaving the caller's value alone when
// they fail.
PayloadDocument parsed(const std::wstring& text) {
  PayloadDocument document;
  EXPECT_TRUE(parseJsonText(text, document));
  return document;
}

TEST(PayloadReaders, NumbersAndFlagsAreTakenOnlyInTheirOwnType) {
  struct Case {
    const wchar_t* text;
    bool read;
    uint32_t value;
  };
  // The number is taken as a signed 32-bit value and kept by its bits: -1 becomes 0xFFFFFFFF and
  // -2147483648 becomes 0x80000000. 3000000000 would fit a uint32_t but lies above 2147483647, so
  // it is refused like a fraction or a string. A refused read leaves the 0xdeadbeef set before the
  // call.
  const Case numbers[] = {
      {L"{\"runError\":-1}", true, 0xFFFFFFFFu},
      {L"{\"runError\":2147483647}", true, 0x7FFFFFFFu},
      {L"{\"runError\":-2147483648}", true, 0x80000000u},
      {L"{\"runError\":3000000000}", false, 0xdeadbeef},
      {L"{\"runError\":1.5}", false, 0xdeadbeef},
      {L"{\"runError\":\"7\"}", false, 0xdeadbeef},
      {L"{\"other\":7}", false, 0xdeadbeef},
      {L"[7]", false, 0xdeadbeef},
  };
  NorvelTest::LogCapture records;
  for (const auto& c : numbers) {
    SCOPED_TRACE(std::wstring(c.text).size());
    uint32_t value = 0xdeadbeef;
    EXPECT_EQ(c.read, getUIntMember(parsed(c.text), L"runError", value));
    EXPECT_EQ(c.value, value);
  }
  bool flag = false;
  // The number 1 does not count as true, and an array at the root has no members to look in.
  EXPECT_FALSE(getBoolMember(parsed(L"{\"done\":1}"), L"done", flag));
  EXPECT_FALSE(getBoolMember(parsed(L"[true]"), L"done", flag));
  EXPECT_TRUE(getBoolMember(parsed(L"{\"done\":true}"), L"done", flag));
  EXPECT_TRUE(flag);
  EXPECT_TRUE(records.records().empty()) << records.dump();  // these two readers are silent
}

TEST(PayloadReaders, StringReaderNamesWhyItFailed) {
  struct Case {
    const wchar_t* text;
    bool read;
    const wchar_t* record;
  };
  // Names are matched with their case, so "msg" is not MSG. A null member counts as one of the
  // wrong type, not as a missing one. The %s of the first row must come through unchanged.
  const Case cases[] = {
      {L"{\"MSG\":\"50%s done\"}", true, nullptr},
      {L"{\"msg\":\"x\"}", false, L"Failed to get string member MSG, not found"},
      {L"[\"MSG\"]", false, L"Failed to get string member MSG, not found"},
      {L"{\"MSG\":5}", false, L"Failed to get string member MSG, not string type"},
      {L"{\"MSG\":null}", false, L"Failed to get string member MSG, not string type"},
  };
  for (const auto& c : cases) {
    // A new capture for each row makes the count of exactly one record belong to that row alone.
    NorvelTest::LogCapture records;
    std::wstring text = L"kept";
    EXPECT_EQ(c.read, getStringMember(parsed(c.text), L"MSG", text));
    if (c.read) {
      EXPECT_EQ(L"50%s done", text);
      EXPECT_TRUE(records.records().empty());
    } else {
      EXPECT_EQ(L"kept", text);
      ASSERT_EQ(1u, records.records().size()) << records.dump();
      const auto record = records.records()[0];
      EXPECT_EQ(4u, record.level);
      EXPECT_EQ(L"PlanEventsImpl", record.file);
      EXPECT_EQ(L"getStringMember", record.function);
      EXPECT_EQ(c.record, record.text);
    }
  }
}

TEST(PayloadReaders, InvalidPayloadRecordCarriesTheParserCode) {
  NorvelTest::LogCapture records;
  PayloadDocument document;
  unsigned code = 0;
  // The text breaks off after the colon. The test takes the code from the parser and looks for the
  // same code in the record, so it does not depend on a fixed number.
  ASSERT_FALSE(parseJsonText(L"{\"MSG\":", document, code));
  logInvalidPayload(L"Norvel::PlanEventsImpl::handleETWLogMessage", 7, code);
  ASSERT_EQ(1u, records.records().size());
  EXPECT_EQ(L"Payload is not valid JSON, " + std::to_wstring(code), records.records()[0].text);
  EXPECT_EQ(4u, records.records()[0].level);
  EXPECT_EQ(7, records.records()[0].line);
}

// Collects the reports of the JSON mapping while it exists. The constructor remembers the hook in
// place and the destructor puts it back, so overlapping objects must end in the reverse order of
// their creation.
class KeptReports : public Json2CppUtils::LogHook {
 public:
  KeptReports() : previous_(Json2CppUtils::logHook()) { Json2CppUtils::setLogHook(this); }
  ~KeptReports() override { Json2CppUtils::setLogHook(previous_); }
  // The format is kept unexpanded and the name is added after a blank, so the expected lines still
  // contain %s. An empty name leaves a blank at the end of the line.
  void report(const wchar_t*, const wchar_t* format, const std::wstring& name) override {
    lines.push_back(format + (L" " + name));
  }
  Strings lines;

 private:
  Json2CppUtils::LogHook* previous_;
};

TEST(PayloadReaders, ListsOfTheRemoveRequest) {
  struct Case {
    std::wstring text;
    bool read;
    std::map<std::wstring, Strings> lists;
    Strings reports;
  };
  // A member that is no list is reported and passed over while the others are still read. One
  // element of the wrong type drops its whole list: ["A1",3] leaves no "apps" entry, yet the call
  // succeeds. An empty list stays as an entry. Text that is not JSON, empty text and 200 nested
  // arrays fail without a report.
  const Case cases[] = {
      {L"{\"apps\": [\"a\", \"b\"], \"x\": 5}", true, {{L"apps", {L"a", L"b"}}},
       {L"failed to extract element %s from json x"}},
      {L"{\"apps\":[\"A1\",3]}", true, {}, {L"failed to extract element %s from json apps"}},
      {L"{\"apps\":[]}", true, {{L"apps", {}}}, {}},
      {L"[\"apps\"]", false, {}, {L"can't extract map from not an object "}},
      {L"not json", false, {}, {}},
      {L"", false, {}, {}},
      {L"{\"apps\":" + std::wstring(200, L'[') + std::wstring(200, L']') + L"}", false, {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 40).size());
    KeptReports reports;
    std::map<std::wstring, Strings> lists;
    EXPECT_EQ(c.read, parsePayloadLists(c.text, lists));
    EXPECT_EQ(c.lists, lists);
    EXPECT_EQ(c.reports, reports.lines);
  }
}

}  // namespace
}  // namespace Norvel
