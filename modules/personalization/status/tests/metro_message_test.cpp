// The status message: its files, its comparison, its time texts, the status codes, the feature
// states read while impersonating, the cloud events and the channel records.
#include "status/qv_metro_message.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <tuple>
#include <vector>

#include "base/file_api.h"
#include "base/qv_registry.h"
#include "base/unique_handle.h"
#include "norvel_test/hklm_sandbox.h"
#include "norvel_test/log_capture.h"
#include "norvel_test/recording_program_starter.h"
#include "norvel_test/saved_registry_key.h"
#include "norvel_test/stand_ins.h"
#include "norvel_test/temp_folder.h"
#include "status/qv_channel_uri_reader.h"
#include "status/qv_cloud_event_data.h"
#include "status/qv_metro_message_saver.h"
#include "status/qv_pp_status.h"
#include "status/qv_product_status.h"

namespace {

using namespace Quorva::Platform::Metro;
using Quorva::Platform::Core::CQvPPStatus;
using Quorva::Platform::Core::PPStatusPlatform;

// The status message is tested down to its bytes: its 1928-byte record and the ".ex" companion
// with the cloud events are written, damaged, read back and compared. Further groups check the
// status codes that feed the record, the feature state read while impersonating the user, the
// launch of the update program, the cloud events in the registry and the push channel records.
// Platform classes with overridable calls let a case make one step fail, while the rest often runs
// for real. Most tests are tables of cases, and registry keys are saved or sandboxed since many
// write real values.
std::string bytesOf(const std::wstring& path) {
  std::ifstream in(path.c_str(), std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Binary mode keeps line-end bytes as they are, and truncation removes what a longer file of the
// case before left behind.
void writeBytes(const std::wstring& path, const std::string& bytes) {
  std::ofstream out(path.c_str(), std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// The record file is the structure as it lies in memory, so these bytes are both the expected file
// content and the way to check field offsets.
std::string recordBytes(const CQvMetroMessage& message) {
  return std::string(reinterpret_cast<const char*>(&message.record()), sizeof(MetroRecord));
}

// Builds a companion file: a 4-byte total size that includes itself, then 144 bytes per event, so
// one event gives 148. A header other than 0 replaces the true size, to make a file that
// contradicts itself.
std::string eventFile(std::vector<MetroEventRecord> records, uint32_t header = 0) {
  std::string bytes(4 + 144 * records.size(), '\0');
  uint32_t size = header != 0 ? header : static_cast<uint32_t>(bytes.size());
  memcpy(&bytes[0], &size, 4);
  for (size_t i = 0; i < records.size(); ++i) memcpy(&bytes[4 + 144 * i], &records[i], 144);
  return bytes;
}

MetroEventRecord eventRecord(int32_t key, uint32_t force, const wchar_t* value, uint32_t size = 144) {
  MetroEventRecord record{};
  record.size = size;
  record.key = key;
  // A type the reader does not know; the companion test expects it to be read back as 0.
  record.aggregationType = 9;
  record.forceUpload = force;
  // Copies at most 64 units and adds no terminator when the text fills the field, which is how the
  // case without a NUL is made.
  wcsncpy(record.value, value, 64);
  return record;
}

// ---- the record and its files ----

TEST(MetroMessage, NewRecordAndWrittenImage) {
  NorvelTest::TempFolder folder(L"metro");
  CQvMetroMessageEx message;
  const MetroRecord& r = message.record();
  EXPECT_EQ(1928u, r.size);
  EXPECT_EQ(0u, r.filled);
  // A new record has -1 in its codes and severities, so a code that was never set differs from the
  // real code 0.
  for (int32_t value : {r.threatMeter, r.topCode, r.topCodeState, r.reserved668, r.virusCode, r.firewallCode,
                        r.realtimeCode, r.reserved684, r.virusSeverity, r.firewallSeverity, r.realtimeSeverity}) {
    EXPECT_EQ(-1, value);
  }
  message.record().topCode = 27;
  const std::wstring path = folder / L"qvwin32data.mtr";
  // An old companion is planted because this message has no events: writing it must delete the
  // file, or stale events would stay beside a new record.
  writeBytes(path + L".ex", std::string(148, 'x'));
  ASSERT_TRUE(message.WriteToFile(path));
  const std::string bytes = bytesOf(path);
  ASSERT_EQ(1928u, bytes.size());
  int32_t top = 0;
  // Reads the top code at its fixed place, byte 660, so a moved field fails here even if writing
  // and reading still agree with each other.
  memcpy(&top, &bytes[660], 4);
  EXPECT_EQ(27, top);
  int64_t recordTime = 0;
  // The record time takes the last 8 bytes, 1920 to 1927. It is set when writing, so a few seconds
  // of tolerance are allowed.
  memcpy(&recordTime, &bytes[1920], 8);
  EXPECT_LE(std::llabs(recordTime - static_cast<int64_t>(time(nullptr))), 5);
  // The time text at byte 528 must be the local form of the same moment as the record time, not of
  // a second look at the clock.
  EXPECT_EQ(FormatLocalTime(recordTime, L"%H:%M:%S %m-%d-%Y"),
            std::wstring(reinterpret_cast<const wchar_t*>(&bytes[528])));
  EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesW((path + L".ex").c_str()))
      << "a message without events deletes its companion";
}

TEST(MetroMessage, RecordFilesAcceptedOrRefused) {
  NorvelTest::TempFolder folder(L"metro");
  CQvMetroMessage written;
  written.record().topCode = 12;
  const std::string good = recordBytes(written);
  std::string badSize = good;
  // Changes the low byte of the size field: 1928 is 0x0788, and 0x07 in that byte makes it 0x0707,
  // which is 1799.
  badSize[8] = 0x07;
  struct Case {
    const char* name;
    std::string bytes;
    bool read;
  } cases[] = {{"exact", good, true},
               {"longer file, first 1928 bytes", good + std::string(72, 'z'), true},
               {"size field not 1928", badSize, false},
               {"short file", good.substr(0, 1927), false},
               {"empty file", "", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    writeBytes(folder / L"r.mtr", c.bytes);
    CQvMetroMessage read;
    EXPECT_EQ(c.read, read.ReadRecord(folder / L"r.mtr"));
    // After a refusal the record must still have its initial -1 and not parts of the refused file.
    EXPECT_EQ(c.read ? 12 : -1, read.record().topCode);
  }
  CQvMetroMessage missing;
  EXPECT_FALSE(missing.ReadRecord(folder / L"none.mtr"));
}

TEST(MetroMessage, CompanionFiles) {
  NorvelTest::TempFolder folder(L"metro");
  wchar_t full[64];
  // All 64 units are filled, so the value has no terminator; the reader keeps 63 and needs the
  // last place for the NUL.
  wmemset(full, L'v', 64);
  struct Case {
    const char* name;
    std::string bytes;
    bool loaded;
    std::vector<std::pair<int32_t, std::wstring>> events;  // key, value
    std::vector<uint32_t> force;
  } cases[] = {
      {"one record, force flag 7 reads 0", eventFile({eventRecord(5, 7, L"abc")}), true, {{5, L"abc"}}, {0}},
      {"two records in file order", eventFile({eventRecord(12, 1, L"x"), eventRecord(3, 0, L"y")}), true,
       {{12, L"x"}, {3, L"y"}}, {1, 0}},
      {"64 units without NUL: the first 63", eventFile({eventRecord(1, 1, full)}), true,
       {{1, std::wstring(63, L'v')}}, {1}},
      {"header says 149", eventFile({eventRecord(5, 1, L"abc")}, 149), false, {}, {}},
      {"a record whose size is not 144", eventFile({eventRecord(5, 1, L"a"), eventRecord(6, 1, L"b", 143)}), false,
       {}, {}},
      {"not 4 + 144 n bytes", eventFile({eventRecord(5, 1, L"a")}) + "x", false, {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    writeBytes(folder / L"e.ex", c.bytes);
    CQvMetroMessageEx message;
    EXPECT_EQ(c.loaded, message.LoadSavedEventData(folder / L"e.ex"));
    // Refused files expect empty lists. With a bad second record the good first one must not
    // remain either, so a file loads whole or not at all.
    std::vector<std::pair<int32_t, std::wstring>> got;
    std::vector<uint32_t> force;
    for (const auto* event : message.events()) {
      got.emplace_back(event->eventKey(), event->value());
      force.push_back(event->forceUpload());
      EXPECT_EQ(0u, event->aggregationType()) << "an unknown aggregation type reads as 0";
    }
    EXPECT_EQ(c.events, got);
    EXPECT_EQ(c.force, force);
  }
}

TEST(MetroMessage, WrittenEventsReadBack) {
  NorvelTest::TempFolder folder(L"metro");
  CQvMetroMessageEx message;
  message.events().push_back(new CQvCloudEventData(3, 2, 1, L"three"));
  message.events().push_back(new CQvCloudEventData(10, 1, 0, L"ten"));
  const std::wstring path = folder / L"m.mtr";
  ASSERT_TRUE(message.WriteToFile(path));
  // The header plus two events: 4 + 288 = 292 bytes.
  EXPECT_EQ(4u + 144 * 2, bytesOf(path + L".ex").size());
  CQvMetroMessageEx read;
  // Reading by the record's path also brings in the companion beside it, without a separate call.
  ASSERT_TRUE(read.ReadFromFile(path));
  ASSERT_EQ(2u, read.events().size());
  EXPECT_EQ(3, read.events()[0]->eventKey());
  EXPECT_EQ(2u, read.events()[0]->aggregationType());
  EXPECT_STREQ(L"ten", read.events()[1]->value());
  EXPECT_TRUE(message.IsSameAs(read));
}

// File calls that fail where a case says: the n-th write, the replace, the removal.
class FaultyFiles : public Norvel::FileAPI {
 public:
  int failWrite = 0;  // 1: the first write fails, 2: the second, ...
  bool failReplace = false;
  bool failDelete = false;
  // Counts the writes over the life of the object; each case makes a new one, so its first write
  // is number 1.
  int writes = 0;
  BOOL writeFile(HANDLE file, const void* data, DWORD size, DWORD* written) override {
    // The counter is raised before the comparison, so failWrite 1 hits the first write and 0 never
    // matches.
    if (++writes == failWrite) {
      // The error is set as the real call would set it, because getLastError below passes on the
      // thread's last error.
      SetLastError(ERROR_DISK_FULL);
      return FALSE;
    }
    return Norvel::FileAPI::writeFile(file, data, size, written);
  }
  BOOL replaceFile(const wchar_t* replaced, const wchar_t* replacement, const wchar_t* backup, DWORD flags) override {
    if (failReplace) {
      SetLastError(ERROR_SHARING_VIOLATION);
      return FALSE;
    }
    return Norvel::FileAPI::replaceFile(replaced, replacement, backup, flags);
  }
  BOOL deleteFile(const wchar_t* path) override {
    // Fails only for names ending in ".ex", so that the removal of temporary files still works and
    // the check for leftovers stays meaningful.
    if (failDelete && std::wstring(path).size() > 3 && std::wstring(path).substr(std::wstring(path).size() - 3) == L".ex") {
      SetLastError(ERROR_SHARING_VIOLATION);
      return FALSE;
    }
    return Norvel::FileAPI::deleteFile(path);
  }
  DWORD getLastError() override { return GetLastError(); }
};

// A failed write, replace or removal leaves the previous files byte for byte and fails the save
// (a record whose companion failed is no message to upload); a normal save writes both.
TEST(MetroMessage, FaultsLeaveThePreviousFilesWhole) {
  NorvelTest::TempFolder folder(L"metro");
  const std::wstring path = folder / L"qvwin32data.mtr";
  CQvMetroMessage previous;
  previous.record().topCode = 9;
  const std::string oldRecord = recordBytes(previous);
  const std::string oldCompanion = eventFile({eventRecord(4, 1, L"old")});
  struct Case {
    const char* name;
    int failWrite;
    bool failReplace, failDelete, withEvents;
    // The record is written and replaced first, then its companion. When write 2 fails, the new
    // record is therefore already in place while the old companion stays, and the save still
    // reports failure.
    bool saved, recordKept, companionKept;
  } cases[] = {
      {"the record's write fails", 1, false, false, true, false, true, true},
      {"the record's replace fails", 0, true, false, true, false, true, true},
      {"the companion's write fails", 2, false, false, true, false, false, true},
      {"the companion cannot be removed", 0, false, true, false, false, false, true},
      {"a normal save with events", 0, false, false, true, true, false, false},
      {"a normal save without events", 0, false, false, false, true, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    writeBytes(path, oldRecord);
    writeBytes(path + L".ex", oldCompanion);
    // Declared before the message that uses it, so it is destroyed after it.
    FaultyFiles files;
    files.failWrite = c.failWrite;
    files.failReplace = c.failReplace;
    files.failDelete = c.failDelete;
    CQvMetroMessageEx message;
    message.setFileApi(files);
    // The old record has top code 9, so old and new files differ in more than their times.
    message.record().topCode = 27;
    if (c.withEvents) message.events().push_back(new CQvCloudEventData(3, 0, 1, L"new"));
    EXPECT_EQ(c.saved, message.WriteToFile(path));
    EXPECT_EQ(c.recordKept, bytesOf(path) == oldRecord);
    EXPECT_EQ(1928u, bytesOf(path).size()) << "never a truncated record";
    if (c.companionKept) {
      EXPECT_EQ(oldCompanion, bytesOf(path + L".ex"));
    } else if (c.withEvents) {
      EXPECT_EQ(eventFile({eventRecord(3, 1, L"new")}).size(), bytesOf(path + L".ex").size());
    } else {
      EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesW((path + L".ex").c_str()));
    }
    WIN32_FIND_DATAW found{};
    // Whatever the outcome, no temporary file may stay in the folder; the owner is empty when
    // nothing matches.
    Norvel::UniqueFindHandle left(FindFirstFileW((folder / L"*.tmp*").c_str(), &found));
    EXPECT_FALSE(left) << "a temporary file was left";
  }
  // A read-only record file is not replaced.
  writeBytes(path, oldRecord);
  ASSERT_TRUE(SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_READONLY));
  CQvMetroMessageEx message;
  EXPECT_FALSE(message.WriteToFile(path));
  EXPECT_EQ(oldRecord, bytesOf(path));
  // Windows does not delete a read-only file, so the attribute is taken off again.
  SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
}

// ---- the comparison ----

TEST(MetroMessage, ComparisonRules) {
  struct Case {
    const char* name;
    // Changes one field of the second record, so the result of the comparison depends on that
    // field alone.
    void (*change)(MetroRecord&);
    bool same;
  } cases[] = {
      {"save time text", [](MetroRecord& r) { wcscpy(r.saveTime, L"01:02:03 01-01-2020"); }, true},
      {"record time", [](MetroRecord& r) { r.recordTime += 1000; }, true},
      {"next update text", [](MetroRecord& r) { wcscpy(r.nextUpdateIso, L"other"); }, true},
      {"next update later the same day", [](MetroRecord& r) { r.nextUpdateRun += 60; }, true},
      {"next update another day", [](MetroRecord& r) { r.nextUpdateRun += 86400 * 2; }, false},
      {"code list in another case", [](MetroRecord& r) { wcscpy(r.codeList, L"27,A"); }, true},
      {"code list", [](MetroRecord& r) { wcscpy(r.codeList, L"27,9"); }, false},
      {"next scan text", [](MetroRecord& r) { wcscpy(r.nextScanIso, L"2030"); }, false},
      {"firewall code", [](MetroRecord& r) { r.firewallCode = 12; }, false},
      {"threat meter", [](MetroRecord& r) { r.threatMeter = 3; }, false},
      {"filled flag", [](MetroRecord& r) { r.filled = 0; }, false},
      {"scan in progress", [](MetroRecord& r) { r.scanInProgress = 1; }, false},
      {"last scan date", [](MetroRecord& r) { r.lastScanDate = 5; }, false},
      {"reserved bytes", [](MetroRecord& r) { r.reserved1876[0] = 1; }, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CQvMetroMessageEx a;
    a.record().filled = 1;
    a.record().nextUpdateRun = 1700000000;  // a time in the middle of a local day is taken below
    wcscpy(a.record().codeList, L"27,a");
    CQvMetroMessageEx b;
    // Both records start equal, including times, before the case makes its single change.
    b.record() = a.record();
    c.change(b.record());
    // Replaces the 60 seconds of the table: both times are set again, the first to local midnight
    // and the second 3600 seconds after it. Elsewhere an added minute might cross midnight in some
    // time zone.
    if (std::string(c.name) == "next update later the same day") {
      // Stay within one local day whatever the zone: start at its first second.
      tm parts{};
      __time64_t t = a.record().nextUpdateRun;
      _localtime64_s(&parts, &t);
      parts.tm_hour = 0;
      parts.tm_min = 0;
      parts.tm_sec = 0;
      a.record().nextUpdateRun = static_cast<uint32_t>(_mktime64(&parts));
      b.record().nextUpdateRun = a.record().nextUpdateRun + 3600;
    }
    EXPECT_EQ(c.same, a.IsSameAs(b));
  }
}

TEST(MetroMessage, EventListComparison) {
  struct Case {
    const char* name;
    // Each entry is key, force flag and value.
    std::vector<std::tuple<int32_t, uint32_t, const wchar_t*>> first, second;
    bool same;
  } cases[] = {
      {"same key, no force flag, other values", {{1, 0, L"a"}}, {{1, 0, L"b"}}, true},
      {"same key, force flag, other values", {{1, 1, L"a"}}, {{1, 0, L"b"}}, false},
      {"force flag, same value", {{1, 1, L"a"}}, {{1, 0, L"a"}}, true},
      {"force flag, key missing in the other", {{1, 1, L"a"}}, {{2, 1, L"a"}}, false},
      {"counts differ", {{1, 0, L"a"}}, {}, false},
      {"value case matters", {{1, 1, L"a"}}, {{1, 1, L"A"}}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CQvMetroMessageEx a, b;
    // The aggregation type is 0 throughout, so it cannot influence the result.
    for (const auto& e : c.first) a.events().push_back(new CQvCloudEventData(std::get<0>(e), 0, std::get<1>(e), std::get<2>(e)));
    for (const auto& e : c.second) b.events().push_back(new CQvCloudEventData(std::get<0>(e), 0, std::get<1>(e), std::get<2>(e)));
    EXPECT_EQ(c.same, a.IsSameAs(b));
  }
}

// ---- time texts ----

TEST(MetroMessage, IsoTexts) {
  struct Case {
    // The third number is the day of the week, not the day: {2024, 3, 2, 5, ...} is 5 March.
    SYSTEMTIME time;
    // Minutes to add to local time to reach UTC, as Windows counts them, so the sign in the text
    // is the opposite one.
    long bias;
    DWORD result;
    const wchar_t* text;
  } cases[] = {
      {{2024, 3, 2, 5, 7, 8, 9, 10}, 0, 0, L"2024-03-05T07:08:09.010+0:00"},
      {{2017, 7, 5, 14, 3, 40, 0, 0}, -60, 0, L"2017-07-14T03:40:00.000+1:00"},
      {{2020, 1, 3, 1, 0, 0, 0, 0}, -330, 0, L"2020-01-01T00:00:00.000+5:30"},
      {{2020, 1, 3, 1, 0, 0, 0, 0}, 480, 0, L"2020-01-01T00:00:00.000-8:00"},
      {{2020, 1, 3, 1, 0, 0, 0, 0}, -600, 0, L"2020-01-01T00:00:00.000+10:00"},
      {{2024, 3, 2, 5, 7, 8, 9, 1000}, 0, 87, L""},
      {{10000, 3, 2, 5, 7, 8, 9, 0}, 0, 87, L""},
      {{2024, 100, 2, 5, 7, 8, 9, 0}, 0, 87, L""},
  };
  for (const auto& c : cases) {
    // Exactly enough for the longest text: 23 characters up to the milliseconds, 6 for an offset
    // like "+10:00" and the terminator.
    wchar_t text[30] = L"";
    EXPECT_EQ(c.result, FormatIso8601Time(&c.time, c.bias, text)) << c.time.wYear;
    if (c.result == 0) {
      EXPECT_STREQ(c.text, text);
    }
  }
  EXPECT_EQ(87u, FormatIso8601Time(&cases[0].time, 0, nullptr));
  // A missing format gives an empty text and no crash.
  EXPECT_EQ(L"", FormatLocalTime(0, nullptr));
}

// ---- the status codes ----

TEST(ProductStatusCodes, Table) {
  struct Case {
    // The three answers mostly agree, except for 11, whose severity is 1 while state and group are
    // 3, and 30, whose group is 0 while the others are 3. Codes outside the table, such as 2, -1
    // and 31, fall back to 3.
    int32_t code, state, severity, group;
  } cases[] = {{0, 3, 3, 3},   {1, 1, 1, 1},   {6, 0, 0, 0},   {7, 0, 0, 0},  {8, 0, 0, 0},  {9, 0, 0, 0},
               {10, 0, 0, 0},  {11, 3, 1, 3},  {12, 0, 0, 0},  {13, 1, 1, 1}, {14, 0, 0, 0}, {24, 3, 3, 3},
               {25, 3, 3, 3},  {26, 3, 3, 3},  {27, 0, 0, 0},  {29, 3, 3, 3}, {30, 3, 3, 0}, {2, 3, 3, 3},
               {-1, 3, 3, 3},  {31, 3, 3, 3}};
  for (const auto& c : cases) {
    EXPECT_EQ(c.state, CQvProductStatus::GetCodeState(c.code)) << c.code;
    EXPECT_EQ(c.severity, CQvProductStatus::GetCodeSeverity(c.code)) << c.code;
    EXPECT_EQ(c.group, CQvProductStatus::GetCodeGroup(c.code)) << c.code;
  }
}

TEST(ProductStatusCodes, TopCodeChoice) {
  // The codes are looked at in the order realtime, firewall, virus, and those of the lowest group
  // win.
  struct Case {
    int32_t realtime, firewall, virus;
    uint32_t scan;
    int32_t top, group;
    const wchar_t* list;
  } cases[] = {
      {25, 12, 9, 0, 12, 0, L"12,9"},    {7, 26, 24, 1, 7, 0, L"7,30"},  {25, 26, 24, 0, 0, 3, L"0"},
      {25, 13, 11, 0, 13, 1, L"13"},      {25, 27, 24, 0, 27, 0, L"27"},  {25, 29, 24, 1, 0, 0, L"30"},
      {6, 14, 8, 0, 6, 0, L"6,14,8"},     {25, 29, 11, 0, 11, 3, L"0"},
  };
  for (const auto& c : cases) {
    TopStatus top = CQvProductStatus::ChooseTopStatus(c.realtime, c.firewall, c.virus, c.scan);
    EXPECT_EQ(c.top, top.code) << c.realtime << " " << c.firewall << " " << c.virus;
    EXPECT_EQ(c.group, top.group) << c.realtime << " " << c.firewall << " " << c.virus;
    EXPECT_EQ(std::wstring(c.list), top.list) << c.realtime << " " << c.firewall << " " << c.virus;
  }
}

// A machine of the test's own: what IsPPInstalled answers, whether the thread impersonates, the
// per-user hive, the firewall service and the ignore rule.
class FakeFeatures : public PPStatusPlatform {
 public:
  // The three answers used here: 1 installed, 0 not installed, -1 the library is missing.
  int installed = 1;
  bool impersonates = true;
  LSTATUS hive = ERROR_SUCCESS;
  bool serviceStopped = false;
  bool ruleNotIgnored = true;
  // Counts successful impersonations only, because a failed one has nothing to revert; the test
  // compares this number with reverts.
  int impersonations = 0;
  int reverts = 0;
  HKEY userKey = nullptr;  // the hive handed out (a copy of HKCU's key below the sandbox)

  int isPPInstalled(const wchar_t*) override { return installed; }
  bool impersonateLoggedOnUser() override {
    if (impersonates) ++impersonations;
    return impersonates;
  }
  void revertToSelf() override { ++reverts; }
  LSTATUS openCurrentUser(REGSAM, HKEY* key) override {
    // A failing hive comes after a successful impersonation, which is the path where a revert is
    // easily forgotten.
    if (hive != ERROR_SUCCESS) return hive;
    return RegOpenKeyExW(HKEY_CURRENT_USER, L"", 0, KEY_READ, key);
  }
  bool serviceNotRunning(const wchar_t*) override { return serviceStopped; }
  bool firewallRuleNotIgnored() override { return ruleNotIgnored; }
};

TEST(FeatureStatus, ValuesAndTheRevertOnEveryPath) {
  const std::wstring key = CQvPPStatus::kFeatureStatusKey;
  NorvelTest::SavedRegistryKey saved(HKEY_CURRENT_USER, key);
  struct Case {
    const char* name;
    int installed;
    // The reported problem state: 0 gives status 2 and -1 gives status 0 whatever the feature
    // value is; with 1 the feature value is looked at.
    int32_t state;
    bool impersonates;
    LSTATUS hive;
    int feature;  // -1: absent, -2: a text
    int status;
  } cases[] = {
      {"not installed", 0, 1, true, 0, 0, 1},
      {"library missing", -1, 1, true, 0, 0, 1},
      {"installed, problem not reported", 1, 0, true, 0, 0, 2},
      {"installed, state -1", 1, -1, true, 0, 0, 0},
      {"no user to impersonate", 1, 1, false, 0, 0, 3},
      {"the user's hive does not open", 1, 1, true, ERROR_ACCESS_DENIED, 0, 3},
      {"feature value missing", 1, 1, true, 0, -1, 3},
      {"feature value a text", 1, 1, true, 0, -2, 3},
      {"feature on", 1, 1, true, 0, 1, 3},
      {"feature off", 1, 1, true, 0, 0, 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears what the case before stored, so that "missing" is true for its case.
    RegDeleteTreeW(HKEY_CURRENT_USER, key.c_str());
    if (c.feature >= 0) {
      DWORD value = static_cast<DWORD>(c.feature);
      RegSetKeyValueW(HKEY_CURRENT_USER, key.c_str(), L"Firewall", REG_DWORD, &value, 4);
    } else if (c.feature == -2) {
      // A text "0" must not be taken for the number 0 and reported as switched off.
      RegSetKeyValueW(HKEY_CURRENT_USER, key.c_str(), L"Firewall", REG_SZ, L"0", 4);
    }
    // Shared with the status object, so its counters can still be read after the call.
    auto fake = std::make_shared<FakeFeatures>();
    fake->installed = c.installed;
    fake->impersonates = c.impersonates;
    fake->hive = c.hive;
    CQvPPStatus status(fake);
    EXPECT_EQ(c.status, status.GetPPStatus(c.state, L"XRY", L"Firewall"));
    // Also holds as 0 and 0 for the cases that end before impersonating or fail to do it.
    EXPECT_EQ(fake->impersonations, fake->reverts) << "every impersonation is reverted";
  }
  RegDeleteTreeW(HKEY_CURRENT_USER, key.c_str());
}

// The machine's own impersonation of the user of a running, trusted "QvUICnt.exe" (the signed stub
// program under that name): the feature read as that user, and the thread back in the process's
// own context afterwards.
class InstalledOnly : public PPStatusPlatform {
 public:
  int isPPInstalled(const wchar_t*) override { return 1; }
};

TEST(FeatureStatus, ImpersonatesTheUiUserAndReverts) {
  NorvelTest::TempFolder folder(L"uicnt");
  const std::wstring program = folder / L"QvUICnt.exe";
  // The program is found by its file name, so the stub is copied under the expected one.
  ASSERT_TRUE(CopyFileW(NorvelTest::standInPath(L"stubprogram\\stub_program.exe").c_str(), program.c_str(), FALSE));
  NorvelTest::SavedRegistryKey saved(HKEY_CURRENT_USER, CQvPPStatus::kFeatureStatusKey);
  DWORD off = 0;
  ASSERT_EQ(ERROR_SUCCESS,
            RegSetKeyValueW(HKEY_CURRENT_USER, CQvPPStatus::kFeatureStatusKey, L"Firewall", REG_DWORD, &off, 4));
  CQvPPStatus status(std::make_shared<InstalledOnly>());
  // The stored value already says off, yet the answer is 3, because without the running program
  // there is no user to read it for.
  EXPECT_EQ(3, status.GetPPStatus(1, L"XRY", L"Firewall")) << "no UI container runs";

  // The path is quoted in case it has spaces. The line is kept in a string that can be changed,
  // since CreateProcessW may write into its buffer.
  std::wstring line = L"\"" + program + L"\" --stay";
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION process{};
  ASSERT_TRUE(CreateProcessW(nullptr, &line[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process));
  Norvel::UniqueHandle processHandle(process.hProcess);
  Norvel::UniqueHandle threadHandle(process.hThread);
  // Gives the new process time to come up before it is searched for.
  Sleep(300);
  EXPECT_EQ(process.dwProcessId, Quorva::Platform::Core::findProcessId());
  // The same registry value as before now gives 4, so the difference comes from the process that
  // was found.
  EXPECT_EQ(4, status.GetPPStatus(1, L"XRY", L"Firewall"));
  Norvel::UniqueHandle token;
  // A thread that does not impersonate has no token of its own, so the call must fail, and with
  // ERROR_NO_TOKEN rather than a denied access.
  EXPECT_FALSE(OpenThreadToken(GetCurrentThread(), TOKEN_QUERY, TRUE, token.put())) << "the thread is reverted";
  EXPECT_EQ(static_cast<DWORD>(ERROR_NO_TOKEN), GetLastError());
  EXPECT_EQ(3, status.GetPPStatus(1, L"XRY", L"Missing")) << "a missing value, reverted as well";
  EXPECT_FALSE(OpenThreadToken(GetCurrentThread(), TOKEN_QUERY, TRUE, token.put()));
  TerminateProcess(process.hProcess, 0);
  // Waits for the real end of the process, because its program file cannot be deleted while it
  // runs.
  WaitForSingleObject(process.hProcess, 5000);
}

TEST(FeatureStatus, FirewallStatusEx) {
  // Without a problem the service decides between 2 and 3. With a problem and the feature off it
  // is the ignore rule, which turns 4 into 5.
  struct Case {
    const char* name;
    int installed;
    bool problem;
    bool serviceStopped, ruleNotIgnored;
    int status;
  } cases[] = {
      {"installed, no problem, service running", 1, false, false, true, 2},
      {"installed, no problem, service stopped", 1, false, true, true, 3},
      {"problem, feature off, rule not ignored", 1, true, false, true, 4},
      {"problem, feature off, rule ignored", 1, true, false, false, 5},
      {"not installed", 0, true, true, false, 1},
  };
  const std::wstring key = CQvPPStatus::kFeatureStatusKey;
  NorvelTest::SavedRegistryKey saved(HKEY_CURRENT_USER, key);
  NorvelTest::SavedRegistryKey record(HKEY_CURRENT_USER, SecurityStatusRecord::kKey);
  DWORD off = 0;
  RegSetKeyValueW(HKEY_CURRENT_USER, key.c_str(), L"Firewall", REG_DWORD, &off, 4);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto fake = std::make_shared<FakeFeatures>();
    fake->installed = c.installed;
    fake->serviceStopped = c.serviceStopped;
    fake->ruleNotIgnored = c.ruleNotIgnored;
    CQvPPStatus status(fake);
    // Without a cache the answer is 0, whatever the fake says about the installation.
    EXPECT_EQ(0, status.GetFirewallStatusEx(nullptr)) << "no cache";
    // A cache holding problem 512 or none: built from the record the test writes.
    std::vector<uint8_t> packed;
    // Hides the saved registry key of the same name for the rest of this pass; the outer one still
    // restores the key at the end of the test.
    auto record = SecurityStatusRecord::makeFixed();
    if (c.problem) SecurityStatusRecord::append(record->problems, L"fw", 512, 0);
    packed = SecurityStatusRecord::pack(*record);
    // Must be stored before the cache below is built, and in protected form.
    ASSERT_EQ(0u, QvRegSetValue(HKEY_CURRENT_USER, SecurityStatusRecord::kKey, SecurityStatusRecord::kValueName,
                                REG_BINARY, packed.data(), static_cast<DWORD>(packed.size()), QV_REG_PROTECTED));
    CQvProtStatusRegCache cache;
    EXPECT_EQ(c.status, status.GetFirewallStatusEx(&cache));
  }
  RegDeleteTreeW(HKEY_CURRENT_USER, key.c_str());
}

TEST(ProductStatusCodes, FirewallAndVirusCodes) {
  struct Case {
    const char* name;
    int installed;
    bool windowsOff;
    bool product;
    // Decimal text of the product state, in which 4096 is the bit for "on": 4112 is 4096 + 16 and
    // counts as on, 16 alone lacks the bit and counts as off.
    const wchar_t* state;
    int32_t code;
  } cases[] = {
      {"not installed, Windows firewall on", 0, false, true, L"4096", 29},
      {"Windows firewall off, another firewall on", 0, true, true, L"4112", 29},
      {"Windows firewall off, another firewall off", 0, true, true, L"16", 27},
      {"Windows firewall off, no product", 0, true, false, L"", 27},
      {"installed, no problem", 1, true, false, L"", 26},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ProductStatusSources sources;
    auto fake = std::make_shared<FakeFeatures>();
    fake->installed = c.installed;
    sources.features = fake;
    sources.windowsFirewallOff = [&] { return c.windowsOff; };
    bool asked = false;
    // Notes that it was called, because the product query must be left out while the Windows
    // firewall is on.
    sources.firewallProduct = [&](std::wstring& state) {
      asked = true;
      state = c.state;
      return c.product;
    };
    sources.autoCheckUpdate = [] { return 1u; };
    CQvProductStatus status(sources);
    EXPECT_EQ(c.code, status.ToFirewallStatus());
    // Only this direction is checked: with the Windows firewall off, an installed firewall may
    // settle the code without the query.
    if (!c.windowsOff) {
      EXPECT_FALSE(asked) << "no product query while the Windows firewall is on";
    }
  }
  struct Virus {
    uint32_t autoUpdate;
    bool ok, p263, p262;
    // When protection is not fine, the problems with automatic update 0 give 10 and with 1 give 8,
    // while no problem at all gives 9. When it is fine, update setting 0 gives 11 and 3 gives 24.
    int32_t code;
  } viruses[] = {{0, false, true, true, 10}, {1, false, true, true, 8}, {0, true, false, false, 11},
                 {3, true, false, false, 24}, {1, false, false, false, 9}};
  for (const auto& v : viruses) {
    ProductStatusSources sources;
    sources.autoCheckUpdate = [&] { return v.autoUpdate; };
    CQvProductStatus status(sources);
    MetroStatusInput input;
    input.virusProtectionOk = v.ok;
    input.virusProblem263 = v.p263;
    input.problem262 = v.p262;
    EXPECT_EQ(v.code, status.ToVirusProtectionStatus(input)) << v.code;
  }
}

// ---- the service context and the launch ----

class FakeSaver : public MetroSaverPlatform {
 public:
  std::wstring line = L"modhost.exe";
  bool system = false;
  std::wstring programFiles = L"C:\\PF";
  // Records the starts and launches nothing, so the tests can look at the program, folders and
  // arguments.
  std::shared_ptr<NorvelTest::RecordingProgramStarter> starts = std::make_shared<NorvelTest::RecordingProgramStarter>();
  std::wstring commandLine() override { return line; }
  bool isLocalSystem() override { return system; }
  bool uninstalling() override { return false; }
  std::wstring programFilesFolder() override { return programFiles; }
  std::shared_ptr<Norvel::ProgramStarter> starter() override { return starts; }
};

TEST(MetroSaver, ServiceContext) {
  struct Case {
    const wchar_t* line;
    bool system;
    // The local system account is enough by itself. Otherwise the line needs /ForceUpload or
    // /metroupload with the value 2, in any letter case. The first /metroupload counts, so "9"
    // followed by a later "2" is no service, and the "--" form is not accepted.
    bool service;
  } cases[] = {{L"host.exe", false, false},
               {L"host.exe", true, true},
               {L"host.exe /metroupload 2", false, true},
               {L"host.exe /METROUPLOAD 2", false, true},
               {L"host.exe /metroupload 1", false, false},
               {L"host.exe /metroupload", false, false},
               {L"host.exe /metroupload 9 /metroupload 2", false, false},
               {L"host.exe /ForceUpload", false, true},
               {L"host.exe --forceupload", false, false}};
  for (const auto& c : cases) {
    FakeSaver platform;
    platform.line = c.line;
    platform.system = c.system;
    EXPECT_EQ(c.service, CQvMetroMessageSaver::InServiceContext(platform)) << c.line;
  }
}

TEST(MetroSaver, LaunchNeedsTheFullTrustedPath) {
  FakeSaver platform;
  ASSERT_TRUE(CQvMetroCommon::_SpawnQvUpdate({L"/metroupload", L"9"}, platform));
  const auto starts = platform.starts->starts();
  ASSERT_EQ(1u, starts.size());
  EXPECT_EQ(L"C:\\PF\\Quorvanet\\agent\\QvUpdate.exe", starts[0].program)
      << "the program by its full path, checked and started by the starter";
  // The starter also gets the folder in which the program must lie, here the program files folder
  // itself.
  EXPECT_EQ((std::vector<std::wstring>{L"C:\\PF"}), starts[0].allowedFolders);
  // The first argument is the program's own full path, followed by the given ones.
  EXPECT_EQ((std::vector<std::wstring>{L"C:\\PF\\Quorvanet\\agent\\QvUpdate.exe", L"/metroupload", L"9"}),
            platform.starts->arguments(0));

  FakeSaver unknownFolder;
  // An unknown folder must stop the launch, since the path built from it would not be a full one.
  unknownFolder.programFiles.clear();
  EXPECT_FALSE(CQvMetroCommon::_SpawnQvUpdate({L"/metroupload", L"9"}, unknownFolder));
  EXPECT_TRUE(unknownFolder.starts->starts().empty()) << "never a bare name found by a search";

  FakeSaver refused;
  // The starter's refusal has to reach the caller as false.
  refused.starts->answer({ERROR_ACCESS_DENIED, Norvel::StartStep::Trust});
  EXPECT_FALSE(CQvMetroCommon::_SpawnQvUpdate({L"/metroupload", L"9"}, refused));
}

// The partner's switches in the record: the flexible-SKU package (1732) and the awareness tour on
// (1736), for the active package 1234.
TEST(MetroSaver, PartnerFlagsOfTheRecord) {
  const std::wstring partner = L"SOFTWARE\\Quorva\\QWK\\Settings";
  struct Case {
    const char* name;
    const wchar_t* flex;     // "misc" "FlexSkuPackages"; null: absent
    const wchar_t* tourList; // "ZDQAwareTour" "TourAvailablePackages"; null: absent
    int tourEnabled;         // "ZDQAwareTour" "TourEnabled"; -1: absent
    uint32_t flexSku, tourOn;
  } cases[] = {
      {"no partner values", nullptr, nullptr, -1, 0, 0},
      {"flex package, tour listed", L"12; 1234,7", L"1234", -1, 1, 1},
      {"flex package, tour not listed", L"12; 1234,7", L"99", -1, 1, 0},
      {"flex package, tour switched on although not listed", L"1234", L"99", 1, 1, 1},
      {"flex package, tour switched off although listed", L"1234", L"1234", 0, 1, 0},
      {"whole package ids only", L"12345", L"1234", 1, 0, 0},
      {"no flex package: no tour", nullptr, L"1234", 1, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    NorvelTest::HklmSandbox sandbox;
    ASSERT_TRUE(sandbox.ok());
    NorvelTest::HklmSandbox::setText(L"SOFTWARE\\Quorva\\QWK\\Packages", L"activepackages", L"1234");
    if (c.flex) NorvelTest::HklmSandbox::setText(partner + L"\\misc", L"FlexSkuPackages", c.flex);
    if (c.tourList) NorvelTest::HklmSandbox::setText(partner + L"\\ZDQAwareTour", L"TourAvailablePackages", c.tourList);
    if (c.tourEnabled >= 0) NorvelTest::HklmSandbox::setDword(partner + L"\\ZDQAwareTour", L"TourEnabled", c.tourEnabled);
    CQvMetroMessageSaver saver(std::make_shared<FakeSaver>());
    CQvMetroMessage message;
    // Starting at 7 shows that the function writes the 0 as well and does not merely leave the
    // field alone.
    message.record().flexSku = 7;
    message.record().tourOn = 7;
    NorvelTest::LogCapture log;
    saver.FillPartnerFlags(message.record());
    // Read from the raw bytes and not from the fields, so the offsets 1732 and 1736 of the file
    // format are checked too.
    const std::string bytes = recordBytes(message);
    uint32_t flexSku = 0, tourOn = 0;
    memcpy(&flexSku, bytes.data() + 1732, 4);
    memcpy(&tourOn, bytes.data() + 1736, 4);
    EXPECT_EQ(c.flexSku, flexSku);
    EXPECT_EQ(c.tourOn, tourOn);
    EXPECT_TRUE(log.hasText(c.flexSku ? L"It is FlexSku package, dwIsFlexSkuPackage = 1."
                                      : L"It is not FlexSku package, dwIsFlexSkuPackage = 0."));
    EXPECT_TRUE(log.hasText(c.tourOn ? L"ZDQTour is on, dwIsZDQTourOn = 1." : L"ZDQ Tour is off, dwIsZDQTourOn = 0."));
  }
}

// ---- cloud events ----

class FakeWriter : public CloudEventWriterPlatform {
 public:
  bool elevated = true;
  std::vector<std::wstring> failing;  // value names whose write fails
  std::vector<std::wstring> written;
  bool isElevated() override { return elevated; }
  HRESULT createRegistryWriter(IQvAdminPrivilegeOperationHelper** writer) override {
    *writer = nullptr;
    // No helper can be created, so a process without elevation has no way left to write.
    return REGDB_E_CLASSNOTREG;
  }
  DWORD writeProtected(const wchar_t* keyPath, const wchar_t* valueName, DWORD type, const void* data,
                       DWORD size) override {
    // Noted before the failure, so the list shows the attempted writes, including the failing
    // ones.
    written.push_back(valueName);
    for (const auto& name : failing) {
      if (name == valueName) return ERROR_ACCESS_DENIED;
    }
    // Other values are really written into the sandbox, which lets the test load them again.
    return CloudEventWriterPlatform::writeProtected(keyPath, valueName, type, data, size);
  }
};

TEST(CloudEvents, LoadedInKeyOrderFromTheirSources) {
  NorvelTest::HklmSandbox sandbox;
  ASSERT_TRUE(sandbox.ok());
  const std::wstring root = L"SOFTWARE\\Quorva\\QWK\\QvCloudEventData\\";
  // Stores a number in protected form in the 64-bit view. An ASSERT in here leaves only the lambda
  // and not the test.
  auto dword = [&](const std::wstring& key, const wchar_t* name, DWORD value) {
    ASSERT_EQ(0u, QvRegSetValue(HKEY_LOCAL_MACHINE, (root + key).c_str(), name, REG_DWORD, &value, 4,
                                QV_REG_PROTECTED | QV_REG_VIEW_64));
  };
  auto text = [&](const std::wstring& key, const wchar_t* name, const std::wstring& value) {
    ASSERT_EQ(0u, QvRegSetValue(HKEY_LOCAL_MACHINE, (root + key).c_str(), name, REG_SZ, value.c_str(),
                                static_cast<DWORD>((value.size() + 1) * 2), QV_REG_PROTECTED | QV_REG_VIEW_64));
  };
  // As texts "10" and "12" sort before "3", so the expected order 3, 10, 12 shows that the names
  // are compared as numbers; "abc" is left out with a log line.
  for (const wchar_t* key : {L"12", L"3", L"abc", L"10"}) {
    dword(key, L"SourceType", 0);
    text(key, L"Value", std::wstring(L"v") + key);
  }
  dword(L"10", L"IsForceUpload", 1);
  dword(L"10", L"AggregationType", 7);
  // A source type the loader does not know makes the event invalid, and it is skipped.
  dword(L"4", L"SourceType", 5);
  dword(L"5", L"SourceType", 0);
  // A number as the value is accepted and turned into the text "42".
  dword(L"5", L"Value", 42);
  // Source type 1 takes the value from another registry place. If that place is missing, the event
  // stays in the list with an empty value.
  dword(L"6", L"SourceType", 1);
  text(L"6", L"RegKeyName", L"SOFTWARE\\Missing");
  text(L"6", L"RegValueName", L"Nothing");
  dword(L"7", L"SourceType", 1);
  text(L"7", L"RegKeyName", L"SOFTWARE\\Source");
  text(L"7", L"RegValueName", L"Name");
  NorvelTest::HklmSandbox::setText(L"SOFTWARE\\Source", L"Name", L"from the source");

  NorvelTest::LogCapture log;
  std::vector<CQvCloudEventData*> list;
  ASSERT_EQ(0u, CQvCloudEventData::LoadAllRegisteredData(list));
  std::vector<std::pair<int32_t, std::wstring>> got;
  for (auto* event : list) got.emplace_back(event->eventKey(), event->value());
  EXPECT_EQ((std::vector<std::pair<int32_t, std::wstring>>{
                {3, L"v3"}, {5, L"42"}, {6, L""}, {7, L"from the source"}, {10, L"v10"}, {12, L"v12"}}),
            got);
  // Position 4 is key 10, after 3, 5, 6 and 7. Its aggregation type 7 is unknown and therefore
  // read as 0.
  EXPECT_EQ(1u, list[4]->forceUpload());
  EXPECT_EQ(0u, list[4]->aggregationType());
  EXPECT_TRUE(log.hasText(L"the order:abc is ignored, cause it is a not numeric value"));
  EXPECT_TRUE(log.hasText(L"the order:4 is ignored, the data is invalid"));
  // The loader leaves the events to its caller, who deletes them.
  for (auto* event : list) delete event;
}

TEST(CloudEvents, SaveReportsTheFirstFailedWriteAndWritesTheRest) {
  NorvelTest::HklmSandbox sandbox;
  ASSERT_TRUE(sandbox.ok());
  CQvCloudEventData event(21, 1, 1, L"value");
  auto writer = std::make_shared<FakeWriter>();
  writer->failing = {L"AggregationType", L"IsForceUpload"};
  event.setWriterPlatform(writer);
  EXPECT_EQ(static_cast<DWORD>(ERROR_ACCESS_DENIED), event.Save());
  // The writes go on after the failures and keep their order, so two refused values do not cost
  // the event its value and source type.
  EXPECT_EQ((std::vector<std::wstring>{L"EventKey", L"AggregationType", L"IsForceUpload", L"Value", L"SourceType"}),
            writer->written);
  // The constructor with just a key loads the event from the registry.
  CQvCloudEventData reloaded(21);
  EXPECT_TRUE(reloaded.valid()) << "the value and the source type were written after the failures";
  EXPECT_STREQ(L"value", reloaded.value());

  CQvCloudEventData withoutHelper(22, 0, 0, L"x");
  auto lowRights = std::make_shared<FakeWriter>();
  lowRights->elevated = false;
  withoutHelper.setWriterPlatform(lowRights);
  EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_DATA), withoutHelper.Save()) << "no surrogate helper: every write 13";
  // Without elevation the direct write is not even tried; the values go to the helper or nowhere.
  EXPECT_TRUE(lowRights->written.empty());
}

// The surrogate helper's registry writer of a process without administrator rights.
class RecordingHelper : public IQvAdminPrivilegeOperationHelper {
 public:
  std::vector<std::wstring> calls;
  HRESULT answer = S_OK;
  // The first reference belongs to the test. Release only counts and never deletes, because the
  // object lives on the stack.
  ULONG refs = 1;
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (iid != IID_IUnknown && iid != Norvel::IID_IQvAdminPrivilegeOperationHelper) return E_NOINTERFACE;
    *out = this;
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
  ULONG STDMETHODCALLTYPE Release() override { return --refs; }
  HRESULT STDMETHODCALLTYPE SetRegistryValue(ULONG root, BSTR keyPath, BSTR valueName, ULONG type, ULONG size,
                                             BYTE* data, LONG protectedFlag) override {
    // The bytes are read by the given type, a terminated text or a 4-byte number; other types are
    // not expected here.
    std::wstring text = type == REG_SZ ? std::wstring(reinterpret_cast<const wchar_t*>(data))
                                       : std::to_wstring(*reinterpret_cast<const DWORD*>(data));
    // Predefined root keys are pointer-sized handles, but the interface carries 32 bits, so both
    // sides are compared in their low 32 bits.
    const bool machine = root == static_cast<ULONG>(reinterpret_cast<ULONG_PTR>(HKEY_LOCAL_MACHINE));
    calls.push_back(std::wstring(machine ? L"HKLM\\" : L"?\\") + keyPath + L" " + valueName + L"=" +
                    text + L" " + std::to_wstring(size) + L" " + std::to_wstring(protectedFlag));
    return answer;
  }
};

class HelperWriter : public CloudEventWriterPlatform {
 public:
  RecordingHelper* helper = nullptr;
  int created = 0;
  bool isElevated() override { return false; }
  HRESULT createRegistryWriter(IQvAdminPrivilegeOperationHelper** writer) override {
    ++created;
    // The receiver owns a reference of its own and must release it, which the final check of refs
    // relies on.
    helper->AddRef();
    *writer = helper;
    return S_OK;
  }
};

TEST(CloudEvents, SaveThroughTheSurrogateHelper) {
  RecordingHelper helper;
  auto writer = std::make_shared<HelperWriter>();
  writer->helper = &helper;
  {
    CQvCloudEventData event(7, 2, 1, L"v");
    event.setWriterPlatform(writer);
    EXPECT_EQ(0u, event.Save());
    // The second save is refused at each write and still tries all five values, which makes ten
    // calls together with the first.
    helper.answer = E_ACCESSDENIED;
    EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_DATA), event.Save()) << "a refused write is reported";
  }
  const std::wstring key = L"HKLM\\SOFTWARE\\Quorva\\QWK\\QvCloudEventData\\7 ";
  ASSERT_EQ(10u, helper.calls.size());
  // An entry ends with the size in bytes and the protection flag: "Value=v 4 1" is one character
  // and its terminator at two bytes each, stored protected.
  EXPECT_EQ((std::vector<std::wstring>{key + L"EventKey=7 4 1", key + L"AggregationType=2 4 1",
                                       key + L"IsForceUpload=1 4 1", key + L"Value=v 4 1", key + L"SourceType=0 4 1"}),
            std::vector<std::wstring>(helper.calls.begin(), helper.calls.begin() + 5));
  // The helper is created at the first save and used again for the second.
  EXPECT_EQ(1, writer->created) << "one helper for the object's life";
  // Checked after the block in which the event lived; only the test's own reference may be left.
  EXPECT_EQ(1u, helper.refs) << "released with the object";
}

// Whether this process writes the definitions itself: the enabled Administrators group of its
// token, as the platform's own membership test sees it.
TEST(CloudEvents, ElevationAsThePlatformSeesIt) {
  BYTE sid[SECURITY_MAX_SID_SIZE];
  DWORD size = sizeof(sid);
  ASSERT_TRUE(CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, sid, &size));
  BOOL member = FALSE;
  // With a null token the check uses the calling thread's identity and counts only enabled groups,
  // so an administrator running without elevation is no member here.
  ASSERT_TRUE(CheckTokenMembership(nullptr, sid, &member));
  EXPECT_EQ(member != FALSE, CloudEventWriterPlatform().isElevated());
  // The outcome depends on the machine, so the report says which of the two answers was tested.
  RecordProperty("elevated", member ? "yes" : "no");
}

// ---- channel records ----

TEST(ChannelRecords, HostsOfThePushDomain) {
  NorvelTest::HklmSandbox sandbox;
  ASSERT_TRUE(sandbox.ok());
  CQvChannelURIReader reader;
  // The sandbox holds no setting, so this is the built-in domain.
  EXPECT_EQ(L"notify.windows.com", reader.domain());
  struct Case {
    const wchar_t* uri;
    bool valid;
  } cases[] = {{L"https://notify.windows.com/?token=1", true},
               {L"https://db5.notify.windows.com/?token=1", true},
               {L"https://DB5.Notify.Windows.COM/x", true},
               {L"https://evilnotify.windows.com/x", false},
               {L"https://notify.windows.com.evil.net/x", false},
               {L"https://windows.com/x", false},
               {L"not a url", false}};
  for (const auto& c : cases) EXPECT_EQ(c.valid, reader.ValidateChannelURI(c.uri)) << c.uri;
}

TEST(ChannelRecords, ParseMergeAndPrune) {
  NorvelTest::HklmSandbox sandbox;
  ASSERT_TRUE(sandbox.ok());
  CQvChannelURIReader reader;
  const std::wstring uri = L"https://a.notify.windows.com/c";
  wchar_t user[257] = L"";
  DWORD size = 257;
  ASSERT_TRUE(GetUserNameW(user, &size));
  ChannelRecord record;
  // The user piece is a blank, and the record gets the name of the current user in its place.
  ASSERT_TRUE(reader.ParseRecord(L"k|" + uri + L"|a|b|c| |5", record));
  EXPECT_EQ(std::wstring(L"k|") + uri + L"|a|b|c|" + user + L"|5", record.text());
  ChannelRecord six;
  // Skipping the empty piece leaves six, from the key to the user. The state is then missing and
  // set to -1.
  ASSERT_TRUE(reader.ParseRecord(L"k||" + uri + L"|a|b|c|u", six)) << "empty pieces are skipped";
  EXPECT_EQ(uri, six.uri);
  EXPECT_EQ(-1, six.state);
  ChannelRecord bad;
  // An address outside the push domain makes the whole record unreadable.
  EXPECT_FALSE(reader.ParseRecord(L"k|https://x.example.com/|a|b|c|u|1", bad));

  std::vector<ChannelRecord> common = {{L"k", L"u0", L"x", L"x", L"x", user, 7},
                                       {L"gone", L"u0", L"", L"", L"", user, 1},
                                       {L"other1", L"u0", L"", L"", L"", L"someone", 2},
                                       {L"other2", L"u0", L"", L"", L"", L"someone", 3}};
  std::vector<ChannelRecord> apps = {{L"K", uri, L"a", L"b", L"c", user, 5}, {L"new", uri, L"", L"", L"", user, 9}};
  // Merge comes first. Key "K" matches "k" without regard to case: the old record takes the new
  // address and details but keeps its state 7, and "new" is added at the end.
  CQvChannelURIReader::Merge(common, apps);
  // Removes the given user's records that have no matching app, here "gone". Records of other
  // users stay, since the list of apps says nothing about them.
  CQvChannelURIReader::Prune(common, apps, user);
  std::vector<std::wstring> keys;
  for (const auto& r : common) keys.push_back(r.key + L":" + std::to_wstring(r.state) + L":" + r.detail1);
  EXPECT_EQ((std::vector<std::wstring>{L"k:7:a", L"other1:2:", L"other2:3:", L"new:9:"}), keys)
      << "updated keeping its state, the removed package's record gone, other users' kept";
}

}  // namespace
