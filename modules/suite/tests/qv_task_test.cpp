// The scheduler's task record read from protected values in an HKLM sandbox.
#include "suite/qv_task.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/qv_registry.h"
#include "norvel_test/hklm_sandbox.h"

namespace {

using NorvelTest::HklmSandbox;

// Both paths end in the lower-cased task name. The tests compare activeKeyPath with them by exact
// text, so a capital letter here would fail them although registry lookups ignore case.
const std::wstring kTaskKey = L"SOFTWARE\\Quorva\\Platform\\Scheduler\\tqj_odsscheduledtask";
const std::wstring kDisabledKey = L"SOFTWARE\\Quorva\\Platform\\SchedulerDisabled\\tqj_odsscheduledtask";

// Stores a number as a protected value, the form CQvTask::Read accepts; BadValuesCountAsMissing
// shows that a plain one counts as missing. A failed ASSERT ends this helper only, so the calling
// test goes on without the value.
void setNumber(const std::wstring& key, const wchar_t* name, DWORD value) {
  ASSERT_EQ(QvRegSetValue(HKEY_LOCAL_MACHINE, key.c_str(), name, REG_DWORD, &value, sizeof value, QV_REG_PROTECTED),
            0u);
}

// The size is in bytes and includes the terminator: "x.exe" is stored as (5 + 1) * 2 = 12 bytes.
// An empty text therefore still makes a value, of 2 bytes, which lets a test tell an empty value
// from an absent one.
void setText(const std::wstring& key, const wchar_t* name, const std::wstring& text) {
  ASSERT_EQ(QvRegSetValue(HKEY_LOCAL_MACHINE, key.c_str(), name, REG_SZ, text.c_str(),
                          static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)), QV_REG_PROTECTED),
            0u);
}

// Lets a text field that was not read take part in a comparison: a std::wstring must not be built
// from a null pointer, and "(absent)" shows up plainly in a failure message.
std::wstring text(const wchar_t* value) { return value ? value : L"(absent)"; }

// A task with every value the reader knows, each one distinct.
void writeFullTask(const std::wstring& key, DWORD type, DWORD triggerType) {
  setNumber(key, L"TaskType", type);
  setNumber(key, L"TaskTrigType", triggerType);
  setText(key, L"TaskTrigger", L"C:\\scan.exe");
  setText(key, L"TaskParams", L"/quick");
  setText(key, L"TaskEventName", L"ScanEvent");
  setText(key, L"User", L"someone");
  setText(key, L"Domain", L"home");
  setText(key, L"Appid", L"tqj");
  setText(key, L"RuleName", L"rule");
  setNumber(key, L"NextRun", 1700000000);
  setNumber(key, L"DefaultFreq", 86400);
  // The numbers from here to PresetId are markers, not sensible settings: 11 to 21 in turn, so
  // that a reader which mixed up two names would give a visibly wrong field.
  setNumber(key, L"TaskBatteryWise", 11);
  setNumber(key, L"TaskMeteredAccessWise", 12);
  setNumber(key, L"DayOfWeekMask", 13);
  setNumber(key, L"Interval", 14);
  setNumber(key, L"Hour", 15);
  setNumber(key, L"Minute", 16);
  setNumber(key, L"RunInUserContext", 17);
  setNumber(key, L"RepeatTask", 18);
  setNumber(key, L"RunWhenIdle", 19);
  setNumber(key, L"Priority", 20);
  setText(key, L"PresetCategory", L"preset");
  setNumber(key, L"PresetId", 21);
  // 0 because the constructor sets 1: a record that did not read this value would still show 1.
  setNumber(key, L"RunInRetailMode", 0);
}

// There is no Read here, so these are the values a new record starts with. The next test relies on
// two of them, priority -1 and retail mode 1, as what stays when a task type skips those values.
TEST(QvTask, NameIsLowerCasedIntoBothKeyPathsAndTheDefaultsAreSet) {
  CQvTask task(L"TQJ_OdsScheduledTask");
  EXPECT_STREQ(task.name(), L"tqj_odsscheduledtask");
  EXPECT_EQ(std::wstring(task.activeKeyPath()), kTaskKey);
  EXPECT_EQ(task.size, 152u);
  EXPECT_EQ(task.priority, -1);
  EXPECT_EQ(task.runInRetailMode, 1u);
  EXPECT_EQ(task.trigger, nullptr);
  EXPECT_FALSE(task.disabled());
}

