// The home-page information's own services: the scheduled scan's next run, the registry flags
// of other components, the personalization switch, the purchase link, the date texts.
#include "status/qv_infoviz.h"

#include <gtest/gtest.h>

#include <ctime>
#include <string>

#include "base/qv_registry.h"
#include "model_support.h"
#include "norvel_test/hklm_sandbox.h"
#include "norvel_test/log_capture.h"
#include "norvel_test/saved_registry_key.h"

namespace {

using NorvelTest::HklmSandbox;
using NorvelTest::LogCapture;

// CQvInfoviz is checked by writing registry values, calling one of its functions and comparing the
// status code, the output value and sometimes the log or the stored value. Machine values go into
// a sandbox, and the user's key is saved beforehand. Output variables start with odd values such
// as 7, 9 or 0xdeadbeef, so that a result written as 0 can be told from one left untouched. The
// date texts are compared with the same moment worked out through the C library.
const std::wstring kTask = L"SOFTWARE\\Quorva\\Platform\\Scheduler\\tqj_odsscheduledtask";
// When this key exists, the refresh fails with E_FAIL even though the normal task key is there as
// well.
const std::wstring kDisabledTask = L"SOFTWARE\\Quorva\\Platform\\SchedulerDisabled\\tqj_odsscheduledtask";

class Infoviz : public ModelTest::TestCategories {};

// Seconds since 1970 cut to 32 bits, the form in which the next run is stored.
uint32_t now() { return static_cast<uint32_t>(std::time(nullptr)); }

TEST(InfovizScheduledScan, NextRunUpkeep) {
  struct Case {
    const char* name;
    bool taskKey;
    bool disabledKey;
    int64_t storedOffset;  // from now; INT64_MIN: no value
    HRESULT result;
    bool movedForward;
  } cases[] = {
      {"missing, the task active", true, false, INT64_MIN, S_OK, true},
      {"missing, neither task key", false, false, INT64_MIN, S_OK, true},
      {"in the past", true, false, -5, S_OK, true},
      {"one second ahead", true, false, 1, S_OK, false},
      {"the task switched off", true, true, -5, E_FAIL, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new sandbox for each case, so keys and values of the case before cannot decide this one.
    HklmSandbox sandbox;
    if (c.taskKey) HklmSandbox::createKey(kTask);
    if (c.disabledKey) HklmSandbox::createKey(kDisabledTask);
    // INT64_MIN only marks "no value", so it is replaced by 0 to keep the sum a usable time; the
    // result is then not stored.
    const uint32_t stored = static_cast<uint32_t>(now() + (c.storedOffset == INT64_MIN ? 0 : c.storedOffset));
    if (c.storedOffset != INT64_MIN) {
      ASSERT_TRUE(CQvInfoviz::SetScheduledScanNextRun(stored));
    }
    Infoviz model;
    uint32_t nextRun = 0xdeadbeef;
    // Taken before the call so that the clock may tick during it. With before at 1000 and a return
    // at 1001, a next run from 1600 to 1601 is accepted.
    const uint32_t before = now();
    EXPECT_EQ(model.RefreshScheduledScanNextRun(nextRun), c.result);
    uint32_t read = 0;
    const bool present = CQvInfoviz::GetScheduledScanNextRun(read);
    // On failure neither the output nor the stored time may change, even though that time is
    // already in the past.
    if (c.result != S_OK) {
      EXPECT_EQ(nextRun, 0xdeadbeefu) << "untouched";
      EXPECT_EQ(read, stored) << "the value stays";
      continue;
    }
    if (c.movedForward) {
      // A missing or past time is moved to 600 seconds, ten minutes, after the moment of the call.
      EXPECT_GE(nextRun, before + 600);
      EXPECT_LE(nextRun, now() + 600);
    } else {
      // A time still ahead is kept as stored, even when it is only one second away.
      EXPECT_EQ(nextRun, stored);
    }
    EXPECT_TRUE(present);
    EXPECT_EQ(read, nextRun);
    DWORD type = 0, protectedValue = 0, size = sizeof protectedValue;
    EXPECT_EQ(QvRegQueryValue(HKEY_LOCAL_MACHINE, kTask.c_str(), L"NextRun", &type, &protectedValue, &size,
                              QV_REG_PROTECTED),
              0u)
        << "stored protected";
    EXPECT_EQ(type, static_cast<DWORD>(REG_DWORD));
    // The same value read without the protection flag shows up as REG_BINARY, while the protected
    // read above gives a REG_DWORD. A plain registry read therefore cannot stand in for
    // QvRegQueryValue here.
    DWORD plainType = 0, plainSize = 0;
    EXPECT_EQ(RegGetValueW(HKEY_LOCAL_MACHINE, kTask.c_str(), L"NextRun", RRF_RT_ANY, &plainType, nullptr, &plainSize),
              ERROR_SUCCESS);
    EXPECT_EQ(plainType, static_cast<DWORD>(REG_BINARY)) << "a protected record";
  }
}

TEST(InfovizRegistryFlags, VolatileCountersPersonalizationAndPurchaseLink) {
  HklmSandbox sandbox;
  LogCapture log;
  // Starts at 7 to show that a failed read sets the value to 0.
  uint32_t value = 7;
  // The caller gets 1168 for a missing value and, further down, for one of the wrong type; the
  // registry's own code, 2 here, appears only in the log.
  EXPECT_EQ(CQvInfoviz::RetrieveDXKData(L"DXKOSUpdates", value), 1168u);
  EXPECT_EQ(value, 0u);
  EXPECT_TRUE(log.has(1, L"CQvInfoviz::RetrieveDXKData", L"failed to read DXKOSUpdates, lRetVal = 2")) << log.dump();
  HklmSandbox::setDword(L"SOFTWARE\\Quorva\\Volatile\\QWK", L"DXKOSUpdates", 4);
  HklmSandbox::setText(L"SOFTWARE\\Quorva\\Volatile\\QWK", L"DXKAppUpdates", L"4");
  EXPECT_EQ(CQvInfoviz::RetrieveDXKData(L"DXKOSUpdates", value), 0u);
  EXPECT_EQ(value, 4u);
  EXPECT_TRUE(log.has(1, L"CQvInfoviz::RetrieveDXKData", L"succeed to read DXKOSUpdates, dwData = 4"));
  EXPECT_EQ(CQvInfoviz::RetrieveDXKData(L"DXKAppUpdates", value), 1168u) << "not a DWORD";
  const auto* record = log.find(L"succeed to read DXKOSUpdates, dwData = 4");
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record->file, L"..\\..\\QWKShim\\WardkeepShim\\CQvInfoviz");

  // Personalization: "Hide" under the partner's "Personalization", else exactly one package.
  struct Case {
    const char* name;
    const wchar_t* packages;  // null: no value
    int hide;                 // -1: no value
    bool hidden;
  } cases[] = {
      {"no value, two packages", L"10;20", -1, true},
      {"no value, one package", L"10", -1, false},
      {"no value, no package", nullptr, -1, true},
      {"Hide 1, one package", L"10", 1, true},
      {"Hide 0, one package", L"10", 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Removes the packages and settings of the case before, so that "no value" really means none.
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Quorva\\QWK");
    if (c.packages) HklmSandbox::setText(L"SOFTWARE\\Quorva\\QWK\\Packages", L"activepackages", c.packages);
    // A stored Hide decides alone: 0 shows and 1 hides, both with one package. Without it the
    // package count decides, so "10;20" and no list at all both hide.
    if (c.hide >= 0) HklmSandbox::setDword(L"SOFTWARE\\Quorva\\QWK\\Settings\\Personalization", L"Hide", c.hide);
    HklmSandbox::createKey(L"SOFTWARE\\Quorva\\QWK\\Settings");
    EXPECT_EQ(CQvInfoviz::IsPersonalizationHidden(), c.hidden);
  }

  wchar_t link[260];
  // Filled without any terminator, so the text comparison below also proves that the function ends
  // the string itself.
  wmemset(link, L'#', 260);
  EXPECT_NE(CQvInfoviz::GetUpSellLink(link), 0u) << "no Links key";
  HklmSandbox::setText(L"SOFTWARE\\Quorva\\QWK\\Settings\\Links", L"upsell", L"https://buy.example/");
  EXPECT_EQ(CQvInfoviz::GetUpSellLink(link), 0u);
  EXPECT_STREQ(link, L"https://buy.example/");
  // 300 characters cannot fit into 260, and the call must report that and not pass off a shortened
  // link as a success.
  HklmSandbox::setText(L"SOFTWARE\\Quorva\\QWK\\Settings\\Links", L"upsell", std::wstring(300, L'x'));
  EXPECT_NE(CQvInfoviz::GetUpSellLink(link), 0u) << "longer than the buffer";
}

TEST(InfovizRegistryFlags, CleanupAlertFlagFromTheUsersKey) {
  NorvelTest::SavedRegistryKey saved(HKEY_CURRENT_USER, L"SOFTWARE\\Quorva\\QWK");
  struct Case {
    const char* name;
    int stored;  // -1: none, -2: a text
    DWORD status;
    // The reverse of the stored value: only a stored 0 makes the alert due. A missing or wrongly
    // typed value gives 0 together with an error status.
    int32_t due;
  } cases[] = {
      {"0: the alert is due", 0, 0, 1}, {"1: already shown", 1, 0, 0}, {"5", 5, 0, 0},
      {"missing", -1, ERROR_FILE_NOT_FOUND, 0}, {"a text", -2, ERROR_INVALID_DATA, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Without this the case "missing" would still read the 5 of the case before.
    RegDeleteKeyValueW(HKEY_CURRENT_USER, L"SOFTWARE\\Quorva\\QWK", L"SwabbixScanCompletedAlert");
    if (c.stored >= 0) {
      DWORD value = static_cast<DWORD>(c.stored);
      RegSetKeyValueW(HKEY_CURRENT_USER, L"SOFTWARE\\Quorva\\QWK", L"SwabbixScanCompletedAlert", REG_DWORD, &value,
                      sizeof value);
    } else if (c.stored == -2) {
      // The text "0" takes 4 bytes with its terminator. It must be refused by type and not be
      // taken for the number 0, which would make the alert due.
      RegSetKeyValueW(HKEY_CURRENT_USER, L"SOFTWARE\\Quorva\\QWK", L"SwabbixScanCompletedAlert", REG_SZ, L"0", 4);
    }
    int32_t due = 9;
    EXPECT_EQ(CQvInfoviz::GetSwabbixScanCompletedAlertFlag(due), c.status);
    EXPECT_EQ(due, c.due);
  }
}

TEST(InfovizTexts, TimeZeroIsTheFirstOfJanuary1970) {
  std::wstring time = L"stale", date;
  CQvInfoviz::FormatTimeAndDate(0, time, date);
  // The same moment through the C library's local time.
  std::time_t zero = 0;
  std::tm local{};
  ASSERT_EQ(localtime_s(&local, &zero), 0);
  SYSTEMTIME expected{};
  // The C library counts years from 1900 and months from 0, SYSTEMTIME uses the full year and
  // months from 1. West of Greenwich time zero is still in 1969: 69 + 1900.
  expected.wYear = static_cast<WORD>(local.tm_year + 1900);
  expected.wMonth = static_cast<WORD>(local.tm_mon + 1);
  expected.wDay = static_cast<WORD>(local.tm_mday);
  expected.wHour = static_cast<WORD>(local.tm_hour);
  expected.wMinute = static_cast<WORD>(local.tm_min);
  wchar_t expectedTime[260] = L"", expectedDate[260] = L"";
  GetTimeFormatW(LOCALE_USER_DEFAULT, TIME_NOSECONDS, &expected, nullptr, expectedTime, 260);
  GetDateFormatW(LOCALE_USER_DEFAULT, LOCALE_USE_CP_ACP, &expected, nullptr, expectedDate, 260);
  EXPECT_EQ(time, expectedTime);
  EXPECT_EQ(date, expectedDate);
  // Two failed formattings would give equal empty texts and pass the comparison above.
  EXPECT_FALSE(date.empty());
}

}  // namespace
