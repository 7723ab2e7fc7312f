// The activity statistics on the machine's registry: the counters of the lightweight library
// stand-in against their thresholds, the size units, the fallbacks, the report libraries (the
// trust check needs the machine's stores) and the interleaving of the add-device entries.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "base/app_info_reg.h"
#include "machine_model.h"
#include "norvel_test/temp_folder.h"

namespace {

using namespace ModelTest;

const std::wstring kApps = kQwk + L"\\Settings\\ApplicationInfo";
const std::wstring kReportScript = kQwk + L"\\TestStandIns\\ReportDll";
const std::wstring kReports = kQwk + L"\\Settings\\Reports";
constexpr DWORD kInstalled = 1700000000;  // the applications' install time

using Stats = std::vector<std::pair<std::wstring, std::wstring>>;

// Reduces the entries to text and value so that a whole list compares in one expectation. Order
// counts; whatever else an entry carries stays out of the comparison.
Stats statsOf(const std::vector<RotationStat>& list) {
  Stats stats;
  for (const auto& stat : list) stats.emplace_back(stat.text, stat.value);
  return stats;
}

class Rotation : public Statistics {
 protected:
  void SetUp() override {
    Statistics::SetUp();
    lightWeight.remove();
  }

 public:
  using Statistics::statistic;
  // The test's applications go again (the product's own registration stays).
  static void removeApps() {
    // The results are ignored on purpose: a case registers few of these codes or none, so deleting
    // the others finds nothing.
    for (const wchar_t* code : {L"PZN", L"JUWT", L"XRY", L"PLH", L"ZTV", L"TQJ", L"HYL", L"DXK"}) {
      RegDeleteTreeW(HKEY_LOCAL_MACHINE, (kApps + L"\\" + code).c_str());
    }
  }
  // The key alone registers the application. Without the install time it is still listed, but a
  // "since" statistic has no date to show, as the intrusion case without an install time expects.
  static void app(const wchar_t* code, bool withInstallTime = true) {
    HklmSandbox::createKey(kApps + L"\\" + code);
    if (withInstallTime) HklmSandbox::setDword(kApps + L"\\" + code, L"InstallTimestamp", kInstalled);
  }
  // Stores the counter as the four raw bytes of a DWORD. The REG_BINARY type matters: the same
  // four bytes written as REG_DWORD are not counted.
  void count(const wchar_t* path, const wchar_t* name, DWORD value) {
    statistic(path, name, REG_BINARY, &value, sizeof value);
  }
 protected:
  // The expected date comes from the product's own formatter, so the tests hold under any regional
  // format. The time half is dropped.
  static std::wstring installDate() {
    std::wstring time, date;
    CQvInfoviz::FormatTimeAndDate(kInstalled, time, date);
    return date;
  }
  // The locale is initialized before a step can run. A failure there is reported by the
  // expectation, but the model is still returned and the test goes on.
  std::unique_ptr<TestCategories> model() {
    auto made = std::make_unique<TestCategories>();
    EXPECT_EQ(made->m_QvVORPLocale.Initialize(nullptr, 0), 0u);
    return made;
  }

  // As a member it is constructed before SetUp runs, so it already stands for the key when SetUp
  // removes the content.
  SavedRegistryKey lightWeight{HKEY_LOCAL_MACHINE, L"SOFTWARE\\Quorva\\QWK\\TestStandIns\\QvLWAPI"};
};

// The install date comes from the application list's reader: its status, a date only for a
// DWORD install time.
TEST_F(Rotation, InstallDateThroughTheApplicationList) {
  // The status is what the call returns; the date is what the output must hold afterwards, on
  // failure as well.
  struct Case {
    const wchar_t* code;
    std::function<void()> setUp;
    DWORD status;
    std::wstring date;
  } cases[] = {
      {nullptr, [] {}, ERROR_INVALID_PARAMETER, L""},
      {L"", [] {}, ERROR_INVALID_PARAMETER, L""},
      {L"XRY", [] { app(L"XRY", false); }, ERROR_INVALID_DATATYPE, L""},
      {L"XRY", [] { HklmSandbox::setText(kApps + L"\\XRY", L"InstallTimestamp", L"1700000000"); },
       ERROR_INVALID_DATATYPE, L""},
      {L"XRY", [] { app(L"XRY"); }, 0, installDate()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::wstring(c.code ? c.code : L"(null)")));
    // Several cases use XRY, so the key has to go between them: a time stamp left by one would
    // answer for the next.
    removeApps();
    c.setUp();
    // The "x" is no possible result, so an empty date afterwards shows that the failing call
    // cleared the output instead of leaving it alone.
    std::wstring date = L"x";
    EXPECT_EQ(CQvRotationStats::GetAppInstallDate(c.code, date), c.status);
    EXPECT_EQ(date, c.date);
  }
  removeApps();
  // A reader made without storage still zeroes the stamp, seen by the 7 turning into 0, and
  // reports the missing handle.
  CAppInfoReg noStorage(nullptr, nullptr);
  DWORD stamp = 7;
  EXPECT_EQ(noStorage.ReadAppInstallTimestamp(L"XRY", &stamp), static_cast<uint32_t>(ERROR_INVALID_HANDLE));
  EXPECT_EQ(stamp, 0u);
  // Storage and output are both missing here, and the parameter error wins: the output pointer is
  // checked before the storage.
  EXPECT_EQ(noStorage.ReadAppInstallTimestamp(L"XRY", nullptr), static_cast<uint32_t>(ERROR_INVALID_PARAMETER));
}

