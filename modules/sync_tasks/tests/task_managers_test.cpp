// The task managers in an HKLM sandbox: partner settings, the schedule start time and stored
// tasks set up there, the utility library's task calls recorded by a scheduler of the test's.
#include "task_managers.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/qv_registry.h"
#include "norvel_test/hklm_sandbox.h"
#include "norvel_test/log_capture.h"
#include "suite/launch_schedule.h"
#include "suite/qv_provisioning_helper.h"

namespace {

using Norvel::kSecondsPerDay;
using NorvelTest::HklmSandbox;

// Checks when the task managers create, keep, move or delete their scheduled tasks, and what the
// provisioning helper answers from the partner settings. Most cases open a registry sandbox, write
// settings and a schedule start time into it, run a manager with a fixed clock and a recording
// scheduler, and then compare the recorded calls. The sandbox has to exist before the helpers
// write, and the settings before the manager runs. Expected times are derived from kNow, the toast
// times by way of its local midnight.
const std::wstring kSettings = L"SOFTWARE\\Quorva\\QWK\\Settings";
const std::wstring kScheduler = L"SOFTWARE\\Quorva\\Platform\\Scheduler\\";
constexpr int64_t kNow = 1800000000;  // 15 January 2027, 08:00 UTC

class FixedClock : public Norvel::ClockAPI {
 public:
  // The same instant on every call lets the tests compare due times exactly instead of within a
  // tolerance.
  int64_t now() const override { return kNow; }
};

// Holds copies of the strings, so the checks made after the call do not depend on how long the
// caller keeps its record.
struct Created {
  std::wstring name, program, parameters;
  uint32_t size, type, nextRun, frequency, metered, userContext, repeat, retail;
  int32_t priority;
};

// Takes the place of the utility library and schedules nothing. Creations and deletions share one
// list, so their order can be compared. Moving a stored task leaves no entry here, because that
// changes the registry without a scheduler call.
class RecordingScheduler : public Norvel::TaskScheduler {
 public:
  bool initialize() override {
    ++initialized;
    return true;
  }
  uint32_t createTask(const wchar_t* name, const QVTASKINFO& r) override {
    calls.push_back(L"QvCreateTask " + std::wstring(name));
    // The values are matched by position, so their order must follow the members of Created; the
    // trigger lands in program. A std::wstring must not be built from a null pointer, hence the
    // "(null)" text, which also keeps null apart from empty.
    created.push_back({name, r.trigger ? r.trigger : L"(null)", r.parameters ? r.parameters : L"(null)", r.size,
                       r.taskType, r.nextRun, r.defaultFrequency, r.meteredAccessWise, r.runInUserContext, r.repeat,
                       r.runInRetailMode, r.priority});
    return 1;
  }
  void deleteTask(const wchar_t* name) override { calls.push_back(L"QvDeleteTask " + std::wstring(name)); }
  std::wstring updaterPath() override { return L"C:\\Agent\\QvUpdate.exe"; }