TEST(QvTask, ScheduleValuesAreReadByTaskType) {
  struct Case {
    DWORD type;
    bool battery;   // battery-wise and metered access
    bool calendar;  // day-of-week mask, interval, hour, minute
    bool flags;     // user context, repeat, idle, priority, preset, retail mode
  } cases[] = {
      {1, false, false, false}, {2, true, false, true}, {3, true, true, true}, {4, false, false, false},
      {5, true, true, true},    {6, true, true, true},  {7, false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("TaskType " + std::to_string(c.type));
    HklmSandbox sandbox;
    // Every value is stored whatever the type, so a 0 or "(absent)" in a field below means that
    // Read skipped it for this type. With type 2, for example, the key holds DayOfWeekMask 13, yet
    // the field stays 0 while batteryWise becomes 11.
    writeFullTask(kTaskKey, c.type, 0);
    CQvTask task(L"tqj_odsscheduledtask");
    ASSERT_TRUE(task.Read());
    EXPECT_EQ(task.taskType, c.type);
    EXPECT_EQ(text(task.trigger), L"C:\\scan.exe");
    EXPECT_EQ(text(task.parameters), L"/quick");
    EXPECT_EQ(text(task.eventName), L"ScanEvent");
    EXPECT_EQ(text(task.user), L"someone");
    EXPECT_EQ(text(task.domain), L"home");
    EXPECT_EQ(text(task.appId), L"tqj");
    EXPECT_EQ(text(task.ruleName), L"rule");
    EXPECT_EQ(task.nextRun, 1700000000u);
    EXPECT_EQ(task.defaultFrequency, 86400u);
    EXPECT_EQ(task.batteryWise, c.battery ? 11u : 0u);
    EXPECT_EQ(task.meteredAccessWise, c.battery ? 12u : 0u);
    EXPECT_EQ(task.dayOfWeekMask, c.calendar ? 13u : 0u);
    EXPECT_EQ(task.interval, c.calendar ? 14u : 0u);
    EXPECT_EQ(task.hour, c.calendar ? 15u : 0u);
    EXPECT_EQ(task.minute, c.calendar ? 16u : 0u);
    EXPECT_EQ(task.runInUserContext, c.flags ? 17u : 0u);
    EXPECT_EQ(task.repeat, c.flags ? 18u : 0u);
    EXPECT_EQ(task.runWhenIdle, c.flags ? 19u : 0u);
    EXPECT_EQ(task.priority, c.flags ? 20 : -1);
    EXPECT_EQ(text(task.presetCategory), c.flags ? L"preset" : L"(absent)");
    EXPECT_EQ(task.presetId, c.flags ? 21u : 0u);
    EXPECT_EQ(task.runInRetailMode, c.flags ? 0u : 1u);
  }
}

// What a task may lack depends on its type: without NextRun a type 3 fails while types 1 and 2
// pass, and a type 5 fails without DefaultFreq.
TEST(QvTask, WhatMakesAReadFail) {
  struct Case {
    const char* name;
    DWORD type;
    bool withTrigger;
    bool withNextRun;
    bool withFrequency;
    bool expected;
  } cases[] = {
      {"no task type", 0, true, true, true, false},
      {"no trigger", 3, false, true, true, false},
      {"type 1 without next run and frequency", 1, true, false, false, true},
      {"type 2 without next run", 2, true, false, true, true},
      {"type 3 without next run", 3, true, false, true, false},
      {"type 5 without frequency", 5, true, true, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The rows differ in which values are absent, so each needs a sandbox of its own: a NextRun
    // left from the row before would turn a failing read into a passing one.
    HklmSandbox sandbox;
    if (c.type != 0) setNumber(kTaskKey, L"TaskType", c.type);
    if (c.withTrigger) setText(kTaskKey, L"TaskTrigger", L"x.exe");
    if (c.withNextRun) setNumber(kTaskKey, L"NextRun", 5);
    if (c.withFrequency) setNumber(kTaskKey, L"DefaultFreq", 6);
    HklmSandbox::createKey(kTaskKey);
    CQvTask task(L"tqj_odsscheduledtask");
    EXPECT_EQ(task.Read(), c.expected);
    // A value that may be missing leaves 0 in its field: the type 2 row gives nextRun 0 and
    // defaultFrequency 6. After a failed Read the fields are not checked.
    if (c.expected) {
      EXPECT_EQ(task.nextRun, c.withNextRun ? 5u : 0u);
      EXPECT_EQ(task.defaultFrequency, c.withFrequency ? 6u : 0u);
    }
  }
}

TEST(QvTask, BadValuesCountAsMissing) {
  HklmSandbox sandbox;
  // A plain (unprotected) task type, an empty trigger, a trigger of the wrong type.
  HklmSandbox::setDword(kTaskKey, L"TaskType", 3);
  setText(kTaskKey, L"TaskTrigger", L"x.exe");
  {
    CQvTask task(L"tqj_odsscheduledtask");
    EXPECT_FALSE(task.Read()) << "a plain TaskType is no protected value";
  }
  // The type is now a protected value, and type 1 needs neither NextRun nor DefaultFreq, so the
  // trigger alone can make the next two reads fail.
  setNumber(kTaskKey, L"TaskType", 1);
  setText(kTaskKey, L"TaskTrigger", L"");
  {
    CQvTask task(L"tqj_odsscheduledtask");
    EXPECT_FALSE(task.Read()) << "empty trigger";
  }
  setNumber(kTaskKey, L"TaskTrigger", 7);
  {
    CQvTask task(L"tqj_odsscheduledtask");
    EXPECT_FALSE(task.Read()) << "trigger of type REG_DWORD";
  }
  // A text longer than the reader's buffer is not taken, and nothing past it is read.
  setText(kTaskKey, L"TaskTrigger", L"x.exe");
  setText(kTaskKey, L"User", std::wstring(1500, L'u'));
  setText(kTaskKey, L"TaskEventName", L"");
  {
    // User and TaskEventName are optional: the overlong text and the empty one each leave a null
    // pointer and Read still succeeds, unlike the empty TaskTrigger above.
    CQvTask task(L"tqj_odsscheduledtask");
    EXPECT_TRUE(task.Read());
    EXPECT_EQ(task.user, nullptr);
    EXPECT_EQ(task.eventName, nullptr) << "an empty event name stays absent";
  }
  // A text of exactly 1039 characters fits.
  setText(kTaskKey, L"User", std::wstring(1039, L'v'));
  // This record is read twice: the first Read gives it 1039 characters, the second must leave just
  // the 5 of "again".
  CQvTask task(L"tqj_odsscheduledtask");
  EXPECT_TRUE(task.Read());
  EXPECT_EQ(text(task.user), std::wstring(1039, L'v'));
  // Reading again replaces what was read.
  setText(kTaskKey, L"User", L"again");
  EXPECT_TRUE(task.Read());
  EXPECT_EQ(text(task.user), L"again");
}

TEST(QvTask, TriggerType1NeverReadsParameters) {
  HklmSandbox sandbox;
  // TaskParams is stored as "/quick", and type 3 reads it when the trigger type is 0, so the null
  // pointer below comes from the trigger type alone.
  writeFullTask(kTaskKey, 3, 1);
  CQvTask task(L"tqj_odsscheduledtask");
  ASSERT_TRUE(task.Read());
  EXPECT_EQ(task.triggerType, 1u);
  EXPECT_EQ(task.parameters, nullptr);
}

TEST(QvTask, TheDisabledKeyWinsWhenItExists) {
  HklmSandbox sandbox;
  writeFullTask(kTaskKey, 3, 0);
  {
    CQvTask task(L"tqj_odsscheduledtask");
    EXPECT_FALSE(task.IsDisabled());
    EXPECT_EQ(std::wstring(task.activeKeyPath()), kTaskKey);
  }
  writeFullTask(kDisabledKey, 3, 0);
  setText(kDisabledKey, L"TaskTrigger", L"C:\\disabled.exe");
  // Both keys now exist and differ in their trigger, which shows the one that was read. Read picks
  // the key itself, with no IsDisabled call first, and the name in capitals still leads to the
  // lower-cased path.
  CQvTask task(L"TQJ_ODSSCHEDULEDTASK");
  ASSERT_TRUE(task.Read());
  EXPECT_TRUE(task.disabled());
  EXPECT_EQ(std::wstring(task.activeKeyPath()), kDisabledKey);
  EXPECT_EQ(text(task.trigger), L"C:\\disabled.exe");
}

TEST(QvTask, IsAppInstalledComparesWithoutCase) {
  HklmSandbox sandbox;
  // An application counts as installed when a subkey of its name lies under this key; the subkey
  // needs no values. A missing list or a null name gives false.
  const std::wstring apps = L"SOFTWARE\\Quorva\\QWK\\Settings\\ApplicationInfo";
  EXPECT_FALSE(IsAppInstalled(L"juwt")) << "no application list";
  HklmSandbox::createKey(apps + L"\\JUWT");
  HklmSandbox::createKey(apps + L"\\tqj");
  EXPECT_TRUE(IsAppInstalled(L"juwt"));
  EXPECT_TRUE(IsAppInstalled(L"TQJ"));
  EXPECT_FALSE(IsAppInstalled(L"hyl"));
  EXPECT_FALSE(IsAppInstalled(nullptr));
}


// Write: the values of the task's type, protected in the 64-bit view; a reader gets the same
// record back.
TEST(QvTask, WriteStoresTheValuesOfItsTypeAndReadsBackTheSame) {
  // "writes" is Write's result and whether TaskType is stored, "schedule" whether DayOfWeekMask
  // is, "tail" whether RunInRetailMode is. Types 4 and 7 succeed but store neither NextRun nor the
  // other two.
  struct Case {
    uint32_t type;
    bool writes, schedule, tail;
  } cases[] = {
      {0, false, false, false}, {1, true, false, true}, {2, true, false, true},
      {3, true, true, true},    {4, true, false, false}, {7, true, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    HklmSandbox sandbox;
    CQvTask task(L"TQJ_ODSScheduledTask");
    task.taskType = c.type;
    // The text fields are raw arrays from new[] with room for the terminator, here 11 + 1; the
    // test does not delete them itself.
    task.trigger = new wchar_t[12];
    wcscpy(task.trigger, L"C:\\scan.exe");
    task.parameters = new wchar_t[7];
    wcscpy(task.parameters, L"/quick");
    task.user = new wchar_t[8];
    wcscpy(task.user, L"someone");
    task.nextRun = 1700000000;
    task.defaultFrequency = 14400;
    task.meteredAccessWise = 6;
    task.dayOfWeekMask = 13;
    task.interval = 14;
    task.hour = 15;
    task.runInUserContext = 1;
    task.repeat = 1;
    task.priority = -1;
    task.runInRetailMode = 0;
    EXPECT_EQ(task.Write(), c.writes);

    CQvTask back(L"tqj_odsscheduledtask");
    // Starts non-zero, and the values read before RunInRetailMode are non-zero too, so the 0
    // expected further down can only come from that last read.
    uint32_t number = 0xdeadbeef;
    EXPECT_EQ(back.ReadDword(L"TaskType", &number), c.writes);
    EXPECT_EQ(back.ReadDword(L"NextRun", &number), c.type >= 1 && c.type <= 3);
    EXPECT_EQ(back.ReadDword(L"DayOfWeekMask", &number), c.schedule);
    EXPECT_EQ(back.ReadDword(L"RunInRetailMode", &number), c.tail);
    if (c.tail) {
      EXPECT_EQ(number, 0u);
    }
    if (c.type < 2 || c.type > 3) continue;  // type 1 reads fewer values back
    ASSERT_TRUE(back.Read());
    EXPECT_STREQ(back.trigger, L"C:\\scan.exe");
    EXPECT_STREQ(back.parameters, L"/quick");
    EXPECT_STREQ(back.user, L"someone");
    // The domain was never set, so Write met a null text; the reader must get a null pointer back,
    // not an empty text.
    EXPECT_EQ(back.domain, nullptr);
    EXPECT_EQ(back.nextRun, 1700000000u);
    EXPECT_EQ(back.defaultFrequency, 14400u);
    EXPECT_EQ(back.meteredAccessWise, 6u);
    EXPECT_EQ(back.runInUserContext, 1u);
    EXPECT_EQ(back.repeat, 1u);
    EXPECT_EQ(back.priority, -1);
    EXPECT_EQ(back.runInRetailMode, 0u);
    EXPECT_EQ(back.dayOfWeekMask, c.schedule ? 13u : 0u);
  }
}

TEST(QvTask, WriteWithoutAProgramFailsAfterTheTypeAndType6ComputesItsRun) {
  HklmSandbox sandbox;
  CQvTask task(L"TQJ_ODSScheduledTask");
  task.taskType = 3;
  // Write stores TaskType before it fails on the missing trigger, so a failed Write still changes
  // the key.
  EXPECT_FALSE(task.Write());
  uint32_t number = 0;
  CQvTask back(L"tqj_odsscheduledtask");
  EXPECT_TRUE(back.ReadDword(L"TaskType", &number));
  EXPECT_FALSE(back.ReadDword(L"NextRun", &number));

  class Fixed : public Norvel::ClockAPI {
   public:
    int64_t now() const override { return 1700000000; }  // 14 November 2023, 22:13 UTC
  } clock;
  task.taskType = 6;
  task.trigger = new wchar_t[12];
  wcscpy(task.trigger, L"C:\\scan.exe");
  task.dayOfWeekMask = 1u << 5;  // Friday
  task.interval = 1;
  task.hour = 23;
  EXPECT_TRUE(task.Write(clock));
  // The clock stands on a Tuesday evening in UTC and the run is due on Friday at 23:00 local time:
  // 3 days and 47 minutes ahead in UTC, and between two and four days ahead in other time zones.
  // The 5-day limit therefore holds wherever the test runs.
  EXPECT_GT(task.nextRun, 1700000000u);
  EXPECT_LE(task.nextRun, 1700000000u + 5 * 86400);
  // The computed run goes to two places, the record's own nextRun and the stored value, and they
  // must agree.
  ASSERT_TRUE(back.ReadDword(L"NextRun", &number));
  EXPECT_EQ(number, task.nextRun);
}

}  // namespace
