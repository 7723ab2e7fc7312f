// The schedule arithmetic of the toast and tour tasks and the task record's next-run
// computation, as tables of local dates (the machine's zone) with a fixed "now".
#include "suite/launch_schedule.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <ctime>
#include <string>

#include "base/qv_registry.h"
#include "norvel_test/hklm_sandbox.h"
#include "suite/qv_task.h"

namespace {

using NorvelTest::HklmSandbox;

class FixedClock : public Norvel::ClockAPI {
 public:
  explicit FixedClock(int64_t now) : now_(now) {}
  int64_t now() const override { return now_; }

 private:
  int64_t now_;
};

int64_t local(int year, int month, int day, int hour = 0, int minute = 0, int second = 0) {
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  tm.tm_isdst = -1;
  return static_cast<int64_t>(_mktime64(&tm));
}

std::string localText(int64_t time) {
  if (time == 0) return "0";
  __time64_t t = time;
  std::tm tm{};
  _localtime64_s(&tm, &t);
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                tm.tm_hour, tm.tm_min, tm.tm_sec);
  return text;
}

TEST(LaunchSchedule, DaysUntilTheNextListedDayOrTheRepeatAfterIt) {
  struct Case {
    std::wstring list;
    uint32_t days, frequency, expected;
  } cases[] = {
      {L"2,10,30", 1, 30, 1},    // due tomorrow
      {L"2,10,30", 2, 30, 0},    // due today
      {L"2,10,30", 30, 30, 0},
      {L"2,10,30", 31, 30, 29},  // 30 + 30
      {L"2,10,30", 40, 30, 20},  // 30 + 30 = 60
      {L"2,365", 400, 0, 330},   // frequency 0: the last entry repeats, 365 + 365
      {L"10 20,30;40", 25, 0, 5},
      {L"", 5, 30, 25},          // empty list: every 30 days from the start
      {L"", 0, 0, 1},            // ... and at least one period, of 1 day without a frequency
      {L"0", 5, 0, 0},           // a last entry of 0 repeats daily
      {L"junk;; 5", 3, 30, 2},   // junk counts as 0
      {L"-4,abc", 2, 0, 0},      // so does a negative number
      {std::wstring(258, L' ') + L"7", 3, 30, 4},   // the 259th character is read
      {std::wstring(259, L' ') + L"7", 3, 30, 27},  // the 260th is not: an empty list
      {L"2,10,30", 0xFFFFFFFFu, 0xFFFFFFFFu, 30},  // no overflow: 30 + one period
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.list.begin(), c.list.end()).substr(0, 20) + " days " + std::to_string(c.days));
    EXPECT_EQ(Norvel::daysUntilNextLaunch(c.list, c.days, c.frequency), c.expected);
  }
}

TEST(LaunchSchedule, NextLaunchIsLocalMidnightTwoMinutesFromNowOrNone) {
  const FixedClock clock(local(2027, 3, 9, 10, 15, 30));
  struct Case {
    uint32_t days;
    std::string expected;
  } cases[] = {
      {1, "2027-03-10 00:00:00"},  // d = 1
      {2, "2027-03-09 10:17:30"},  // d = 0: now + 120 s
      {3, "2027-03-16 00:00:00"},  // d = 7, the last day that counts
      {40, "0"},                   // d = 20: none in the next week
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.days);
    const std::wstring list = c.days == 3 ? L"10" : L"2,10,30";  // 3 days against "10": d = 7
    EXPECT_EQ(localText(Norvel::nextLaunchTime(list, c.days, 30, clock)), c.expected);
  }
}