  int initialized = 0;
  std::vector<std::wstring> calls;
  std::vector<Created> created;
};

// Active package 1234, a flex package, provisioning home page; the start time `days` days ago.
void provisioningSuite(int64_t daysAgo) {
  HklmSandbox::setText(L"SOFTWARE\\Quorva\\QWK\\Packages", L"activepackages", L"1234");
  HklmSandbox::setText(kSettings + L"\\misc", L"FlexSkuPackages", L"12;1234");
  HklmSandbox::setText(kSettings + L"\\AddDevices", L"ProvisioningPkgs", L"1234");
  // A negative number leaves the start time unwritten, for the cases without one. For 1 the start
  // is 1800000000 - 86400 = 1799913600.
  if (daysAgo >= 0) {
    ASSERT_TRUE(Norvel::recordScheduleStartTime(static_cast<uint32_t>(kNow - daysAgo * kSecondsPerDay)));
  }
}

void storeTask(const wchar_t* name, uint32_t nextRun) {
  CQvTask task(name);
  task.taskType = 3;
  // Eight characters hold the seven of "old.exe" and the terminating null.
  task.trigger = new wchar_t[8];
  wcscpy(task.trigger, L"old.exe");
  task.nextRun = nextRun;
  task.defaultFrequency = 14400;
  ASSERT_TRUE(task.Write());
}

// An unreadable task gives 0. No expected time is 0, so a missing task cannot pass for a kept or
// moved one.
uint32_t storedNextRun(const wchar_t* name) {
  CQvTask task(name);
  return task.Read() ? task.nextRun : 0;
}

TEST(ProvisioningHelper, HomePageTypeFromTheFlexAndProvisioningLists) {
  // Type 1 needs both an active package that is an entry of the flex list and provisioning that is
  // on. ProvisioningEnabled decides the second part when it is present; otherwise the provisioning
  // list does. Flex "12;1234" with the list "99" therefore gives 1 with the value 1 and 0 without
  // it, and a missing flex list gives 0 even with the value 1.
  struct Case {
    const wchar_t* flex;
    const wchar_t* listed;
    int enabled;  // -1: absent
    uint32_t type;
  } cases[] = {
      {L"12;1234", L"1234", -1, 1},
      {L"12;1234", L"1234", 0, 0},     // switched off although listed
      {L"12;1234", L"99", 1, 1},       // switched on although not listed
      {L"12;1234", L"99", -1, 0},
      {L"12345", L"1234", -1, 0},      // no flex entry equals 1234
      {nullptr, L"1234", 1, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << (c.flex ? "flex" : "no flex") << " enabled " << c.enabled);
    HklmSandbox sandbox;
    HklmSandbox::setText(L"SOFTWARE\\Quorva\\QWK\\Packages", L"activepackages", L"1234");
    if (c.flex) HklmSandbox::setText(kSettings + L"\\misc", L"FlexSkuPackages", c.flex);
    HklmSandbox::setText(kSettings + L"\\AddDevices", L"ProvisioningPkgs", c.listed);
    if (c.enabled >= 0) HklmSandbox::setDword(kSettings + L"\\AddDevices", L"ProvisioningEnabled", c.enabled);
    NorvelTest::LogCapture log;
    CQvProvisioningHelper helper;
    EXPECT_EQ(helper.GetHomePageType(), c.type);
    // The repeated call must give the same answer without logging again: the count below expects
    // one record for both calls.
    EXPECT_EQ(helper.GetHomePageType(), c.type);
    EXPECT_EQ(log.count(c.type == 1 ? L"Provisioning home enabled" : L"Legacy home enabled", 1), 1);
  }
}

// The names say what they answer: listed in "ProvisioningPkgs" is true / 0 not provisioned;
// a list without the active package, a missing list or key, or a list that is no text is not
// listed / 1. The active package is "activeuipackages" before "activepackages".
TEST(ProvisioningHelper, ThePackageIsInTheProvisioningListOrNotProvisioned) {
  // Entries are compared whole after splitting: neither "12345", which begins with 1234, nor
  // "123", which 1234 begins with, makes the package listed. A comma separates as well as a
  // semicolon, and a blank before an entry does not matter.
  struct Case {
    const char* what;
    const wchar_t* uiPackage;  // "activeuipackages"; null: absent
    const wchar_t* list;       // null: no key; L"#none": the key without the value; L"#dword": a DWORD
    bool listed;
  } cases[] = {
      {"listed among others", nullptr, L"12;1234", true},
      {"listed after a blank and a comma", nullptr, L"99, 1234", true},
      {"only a longer id", nullptr, L"12345;123", false},
      {"the key without the list", nullptr, L"#none", false},
      {"no key", nullptr, nullptr, false},
      {"a DWORD list", nullptr, L"#dword", false},
      {"the UI package comes first", L"99", L"1234", false},
      {"the UI package listed", L"99", L"99", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    HklmSandbox sandbox;
    HklmSandbox::setText(L"SOFTWARE\\Quorva\\QWK\\Packages", L"activepackages", L"1234");
    if (c.uiPackage) HklmSandbox::setText(L"SOFTWARE\\Quorva\\QWK\\Packages", L"activeuipackages", c.uiPackage);
    const std::wstring addDevices = kSettings + L"\\AddDevices";
    // The marker texts are settled before the last branch, which would otherwise store them as
    // lists. A null list matches no branch, so the AddDevices key is not created at all.
    if (c.list && std::wstring(c.list) == L"#dword") {
      HklmSandbox::setDword(addDevices, L"ProvisioningPkgs", 1234);
    } else if (c.list && std::wstring(c.list) == L"#none") {
      // An unrelated value makes the key exist while the list stays missing, which sets this row
      // apart from "no key".
      HklmSandbox::setDword(addDevices, L"UiVisible", 1);
    } else if (c.list) {
      HklmSandbox::setText(addDevices, L"ProvisioningPkgs", c.list);
    }
    CQvProvisioningHelper helper;
    EXPECT_EQ(helper.IsPackageInProvisioningList(), c.listed);
    // The two answers run in opposite directions: a listed package gives true above and 0 here.
    EXPECT_EQ(helper.IsPackageNotProvisioned(), c.listed ? 0u : 1u);
  }
}

TEST(ProvisioningHelper, ToastDaysFrequencyAndDiscoverySettings) {
  HklmSandbox sandbox;
  FixedClock clock;
  provisioningSuite(1);
  {
    // Each stage builds a new helper after its settings are written, so an answer kept by an
    // earlier one cannot hide a change.
    CQvProvisioningHelper helper(clock);
    EXPECT_TRUE(helper.IsAddDeviceToastAlertEnabled());
    EXPECT_EQ(helper.GetToastLaunchDays(), L"2,10,30");
    // The start was one day ago, so day 2 of the default list falls on tomorrow, counted from
    // local midnight.
    EXPECT_EQ(helper.GetNextToastTime(), static_cast<uint32_t>(Norvel::localMidnight(kNow) + kSecondsPerDay));
    EXPECT_FALSE(helper.IsDiscoverMoreDisabled());
  }
  // An empty list repeats every "ToastLaunchFreq" days from the start: 3 days ago, every 4.
  HklmSandbox::setText(kSettings + L"\\AddDevices", L"ToastLaunchDays", L"");
  HklmSandbox::setDword(kSettings + L"\\AddDevices", L"ToastLaunchFreq", 4);
  HklmSandbox::setDword(kSettings + L"\\AddDevices", L"ToastAlertEnabled", 0);
  HklmSandbox::setDword(kSettings + L"\\AddDevices", L"DiscoverMoreEnabled", 0);
  ASSERT_TRUE(Norvel::recordScheduleStartTime(static_cast<uint32_t>(kNow - 3 * kSecondsPerDay)));
  {
    NorvelTest::LogCapture log;
    CQvProvisioningHelper helper(clock);
    EXPECT_EQ(helper.GetToastLaunchDays(), L"");
    // Day 4 after a start three days ago is tomorrow again. The time is given although
    // ToastAlertEnabled is 0, so a caller has to ask IsAddDeviceToastAlertEnabled as well.
    EXPECT_EQ(helper.GetNextToastTime(), static_cast<uint32_t>(Norvel::localMidnight(kNow) + kSecondsPerDay));
    EXPECT_FALSE(helper.IsAddDeviceToastAlertEnabled());
    EXPECT_TRUE(helper.IsDiscoverMoreDisabled());
    EXPECT_EQ(log.count(L"REG_VALUE_TOAST_ALERT_ENABLED = 0", 1), 1);
    EXPECT_EQ(log.count(L"REG_VALUE_DISCOVERMORE_ENABLED_FLAG = 0", 1), 1);
  }
  // A start in the future: no toast. A DWORD where the list belongs: the default list.
  ASSERT_TRUE(Norvel::recordScheduleStartTime(static_cast<uint32_t>(kNow + kSecondsPerDay)));
  HklmSandbox::setDword(kSettings + L"\\AddDevices", L"ToastLaunchDays", 5);
  CQvProvisioningHelper helper(clock);
  EXPECT_EQ(helper.GetNextToastTime(), 0u);
  EXPECT_EQ(helper.GetToastLaunchDays(), L"2,10,30");
  // DiscoverMoreEnabled is still 0 at this point, yet the answer is false: the user's own switch
  // is a separate value, directly below the Settings key and not below AddDevices.
  EXPECT_FALSE(IsDiscoverMoreDisabledByUser());
  HklmSandbox::setDword(kSettings, L"DiscoverMoreDisabledByUser", 1);
  EXPECT_TRUE(IsDiscoverMoreDisabledByUser());
}

TEST(AddDeviceTaskMgr, CreatesKeepsMovesOrDeletesTheToastTask) {
  FixedClock clock;
  // localMidnight works in local time, so the expected value moves with the time zone of the
  // machine, as the computed one does.
  const uint32_t tomorrow = static_cast<uint32_t>(Norvel::localMidnight(kNow) + kSecondsPerDay);
  {
    SCOPED_TRACE("started a day ago: created for tomorrow's midnight");
    HklmSandbox sandbox;
    provisioningSuite(1);
    RecordingScheduler scheduler;
    EXPECT_EQ(Norvel::AddDeviceTaskMgr(scheduler, clock).UpdateTask(), 1u);
    ASSERT_EQ(scheduler.created.size(), 1u);
    const Created& c = scheduler.created[0];
    EXPECT_EQ(c.name, L"AddDeviceToastAlert");
    EXPECT_EQ(c.program, L"C:\\Agent\\QvUpdate.exe");
    EXPECT_EQ(c.parameters, L"AddDeviceToastAlert");
    EXPECT_EQ(c.size, 152u);
    EXPECT_EQ(c.type, 3u);
    EXPECT_EQ(c.nextRun, tomorrow);
    EXPECT_EQ(c.frequency, 14400u);
    EXPECT_EQ(c.metered, 2u);
    EXPECT_EQ(c.userContext, 1u);
    EXPECT_EQ(c.repeat, 1u);
    EXPECT_EQ(c.retail, 0u);
    EXPECT_EQ(c.priority, 0);
  }
  {
    SCOPED_TRACE("no start time yet: now is recorded, the toast is due in two days");
    HklmSandbox sandbox;
    provisioningSuite(-1);
    RecordingScheduler scheduler;
    Norvel::AddDeviceTaskMgr(scheduler, clock).UpdateTask();
    EXPECT_EQ(Norvel::readScheduleStartTime(), static_cast<uint32_t>(kNow));
    ASSERT_EQ(scheduler.created.size(), 1u);
    // The recorded start makes today day 0, so the first listed day, 2, lies one day after
    // tomorrow's midnight.
    EXPECT_EQ(scheduler.created[0].nextRun, tomorrow + kSecondsPerDay);
  }
  // A stored task is not created again. It stays when its next run is less than a day after the
  // wanted time, and otherwise takes the wanted time. With T as tomorrow's midnight, T + 86340 is
  // kept, while T + 172800 and T - 60 both become T.
  struct Stored {
    const char* name;
    int64_t storedNextRun;
    uint32_t expected;
  } stored[] = {
      {"two days later: moved", tomorrow + 2 * kSecondsPerDay, tomorrow},
      {"within a day: kept", tomorrow + kSecondsPerDay - 60, tomorrow + kSecondsPerDay - 60},
      {"earlier: moved", tomorrow - 60, tomorrow},
  };
  for (const auto& s : stored) {
    SCOPED_TRACE(s.name);
    HklmSandbox sandbox;
    provisioningSuite(1);
    storeTask(L"AddDeviceToastAlert", static_cast<uint32_t>(s.storedNextRun));
    RecordingScheduler scheduler;
    NorvelTest::LogCapture log;
    // 0 means that no task was created; it is returned for a kept task and for a moved one alike.
    EXPECT_EQ(Norvel::AddDeviceTaskMgr(scheduler, clock).UpdateTask(), 0u);
    EXPECT_TRUE(scheduler.calls.empty());
    // The task was stored under its mixed-case name and is read in lower case, which works because
    // registry key names ignore case.
    EXPECT_EQ(storedNextRun(L"adddevicetoastalert"), s.expected);
    EXPECT_EQ(log.count(L"AddDeviceToastAlert task already exists", 1), 1);
  }
  {
    SCOPED_TRACE("a stored task missing its values counts as none: created anew");
    HklmSandbox sandbox;
    provisioningSuite(1);
    const DWORD type = 3;
    // Only the task type is written, so the key exists but does not hold a complete task. A
    // manager that went by the key alone would create nothing here.
    ASSERT_EQ(QvRegSetValue(HKEY_LOCAL_MACHINE, (kScheduler + L"adddevicetoastalert").c_str(), L"TaskType", REG_DWORD,
                            &type, sizeof type, QV_REG_PROTECTED | QV_REG_VIEW_64),
              0u);
    RecordingScheduler scheduler;
    EXPECT_EQ(Norvel::AddDeviceTaskMgr(scheduler, clock).UpdateTask(), 1u);
    EXPECT_EQ(scheduler.calls, std::vector<std::wstring>{L"QvCreateTask AddDeviceToastAlert"});
  }
  // 40 days lie beyond 30, the last default toast day, so no toast is left to schedule. The other
  // two rows would have a toast tomorrow and lose the task through their switch alone.
  struct Deleted {
    const char* name;
    int64_t daysAgo;
    const wchar_t* setting;
    const wchar_t* record;
  } deleted[] = {
      {"40 days: nothing in the next week", 40, nullptr, L"AddDeviceToastAlert task will not run in next 7 days, so it was deleted"},
      {"toast switched off", 1, L"ToastAlertEnabled", L"AddDeviceToastAlert is diabled, ensure AddDeviceToastAlert task does not exist"},
      {"legacy home page", 1, L"ProvisioningEnabled",
       L"Home page type is not QV_UI_HOMEPAGE_PROVISIONING, ensure AddDeviceToastAlert task does not exist"},
  };
  for (const auto& d : deleted) {
    SCOPED_TRACE(d.name);
    HklmSandbox sandbox;
    provisioningSuite(d.daysAgo);
    // ProvisioningEnabled at 0 overrides the listed package, which turns the home page type to 0.
    if (d.setting) HklmSandbox::setDword(kSettings + L"\\AddDevices", d.setting, 0);
    RecordingScheduler scheduler;
    NorvelTest::LogCapture log;
    EXPECT_EQ(Norvel::AddDeviceTaskMgr(scheduler, clock).UpdateTask(), 0u);
    // No task was stored before, so the deletion is requested without regard to whether there is
    // one.
    EXPECT_EQ(scheduler.calls, std::vector<std::wstring>{L"QvDeleteTask AddDeviceToastAlert"});
    EXPECT_EQ(log.count(d.record, 1), 1);
  }
}

TEST(ZDQTourTaskMgr, TourTasksFollowTheSettingsAndTheSchedules) {
  FixedClock clock;
  const uint32_t tomorrow = static_cast<uint32_t>(Norvel::localMidnight(kNow) + kSecondsPerDay);
  const std::wstring kTour = kSettings + L"\\ZDQAwareTour";
  // Both tour tasks are dealt with on each run, and one that is not due is deleted instead of
  // being left as it was. The calls are compared in order: a running tour handles the toast task
  // first, while a tour that is off, taken or without its intercept has ZDQTourOnDays deleted
  // first.
  struct Case {
    const char* name;
    int64_t daysAgo;
    std::vector<std::pair<const wchar_t*, DWORD>> tour;
    bool taken;
    std::vector<std::wstring> calls;
  } cases[] = {
      {"enabled, a day in: the toast tour tomorrow, the intercept later", 1, {{L"TourEnabled", 1}}, false,
       {L"QvCreateTask ZDQTourToastOnDays", L"QvDeleteTask ZDQTourOnDays"}},
      {"400 days in: past the toast schedule", 400, {{L"TourEnabled", 1}}, false,
       {L"QvDeleteTask ZDQTourToastOnDays", L"QvDeleteTask ZDQTourOnDays"}},
      {"intercept 10 days in", 10, {{L"TourEnabled", 1}}, false,
       {L"QvDeleteTask ZDQTourToastOnDays", L"QvCreateTask ZDQTourOnDays"}},
      {"intercept switched off", 10, {{L"TourEnabled", 1}, {L"DisableIntercept", 1}}, false,
       {L"QvDeleteTask ZDQTourOnDays", L"QvDeleteTask ZDQTourToastOnDays"}},
      {"taken", 1, {{L"TourEnabled", 1}}, true, {L"QvDeleteTask ZDQTourOnDays", L"QvDeleteTask ZDQTourToastOnDays"}},
      {"not enabled", 1, {{L"TourEnabled", 0}}, false,
       {L"QvDeleteTask ZDQTourOnDays", L"QvDeleteTask ZDQTourToastOnDays"}},
      {"not in the tour's packages", 1, {}, false, {L"QvDeleteTask ZDQTourOnDays", L"QvDeleteTask ZDQTourToastOnDays"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HklmSandbox sandbox;
    provisioningSuite(c.daysAgo);
    // An empty list writes nothing, so in that row the tour's key is missing altogether.
    for (const auto& [name, value] : c.tour) HklmSandbox::setDword(kTour, name, value);
    if (c.taken) HklmSandbox::setDword(kTour, L"TourTaken", 1);
    RecordingScheduler scheduler;
    // This returns 0 even when a task was created, unlike UpdateTask of AddDeviceTaskMgr, which
    // returns 1 then.
    EXPECT_EQ(Norvel::ZDQTourTaskMgr(scheduler, clock).UpdateZDQTourTasks(), 0u);
    EXPECT_EQ(scheduler.calls, c.calls);
    // Rows without a creation skip this loop; the comparison of calls above has already settled
    // which tasks must exist.
    for (const Created& created : scheduler.created) {
      EXPECT_EQ(created.metered, 6u);
      EXPECT_EQ(created.frequency, 14400u);
      EXPECT_EQ(created.parameters,
                created.name == L"ZDQTourToastOnDays" ? L"ToastLaunchOnDaysZDQTour" : L"AutoLaunchOnDaysZDQTour");
      // The toast tour waits for its midnight, whereas the intercept is due 120 seconds after the
      // clock's time.
      EXPECT_EQ(created.nextRun, created.name == L"ZDQTourToastOnDays" ? tomorrow : static_cast<uint32_t>(kNow + 120));
    }
  }
}

TEST(SetupCheckListTaskMgr, CreatedInTheFirstWeekLeftAloneThenDeleted) {
  FixedClock clock;
  // Age decides first: at 5 days the task is created unless it is stored, at 10 days nothing is
  // called, and at 14 days it is deleted. Without a start time there is no call at all, not even a
  // deletion.
  struct Case {
    int64_t daysAgo;
    bool storedBefore;
    std::vector<std::wstring> calls;
  } cases[] = {
      {5, false, {L"QvCreateTask setSetupCheckList"}},
      {5, true, {}},
      {10, false, {}},
      {14, false, {L"QvDeleteTask setSetupCheckList"}},
      {-1, false, {}},  // no start time
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.daysAgo << " days, stored " << c.storedBefore);
    HklmSandbox sandbox;
    provisioningSuite(c.daysAgo);
    // A next run of 1 lies far in the past, and still the scheduler is not called: a task that is
    // stored is enough.
    if (c.storedBefore) storeTask(L"setSetupCheckList", 1);
    RecordingScheduler scheduler;
    Norvel::SetupCheckListTaskMgr(scheduler, clock).UpdateTask();
    EXPECT_EQ(scheduler.calls, c.calls);
    if (scheduler.created.empty()) continue;
    const Created& created = scheduler.created[0];
    // The due time counts from the exact start and not from a midnight: 691200 seconds are 8 days,
    // so a start 5 days ago gives 1800000000 - 432000 + 691200 = 1800259200, three days from now.
    EXPECT_EQ(created.nextRun, static_cast<uint32_t>(kNow - c.daysAgo * kSecondsPerDay + 691200));
    EXPECT_EQ(created.parameters, L"/setupChecklistAlert");
    EXPECT_EQ(created.frequency, 259200u);
    EXPECT_EQ(created.userContext, 1u);
    EXPECT_EQ(created.repeat, 0u);
    EXPECT_EQ(created.metered, 0u);
  }
}

}  // namespace