// Runs one collecting step per case through a member pointer, so a single loop covers steps that
// differ only in the counters they read and the texts they add.
TEST_F(Rotation, CountersAgainstTheirThresholds) {
  using Step = long (CQvRotationStats::*)();
  const std::wstring since = installDate();
  // The expected list is the complete result, so an empty one means that nothing was added. Values
  // sit on both sides of a limit: 49 spam messages give nothing, 50 give an entry. Sizes are cut,
  // not rounded: 1048575 / 1024 is just under 1024 and shows as 1,023 KB, while one byte more
  // shows as 1 MB.
  struct Case {
    const char* name;
    std::function<void(Rotation&)> setUp;
    Step step;
    Stats expected;
  } cases[] = {
      {"spam 49", [](Rotation& r) { app(L"PZN"), r.count(L"PZN\\Activity", L"SpamMessageFiltered", 49); },
       &CQvRotationStats::SpamBlockedStats, {}},
      {"spam 50", [](Rotation& r) { app(L"PZN"), r.count(L"PZN\\Activity", L"SpamMessageFiltered", 50); },
       &CQvRotationStats::SpamBlockedStats, {{L"Spam filtered since " + since, L"50"}}},
      {"spam, not registered", [](Rotation& r) { r.count(L"PZN\\Activity", L"SpamMessageFiltered", 500); },
       &CQvRotationStats::SpamBlockedStats, {}},
      {"sites blocked 4", [](Rotation& r) { app(L"JUWT"), r.count(L"JUWT\\Activity", L"SiteBlocked", 4); },
       &CQvRotationStats::WebsiteBlockedStats, {}},
      {"sites blocked 5", [](Rotation& r) { app(L"JUWT"), r.count(L"JUWT\\Activity", L"SiteBlocked", 5); },
       &CQvRotationStats::WebsiteBlockedStats, {{L"Sites blocked since " + since, L"5"}}},
      {"sites warned 5", [](Rotation& r) { app(L"JUWT"), r.count(L"JUWT\\Activity", L"SiteWarned", 5); },
       &CQvRotationStats::WebsiteWarnedStats, {{L"Sites warned about since " + since, L"5"}}},
      // The intrusions of the firewall, or of the network product when no firewall is registered.
      {"intrusions", [](Rotation& r) { app(L"XRY"), r.count(L"XRY\\Activity", L"TotalIntrusionsDetected", 1234567); },
       &CQvRotationStats::HackersIntrudersBlockedStats, {{L"Intrusions blocked since " + since, L"1,234,567"}}},
      {"intrusions, no install time",
       [](Rotation& r) { app(L"XRY", false), r.count(L"XRY\\Activity", L"TotalIntrusionsDetected", 3); },
       &CQvRotationStats::HackersIntrudersBlockedStats, {}},
      {"intrusions of the network product",
       [](Rotation& r) { app(L"PLH"), r.count(L"XRY\\Activity", L"TotalIntrusionsDetected", 2); },
       &CQvRotationStats::HackersIntrudersBlockedStats, {{L"Intrusions blocked since " + since, L"2"}}},
      {"a signed counter does not count",
       [](Rotation& r) {
         // The value 4 is over the limit, as the next case gets its entry with 1, so only the
         // registry type can be what keeps it out.
         app(L"ZTV");
         const DWORD value = 4;
         r.statistic(L"ZTV\\Activity", L"UserProtected", REG_DWORD, &value, sizeof value);
       },
       &CQvRotationStats::UserProtectedStats, {}},
      {"users protected", [](Rotation& r) { app(L"ZTV"), r.count(L"ZTV\\Activity", L"UserProtected", 1); },
       &CQvRotationStats::UserProtectedStats, {{L"Users protected", L"1"}}},
      // The scanner's last scan: nothing detected (the detected counters sum to 0).
      {"nothing detected",
       [](Rotation& r) {
         // A last scan date has to be present, its value being of no interest here; then a sum of
         // 0 over the detected counters gives the entry.
         app(L"TQJ"), r.count(L"TQJ\\Activity\\ScanReport", L"LastScanDate", 5);
         r.count(L"TQJ\\Activity\\ScanReport", L"VirusDetected", 0);
       },
       &CQvRotationStats::VirusSpywareDetectedStats, {{L"No threats found", L"0"}}},
      {"a trojan detected",
       [](Rotation& r) {
         // One trojan lifts the sum to 1, which is enough to suppress the "No threats found" entry
         // even though no virus counter is written.
         app(L"TQJ"), r.count(L"TQJ\\Activity\\ScanReport", L"LastScanDate", 5);
         r.count(L"TQJ\\Activity\\ScanReport", L"TrojansDetected", 1);
       },
       &CQvRotationStats::VirusSpywareDetectedStats, {}},
      {"nothing detected, no last scan", [](Rotation&) { app(L"TQJ"); }, &CQvRotationStats::VirusSpywareDetectedStats,
       {}},
      {"cleaned 1",
       [](Rotation& r) {
         // A single resolved threat stays below the limit of two.
         app(L"TQJ"), r.count(L"TQJ\\Activity\\ScanReport", L"LastScanDate", 5);
         r.count(L"TQJ\\Activity\\ScanResult", L"VirusResolved", 1);
       },
       &CQvRotationStats::VirusSpywareCleanedStats, {}},
      {"cleaned 2",
       [](Rotation& r) {
         // Neither counter reaches two by itself. The entry appears because 1 virus and 1 unwanted
         // program are added up before the comparison.
         app(L"TQJ"), r.count(L"TQJ\\Activity\\ScanReport", L"LastScanDate", 5);
         r.count(L"TQJ\\Activity\\ScanResult", L"VirusResolved", 1);
         r.count(L"TQJ\\Activity\\ScanResult", L"UnwantedProgramResolved", 1);
       },
       &CQvRotationStats::VirusSpywareCleanedStats, {{L"Threats cleaned since " + since, L"2"}}},
      // The cleanup tool's sizes in whole units.
      {"1023 bytes", [](Rotation& r) { app(L"HYL"), r.count(L"FWJ\\Activity\\LastScan", L"TotalLastScanSize", 1023); },
       &CQvRotationStats::SwabbixLastScanSpaceRecoveredStats, {{L"Space recovered by the last cleanup", L"1,023 bytes"}}},
      {"1024 bytes", [](Rotation& r) { app(L"HYL"), r.count(L"FWJ\\Activity\\LastScan", L"TotalLastScanSize", 1024); },
       &CQvRotationStats::SwabbixLastScanSpaceRecoveredStats, {{L"Space recovered by the last cleanup", L"1 KB"}}},
      {"1048575 bytes",
       [](Rotation& r) { app(L"HYL"), r.count(L"FWJ\\Activity\\LastScan", L"TotalLastScanSize", 1048575); },
       &CQvRotationStats::SwabbixLastScanSpaceRecoveredStats, {{L"Space recovered by the last cleanup", L"1,023 KB"}}},
      {"1048576 bytes",
       [](Rotation& r) { app(L"HYL"), r.count(L"FWJ\\Activity\\LastScan", L"TotalLastScanSize", 1048576); },
       &CQvRotationStats::SwabbixLastScanSpaceRecoveredStats, {{L"Space recovered by the last cleanup", L"1 MB"}}},
      {"0 bytes recovered", [](Rotation& r) { app(L"HYL"), r.count(L"FWJ\\Activity", L"TotalSpaceRecovered", 0); },
       &CQvRotationStats::SwabbixSpaceRecoveredStats, {{L"Space recovered since " + since, L"0 bytes"}}},
      // Both statistics of the vulnerability scanner.
      {"applications found",
       [](Rotation& r) {
         // Both keys use the same value name, so the different numbers show which key each entry
         // was read from: 2 from the last scan, 9 from the total.
         app(L"DXK"), r.count(L"DXK\\Activity\\LastScan", L"DxkNumOfAppsFound", 2);
         r.count(L"DXK\\Activity", L"DxkNumOfAppsFound", 9);
       },
       &CQvRotationStats::DXKStats,
       {{L"Applications found by the last scan", L"2"}, {L"Applications found since " + since, L"9"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    removeApps();
    // The counters are not below the applications' keys and need their own removal. The
    // LastScanDate of the scanner cases, for one, would otherwise still be there for the case that
    // expects no last scan.
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Quorva\\QWK\\TestStandIns\\QvLWAPI\\Statistics");
    c.setUp(*this);
    // A fresh model starts with an empty list, so the comparison sees the entries of this one
    // step.
    auto stats = model();
    ((*stats).*(c.step))();
    EXPECT_EQ(statsOf(stats->m_collectedStats), c.expected);
  }
}

TEST_F(Rotation, FallbacksByWhatWasCollectedBefore) {
  // One statistic collected: the next scheduled scan; the task switched off: the advice instead.
  app(L"TQJ");
  // TQJ adds no entry from its counters, as no scan date is written; the one protected user of ZTV
  // is the single statistic collected before the fallback.
  app(L"ZTV");
  count(L"ZTV\\Activity", L"UserProtected", 1);
  auto stats = model();
  stats->RefreshRotationStats();
  // This has to be fatal, because the next line reads the second element.
  ASSERT_EQ(stats->m_collectedStats.size(), 2u);
  EXPECT_EQ(stats->m_collectedStats[1].text, L"Next scan");
  EXPECT_EQ(statsOf(stats->m_rotationList), statsOf(stats->m_collectedStats)) << "no interleaving";
  // The key's existence is the whole switch: no value is written into it.
  HklmSandbox::createKey(L"SOFTWARE\\Quorva\\Platform\\SchedulerDisabled\\tqj_odsscheduledtask");
  // The same model is refreshed again and still ends with two entries, so a refresh rebuilds the
  // list rather than adding to it.
  stats->RefreshRotationStats();
  EXPECT_EQ(statsOf(stats->m_collectedStats), (Stats{{L"Users protected", L"1"}, {L"Schedule a scan", L""}}));
  // Two collected: neither.
  app(L"JUWT");
  // Seven warnings pass the limit of five. Together with the protected user that makes two
  // statistics, and a fallback would show up as a third entry.
  count(L"JUWT\\Activity", L"SiteWarned", 7);
  stats->RefreshRotationStats();
  EXPECT_EQ(stats->m_collectedStats.size(), 2u);

  // Nothing collected: the partner's get-started link ("3" for a plain web link, else "1").
  removeApps();
  for (auto link : std::vector<std::pair<const wchar_t*, const wchar_t*>>{{L"http://start.example/", L"3"},
                                                                          {L"https://start.example/", L"1"}}) {
    HklmSandbox::setText(kQwk + L"\\Settings\\Links", L"getstarted", link.first);
    stats->RefreshRotationStats();
    EXPECT_EQ(statsOf(stats->m_collectedStats),
              (Stats{{std::wstring(L"Get started: ") + link.second + L" " + link.first, L""}}));
  }
  // The link written by the loop is still set, so the empty lists come from this flag and not from
  // a missing link.
  HklmSandbox::setDword(kQwk + L"\\Settings\\Infoviz\\Stats", L"hide_getstarted", 1);
  stats->RefreshRotationStats();
  EXPECT_TRUE(stats->m_collectedStats.empty());
  EXPECT_TRUE(stats->m_rotationList.empty());
}

class ReportLibraries : public Rotation {
 protected:
  void SetUp() override {
    Rotation::SetUp();
    // Drops the script together with the calls recorded under it, so the counts in a test are its
    // own.
    script.remove();
    // A failed copy must stop the test before its body: an unsigned library that is not there
    // would not be loaded either, and the refusal case would pass without checking anything.
    ASSERT_TRUE(NorvelTest::copyStandIn(L"suitelibs\\reportlib\\QvReportStats.dll", trusted()));
    ASSERT_TRUE(NorvelTest::copyStandIn(L"suitelibs\\reportlib-unsigned\\QvReportStats.dll", unsigned_()));
  }
  std::wstring trusted() const { return libraries.file(L"trusted\\QvReportStats.dll"); }
  std::wstring unsigned_() const { return libraries.file(L"unsigned\\QvReportStats.dll"); }
  // Reads back the indexes the library recorded, in the order it was asked for them.
  static std::vector<std::wstring> indexes() { return NorvelTest::recordedLines(kReportScript, L"Indexes"); }

  NorvelTest::TempFolder libraries{L"reportlibs"};
  SavedRegistryKey script{HKEY_LOCAL_MACHINE, kReportScript};
};

TEST_F(ReportLibraries, ActiveTrustedLibrariesUntilTheFirstFailingCall) {
  // The library is told how many statistics it has and at which index to fail; index 9 lies past a
  // count of 3, so nothing fails. With a failure at index 1 the library records 0 and 1, but only
  // statistic 0 is kept and index 2 is never asked for.
  struct Case {
    const char* name;
    DWORD active;
    bool trustedCopy;
    DWORD count, failIndex;
    DWORD loads;
    std::vector<std::wstring> indexes;
    Stats stats;
  } cases[] = {
      {"second call fails", 1, true, 3, 1, 1, {L"0", L"1"}, {{L"Report statistic 0", L"0"}}},
      {"all three", 1, true, 3, 9, 1, {L"0", L"1", L"2"},
       {{L"Report statistic 0", L"0"}, {L"Report statistic 1", L"10"}, {L"Report statistic 2", L"20"}}},
      {"not active", 0, true, 3, 9, 0, {}, {}},
      {"refused by the trust check", 1, false, 3, 9, 0, {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Besides the settings this deletes the recorded loads, frees and indexes, which would
    // otherwise add up over the cases.
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, kReportScript.c_str());
    HklmSandbox::setDword(kReportScript, L"Count", c.count);
    HklmSandbox::setDword(kReportScript, L"FailIndex", c.failIndex);
    HklmSandbox::setDword(kReports + L"\\R1", L"Active", c.active);
    HklmSandbox::setText(kReports + L"\\R1", L"ReportDll", c.trustedCopy ? trusted() : unsigned_());
    auto stats = model();
    // An inactive or refused library is no error for the caller: the step returns 0 in these cases
    // too.
    EXPECT_EQ(stats->ReportDllStats(), 0);
    EXPECT_EQ(statsOf(stats->m_collectedStats), c.stats);
    EXPECT_EQ(HklmSandbox::dword(kReportScript, L"Loads"), c.loads);
    // Frees must equal loads also when a call failed, so the early end of the loop may not skip
    // the release.
    EXPECT_EQ(HklmSandbox::dword(kReportScript, L"Frees"), c.loads) << "freed again";
    EXPECT_EQ(indexes(), c.indexes);
  }
}

TEST_F(ReportLibraries, AddDeviceEntriesInterleaved) {
  HklmSandbox::setDword(kReports + L"\\R1", L"Active", 1);
  HklmSandbox::setText(kReports + L"\\R1", L"ReportDll", trusted());
  // Without this, the case with no statistics could fall back to the get-started link and would no
  // longer expect an empty rotation.
  HklmSandbox::setDword(kQwk + L"\\Settings\\Infoviz\\Stats", L"hide_getstarted", 1);
  // Shortens the entries for the comparison: "Add a device " has 13 characters and "Report
  // statistic " 17, so "Add a device 2" becomes D2 and "Report statistic 1" becomes S1. Other
  // texts do not fit, and substr throws on one shorter than 17.
  auto name = [](const RotationStat& stat) {
    if (stat.text.rfind(L"Add a device ", 0) == 0) return L"D" + stat.text.substr(13);
    return L"S" + stat.text.substr(17);
  };
  // Device entries and statistics alternate until the longer list is used up, while the shorter
  // one starts over. Two statistics against four devices give 8 entries with S0 and S1 repeated;
  // six give 12 with D0 and D1 repeated. Without statistics the devices do not appear at all.
  struct Case {
    DWORD statistics;
    std::vector<std::wstring> rotation;
  } cases[] = {
      {2, {L"D0", L"S0", L"D1", L"S1", L"D2", L"S0", L"D3", L"S1"}},
      {6, {L"D0", L"S0", L"D1", L"S1", L"D2", L"S2", L"D3", L"S3", L"D0", L"S4", L"D1", L"S5"}},
      {0, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.statistics);
    HklmSandbox::setDword(kReportScript, L"Count", c.statistics);
    auto stats = model();
    // Sets the three flags directly, so this test does not depend on the partner settings in the
    // registry.
    stats->m_visualClue = CQvVisualClueHelper(1, 1, 1);
    stats->RefreshRotationStats();
    // The flag is set even for the case without statistics, whose rotation stays empty.
    EXPECT_EQ(stats->m_bInterleaveAddDevice, 1);
    std::vector<std::wstring> rotation;
    for (const auto& stat : stats->m_rotationList) rotation.push_back(name(stat));
    EXPECT_EQ(rotation, c.rotation);
    if (!stats->m_rotationList.empty()) {
      EXPECT_EQ(stats->m_rotationList[0].value, L"Device value 0");
    }
    // One flag missing: no entries.
    stats->m_visualClue = CQvVisualClueHelper(1, 0, 1);
    // Refreshing the same model must also take the device entries out again, leaving just the 2, 6
    // or 0 statistics.
    stats->RefreshRotationStats();
    EXPECT_EQ(stats->m_rotationList.size(), c.statistics);
  }
}

// The add-device clue from the partner's customisation (active package 31): not provisioned,
// a flexible-SKU package, the clue not hidden; a model made with all three interleaves the
// add-device entries.
TEST_F(Rotation, AddDeviceClueFromThePartnerSettings) {
  const std::wstring settings = kQwk + L"\\Settings";
  const std::wstring addDevices = settings + L"\\AddDevices";
  // The active package 31 stands between a semicolon with a space and a comma, so finding it takes
  // both separators and the trimming of spaces.
  auto flex = [settings] { HklmSandbox::setText(settings + L"\\misc", L"FlexSkuPackages", L"12; 31,7"); };
  // The three numbers are the flags expected from the default-constructed clue; their combination
  // also decides whether the model interleaves.
  struct Case {
    const char* name;
    std::function<void()> setUp;
    int32_t notProvisioned, flexSku, uiVisible;
  } cases[] = {
      {"no flexible-SKU package", [] {}, 1, 0, 0},
      {"a longer id is no match", [settings] { HklmSandbox::setText(settings + L"\\misc", L"FlexSkuPackages", L"310"); },
       1, 0, 0},
      {"flexible-SKU, nothing configured", flex, 1, 1, 1},
      {"provisioning enabled", [=] { flex(), HklmSandbox::setDword(addDevices, L"ProvisioningEnabled", 1); }, 0, 1, 1},
      {"package in the provisioning list",
       [=] { flex(), HklmSandbox::setText(addDevices, L"ProvisioningPkgs", L"12, 31"); }, 0, 1, 1},
      {"a longer id in the provisioning list",
       [=] { flex(), HklmSandbox::setText(addDevices, L"ProvisioningPkgs", L"310"); }, 1, 1, 1},
      {"provisioning switched off decides over the list",
       [=] {
         // The list holds 31, which by itself would count as provisioned. The explicit 0 outweighs
         // it, so the not-provisioned flag stays 1.
         flex();
         HklmSandbox::setText(addDevices, L"ProvisioningPkgs", L"31");
         HklmSandbox::setDword(addDevices, L"ProvisioningEnabled", 0);
       },
       1, 1, 1},
      {"clue hidden", [=] { flex(), HklmSandbox::setDword(addDevices, L"UiVisible", 0); }, 1, 1, 0},
      {"clue shown", [=] { flex(), HklmSandbox::setDword(addDevices, L"UiVisible", 2); }, 1, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The keys are deleted rather than set to 0 because a missing value has its own meaning:
    // without UiVisible the clue shows, and without ProvisioningEnabled the package list decides.
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, (settings + L"\\misc").c_str());
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, addDevices.c_str());
    HklmSandbox::setText(kQwk + L"\\Packages", L"activepackages", L"31");
    c.setUp();
    // The default constructor takes the flags from the registry, so the clue must be made after
    // the case's setup.
    CQvVisualClueHelper clue;
    EXPECT_EQ(clue.m_notProvisioned, c.notProvisioned);
    EXPECT_EQ(clue.m_flexSku, c.flexSku);
    EXPECT_EQ(clue.m_uiVisible, c.uiVisible);
    auto stats = model();
    stats->RefreshRotationStats();
    // The model is given no clue here and has to reach the same flags from the settings. With the
    // clue hidden they are 1, 1 and 0, and nothing is interleaved.
    EXPECT_EQ(stats->m_bInterleaveAddDevice, c.notProvisioned && c.flexSku && c.uiVisible ? 1 : 0);
  }
  // The last case leaves all three flags set, so its keys are removed before the test ends.
  RegDeleteTreeW(HKEY_LOCAL_MACHINE, (settings + L"\\misc").c_str());
  RegDeleteTreeW(HKEY_LOCAL_MACHINE, addDevices.c_str());
}

}  // namespace