TEST(LaunchSchedule, StartTimeIsAProtectedValueAndCountsWholeDays) {
  HklmSandbox sandbox;
  const int64_t now = local(2027, 3, 9, 10, 0);
  const FixedClock clock(now);
  EXPECT_EQ(Norvel::readScheduleStartTime(), 0u);
  EXPECT_EQ(Norvel::daysSinceScheduleStart(clock), 0u);
  ASSERT_TRUE(Norvel::recordScheduleStartTime(static_cast<uint32_t>(now - 5 * 86400 - 3600)));
  EXPECT_EQ(Norvel::daysSinceScheduleStart(clock), 5u);
  // Stored protected: a plain read sees the record, not the number.
  DWORD type = 0, value = 0, size = sizeof value;
  EXPECT_NE(QvRegQueryValue(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Quorva\\QWK", L"ScheduleStartTime", &type, &value, &size, 0) ==
                    0 &&
                type == REG_DWORD,
            true);
  ASSERT_TRUE(Norvel::recordScheduleStartTime(static_cast<uint32_t>(now + 86400)));
  EXPECT_EQ(Norvel::daysSinceScheduleStart(clock), 0u);  // a start in the future
  // A plain DWORD where the protected record belongs reads as none.
  value = static_cast<DWORD>(now - 86400);
  ASSERT_EQ(QvRegSetValue(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Quorva\\QWK", L"ScheduleStartTime", REG_DWORD, &value,
                          sizeof value, 0),
            0u);
  EXPECT_EQ(Norvel::readScheduleStartTime(), 0u);
}

// ComputeNextRun: the task runs at Hour:Minute on a day of DayOfWeekMask (bit 0 = Sunday).
TEST(TaskNextRun, IntervalsAsTablesOfDates) {
  constexpr uint32_t kSun = 1, kMon = 2, kTue = 4, kWed = 8, kThu = 16;
  const FixedClock clock(local(2027, 3, 9, 10, 0));  // Tuesday 9 March 2027, 10:00
  struct Case {
    const char* name;
    uint32_t interval, mask, hour, minute;
    int64_t storedNextRun, time;
    std::string expected;
  } cases[] = {
      {"weekly later today", 1, kThu, 12, 30, 0, 0, "2027-03-11 12:30:00"},
      {"weekly, today's time passed", 1, kTue, 9, 59, 0, 0, "2027-03-16 09:59:00"},
      {"weekly at the very minute", 1, kTue | kWed, 10, 0, 0, 0, "2027-03-10 10:00:00"},
      {"fortnightly, none stored", 2, kMon, 9, 0, 0, 0, "2027-03-15 09:00:00"},
      {"fortnightly, stored in the off week", 2, kMon, 9, 0, local(2027, 3, 1, 9, 0), 0, "2027-03-15 09:00:00"},
      {"fortnightly, stored in this week", 2, kMon, 9, 0, local(2027, 3, 8, 9, 0), 0, "2027-03-22 09:00:00"},
      {"fortnightly, later this on-week", 2, kThu, 9, 0, local(2027, 3, 8, 9, 0), 0, "2027-03-11 09:00:00"},
      {"first week, the 9th", 3, kMon, 8, 0, 0, 0, "2027-04-05 08:00:00"},
      {"first week, within it", 3, kThu, 8, 0, 0, local(2027, 3, 2, 7, 0), "2027-03-04 08:00:00"},
      {"first week, none left in it", 3, kMon, 8, 0, 0, local(2027, 3, 2, 7, 0), "2027-04-05 08:00:00"},
      {"last week, before it", 4, kWed, 8, 0, 0, 0, "2027-03-31 08:00:00"},
      {"last week, none left", 4, kThu, 8, 0, 0, local(2027, 3, 26, 10, 0), "2027-04-29 08:00:00"},
      {"last week of December", 4, kSun, 8, 0, 0, local(2027, 12, 30, 10, 0), "2028-01-30 08:00:00"},
      {"other interval keeps the date", 9, kMon, 8, 0, 0, 0, "2027-03-10 08:00:00"},
      {"not before the stored run", 1, kMon, 9, 0, local(2027, 3, 20, 9, 0), local(2027, 3, 1, 10, 0),
       "2027-03-22 09:00:00"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CQvTask task(L"T");
    task.interval = c.interval;
    task.dayOfWeekMask = c.mask;
    task.hour = c.hour;
    task.minute = c.minute;
    task.nextRun = static_cast<uint32_t>(c.storedNextRun);
    EXPECT_TRUE(task.ComputeNextRun(static_cast<uint32_t>(c.time), clock));
    EXPECT_EQ(localText(task.nextRun), c.expected);
  }
  CQvTask noDays(L"T");
  noDays.interval = 1;
  noDays.nextRun = 12345;
  EXPECT_TRUE(noDays.ComputeNextRun(0, clock));
  EXPECT_EQ(noDays.nextRun, 12345u);
}

}  // namespace
