// PlanEvents.dll in our host, one table of cases: its subscriptions, the sync run and the
// application removal it starts (the stub program copied as the suite's programs, signed or
// not, records every command line), the log lines it writes, its bad payloads, and the
// subscription change relay with the account manager stand-in's subscription. Each row starts
// from the baseline below and sets what it needs on top; the prefix is put back after every row.
#include <windows.h>
#include <sddl.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <rapidjson/document.h>

#include "base/suite_events.h"
#include "base/unique_handle.h"
#include "host_case.h"
#include "host_checks.h"
#include "module_log.h"
#include "norvel_test/stand_ins.h"
#include "norvel_test/temp_folder.h"

namespace {

using E2E::Check;
using E2E::HostCase;
using E2E::PrefixFile;
using E2E::RegValue;
using E2E::Seen;
namespace Expect = E2E::Expect;

constexpr uint64_t kUnsuccessful = 0x80000002;

const std::wstring kSuite = L"SOFTWARE\\Quorva\\QWK";
const std::wstring kPlatform = L"SOFTWARE\\Quorva\\Platform";
const std::wstring kQvUtilRecords = L"SOFTWARE\\Quorva\\QWK\\TestStandIns\\QvUtil";
const std::wstring kUpdateManager = L"SOFTWARE\\Quorva\\UPDMGR\\InstallSettings";
const std::wstring kAgentServer = L"SOFTWARE\\Classes\\CLSID\\{E0EC0F2B-773D-4dd7-BE6C-7D85D6AA6269}\\LocalServer32";
const std::wstring kApps = L"SOFTWARE\\Quorva\\QWK\\Settings\\ApplicationInfo";
const std::wstring kSubMgr = L"SOFTWARE\\Quorva\\QWK\\TestStandIns\\SubMgr";
const std::wstring kSubMgrServer = L"SOFTWARE\\Classes\\CLSID\\{9BE8D7B2-329C-442A-A4AC-ABA9D7572602}\\InprocServer32";
const std::wstring kLogging = L"SOFTWARE\\Quorva\\Logging";
const std::wstring kSubstitute = L"software\\quorva\\qwk\\appinfo\\substitute";
const std::wstring kLocaleShiftSettings = L"SOFTWARE\\Quorva\\QWK\\Settings\\LocaleShift";
const std::wstring kPlanEventsSettings = L"SOFTWARE\\Quorva\\QWK\\Settings\\PlanEvents";
const std::wstring kAlertRecords = L"SOFTWARE\\Quorva\\QWK\\TestStandIns\\QvPltAlt";
const std::wstring kLightWeightRecords = L"SOFTWARE\\Quorva\\QWK\\TestStandIns\\QvLWAPI";
// The stub program as the updater utility: how long it runs (StayMs).
const std::wstring kStubUtility = L"SOFTWARE\\Quorva\\QWK\\TestStandIns\\StubProgram\\qvupdutl.exe";

// The suite's folders of these cases, made in the prefix and removed again by each row.
const std::wstring kRoot = L"C:\\PlanEventsE2E";
const std::wstring kProductFolder = kRoot + L"\\QWK\\";
const std::wstring kUpdaterFolder = kRoot + L"\\UPDMGR";
const std::wstring kAgentFolder = kRoot + L"\\Agent\\";
const std::wstring kPlatformFolder = kRoot + L"\\Platform\\";

const std::string kSync = "\"C:\\PlanEventsE2E\\QWK\\qvsync.exe\" /force";
const std::string kSnapshotA1 = "\"C:\\PlanEventsE2E\\UPDMGR\\qvupdutl.exe\" /removeproduct default A1";
const std::string kUninstallA1 = "\"C:\\PlanEventsE2E\\Agent\\qvupdate.exe\" /silentuninstallone A1";

// The account manager's subscription of TQJ: every property the update carries, in its order.
const std::vector<std::pair<std::wstring, std::wstring>> kProperties = {
    {L"applang", L"de-de"},      {L"lcid", L"1031"},         {L"website", L"de"},
    {L"lang", L"de"},            {L"ocsku", L"1234"},        {L"package_id", L"77"},
    {L"flex_pkg_id", L"78"},     {L"product_key", L"PK-1"},  {L"accnt_id", L"ACC"},
    {L"segmentid", L"S1"},       {L"segmenttypeid", L"S2"},  {L"segmenttypeconfigid", L"S3"},
    {L"installed", L"20240101"}, {L"affid", L"AFF"}};

// The stub program as one of the suite's programs.
PrefixFile program(const std::wstring& path, bool signedCopy = true) {
  return PrefixFile::copyOfStandIn(path, signedCopy ? L"stubprogram\\stub_program.exe"
                                                    : L"stubprogram\\unsigned\\stub_program.exe");
}

PrefixFile syncProgram(bool signedCopy = true) { return program(kProductFolder + L"qvsync.exe", signedCopy); }
PrefixFile snapshotProgram(bool signedCopy = true) {
  return program(kUpdaterFolder + L"\\qvupdutl.exe", signedCopy);
}
PrefixFile updaterProgram(bool signedCopy = true) { return program(kAgentFolder + L"qvupdate.exe", signedCopy); }

std::vector<PrefixFile> allPrograms() {
  return {syncProgram(), snapshotProgram(), program(kAgentFolder + L"qvagent.exe"), updaterProgram()};
}

std::vector<RegValue> baseline() {
  return {
      RegValue::absentKey(kApps),
      RegValue::absentKey(kSubMgr),
      RegValue::text(kPlatform, L"qvutil64_install_dir", NorvelTest::standInPath(L"qvutil")),
      // What the utility library, the alert library and the lightweight API stand-ins record.
      RegValue::absentKey(kQvUtilRecords),
      RegValue::absentKey(kAlertRecords),
      RegValue::absentKey(kLightWeightRecords),
      RegValue::absentKey(kStubUtility),
      RegValue::absent(kPlanEventsSettings, L"NotifyPolicy"),
      // What the post-sync steps keep: the schedule start, the scheduler's tasks, the definitions'
      // expiry and services, the device discovery's markers and the components' records.
      RegValue::absent(kSuite, L"ScheduleStartTime"),
      RegValue::absent(kSuite, L"YQWProdDefTTL"),
      RegValue::absentKey(kPlatform + L"\\Scheduler"),
      RegValue::absent(kPlanEventsSettings, L"DashboardServiceUrl"),
      RegValue::absent(kPlanEventsSettings, L"ProvisioningServiceUrl"),
      RegValue::absentKey(L"SOFTWARE\\Quorva\\QWK\\TestStandIns\\NVBYQW"),
      RegValue::absentKey(L"SOFTWARE\\Quorva\\QWK\\TestStandIns\\CloudClient\\Events"),
      RegValue::absent(L"SOFTWARE\\Quorva\\QWK\\SubManager", L"NVBProductKeyAndEntitlementId"),
      RegValue::absent(L"SOFTWARE\\Quorva\\QWK\\SubManager", L"NVBStopDiscover"),
      RegValue::text(kSuite, L"Install Dir", kProductFolder),
      RegValue::text(kUpdateManager, L"Install Dir", kUpdaterFolder),
      RegValue::text(kAgentServer, L"", kAgentFolder + L"qvagent.exe"),
  };
}

// ---- what the stub programs recorded: Expect::started (host_checks.h) ----

using Expect::started;

Check noUtilityStart() {
  return [](const Seen& seen) {
    EXPECT_FALSE(E2E::PrefixRegistry::readText(kQvUtilRecords, L"CreateProcess2.Program").has_value()) << seen.dump();
  };
}

template <typename T>
std::vector<T> joined(std::vector<T> first, const std::vector<T>& second) {
  first.insert(first.end(), second.begin(), second.end());
  return first;
}

// The suite's application list: these applications installed.
std::vector<RegValue> installedApps(const std::vector<std::wstring>& ids) {
  std::vector<RegValue> values;
  for (const auto& id : ids) values.push_back(RegValue::keyOnly(kApps + L"\\" + id));
  return values;
}

// `id` quoted, `count` times, separated by commas.
std::wstring repeatedIds(const std::wstring& id, int count) {
  std::wstring list;
  for (int i = 0; i < count; ++i) list += (i ? L",\"" : L"\"") + id + L"\"";
  return list;
}

// Exactly these command lines, started in this order (each removal waits for the one before).
Check startedInOrder(std::vector<std::string> commandLines) {
  return [=](const Seen& seen) {
    EXPECT_EQ(Expect::startedPrograms(commandLines.size()), commandLines) << seen.dump();
  };
}

// The user's own registration of the product agent's class (HKCU's classes), while held.
E2E::Hold userAgentRegistration(std::wstring agent) {
  E2E::Hold hold;
  hold.take = [agent]() -> std::shared_ptr<void> {
    static const wchar_t kClass[] = L"Software\\Classes\\CLSID\\{E0EC0F2B-773D-4dd7-BE6C-7D85D6AA6269}";
    const std::wstring server = std::wstring(kClass) + L"\\LocalServer32";
    if (RegSetKeyValueW(HKEY_CURRENT_USER, server.c_str(), nullptr, REG_SZ, agent.c_str(),
                        static_cast<DWORD>((agent.size() + 1) * sizeof(wchar_t))) != ERROR_SUCCESS) {
      return nullptr;
    }
    return std::shared_ptr<int>(new int(0), [](int* held) {
      RegDeleteTreeW(HKEY_CURRENT_USER, kClass);
      delete held;
    });
  };
  return hold;
}

// The print lines, in order, that are one of `texts`.
Check printedInOrder(std::vector<std::string> texts) {
  return [=](const Seen& seen) {
    std::vector<std::string> got;
    for (const auto& line : seen.host.events("print")) {
      if (std::find(texts.begin(), texts.end(), line.str("text")) != texts.end()) got.push_back(line.str("text"));
    }
    EXPECT_EQ(got, texts) << seen.dump();
  };
}

// The subscribe (or unsubscribe) lines of the module, in order: name, and " refused".
Check subscriptionLines(const char* event, std::vector<std::string> expected) {
  return [=](const Seen& seen) {
    std::vector<std::string> got;
    for (const auto& line : seen.host.events(event, "by", "PlanEvents")) {
      got.push_back(line.str("name") + (line.flag("refused") ? " refused" : ""));
    }
    EXPECT_EQ(got, expected) << seen.dump();
  };
}

Check entryStatus(const std::string& entry, uint64_t status) {
  return [=](const Seen& seen) {
    auto lines = seen.host.events("entry", "entry", entry);
    ASSERT_EQ(lines.size(), 1u) << seen.dump();
    EXPECT_EQ(lines[0].num("status"), status) << seen.dump();
  };
}

// ---- log records of the file logger ----

// The module's log records (group kLogGroup, the module name the logging rows give), each as
// "(Level) text".
const std::wstring kLogGroup = L"PlanEventsE2E";

std::vector<std::wstring> logRecords() {
  const std::wstring text = E2E::moduleLogText(kLogGroup, L"PlanEvents");
  std::vector<std::wstring> records;
  for (size_t start = 0, end; (end = text.find(L"\r\n", start)) != std::wstring::npos; start = end + 2) {
    const std::wstring line = text.substr(start, end - start);
    // "<time stamp>$ -- (<level>)$  <text>" (the logger's default fields)
    const size_t level = line.find(L" -- (");
    const size_t close = level == std::wstring::npos ? level : line.find(L")$  ", level);
    if (close == std::wstring::npos) continue;
    records.push_back(line.substr(level + 4, close + 1 - (level + 4)) + L" " + line.substr(close + 4));
  }
  return records;
}

// The handler's records after its "message is received", in order.
Check handlerRecords(std::vector<std::wstring> expected) {
  return [=](const Seen& seen) {
    std::vector<std::wstring> records = logRecords();
    auto first = std::find(records.begin(), records.end(), L"(Information) handleETWLogMessage message is received");
    std::string all;
    for (const auto& record : records) all += HostRun::narrow(record) + "\n";
    ASSERT_NE(first, records.end()) << all << seen.dump();
    std::vector<std::wstring> got(first + 1, records.end());
    got.erase(std::remove_if(got.begin(), got.end(),
                             [](const std::wstring& record) { return record.find(L"(Information)") != 0 &&
                                                                     record.find(L"(Error)") != 0; }),
              got.end());
    got.resize(std::min(got.size(), expected.size()));
    EXPECT_EQ(got, expected) << seen.dump();
  };
}

// ---- the suite's fresh-installation event, held by this process ----

Norvel::UniqueHandle& freshInstallation() {
  static Norvel::UniqueHandle event;
  return event;
}

// A named event made as another account would make it: a standard user's SID as its owner
// (Wine lets a process give an object any owner), any access for everyone.
Norvel::UniqueHandle foreignEvent(const wchar_t* name) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(
          L"O:S-1-5-21-1004336348-1177238915-682003330-1001D:(A;;GA;;;WD)", SDDL_REVISION_1, &descriptor, nullptr)) {
    return Norvel::UniqueHandle();
  }
  SECURITY_ATTRIBUTES security{sizeof(security), descriptor, FALSE};
  Norvel::UniqueHandle event(CreateEventW(&security, TRUE, FALSE, name));
  LocalFree(descriptor);
  return event;
}

// At `afterMs`: "set" makes the event (as the suite's installer does: base/suite_events.h) and
// sets it, "set-foreign" makes it as another account and sets it, "reset" resets it, "close"
// lets it go.
E2E::Later freshInstallationStep(unsigned afterMs, const std::string& what) {
  E2E::Later later;
  later.afterMs = afterMs;
  later.step = [what] {
    static const wchar_t kName[] = L"Global\\52C2E245-4E49-415F-B59D-68A14EB10E87";
    auto& event = freshInstallation();
    if (what == "set" || what == "set-foreign") {
      event = what == "set" ? std::move(Norvel::createSuiteEvent(kName, true, false).handle) : foreignEvent(kName);
      SetEvent(event.get());
    } else if (what == "reset") {
      ResetEvent(event.get());
    } else {
      event.reset();
    }
  };
  return later;
}

// ---- the rows ----

std::vector<std::wstring> host(std::vector<std::wstring> actions) {
  std::vector<std::wstring> arguments = {L"--module", L"PlanEvents.dll"};
  arguments.insert(arguments.end(), actions.begin(), actions.end());
  return arguments;
}

std::vector<std::wstring> operator+(std::vector<std::wstring> a, const std::vector<std::wstring>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

std::vector<RegValue> subscription(const std::vector<std::pair<std::wstring, std::wstring>>& properties) {
  std::vector<RegValue> values = {RegValue::keyOnly(kApps + L"\\QWK"), RegValue::keyOnly(kApps + L"\\TQJ")};
  for (const auto& [name, value] : properties) values.push_back(RegValue::text(kSubMgr + L"\\TQJ", name, value));
  return values;
}

std::string flatObject(const std::vector<std::pair<std::wstring, std::wstring>>& properties) {
  std::string text = "{";
  for (const auto& [name, value] : properties) {
    text += (text.size() > 1 ? "," : "") + ("\"" + HostRun::narrow(name) + "\":\"" + HostRun::narrow(value) + "\"");
  }
  return text + "}";
}

const std::vector<std::string> kAllTopics = {"Core.ETW.WriteLog", "Core.Subscription.Change",
                                             "Core.Subscription.RemoveApps", "Core.Subscription.RunSync",
                                             "Core.Subscription.Sync"};

std::vector<HostCase> syncRows();  // the sync result's rows, below

std::vector<HostCase> postSyncRows();

std::vector<HostCase> rows() {
  const std::vector<std::string> removal = {"updating install snapshot " + kSnapshotA1,
                                            kUninstallA1 + " has been launched successfully"};
  std::vector<HostCase> rows = {
      // The five topics in their map order, each unsubscribed again.
      {"SubscribesTheFiveTopicsInOrder", {}, {}, {}, host({}),
       {subscriptionLines("subscribe", kAllTopics), subscriptionLines("unsubscribe", kAllTopics),
        Expect::printed("Initializing module successfully"), Expect::entryOk("InitializeModuleV2"),
        Expect::entryOk("UninitializeModule")}},
      {"RefusedSubscriptionStopsTheRest", {}, {}, {},
       {L"--refuse-subscription", L"Core.Subscription.Change", L"--module", L"PlanEvents.dll"},
       {subscriptionLines("subscribe", {"Core.ETW.WriteLog", "Core.Subscription.Change refused"}),
        Expect::printed("subscribe failed. Name: Core.Subscription.Change, Error: 0x80000002"),
        Expect::notPrinted("Initializing module successfully"), entryStatus("InitializeModuleV2", kUnsuccessful)}},

      // The sync run: started by the module's starter (never by the utility library), only a
      // trusted qvsync.exe.
      {"RunSyncStartsTheSyncProgram", {}, allPrograms(), {}, host({L"--publish", L"Core.Subscription.RunSync", L""}),
       {Expect::deliveries("Core.Subscription.RunSync", 0, 1), noUtilityStart(), started({kSync})}},
      {"RunSyncRefusesAnUnsignedSyncProgram", {}, {syncProgram(false)}, {},
       host({L"--publish", L"Core.Subscription.RunSync", L"{}"}),
       {Expect::deliveries("Core.Subscription.RunSync", kUnsuccessful, 1), noUtilityStart(), started({})}},
      // (The utility library's process start is not needed: the program is held, checked and
      // started by the module itself.)
      {"RunSyncNeedsNoProcessStartOfTheUtilityLibrary",
       {RegValue::text(kPlatform, L"qvutil64_install_dir", NorvelTest::standInPath(L"qvutil-nocreate"))},
       {syncProgram()}, {}, host({L"--publish", L"Core.Subscription.RunSync", L"{}"}),
       {Expect::deliveries("Core.Subscription.RunSync", 0, 1), started({kSync})}},
      {"RunSyncWithoutTheUtilityLibrary",
       {RegValue::text(kPlatform, L"qvutil64_install_dir", L"C:\\PlanEventsE2E\\nothing")}, {syncProgram()}, {},
       host({L"--publish", L"Core.Subscription.RunSync", L"{}"}),
       {Expect::printed("PlanEventsImpl failed to init qvutil"),
        Expect::deliveries("Core.Subscription.RunSync", kUnsuccessful, 1), started({})}},

      // Application removal: only installed applications, with ids of letters and digits.
      {"RemoveAppsStartsTheUpdaterForEachPassableId", installedApps({L"A1"}), allPrograms(), {},
       host({L"--publish", L"Core.Subscription.RemoveApps", L"{\"apps\":[\"A1\",\"bad id\",\"a&b\"]}"}),
       {Expect::deliveries("Core.Subscription.RemoveApps", 0, 1), printedInOrder(removal),
        startedInOrder({kSnapshotA1, kUninstallA1, kSync})}},
      {"RemoveAppsWithoutAppsOnlySyncs", {}, allPrograms(), {},
       host({L"--publish", L"Core.Subscription.RemoveApps", L"{\"apps\":[]}"}),
       {Expect::deliveries("Core.Subscription.RemoveApps", 0, 1), started({kSync})}},
      {"RemoveAppsNeedsTheAppsMember", {}, allPrograms(), {},
       host({L"--publish", L"Core.Subscription.RemoveApps", L"{\"app\":[\"x\"]}"}),
       {Expect::printed("can't find apps parameter in json pyload"),
        Expect::deliveries("Core.Subscription.RemoveApps", kUnsuccessful, 1), started({})}},
      {"RemoveAppsSkipsAnUnsignedSnapshotProgram", installedApps({L"A1", L"B2"}),
       {syncProgram(), snapshotProgram(false), program(kAgentFolder + L"qvagent.exe"), updaterProgram()}, {},
       host({L"--publish", L"Core.Subscription.RemoveApps", L"{\"apps\":[\"A1\",\"B2\"]}"}),
       {Expect::deliveries("Core.Subscription.RemoveApps", 0, 1),
        Expect::printed("Failed to remove A1 from install snapshot"),
        Expect::printed("Failed to remove B2 from install snapshot"), started({kSync})}},
      // No updater folder: nothing is started from the drive root.
      {"RemoveAppsWithoutTheUpdaterFolder",
       joined(installedApps({L"A1"}), {RegValue::absent(kUpdateManager, L"Install Dir")}), allPrograms(), {},
       host({L"--publish", L"Core.Subscription.RemoveApps", L"{\"apps\":[\"A1\"]}"}),
       {Expect::deliveries("Core.Subscription.RemoveApps", 0, 1), Expect::printed("Failed to launch qvupdutl.exe 0x2"),
        Expect::printed("Failed to remove A1 from install snapshot"), started({kSync})}},
      {"RemoveAppsSkipsAnUnsignedUpdater", installedApps({L"A1"}),
       {syncProgram(), snapshotProgram(), program(kAgentFolder + L"qvagent.exe"), updaterProgram(false)}, {},
       host({L"--publish", L"Core.Subscription.RemoveApps", L"{\"apps\":[\"A1\"]}"}),
       {Expect::deliveries("Core.Subscription.RemoveApps", 0, 1),
        printedInOrder({"updating install snapshot " + kSnapshotA1, "Failed to launch qvupdate.exe",
                        "Failed to launch uninstall for A1"}),
        started({kSnapshotA1, kSync})}},
      {"RemoveAppsWithoutTheAgent", joined(installedApps({L"A1"}), {RegValue::absent(kAgentServer, L"")}),
       allPrograms(), {}, host({L"--publish", L"Core.Subscription.RemoveApps", L"{\"apps\":[\"A1\"]}"}),
       {Expect::printed("LaunchApplicationStatusReporter: Failed to get qvagent path from its clsid"),
        Expect::printed("Failed to launch uninstall for A1"), started({kSnapshotA1, kSync})}},
      // The sync after the removal fails: the request fails.
      {"RemoveAppsReportsAFailedSync", {}, {}, {},
       host({L"--publish", L"Core.Subscription.RemoveApps", L"{\"apps\":[]}"}),
       {Expect::printed("forceQvSync failed"), Expect::deliveries("Core.Subscription.RemoveApps", kUnsuccessful, 1)}},
      // Payloads that are no usable list.
      {"RemoveAppsWithANonStringId", {}, allPrograms(), {},
       host({L"--publish", L"Core.Subscription.RemoveApps", L"{\"apps\":[\"A1\",3]}"}),
       {printedInOrder({"failed to extract element apps from json", "can't find apps parameter in json pyload"}),
        Expect::deliveries("Core.Subscription.RemoveApps", kUnsuccessful, 1), started({})}},
      {"RemoveAppsBadPayloads", {}, allPrograms(), {},
       host({L"--publish", L"Core.Subscription.RemoveApps", L"not json", L"--publish", L"Core.Subscription.RemoveApps",
             L"[\"A1\"]", L"--publish", L"Core.Subscription.RemoveApps",
             L"{\"apps\":" + std::wstring(300, L'[') + std::wstring(300, L']') + L"}"}),
       {Expect::printed("failed to get payload from json not json"),
        Expect::printed("can't extract map from not an object"),
        Expect::printed("failed to get payload from json [\"A1\"]"),
        Expect::deliveries("Core.Subscription.RemoveApps", kUnsuccessful, 3), started({})}},

      // Each installed application once however often it is named, in the request's order, one
      // removal after the other; names of no installed application start nothing.
      {"RemoveAppsRemovesEachInstalledApplicationOnce", installedApps({L"A1", L"B2"}), allPrograms(), {},
       host({L"--publish", L"Core.Subscription.RemoveApps",
             L"{\"apps\":[" + repeatedIds(L"A1", 30) + L",\"a1\",\"QWK\",\"C3\",\"B2\",\"b2\"]}"}),
       {Expect::deliveries("Core.Subscription.RemoveApps", 0, 1),
        startedInOrder({kSnapshotA1, kUninstallA1,
                        "\"C:\\PlanEventsE2E\\UPDMGR\\qvupdutl.exe\" /removeproduct default B2",
                        "\"C:\\PlanEventsE2E\\Agent\\qvupdate.exe\" /silentuninstallone B2", kSync})}},
      {"RemoveAppsOfNoInstalledApplicationOnlySyncs", installedApps({L"A1"}), allPrograms(), {},
       host({L"--publish", L"Core.Subscription.RemoveApps", L"{\"apps\":[\"QWK\",\"TQJ\",\"A1 \"]}"}),
       {Expect::deliveries("Core.Subscription.RemoveApps", 0, 1), started({kSync})}},
      // The updater utility takes 8 s: the second removal waits for it, so when the run ends
      // after half a second only the first has started; the stop ends the wait at once, and
      // neither the other removals nor the sync start. (The row waits for the utility's end.)
      {"RemovalsRunOneAtATimeAndTheStopEndsTheWait",
       joined(installedApps({L"A1", L"B2", L"C3"}), {RegValue::number(kStubUtility, L"StayMs", 8000)}), allPrograms(),
       {}, host({L"--publish", L"Core.Subscription.RemoveApps", L"{\"apps\":[\"A1\",\"B2\",\"C3\"]}", L"--timeout", L"500"}),
       {Expect::deliveries("Core.Subscription.RemoveApps", kUnsuccessful, 1), Expect::entryOk("UninitializeModule"),
        Expect::destroyedWithinMs(6000), Expect::quietAfter("PlanEvents"), started({kSnapshotA1}),
        [](const Seen& seen) {
          if (seen.elapsedMs < 9500) Sleep(static_cast<DWORD>(9500 - seen.elapsedMs));
        }}},
  };

  // A user's classes register another agent: the machine's registration is not believed
  // either (as COM would take the user's), and nothing of the agent's folder runs.
  HostCase userAgent{"RemoveAppsIgnoresAnAgentOfTheUsersClasses", installedApps({L"A1"}),
                     joined(allPrograms(), {program(kRoot + L"\\User\\qvupdate.exe", false)}), {},
                     host({L"--publish", L"Core.Subscription.RemoveApps", L"{\"apps\":[\"A1\"]}"}),
                     {Expect::printed("LaunchApplicationStatusReporter: Failed to get qvagent path from its clsid"),
                      Expect::printed("Failed to launch uninstall for A1"), started({kSnapshotA1, kSync})}};
  userAgent.holds = {userAgentRegistration(kRoot + L"\\User\\qvagent.exe")};
  rows.push_back(userAgent);

  // The change relay: one update after the burst, with the current subscription.
  const std::wstring change = L"Core.Subscription.Change";
  const std::string updated = "Core.Subscription.SubscriptionUpdated";
  auto without = [](const wchar_t* name) {
    auto properties = kProperties;
    properties.erase(std::find_if(properties.begin(), properties.end(), [&](const auto& p) { return p.first == name; }));
    return properties;
  };
  const std::vector<std::wstring> untilUpdated = {L"--until", L"Core.Subscription.SubscriptionUpdated", L"--timeout",
                                                  L"20000"};
  auto relay = [&](std::vector<std::wstring> actions) {
    actions.insert(actions.end(), untilUpdated.begin(), untilUpdated.end());
    return host(actions);
  };
  std::vector<HostCase> relayRows = {
      {"ChangeBurstGivesOneUpdateOfTheWholeSubscription", subscription(kProperties), {}, {},
       relay({L"--publish", change, L"{}", L"--publish", change, L"", L"--publish", change, L"x"}),
       {Expect::published(updated, {flatObject(kProperties)}), Expect::deliveries("Core.Subscription.Change", 0, 3),
        Expect::untilSeen(), [](const Seen& seen) {
          EXPECT_GE(seen.elapsedMs, 5000u) << seen.dump();
          auto messages = seen.host.events("message", "topic", "Core.Subscription.SubscriptionUpdated");
          ASSERT_EQ(messages.size(), 1u);
          EXPECT_EQ(messages[0].str("sender"), "PlanEvents");
        }}},
      // Three changes a second apart: the quiet period starts again with each, so the one
      // update comes about five seconds after the third (seven after the first).
      {"ChangesASecondApartGiveOneUpdateAfterTheLast", subscription(kProperties), {}, {},
       relay({L"--publish", change, L"{}", L"--pause", L"1000", L"--publish", change, L"{}", L"--pause", L"1000",
              L"--publish", change, L"{}"}),
       {Expect::publishedCount(updated, 1), Expect::deliveries("Core.Subscription.Change", 0, 3),
        Expect::untilSeen(), [](const Seen& seen) {
          EXPECT_GE(seen.elapsedMs, 6900u) << seen.dump();
          EXPECT_LE(seen.elapsedMs, 11000u) << seen.dump();
        }}},
      {"UpdateLeavesOutAMissingProperty", subscription(without(L"ocsku")), {}, {}, relay({L"--publish", change, L"{}"}),
       {Expect::published(updated, {flatObject(without(L"ocsku"))})}},
      // No subscription to read, nothing to relay: no update at all (not an empty object).
      {"NoUpdateWithOnlyTheProductInstalled", {RegValue::keyOnly(kApps + L"\\QWK")}, {}, {},
       host({L"--publish", change, L"{}", L"--pause", L"7000"}),
       {Expect::nothingOn(updated), Expect::deliveries("Core.Subscription.Change", 0, 1)}},
      // An account manager that fails its trust check gives no subscription.
      {"NoUpdateWithARefusedAccountManager",
       [&] {
         auto values = subscription(kProperties);
         values.push_back(RegValue::text(kSubMgrServer, L"",
                                         NorvelTest::standInPath(L"suitecom-stranger\\QvSuiteComStandIn.dll")));
         return values;
       }(),
       {}, {}, host({L"--publish", change, L"{}", L"--pause", L"7000"}),
       {Expect::nothingOn(updated), Expect::deliveries("Core.Subscription.Change", 0, 1)}},
      // The update reaches the cloud enrollment module: its first update makes a full
      // enrollment, then the partial one of the update's keys.
      {"UpdateReachesTheCloudEnrollment", subscription(kProperties), {}, {},
       {L"--module", L"PlanEvents.dll", L"--module", L"CloudEnlist.dll", L"--publish", change, L"{}", L"--pause",
        L"7000"},
       {Expect::published(updated, {flatObject(kProperties)}),
        Expect::published("Core.NVBEnrollment.Enrolled",
                          {R"({"NVBEnrollment":"Success","Type":"Full"})",
                           R"({"NVBEnrollment":"Success","Type":"Partial"})"}),
        [](const Seen& seen) {
          for (const auto& line : seen.host.events("entry")) EXPECT_EQ(line.num("status"), 0u) << line.text;
        }}},
      // The whole chain: the culture change module applies the subscription's culture (it
      // differs from the stored one), starts the updater utility and announces it; the cloud
      // enrollment module enrolls fully, then for the update's keys. Every module unloads.
      {"UpdateReachesTheCultureChangeAndTheCloudEnrollment",
       [&] {
         auto values = subscription(kProperties);
         for (const RegValue& value :
              {RegValue::absentKey(kSubstitute), RegValue::text(kSubstitute + L"\\queryparams", L"culture", L"en-us"),
               RegValue::number(kSuite, L"culture_sync_force", 0), RegValue::absentKey(kLocaleShiftSettings),
               RegValue::number(kLocaleShiftSettings, L"RequestPeriodMs", 200),
               RegValue::number(kLocaleShiftSettings, L"UpdateWaitMs", 5000)}) {
           values.push_back(value);
         }
         return values;
       }(),
       allPrograms(), {},
       {L"--module", L"PlanEvents.dll", L"--module", L"LocaleShift.dll", L"--module", L"CloudEnlist.dll",
        L"--analytics-hits", L"{hits}", L"--settings-memory", L"--publish", change, L"{}", L"--pause", L"7000"},
       {Expect::published(updated, {flatObject(kProperties)}),
        Expect::published("KYB.CultureChanged", {R"({"culture":"de-de"})"}),
        Expect::registryText(kSubstitute + L"\\queryparams", L"culture", L"de-de"),
        started({"\"C:\\PlanEventsE2E\\UPDMGR\\qvupdutl.exe\" /switchculture default de-de"}),
        [](const Seen& seen) {
          // Full first (the module's first update, and the culture change's request), and a
          // partial one of the update's keys after it.
          const auto enrolled = seen.published("Core.NVBEnrollment.Enrolled");
          const std::string full = R"({"NVBEnrollment":"Success","Type":"Full"})";
          const std::string partial = R"({"NVBEnrollment":"Success","Type":"Partial"})";
          ASSERT_FALSE(enrolled.empty()) << seen.dump();
          EXPECT_EQ(enrolled.front(), full) << seen.dump();
          EXPECT_EQ(std::count(enrolled.begin(), enrolled.end(), partial), 1) << seen.dump();
          EXPECT_EQ(std::count(enrolled.begin(), enrolled.end(), full) + 1, static_cast<long>(enrolled.size()));
          for (const auto& line : seen.host.events("entry")) EXPECT_EQ(line.num("status"), 0u) << line.text;
          EXPECT_EQ(seen.host.events("entry", "entry", "DestroyModule").size(), 3u) << seen.dump();
        }}},
      // Stopped in the quiet period: the wait ends at once and the update still goes out.
      {"UninitializeInTheQuietPeriodStillPublishes", subscription(kProperties), {}, {},
       host({L"--module", L"PlanEvents.dll", L"--name", L"second", L"--module", L"PlanEvents.dll", L"--name",
             L"third", L"--publish", change, L"{}", L"--timeout", L"300"}),
       {Expect::publishedCount(updated, 3), Expect::tookAtMostMs(4500),
        [](const Seen& seen) {
          // Each module's update comes before its UninitializeModule returns.
          for (const char* module : {"PlanEvents", "second", "third"}) {
            size_t update = seen.host.lines.size(), uninitialized = 0;
            for (size_t i = 0; i < seen.host.lines.size(); ++i) {
              const auto& line = seen.host.lines[i];
              if (line.is("message") && line.str("topic") == "Core.Subscription.SubscriptionUpdated" &&
                  line.str("sender") == module) {
                update = std::min(update, i);
              }
              if (line.is("entry") && line.str("module") == module && line.str("entry") == "UninitializeModule") {
                uninitialized = i;
                EXPECT_EQ(line.num("status"), 0u);
              }
            }
            EXPECT_LT(update, uninitialized) << module << "\n" << seen.dump();
          }
        },
        Expect::entryOk("DestroyModule")}},
      // While a fresh installation runs nothing is published; once its event is reset, the
      // pending update is.
      {"FreshInstallationHoldsTheUpdate", subscription(kProperties), {}, {},
       host({L"--publish", change, L"{}", L"--until", L"Core.Subscription.SubscriptionUpdated", L"--timeout", L"7000"}),
       {Expect::nothingOn(updated),
        Expect::printed("In the middle of fresh installation, don't publish Core.Subscription.SubscriptionUpdated "
                        "and don't report GA counter")},
       {freshInstallationStep(0, "set"), freshInstallationStep(6800, "close")}},
      {"UpdateFollowsTheEndOfTheFreshInstallation", subscription(kProperties), {}, {},
       relay({L"--publish", change, L"{}"}),
       {Expect::published(updated, {flatObject(kProperties)}),
        Expect::notPrinted("In the middle of fresh installation, don't publish "
                           "Core.Subscription.SubscriptionUpdated and don't report GA counter")},
       {freshInstallationStep(0, "set"), freshInstallationStep(2000, "reset"), freshInstallationStep(6000, "close")}},
      // The event made first by another account is not the suite's installer's: it holds
      // nothing back.
      {"ForeignFreshInstallationEventHoldsNothing", subscription(kProperties), {}, {},
       relay({L"--publish", change, L"{}"}),
       {Expect::published(updated, {flatObject(kProperties)}),
        Expect::notPrinted("In the middle of fresh installation, don't publish "
                           "Core.Subscription.SubscriptionUpdated and don't report GA counter")},
       {freshInstallationStep(0, "set-foreign"), freshInstallationStep(7000, "close")}},
      // Destroyed without UninitializeModule while the worker waits: the module still ends
      // the worker (which publishes) before it goes.
      {"DestroyedInTheQuietPeriodEndsItsWorkerFirst", subscription(kProperties), {}, {},
       host({L"--no-uninitialize", L"--publish", change, L"{}", L"--timeout", L"300"}),
       {Expect::published(updated, {flatObject(kProperties)}), Expect::entryOk("DestroyModule"),
        Expect::tookAtMostMs(4500),
        [](const Seen& seen) { EXPECT_TRUE(seen.host.events("entry", "entry", "UninitializeModule").empty()); }}},
  };
  rows.insert(rows.end(), relayRows.begin(), relayRows.end());

  // ---- the relay with nothing to relay, seen by its readers ----
  const std::wstring kCloudEnrollments = L"SOFTWARE\\Quorva\\QWK\\TestStandIns\\CloudClient\\Enrollments";
  // No subscription: the cloud enrollment module hears of no update, so it answers none
  // (no Failure for a change that did not happen), and enrolls nothing.
  std::vector<HostCase> emptyRelayRows = {
      {"NoSubscriptionReachesNoReader",
       {RegValue::keyOnly(kApps + L"\\QWK"), RegValue::absentKey(kCloudEnrollments)}, {}, {},
       {L"--module", L"PlanEvents.dll", L"--module", L"CloudEnlist.dll", L"--publish", change, L"{}", L"--pause",
        L"7000"},
       {Expect::nothingOn(updated), Expect::nothingOn("Core.NVBEnrollment.Enrolled"),
        Expect::deliveries("Core.Subscription.Change", 0, 1), [=](const Seen& seen) {
          for (const auto& line : seen.host.events("entry")) EXPECT_EQ(line.num("status"), 0u) << line.text;
          EXPECT_FALSE(E2E::PrefixRegistry::readText(kCloudEnrollments + L"\\0001", L"AppId")) << seen.dump();
        }}},
  };
  rows.insert(rows.end(), emptyRelayRows.begin(), emptyRelayRows.end());

  // Log lines through the file logger: the text is the record, never its format.
  struct LogCase {
    const char* name;
    std::wstring payload;
    std::vector<std::wstring> records;
  };
  const LogCase logCases[] = {
      {"WriteLogTakesTheTextVerbatim", L"{\"MSG\":\"50%s done\"}", {L"(Information) 50%s done"}},
      {"WriteLogWithAnEmptyPayload", L"", {L"(Error) Payload is empty"}},
      {"WriteLogWithAPayloadThatIsNoJson", L"MSG=1", {L"(Error) Payload is not valid JSON, 3"}},
      {"WriteLogWithAMessageThatIsNoString", L"{\"MSG\":5}",
       {L"(Error) Failed to get string member MSG, not string type", L"(Error) MSG is empty"}},
      {"WriteLogWithoutAMessage", L"[\"MSG\"]",
       {L"(Error) Failed to get string member MSG, not found", L"(Error) MSG is empty"}},
  };
  for (const auto& c : logCases) {
    rows.push_back({c.name,
                    {RegValue::protectedNumber(kLogging, L"Logging Mechanism", 1)},
                    {},
                    {},
                    {L"--module", L"PlanEvents.dll", L"--name", kLogGroup, L"--publish", L"Core.ETW.WriteLog", c.payload},
                    {Expect::deliveries("Core.ETW.WriteLog", 0, 1), handlerRecords(c.records)}});
  }
  // Payloads beyond the parser's bounds (nesting, size) are refused as text that is no JSON.
  const std::wstring deep = kRoot + L"\\deep.json";
  const std::wstring huge = kRoot + L"\\huge.json";
  const std::string deepText = "{\"MSG\":" + std::string(5000, '[') + std::string(5000, ']') + "}";
  const std::string hugeText = "{\"MSG\":\"" + std::string(5 * 1024 * 1024, 'a') + "\"}";
  rows.push_back({"WriteLogWithPayloadsBeyondTheBounds",
                  {RegValue::protectedNumber(kLogging, L"Logging Mechanism", 1)},
                  {{deep, deepText}, {huge, hugeText}},
                  {},
                  {L"--module", L"PlanEvents.dll", L"--name", kLogGroup, L"--publish-file",
                   L"Core.ETW.WriteLog", deep, L"--publish-file", L"Core.ETW.WriteLog", huge},
                  {Expect::deliveries("Core.ETW.WriteLog", 0, 2),
                   handlerRecords({L"(Error) Payload is not valid JSON, 16",
                                   L"(Information) handleETWLogMessage message is received",
                                   L"(Error) Payload is not valid JSON, 16"})}});
  rows.push_back({"RemoveAppsWithAHugePayload", {}, {{huge, "{\"apps\":[\"" + std::string(5 * 1024 * 1024, 'a') + "\"]}"}},
                  {}, host({L"--publish-file", L"Core.Subscription.RemoveApps", huge}),
                  {Expect::deliveries("Core.Subscription.RemoveApps", kUnsuccessful, 1), started({})}});
  const std::vector<HostCase> sync = syncRows();
  rows.insert(rows.end(), sync.begin(), sync.end());
  const std::vector<HostCase> postSync = postSyncRows();
  rows.insert(rows.end(), postSync.begin(), postSync.end());
  // ---- Stops: the end of the run while changes arrive ----
  const std::vector<std::wstring> thousandChanges = {L"--publish-repeat", L"1000", L"Core.Subscription.Change", L"{}",
                                                     L"--until", L"None", L"--timeout", L"1"};
  rows.push_back({"ThousandChangesThenTheEnd", subscription(kProperties), {}, {}, host(thousandChanges),
                  {Expect::entryOk("UninitializeModule"), Expect::destroyedWithinMs(20000),
                   Expect::quietAfter("PlanEvents")}});
  // Destroyed without UninitializeModule while the changes are still delivered: no relay
  // starts on the module that goes, the one that runs ends first.
  rows.push_back({"DestroyedWithoutUninitializeWhileChangesArrive", subscription(kProperties), {}, {},
                  host(std::vector<std::wstring>{L"--no-uninitialize"} + thousandChanges),
                  {Expect::destroyedWithinMs(20000), [](const Seen& seen) {
                     EXPECT_TRUE(seen.host.events("entry", "entry", "UninitializeModule").empty()) << seen.dump();
                   }}});
  return rows;
}

// ---- the sync result: "Core.Subscription.Sync" ----

const std::wstring kSyncTopic = L"Core.Subscription.Sync";
const std::wstring kUpdater = kAgentFolder + L"QvUpdate.exe";
const std::wstring kRtMui = L"C:\\Program Files\\Common Files\\Quorva\\Platform\\QvRtMui.dll";
const std::wstring kNotifyTask = L"qvupdNotifytsk";

// A sync result with every member.
std::wstring syncResult(const std::wstring& runError, bool done, bool uiMode, bool userInit, bool force = false) {
  auto flag = [](bool value) { return std::wstring(value ? L"true" : L"false"); };
  return L"{\"done\":" + flag(done) + L",\"force\":" + flag(force) + L",\"reboot\":false,\"userInit\":" +
         flag(userInit) + L",\"uninstall\":false,\"uiMode\":" + flag(uiMode) +
         L",\"autoMode\":false,\"runError\":" + runError +
         L",\"toastDisabled\":false,\"account\":\"acc\",\"product\":\"PK\"}";
}
const std::wstring kUiSyncOk = syncResult(L"0", true, true, true);

// "qwkuicfg.dat" with the alert's size per language node.
std::string uiConfiguration(const std::vector<std::pair<std::string, std::string>>& widths) {
  std::string text = "<qwk><vorp_alert><syncalert>";
  for (const auto& [language, width] : widths) {
    text += "<" + language + " width=\"" + width + "\" details_height=\"120\"/>";
  }
  return text + "</syncalert></vorp_alert></qwk>";
}

// What a sync needs of the suite: the product's resource library (registered), its UI
// configuration and lightweight API in the product folder, the alert library in the
// platform folder.
struct SyncSuite {
  std::string configuration = uiConfiguration({{"en-us", "600"}});
  std::wstring resources = L"resourcelibs\\QvRes.dll";
  std::wstring alertLibrary = L"suitelibs\\qvpltalt\\qvpltalt.dll";
  bool registered = true;

  std::vector<PrefixFile> files() const {
    return {PrefixFile::copyOfStandIn(kProductFolder + L"QvRes.dll", resources),
            PrefixFile::copyOfStandIn(kProductFolder + L"QvLWAPI.DLL", L"suitelibs\\qvlwapi\\QvLWAPI.DLL"),
            {kProductFolder + L"qwkuicfg.dat", configuration},
            PrefixFile::copyOfStandIn(kPlatformFolder + L"qvpltalt.dll", alertLibrary)};
  }
  std::vector<RegValue> registry() const {
    std::vector<RegValue> values = {RegValue::text(kPlatform, L"Install Dir", kPlatformFolder)};
    if (registered) {
      values.push_back(RegValue::text(kApps + L"\\qwk", L"ResDll", kProductFolder + L"QvRes.dll"));
      values.push_back(RegValue::text(kApps + L"\\qwk", L"UIDll", kProductFolder + L"QvUi.dll"));
    }
    return values;
  }
};

// A shown alert as the alert library stand-in records it.
struct Alert {
  std::wstring id;
  unsigned kind, variant;
  std::wstring title, message, recommendation;
};
const Alert kOkAlert = {L"86E7F4CD-9AA2-4757-AC75-B3A2B836D464", 3, 1, L"You are up to date",
                        L"Your protection has the latest updates.", L"No action is needed."};

std::wstring shown(const Alert& alert, unsigned width, unsigned handle, const std::wstring& language = L"en-us") {
  return L"QvShowVORPAlert|id=" + alert.id + L"|language=" + language + L"|kind=" + std::to_wstring(alert.kind) +
         L"|variant=" + std::to_wstring(alert.variant) + L"|width=" + std::to_wstring(width) + L"|title=" +
         alert.title + L"|details=|message=" + alert.message + L"|recommendation=" + alert.recommendation +
         L"|options=0|checkboxes=0|reserved=-1|handle=" + std::to_wstring(handle);
}

// The alert library's shows and closes, in order.
Check alertCalls(std::vector<std::wstring> expected) {
  return [=](const Seen& seen) {
    std::vector<std::wstring> got;
    for (const auto& entry : E2E::PrefixRegistry::readList(kAlertRecords, L"Calls")) {
      if (entry.rfind(L"QvShowVORPAlert", 0) == 0 || entry.rfind(L"QvCloseVORPAlert", 0) == 0) got.push_back(entry);
    }
    EXPECT_EQ(got, expected) << seen.dump();
  };
}

// The utility library's calls about the notify task, in order (the post-sync steps' tasks have
// rows of their own).
Check taskCalls(std::vector<std::wstring> expected) {
  return [=](const Seen& seen) {
    std::vector<std::wstring> calls;
    for (const auto& call : E2E::PrefixRegistry::readList(kQvUtilRecords, L"Tasks")) {
      if (call.size() > kNotifyTask.size() && call.compare(call.size() - kNotifyTask.size(), kNotifyTask.size(),
                                                          kNotifyTask) == 0) {
        calls.push_back(call);
      }
    }
    EXPECT_EQ(calls, expected) << seen.dump();
  };
}

Check lightWeightNotified(DWORD calls) {
  return [=](const Seen& seen) {
    EXPECT_EQ(E2E::PrefixRegistry::readNumber(kLightWeightRecords, L"NotifyProtectionStatusChange.Calls").value_or(0),
              calls)
        << seen.dump();
  };
}

// The enrollment request: an empty payload, sent by the module.
Check enrollmentRequested(const std::string& sender = "PlanEvents") {
  return [=](const Seen& seen) {
    auto messages = seen.host.events("message", "topic", "Core.NVBEnrollment.Enroll");
    ASSERT_EQ(messages.size(), 1u) << seen.dump();
    EXPECT_EQ(messages[0].str("payload"), "");
    EXPECT_EQ(messages[0].str("sender"), sender);
  };
}

// The status event, made by this process as the suite's user interface does (before the host
// publishes), and whether the module set it; let go afterwards.
Norvel::UniqueHandle& statusEvent() {
  static Norvel::UniqueHandle event;
  return event;
}
// As the suite's processes make it, or (`foreign`) as another account would.
E2E::Later makeStatusEvent(bool foreign = false) {
  E2E::Later later;
  later.step = [foreign] {
    static const wchar_t kName[] = L"Global\\46F7586A-7DF4-402D-854F-15E0C9EBAC23";
    statusEvent() = foreign ? foreignEvent(kName) : std::move(Norvel::createSuiteEvent(kName, true, false).handle);
  };
  return later;
}
Check statusEventSet(bool set) {
  return [=](const Seen& seen) {
    ASSERT_TRUE(statusEvent().valid());
    EXPECT_EQ(set, WaitForSingleObject(statusEvent().get(), 0) == WAIT_OBJECT_0) << seen.dump();
    statusEvent().reset();
  };
}

// The module's file-log records hold these, in this order (others between them).
Check recorded(std::vector<std::wstring> expected) {
  return [=](const Seen& seen) {
    const std::vector<std::wstring> records = logRecords();
    auto at = records.begin();
    for (const auto& record : expected) {
      at = std::find(at, records.end(), record);
      EXPECT_NE(at, records.end()) << HostRun::narrow(record) << "\n" << seen.dump();
      if (at == records.end()) return;
      ++at;
    }
  };
}

// Where the stub programs started (NORVEL_STUB_FOLDER_LOG), after started() waited for them.
Check startedIn(std::vector<std::string> folders) {
  return [=](const Seen& seen) {
    wchar_t path[MAX_PATH] = L"";
    GetEnvironmentVariableW(L"NORVEL_STUB_FOLDER_LOG", path, MAX_PATH);
    std::vector<std::string> lines;
    std::ifstream in(HostRun::narrow(path), std::ios::binary);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    EXPECT_EQ(lines, folders) << seen.dump();
  };
}

// The host with PlanEvents (and `more` modules); one publication per payload, after a pause in
// which the test makes the status event.
std::vector<std::wstring> syncHost(const std::vector<std::wstring>& payloads, std::vector<std::wstring> more = {}) {
  std::vector<std::wstring> arguments = {L"--module", L"PlanEvents.dll"};
  arguments.insert(arguments.end(), more.begin(), more.end());
  arguments.insert(arguments.end(), {L"--pause", L"300"});
  for (const auto& payload : payloads) arguments.insert(arguments.end(), {L"--publish", kSyncTopic, payload});
  return arguments;
}

std::vector<HostCase> syncRows() {
  const SyncSuite suite;
  const std::vector<std::wstring> deleted = {L"QvDeleteTask " + kNotifyTask};
  std::vector<HostCase> rows = {
      // A sync the user started: the enrollment request (which the cloud enrollment module
      // answers with a full enrollment), the task deleted (no notification policy), the status
      // event set, the lightweight API told, and the OK alert at the configured width.
      {"UiSyncEnrollsNotifiesAndShowsTheOkAlert", suite.registry(), suite.files(), {},
       syncHost({kUiSyncOk}, {L"--module", L"CloudEnlist.dll"}),
       {Expect::deliveries("Core.Subscription.Sync", 0, 1), enrollmentRequested(), taskCalls(deleted),
        statusEventSet(true), lightWeightNotified(1), alertCalls({shown(kOkAlert, 600, 1)}),
        Expect::published("Core.NVBEnrollment.Enrolled", {R"({"NVBEnrollment":"Success","Type":"Full"})"})},
       {makeStatusEvent()}},
      // Not started by the user: the enrollment only.
      {"SyncNotStartedByTheUserOnlyEnrolls", suite.registry(), suite.files(), {},
       syncHost({syncResult(L"0", true, true, false)}),
       {Expect::deliveries("Core.Subscription.Sync", 0, 1), enrollmentRequested(), taskCalls(deleted),
        statusEventSet(false), lightWeightNotified(0), alertCalls({})},
       {makeStatusEvent()}},
      // Without the status event the lightweight API is still told.
      {"SyncWithoutTheStatusEvent", suite.registry(), suite.files(), {}, syncHost({kUiSyncOk}),
       {Expect::printed("Error on getting expiry event. Error code:2"), lightWeightNotified(1),
        alertCalls({shown(kOkAlert, 600, 1)})}},
      // A status event another account made first is not the suite's: it is not set.
      {"ForeignStatusEventIsNotSet", suite.registry(), suite.files(), {}, syncHost({kUiSyncOk}),
       {Expect::printed("Error on getting expiry event. Error code:5"), statusEventSet(false), lightWeightNotified(1),
        alertCalls({shown(kOkAlert, 600, 1)})},
       {makeStatusEvent(true)}},
      // A second sync while the first alert is still open closes it first.
      {"SecondUiSyncClosesTheOpenAlert", suite.registry(), suite.files(), {}, syncHost({kUiSyncOk, kUiSyncOk}),
       {Expect::deliveries("Core.Subscription.Sync", 0, 2),
        alertCalls({shown(kOkAlert, 600, 1), L"QvCloseVORPAlert|handle=1", shown(kOkAlert, 600, 2)})}},
      // Payloads that cannot be read: reported, nothing published or shown.
      {"SyncWithoutTheProductPublishesNothing", suite.registry(), suite.files(), {},
       syncHost({L"{\"done\":true,\"force\":false,\"reboot\":false,\"userInit\":true,\"uninstall\":false,"
                 L"\"uiMode\":true,\"autoMode\":false,\"runError\":0,\"toastDisabled\":false,\"account\":\"acc\"}"}),
       {Expect::printed("Failed the get User Data"), Expect::deliveries("Core.Subscription.Sync", 0, 1),
        Expect::nothingOn("Core.NVBEnrollment.Enroll"), taskCalls({}), alertCalls({})}},
      {"SyncBadPayloads", suite.registry(),
       joined(suite.files(), {{kRoot + L"\\deep.json", "{\"done\":" + std::string(5000, '[') + std::string(5000, ']') + "}"},
                              {kRoot + L"\\huge.json", "{\"done\":true,\"account\":\"" + std::string(5 * 1024 * 1024, 'a') + "\"}"}}),
       {},
       joined(syncHost({L"not json", L"", syncResult(L"\"8\"", true, true, true)}),
              {L"--publish-file", kSyncTopic, kRoot + L"\\deep.json", L"--publish-file", kSyncTopic, kRoot + L"\\huge.json"}),
       {Expect::deliveries("Core.Subscription.Sync", 0, 5), Expect::nothingOn("Core.NVBEnrollment.Enroll"),
        taskCalls({}), alertCalls({}), [](const Seen& seen) {
          size_t failed = 0;
          for (const auto& line : seen.host.events("print")) failed += line.str("text") == "Failed the get User Data";
          EXPECT_EQ(failed, 5u) << seen.dump();
        }}},
      // The resource library lacks 18014: its missing-string text is the title.
      {"MissingStringGivesItsName", suite.registry(),
       [] {
         SyncSuite partial;
         partial.resources = L"resourcelibs\\no18014\\QvRes.dll";
         return partial.files();
       }(),
       {}, syncHost({kUiSyncOk}),
       {alertCalls({shown({kOkAlert.id, 3, 1, L"IDS_OPALITH_ALERT_QVSYNC_NONEED_TITLE is missing", kOkAlert.message,
                           kOkAlert.recommendation},
                          600, 1)})}},
      // The UI language German (the resource-localisation stand-in) with a "de" node beside
      // "en-us": the German width and language.
      {"GermanUiLanguageTakesTheGermanNode", suite.registry(),
       [] {
         SyncSuite german;
         german.configuration = uiConfiguration({{"en-us", "600"}, {"de", "640"}});
         auto files = german.files();
         files.push_back(PrefixFile::copyOfStandIn(kRtMui, L"qvrtmui-full\\QvRtMui.dll"));
         return files;
       }(),
       {}, syncHost({kUiSyncOk}), {alertCalls({shown(kOkAlert, 640, 1, L"de")})}},
  };

  // An alert library that fails its trust check (none is in the host's folder), lacks a
  // required export or refuses its initialisation: no alert.
  struct Refused {
    const char* name;
    std::wstring library;
    std::vector<RegValue> answers;
    std::vector<std::wstring> calls;  // what the library saw
  };
  const Refused refusals[] = {
      {"UnsignedAlertLibraryShowsNoAlert", L"suitelibs\\qvpltalt-unsigned\\qvpltalt.dll", {}, {}},
      {"IncompleteAlertLibraryShowsNoAlert", L"suitelibs\\qvpltalt-incomplete\\qvpltalt.dll", {}, {}},
      {"AlertLibraryRefusingItsStartShowsNoAlert", suite.alertLibrary,
       {RegValue::number(kAlertRecords, L"Init.Answer", 1450)}, {L"QvInitVORPAlert"}},
  };
  for (const auto& r : refusals) {
    SyncSuite refused;
    refused.alertLibrary = r.library;
    rows.push_back({r.name, joined(refused.registry(), r.answers), refused.files(), {}, syncHost({kUiSyncOk}),
                    {Expect::deliveries("Core.Subscription.Sync", 0, 1), Expect::printed("Display Optionless Alert Error"),
                     lightWeightNotified(1), [calls = r.calls](const Seen& seen) {
                       EXPECT_EQ(E2E::PrefixRegistry::readList(kAlertRecords, L"Calls"), calls) << seen.dump();
                     }}});
  }

  // The UI configuration component not registered: the one beside the host, only when it is
  // trusted (else the alert keeps 355 pixels in "en-us").
  for (const bool trusted : {true, false}) {
    HostCase beside{trusted ? "UiConfigurationComponentBesideTheHost" : "UntrustedUiConfigurationComponentBesideTheHost",
                    joined(suite.registry(), {RegValue::absentKey(L"SOFTWARE\\Classes\\CLSID\\{2CF7C0ED-0BC8-4CA5-AB2E-798E15D6EDDB}")}),
                    suite.files(),
                    {},
                    syncHost({kUiSyncOk}),
                    {alertCalls({shown(kOkAlert, trusted ? 600 : 355, 1)})}};
    for (const wchar_t* file : {L"modhost.exe", L"Signalmesh.dll", L"PlanEvents.dll"}) {
      beside.files.push_back(PrefixFile::copyOfTestProgram(std::wstring(L"{temp}\\host\\") + file, file));
    }
    beside.files.push_back(PrefixFile::copyOfStandIn(L"{temp}\\host\\QvUiCfg.dll",
                                                     trusted ? L"uicfg\\QvUiCfg.dll" : L"uicfg\\unsigned\\QvUiCfg.dll"));
    beside.host[1] = L"{temp}\\host\\PlanEvents.dll";
    beside.program = L"{temp}\\host\\modhost.exe";
    rows.push_back(beside);
  }

  // The registered UI configuration component fails its trust check: it is not created (none
  // is beside the host either), and the alert keeps 355 pixels.
  rows.push_back({"UntrustedRegisteredUiConfigurationComponent",
                  joined(suite.registry(),
                         {RegValue::text(L"SOFTWARE\\Classes\\CLSID\\{2CF7C0ED-0BC8-4CA5-AB2E-798E15D6EDDB}\\InprocServer32",
                                         L"", NorvelTest::standInPath(L"uicfg\\unsigned\\QvUiCfg.dll"))}),
                  suite.files(), {}, syncHost({kUiSyncOk}), {alertCalls({shown(kOkAlert, 355, 1)})}});

  // The other results, through the file logger for the records.
  struct Result {
    const char* name;
    std::wstring runError;
    bool done;
    std::optional<Alert> alert;
    std::vector<std::wstring> records;
  };
  const Result results[] = {
      {"SyncResult232", L"232", true,
       Alert{L"B5C77E69-F4B9-4ccb-AC88-35F29D742A7E", 3, 1, L"You are up to date",
             L"Your protection has the latest updates.", L"Nothing needs to be updated."},
       {}},
      {"SyncResult4312", L"4312", true,
       Alert{L"271F100C-E996-4ec6-A250-C0F20EBB8647", 2, 2, L"The update could not be installed",
             L"An installation error stopped the update.", L"Restart the computer, then update again."},
       {}},
      {"SyncResult5", L"5", true,
       Alert{L"C9F5668D-F470-4310-B5A9-F3C2CF5FF19B", 2, 2, L"The update stopped",
             L"An unknown error stopped the update.", L"Contact support if this happens again."},
       {}},
      {"SyncResultNotDone", L"0", false,
       Alert{L"3D29AF7B-F6E5-4db0-BFA6-C41D8E7E1D21", 2, 1, L"The update did not finish", L"",
             L"Try the update again later."},
       {}},
      {"SyncResult8", L"8", true, std::nullopt,
       {L"(Information) Sync. task done (OK)", L"(Error) Emergency quit after memory allocation error"}},
  };
  // The road of a sync the user started, as its records show it.
  const std::vector<std::wstring> road = {L"(Information) Sync message is received",
                                          L"(Information) Resources are loaded",
                                          L"(Information) Performing post appsync full nvb enrollment",
                                          L"(Information) _ShouldINotify(bRunNotify) returned false",
                                          L"(Information) Processing Verification Complete",
                                          L"(Information) Sync. task done (OK)"};
  for (const auto& r : results) {
    rows.push_back({r.name, joined(suite.registry(), {RegValue::protectedNumber(kLogging, L"Logging Mechanism", 1)}),
                    suite.files(), {},
                    syncHost({syncResult(r.runError, r.done, true, true)}, {L"--name", kLogGroup}),
                    {Expect::deliveries("Core.Subscription.Sync", 0, 1), enrollmentRequested(HostRun::narrow(kLogGroup)),
                     statusEventSet(true), alertCalls(r.alert ? std::vector<std::wstring>{shown(*r.alert, 600, 1)}
                                                              : std::vector<std::wstring>{}),
                     recorded(road), recorded(r.records)},
                    {makeStatusEvent()}});
  }

  // The configured width on Wine's 1024-pixel screen; a configuration that cannot be read, or
  // lacks the node, leaves the alert at 355 pixels in "en-us".
  struct Layout {
    const char* name;
    std::string configuration;
    unsigned width;
  };
  const Layout layouts[] = {
      {"WidthHalfTheScreen", uiConfiguration({{"en-us", "-50"}}), 512},
      {"WidthBelowMinusHundredIsAQuarter", uiConfiguration({{"en-us", "-150"}}), 256},
      {"WidthZeroIsAQuarter", uiConfiguration({{"en-us", "0"}}), 256},
      {"WidthInPixels", uiConfiguration({{"en-us", "700"}}), 700},
      {"UiConfigurationThatIsNoXml", "width=700", 355},
      {"UiConfigurationWithoutTheNode", uiConfiguration({{"fr", "700"}}), 355},
  };
  for (const auto& layout : layouts) {
    SyncSuite configured;
    configured.configuration = layout.configuration;
    rows.push_back({layout.name, configured.registry(), configured.files(), {}, syncHost({kUiSyncOk}),
                    {alertCalls({shown(kOkAlert, layout.width, 1)})}});
  }

  // Without the resource registration the sync stops at once.
  SyncSuite unregistered;
  unregistered.registered = false;
  rows.push_back({"SyncWithoutTheResourceLibrary",
                  joined(unregistered.registry(), {RegValue::protectedNumber(kLogging, L"Logging Mechanism", 1)}),
                  unregistered.files(), {}, syncHost({kUiSyncOk}, {L"--name", kLogGroup}),
                  {Expect::deliveries("Core.Subscription.Sync", kUnsuccessful, 1),
                   Expect::nothingOn("Core.NVBEnrollment.Enroll"), alertCalls({}), lightWeightNotified(0),
                   recorded({L"(Information) Sync message is received", L"(Error) Missing resource file"})}});

  // Registry values of another type count as missing.
  rows.push_back({"NotifyPolicyAsTextIsNoPolicy",
                  joined(suite.registry(), {RegValue::text(kPlanEventsSettings, L"NotifyPolicy", L"2")}),
                  joined(suite.files(), {program(kUpdater)}), {}, syncHost({syncResult(L"0", true, false, false, true)}),
                  {Expect::deliveries("Core.Subscription.Sync", 0, 1), started({}), taskCalls(deleted)}});
  rows.push_back({"PlatformFolderOfAnotherTypeShowsNoAlert",
                  joined(suite.registry(), {RegValue::number(kPlatform, L"Install Dir", 1)}), suite.files(), {},
                  syncHost({kUiSyncOk}),
                  {Expect::printed("Display Optionless Alert Error"), alertCalls({}), lightWeightNotified(1)}});
  rows.push_back({"ResourceLibraryOfAnotherTypeStopsTheSync",
                  joined(suite.registry(), {RegValue::number(kApps + L"\\qwk", L"ResDll", 1)}), suite.files(), {},
                  syncHost({kUiSyncOk}),
                  {Expect::deliveries("Core.Subscription.Sync", kUnsuccessful, 1),
                   Expect::nothingOn("Core.NVBEnrollment.Enroll"), alertCalls({})}});

  // The notification policy: now (the updater started plainly in its folder: Wine's console
  // session is this one), or at the next logon (the task).
  const std::string notifyForce = "\"C:\\PlanEventsE2E\\Agent\\QvUpdate.exe\" /notify /force";
  const std::wstring forcedSync = syncResult(L"0", true, false, false, true);
  auto policy = [&](DWORD value) {
    return joined(suite.registry(), {RegValue::number(kPlanEventsSettings, L"NotifyPolicy", value),
                                     RegValue::protectedNumber(kLogging, L"Logging Mechanism", 1)});
  };
  const std::vector<std::wstring> logged = {L"--name", kLogGroup};
  std::vector<HostCase> notifyRows = {
      {"NotifyNowStartsTheUpdater", policy(1), joined(suite.files(), {program(kUpdater)}), {},
       syncHost({forcedSync}, logged),
       {Expect::deliveries("Core.Subscription.Sync", 0, 1), started({notifyForce}),
        startedIn({"C:\\PlanEventsE2E\\Agent"}), taskCalls(deleted),
        recorded({L"(Information) Should run notify now", L"(Information) Running QvUpdate",
                  L"(Information) _ShouldINotify(bRunNotify) returned false"})}},
      {"NotifyNowOnlyAfterADoneSync", policy(1), joined(suite.files(), {program(kUpdater)}), {},
       syncHost({syncResult(L"0", false, false, false, true)}), {started({}), taskCalls(deleted)}},
      // The updater runs with the service's rights: only a trusted one.
      {"NotifyNowRefusesAnUnsignedUpdater", policy(1), joined(suite.files(), {program(kUpdater, false)}), {},
       syncHost({forcedSync}),
       {started({}), [](const Seen& seen) {
          bool refused = false;
          for (const auto& line : seen.host.events("print")) {
            refused |= line.str("text").rfind("_RunNotify: C:\\PlanEventsE2E\\Agent\\QvUpdate.exe failed its trust "
                                              "check.", 0) == 0;
          }
          EXPECT_TRUE(refused) << seen.dump();
        }}},
      {"NotifyAtTheNextLogonRegistersTheTask", policy(2), joined(suite.files(), {program(kUpdater)}), {},
       syncHost({forcedSync}, logged),
       {Expect::deliveries("Core.Subscription.Sync", 0, 1), started({}),
        recorded({L"(Information) Should run reboot alert", L"(Information) PlanEventsImpl::_CreateNotifyTask"}),
        taskCalls({L"QvDeleteTask " + kNotifyTask, L"QvCreateTask " + kNotifyTask}),
        Expect::registryText(kQvUtilRecords, L"CreateTask.Name", kNotifyTask),
        Expect::registryNumber(kQvUtilRecords, L"CreateTask.Size", 152),
        Expect::registryNumber(kQvUtilRecords, L"CreateTask.TaskType", 2),
        Expect::registryNumber(kQvUtilRecords, L"CreateTask.TaskTrigType", 0),
        Expect::registryText(kQvUtilRecords, L"CreateTask.TaskTrigger", kUpdater),
        Expect::registryText(kQvUtilRecords, L"CreateTask.TaskParams", L"/notify /reboot"),
        Expect::registryNumber(kQvUtilRecords, L"CreateTask.NextRun", 0),
        Expect::registryNumber(kQvUtilRecords, L"CreateTask.Priority", 0),
        Expect::registryNumber(kQvUtilRecords, L"CreateTask.RunInRetailMode", 0),
        Expect::registryNumber(kQvUtilRecords, L"CreateTask.RunInUserContext", 0),
        Expect::registryText(kQvUtilRecords, L"CreateTask.User", L"(null)")}},
  };
  // The task's program is checked when the task is registered: an unsigned updater is never
  // given to the scheduler.
  notifyRows.push_back({"NotifyTaskRefusesAnUnsignedUpdater", policy(2), joined(suite.files(), {program(kUpdater, false)}),
                        {}, syncHost({forcedSync}),
                        {Expect::deliveries("Core.Subscription.Sync", 0, 1),
                         Expect::printed("_CreateNotifyTask: C:\\PlanEventsE2E\\Agent\\QvUpdate.exe is refused as the "
                                         "task's program. Error code:5"),
                         started({}), taskCalls({L"QvDeleteTask " + kNotifyTask})}});
  // What stops the notify run or the task, printed.
  struct NotifyFailure {
    const char* name;
    DWORD policy;
    RegValue setting;
    std::string printed;
    std::vector<std::wstring> tasks;
  };
  const NotifyFailure failures[] = {
      {"NotifyNowWithoutTheAgent", 1, RegValue::absent(kAgentServer, L""),
       "_CreateNotifyTask: There was an error getting qvupdate path", deleted},
      {"NotifyTaskWithoutTheAgent", 2, RegValue::absent(kAgentServer, L""),
       "_CreateNotifyTask: There was an error getting qvupdate path", deleted},
      {"NotifyTaskRefusedByTheUtilityLibrary", 2, RegValue::number(kQvUtilRecords, L"CreateTask.Answer", 0),
       "_CreateNotifyTask: There was an error registering the task",
       {L"QvDeleteTask " + kNotifyTask, L"QvCreateTask " + kNotifyTask}},
      {"NotifyTaskWithoutTheUtilityLibrary", 2,
       RegValue::text(kPlatform, L"qvutil64_install_dir", L"C:\\PlanEventsE2E\\nothing"),
       "_CreateNotifyTask: Failed to initialize CQvUtil", {}},
  };
  for (const auto& f : failures) {
    notifyRows.push_back({f.name, joined(policy(f.policy), {f.setting}), joined(suite.files(), {program(kUpdater)}),
                          {}, syncHost({forcedSync}),
                          {Expect::deliveries("Core.Subscription.Sync", 0, 1), Expect::printed(f.printed),
                           started({}), taskCalls(f.tasks)}});
  }

  // The alert library reports the alert's end from its own thread: the next sync shows its
  // alert without a close. A report with a failure status leaves the alert open.
  for (const bool ended : {true, false}) {
    std::vector<RegValue> values = joined(suite.registry(), {RegValue::number(kAlertRecords, L"Callback.AfterMs", 100)});
    if (!ended) values.push_back(RegValue::number(kAlertRecords, L"Callback.Status", 1));
    std::vector<std::wstring> calls = {shown(kOkAlert, 600, 1)};
    if (!ended) calls.push_back(L"QvCloseVORPAlert|handle=1");
    calls.push_back(shown(kOkAlert, 600, 2));
    notifyRows.push_back({ended ? "AlertEndedByTheLibrary" : "AlertReportWithAFailureStatus", values, suite.files(), {},
                          joined(syncHost({kUiSyncOk}), {L"--pause", L"1000", L"--publish", kSyncTopic, kUiSyncOk}),
                          {Expect::deliveries("Core.Subscription.Sync", 0, 2), alertCalls(calls),
                           [](const Seen& seen) {
                             const auto entries = E2E::PrefixRegistry::readList(kAlertRecords, L"Calls");
                             EXPECT_EQ(std::count(entries.begin(), entries.end(), L"callback|handle=1"), 1)
                                 << seen.dump();
                           }}});
  }
  return joined(rows, notifyRows);
}

// ---- the post-sync steps: scheduled tasks, product definitions, device discovery ----

const std::wstring kPartner = L"SOFTWARE\\Quorva\\QWK\\Settings";
const std::wstring kSchedulerTasks = L"SOFTWARE\\Quorva\\Platform\\Scheduler\\";
const std::wstring kDiscoveryRecords = L"SOFTWARE\\Quorva\\QWK\\TestStandIns\\NVBYQW";
const std::wstring kCloudEvents = L"SOFTWARE\\Quorva\\QWK\\TestStandIns\\CloudClient\\Events";
const std::wstring kSubManager = L"SOFTWARE\\Quorva\\QWK\\SubManager";
const std::wstring kYqwOwner = L"f3d37c2d-5eaf-7838-d6ba-d8b69bba5b06";
constexpr int64_t kDay = 86400;

int64_t nowSeconds() { return static_cast<int64_t>(_time64(nullptr)); }

// Local midnight `days` days from today (Wine's zone, as the module sees it).
DWORD midnightIn(int days) {
  __time64_t now = _time64(nullptr);
  std::tm local{};
  _localtime64_s(&local, &now);
  local.tm_hour = local.tm_min = local.tm_sec = 0;
  local.tm_mday += days;
  local.tm_isdst = -1;
  return static_cast<DWORD>(_mktime64(&local));
}

// A sync result of a sync the user did not start, with this account and product key.
std::wstring postSyncResult(const std::wstring& account, const std::wstring& product) {
  return L"{\"done\":true,\"force\":false,\"reboot\":false,\"userInit\":false,\"uninstall\":false,\"uiMode\":false,"
         L"\"autoMode\":false,\"runError\":0,\"toastDisabled\":false,\"account\":\"" +
         account + L"\",\"product\":\"" + product + L"\"}";
}

// The provisioning home page for the active package 1234, and the schedule start `daysAgo` ago.
std::vector<RegValue> provisioning(int64_t daysAgo) {
  return {RegValue::text(kSuite + L"\\Packages", L"activepackages", L"1234"),
          RegValue::text(kPartner + L"\\misc", L"FlexSkuPackages", L"12;1234"),
          RegValue::text(kPartner + L"\\AddDevices", L"ProvisioningPkgs", L"1234"),
          RegValue::protectedNumber(kSuite, L"ScheduleStartTime", static_cast<DWORD>(nowSeconds() - daysAgo * kDay))};
}

// A task as the scheduler keeps it, run next at `nextRun`.
std::vector<RegValue> storedTask(const std::wstring& lowerName, DWORD nextRun) {
  const std::wstring key = kSchedulerTasks + lowerName;
  return {RegValue::protectedNumber(key, L"TaskType", 3), RegValue::protectedText(key, L"TaskTrigger", L"old.exe"),
          RegValue::protectedNumber(key, L"NextRun", nextRun), RegValue::protectedNumber(key, L"DefaultFreq", 14400)};
}

// The utility library's calls about `task`, in order.
Check callsAbout(const std::wstring& task, std::vector<std::wstring> expected) {
  return [=](const Seen& seen) {
    std::vector<std::wstring> calls;
    for (const auto& call : E2E::PrefixRegistry::readList(kQvUtilRecords, L"Tasks")) {
      if (call == L"QvCreateTask " + task || call == L"QvDeleteTask " + task) calls.push_back(call);
    }
    EXPECT_EQ(calls, expected) << HostRun::narrow(task) << "\n" << seen.dump();
  };
}

// The record QvCreateTask was last given for `task`: its numbers and texts.
Check createdTask(const std::wstring& task, std::vector<std::pair<std::wstring, DWORD>> numbers,
                  std::vector<std::pair<std::wstring, std::wstring>> texts) {
  return [=](const Seen& seen) {
    const std::wstring key = kQvUtilRecords + L"\\Created\\" + task;
    for (const auto& [name, value] : numbers) {
      EXPECT_EQ(E2E::PrefixRegistry::readNumber(key, name).value_or(0xdeadbeef), value)
          << HostRun::narrow(task + L" " + name) << "\n" << seen.dump();
    }
    for (const auto& [name, value] : texts) {
      EXPECT_EQ(E2E::PrefixRegistry::readText(key, name).value_or(L"(absent)"), value)
          << HostRun::narrow(task + L" " + name) << "\n" << seen.dump();
    }
  };
}

Check storedNextRun(const std::wstring& lowerName, std::optional<DWORD> nextRun) {
  return [=](const Seen& seen) {
    EXPECT_EQ(E2E::PrefixRegistry::readProtectedNumber(kSchedulerTasks + lowerName, L"NextRun"), nextRun)
        << HostRun::narrow(lowerName) << "\n" << seen.dump();
  };
}

// The device discovery component's calls: method and text, in order.
std::vector<std::pair<std::wstring, std::wstring>> discoveryCalls() {
  std::vector<std::pair<std::wstring, std::wstring>> calls;
  for (int i = 1;; ++i) {
    wchar_t name[16];
    swprintf(name, 16, L"\\Calls\\%04d", i);
    auto method = E2E::PrefixRegistry::readText(kDiscoveryRecords + name, L"Method");
    if (!method) break;
    calls.emplace_back(*method, E2E::PrefixRegistry::readText(kDiscoveryRecords + name, L"Text").value_or(L""));
  }
  return calls;
}

// The component's calls of these methods (GetData and SetData left out unless asked for).
Check discoveryMethods(std::vector<std::wstring> expected, bool withData = false) {
  return [=](const Seen& seen) {
    std::vector<std::wstring> methods;
    for (const auto& [method, text] : discoveryCalls()) {
      if (withData || (method != L"GetData" && method != L"SetData")) methods.push_back(method);
    }
    EXPECT_EQ(methods, expected) << seen.dump();
  };
}

std::vector<std::wstring> cloudEvents() {
  std::vector<std::wstring> events;
  for (int i = 1;; ++i) {
    wchar_t name[16];
    swprintf(name, 16, L"\\%04d", i);
    auto data = E2E::PrefixRegistry::readText(kCloudEvents + name, L"Data");
    if (!data) break;
    events.push_back(*data);
  }
  return events;
}

using WideDocument = rapidjson::GenericDocument<rapidjson::UTF16<wchar_t>>;

std::wstring member(const WideDocument::ValueType& object, const wchar_t* name) {
  if (!object.IsObject()) return L"(no object)";
  auto found = object.FindMember(name);
  if (found == object.MemberEnd() || !found->value.IsString()) return L"(absent)";
  return found->value.GetString();
}

// The component's Initialize text, as JSON: these members (and no others).
Check initializedWith(std::vector<std::pair<std::wstring, std::wstring>> members) {
  return [=](const Seen& seen) {
    std::vector<std::wstring> texts;
    for (const auto& [method, text] : discoveryCalls()) {
      if (method == L"Initialize") texts.push_back(text);
    }
    ASSERT_EQ(texts.size(), 1u) << seen.dump();
    WideDocument document;
    document.Parse(texts[0].c_str());
    ASSERT_FALSE(document.HasParseError()) << HostRun::narrow(texts[0]);
    ASSERT_TRUE(document.IsObject());
    EXPECT_EQ(document.MemberCount(), members.size());
    for (const auto& [name, value] : members) {
      EXPECT_EQ(member(document, name.c_str()), value) << HostRun::narrow(name);
    }
  };
}

// The cloud client's events: method, severity, event type, error id and response of each.
Check cloudEventsWere(std::vector<std::vector<std::wstring>> expected) {
  return [=](const Seen& seen) {
    std::vector<std::vector<std::wstring>> got;
    for (const auto& text : cloudEvents()) {
      WideDocument document;
      document.Parse(text.c_str());
      ASSERT_FALSE(document.HasParseError()) << HostRun::narrow(text);
      ASSERT_TRUE(document.IsObject() && document.HasMember(L"event"));
      const auto& event = document[L"event"];
      ASSERT_TRUE(event.IsObject() && event.HasMember(L"event_data"));
      const auto& data = event[L"event_data"];
      EXPECT_EQ(member(event, L"ApplicationId"), L"e535143b-8b50-86c0-3e97-848919e0950d");
      EXPECT_EQ(member(data, L"StackTrace"), L"");
      EXPECT_EQ(member(data, L"Component"), L"PlanEvents.dll");
      got.push_back({member(data, L"MethodName"), member(data, L"Severity"), member(event, L"EventType"),
                     member(data, L"ErrorId"), member(data, L"ResponseContext")});
    }
    EXPECT_EQ(got, expected) << seen.dump();
  };
}

// The stand-in server's requests whose path starts so.
std::vector<E2E::StandInRequest> requestsTo(const Seen& seen, const std::string& prefix) {
  std::vector<E2E::StandInRequest> found;
  for (const auto& request : seen.requests) {
    if (request.target.rfind(prefix, 0) == 0) found.push_back(request);
  }
  return found;
}

const std::string kYqwPath = "/Dashboard/settings/ProductDefination";
const std::string kCodePath = "/v2/productdefinitioncode/QueryByProductKey";
const std::string kDefinitionPath = "/v2/productdefinition/";
const std::string kYqwBody = R"({"exp_epoch_time":1900000000,"value":{"kyb":{"x":1}}})";

std::vector<RegValue> yqwSetting(const std::wstring& affid) {
  return {RegValue::text(kPlanEventsSettings, L"DashboardServiceUrl", L"{stand-in}"),
          RegValue::text(kSubstitute + L"\\queryparams", L"affid", affid),
          RegValue::text(kSubstitute + L"\\queryparams", L"culture", L"en-us")};
}

// The password manager button shown (hide 0) or hidden, the partner's links to the stand-in, and
// the public-API credentials the KYB requests sign with.
std::vector<RegValue> kybSetting(DWORD hide) {
  return {RegValue::number(kPartner + L"\\QVKN", L"HideNavButton", hide),
          RegValue::protectedText(kSuite, L"PublicApiAppKey", L"0123456789ABCDEF0123456789ABCDEFQWK"),
          RegValue::protectedText(kSuite, L"PublicApiSharedSecret", L"c2VjcmV0LXNlY3JldC1zZWNyZXQtc2VjcmV0LTEyMzQ="),
          RegValue::text(kPartner + L"\\Links", L"kybprodcode", L"{stand-in}" + std::wstring(L"/v2/productdefinitioncode/QueryByProductKey?")),
          RegValue::text(kPartner + L"\\Links", L"kybproddef", L"{stand-in}" + std::wstring(L"/v2/productdefinition/"))};
}

Check cached(const std::wstring& key, std::optional<std::wstring> value) {
  return [=](const Seen& seen) {
    EXPECT_EQ(E2E::PrefixRegistry::readText(kDiscoveryRecords + L"\\Data\\" + kYqwOwner, key), value)
        << HostRun::narrow(key) << "\n" << seen.dump();
  };
}

std::vector<HostCase> postSyncRows() {
  const SyncSuite suite;
  // The tasks run the updater beside the agent: a trusted one is there.
  const std::vector<PrefixFile> files = joined(suite.files(), {program(kUpdater)});
  const std::wstring sync = postSyncResult(L"acc", L"PK");
  const DWORD tomorrow = midnightIn(1);
  auto with = [&](std::vector<std::vector<RegValue>> parts) {
    std::vector<RegValue> values = suite.registry();
    for (const auto& part : parts) values.insert(values.end(), part.begin(), part.end());
    return values;
  };
  const std::vector<std::pair<std::wstring, std::wstring>> toastTexts = {{L"TaskTrigger", kUpdater},
                                                                         {L"TaskParams", L"AddDeviceToastAlert"}};
  std::vector<HostCase> rows = {
      // The add-device toast: created for tomorrow's midnight, deleted past the schedule,
      // an existing one moved when it is off by more than a day.
      {"AddDeviceToastCreatedForTomorrow", with({provisioning(1)}), files, {}, syncHost({sync}),
       {Expect::deliveries("Core.Subscription.Sync", 0, 1),
        callsAbout(L"AddDeviceToastAlert", {L"QvCreateTask AddDeviceToastAlert"}),
        createdTask(L"AddDeviceToastAlert",
                    {{L"Size", 152}, {L"TaskType", 3}, {L"NextRun", tomorrow}, {L"DefaultFreq", 14400},
                     {L"TaskMeteredAccessWise", 2}, {L"RunInUserContext", 1}, {L"RepeatTask", 1},
                     {L"TaskTrigType", 0}, {L"Priority", 0}},
                    toastTexts),
        storedNextRun(L"adddevicetoastalert", tomorrow)}},
      {"AddDeviceToastDeletedFortyDaysIn", with({provisioning(40), storedTask(L"adddevicetoastalert", tomorrow)}),
       files, {}, syncHost({sync}),
       {callsAbout(L"AddDeviceToastAlert", {L"QvDeleteTask AddDeviceToastAlert"}),
        storedNextRun(L"adddevicetoastalert", std::nullopt)}},
      {"AddDeviceToastTwoDaysLateIsMoved",
       with({provisioning(1), storedTask(L"adddevicetoastalert", tomorrow + 2 * kDay)}), files, {},
       syncHost({sync}), {callsAbout(L"AddDeviceToastAlert", {}), storedNextRun(L"adddevicetoastalert", tomorrow)}},
      {"AddDeviceToastWithinADayIsKept",
       with({provisioning(1), storedTask(L"adddevicetoastalert", tomorrow + kDay - 60)}), files, {},
       syncHost({sync}),
       {callsAbout(L"AddDeviceToastAlert", {}), storedNextRun(L"adddevicetoastalert", tomorrow + kDay - 60)}},
      // Due today (two days in): two minutes from now.
      {"AddDeviceToastDueTodayRunsInTwoMinutes", with({provisioning(2)}), files, {}, syncHost({sync}),
       {callsAbout(L"AddDeviceToastAlert", {L"QvCreateTask AddDeviceToastAlert"}), [](const Seen& seen) {
          const auto next =
              E2E::PrefixRegistry::readNumber(kQvUtilRecords + L"\\Created\\AddDeviceToastAlert", L"NextRun");
          ASSERT_TRUE(next.has_value()) << seen.dump();
          EXPECT_GE(static_cast<int64_t>(*next), nowSeconds() - static_cast<int64_t>(seen.elapsedMs / 1000) + 100);
          EXPECT_LE(static_cast<int64_t>(*next), nowSeconds() + 120);
        }}},
      // Without a start time the first sync records one.
      {"FirstSyncRecordsTheScheduleStart", suite.registry(), files, {}, syncHost({sync}),
       {callsAbout(L"AddDeviceToastAlert", {L"QvDeleteTask AddDeviceToastAlert"}), [](const Seen& seen) {
          const auto start = E2E::PrefixRegistry::readProtectedNumber(kSuite, L"ScheduleStartTime");
          ASSERT_TRUE(start.has_value()) << seen.dump();
          EXPECT_LE(std::llabs(static_cast<long long>(*start) - nowSeconds()), 120) << seen.dump();
        }}},

      // The tour.
      {"TourToastTaskCreatedForTomorrow",
       with({provisioning(1), {RegValue::number(kPartner + L"\\ZDQAwareTour", L"TourEnabled", 1)}}), files, {},
       syncHost({sync}),
       {callsAbout(L"ZDQTourToastOnDays", {L"QvCreateTask ZDQTourToastOnDays"}),
        callsAbout(L"ZDQTourOnDays", {L"QvDeleteTask ZDQTourOnDays"}),
        createdTask(L"ZDQTourToastOnDays",
                    {{L"Size", 152}, {L"TaskType", 3}, {L"NextRun", tomorrow}, {L"DefaultFreq", 14400},
                     {L"TaskMeteredAccessWise", 6}, {L"RunInUserContext", 1}, {L"RepeatTask", 1}},
                    {{L"TaskTrigger", kUpdater}, {L"TaskParams", L"ToastLaunchOnDaysZDQTour"}})}},
      {"TourToastTaskDeleted400DaysIn",
       with({provisioning(400), {RegValue::number(kPartner + L"\\ZDQAwareTour", L"TourEnabled", 1)}}), files,
       {}, syncHost({sync}), {callsAbout(L"ZDQTourToastOnDays", {L"QvDeleteTask ZDQTourToastOnDays"})}},
      {"TourTakenDeletesBothTourTasks",
       with({provisioning(1),
             {RegValue::number(kPartner + L"\\ZDQAwareTour", L"TourEnabled", 1),
              RegValue::number(kPartner + L"\\ZDQAwareTour", L"TourTaken", 1)}}),
       files, {}, syncHost({sync}),
       {callsAbout(L"ZDQTourOnDays", {L"QvDeleteTask ZDQTourOnDays"}),
        callsAbout(L"ZDQTourToastOnDays", {L"QvDeleteTask ZDQTourToastOnDays"})}},
  };
  // The setup check-list: created in the first week (for the eighth day), left alone, deleted.
  struct CheckList {
    const char* name;
    int64_t daysAgo;
    std::vector<std::wstring> calls;
  };
  const CheckList checkLists[] = {{"SetupCheckListCreatedFiveDaysIn", 5, {L"QvCreateTask setSetupCheckList"}},
                                  {"SetupCheckListLeftAloneTenDaysIn", 10, {}},
                                  {"SetupCheckListDeletedFourteenDaysIn", 14, {L"QvDeleteTask setSetupCheckList"}}};
  for (const auto& c : checkLists) {
    std::vector<RegValue> values = with({provisioning(c.daysAgo)});
    const DWORD start = values.back().numberValue;
    std::vector<Check> checks = {callsAbout(L"setSetupCheckList", c.calls)};
    if (c.daysAgo == 5) {
      checks.push_back(createdTask(L"setSetupCheckList",
                                   {{L"Size", 152}, {L"TaskType", 3}, {L"NextRun", start + 691200},
                                    {L"DefaultFreq", 259200}, {L"RunInUserContext", 1}, {L"RepeatTask", 0}},
                                   {{L"TaskTrigger", kUpdater}, {L"TaskParams", L"/setupChecklistAlert"}}));
    }
    rows.push_back({c.name, values, files, {}, syncHost({sync}), checks});
  }

  // The YQW product definition: one plain request with the values percent-encoded, the body
  // cached with its expiry.
  const std::vector<E2E::Script> yqwAnswers = {{kYqwPath, {E2E::Answer::reply(200, kYqwBody)}}};
  std::vector<HostCase> yqw = {
      {"YqwDefinitionRequestedPlainAndCached", with({provisioning(1), yqwSetting(L"12&3")}), files, yqwAnswers,
       syncHost({sync}),
       {[](const Seen& seen) {
          auto asked = requestsTo(seen, kYqwPath);
          ASSERT_EQ(asked.size(), 1u) << seen.dump();
          EXPECT_EQ(asked[0].method, "GET");
          EXPECT_EQ(asked[0].target, kYqwPath + "?appId=f3d37c2d-5eaf-7838-d6ba-d8b69bba5b06&affid=12%263&culture=en-us");
          for (const char* name : {"Authorization", "AppKey", "VerificationToken", "VendorId"}) {
            EXPECT_FALSE(asked[0].header(name).has_value()) << name;
          }
        },
        cached(L"YQW_ProductDefinition", std::wstring(kYqwBody.begin(), kYqwBody.end())),
        Expect::registryNumber(kSuite, L"YQWProdDefTTL", 1900000000)}},
      {"YqwDefinitionWithoutExpiryGivesTtlZero", with({provisioning(1), yqwSetting(L"7")}), files,
       {{kYqwPath, {E2E::Answer::reply(200, R"({"value":{}})")}}}, syncHost({sync}),
       {cached(L"YQW_ProductDefinition", L"{\"value\":{}}"), Expect::registryNumber(kSuite, L"YQWProdDefTTL", 0)}},
      {"YqwDefinitionNotAskedBeforeItsTtl",
       with({provisioning(1), yqwSetting(L"7"),
             {RegValue::number(kSuite, L"YQWProdDefTTL", static_cast<DWORD>(nowSeconds() + 3600))}}),
       files, yqwAnswers, syncHost({sync}),
       {[](const Seen& seen) { EXPECT_TRUE(requestsTo(seen, kYqwPath).empty()) << seen.dump(); },
        cached(L"YQW_ProductDefinition", std::nullopt)}},
      // A stored expiry that is no DWORD does not stop the download; the new one replaces it.
      {"YqwTtlThatIsNoDwordIsReplaced",
       with({provisioning(1), yqwSetting(L"7"), {RegValue::text(kSuite, L"YQWProdDefTTL", L"2000000000")}}),
       files, yqwAnswers, syncHost({sync}),
       {[](const Seen& seen) { EXPECT_EQ(requestsTo(seen, kYqwPath).size(), 1u) << seen.dump(); },
        Expect::registryNumber(kSuite, L"YQWProdDefTTL", 1900000000)}},
      {"YqwDefinitionNotAskedForTheLegacyHomePage",
       with({yqwSetting(L"7"), {RegValue::protectedNumber(kSuite, L"ScheduleStartTime",
                                                          static_cast<DWORD>(nowSeconds() - kDay))}}),
       files, yqwAnswers, syncHost({sync}),
       {[](const Seen& seen) { EXPECT_TRUE(requestsTo(seen, kYqwPath).empty()) << seen.dump(); }}},
  };
  rows.insert(rows.end(), yqw.begin(), yqw.end());

  // The KYB category definition: the code asked with the public-API headers and the values
  // percent-encoded, then the definition of that code; both cached, asked once.
  const std::vector<E2E::Script> kybAnswers = {{kCodePath, {E2E::Answer::reply(200, "CODE1")}},
                                          {kDefinitionPath + "CODE1", {E2E::Answer::reply(200, R"({"kyb":1})")}}};
  std::vector<HostCase> kyb = {
      {"KybDefinitionAskedOnceWithItsCode", with({kybSetting(0)}), files, kybAnswers,
       syncHost({postSyncResult(L"a&b", L"PK"), postSyncResult(L"a&b", L"PK")}),
       {Expect::deliveries("Core.Subscription.Sync", 0, 2),
        [](const Seen& seen) {
          auto codes = requestsTo(seen, kCodePath);
          ASSERT_EQ(codes.size(), 1u) << seen.dump();
          EXPECT_EQ(codes[0].target,
                    kCodePath + "?acctid=a%26b&productkey=PK&nvbAppId=e535143b-8b50-86c0-3e97-848919e0950d");
          for (const char* name : {"Authorization", "AppKey", "VerificationToken", "VendorId"}) {
            EXPECT_TRUE(codes[0].header(name).has_value()) << name << "\n" << seen.dump();
          }
          auto definitions = requestsTo(seen, kDefinitionPath);
          ASSERT_EQ(definitions.size(), 1u) << seen.dump();
          EXPECT_EQ(definitions[0].target, kDefinitionPath + "CODE1");
          EXPECT_TRUE(definitions[0].header("Authorization").has_value()) << seen.dump();
        },
        cached(L"KYB_ProductCode", L"CODE1"), cached(L"KYB_ProductDefinition", L"{\"kyb\":1}")}},
      {"KybEmptyCodeAsksNoDefinition", with({kybSetting(0)}), files,
       {{kCodePath, {E2E::Answer::reply(200, "")}}}, syncHost({sync}),
       {[](const Seen& seen) {
          EXPECT_EQ(requestsTo(seen, kCodePath).size(), 1u) << seen.dump();
          EXPECT_TRUE(requestsTo(seen, kDefinitionPath).empty()) << seen.dump();
        },
        cached(L"KYB_ProductCode", std::nullopt)}},
      {"KybHiddenButtonAsksNothingButDiscoveryRuns", with({kybSetting(1)}), files, kybAnswers,
       syncHost({sync}),
       {[](const Seen& seen) { EXPECT_TRUE(seen.requests.empty()) << seen.dump(); },
        discoveryMethods({L"Initialize", L"StartDiscovery"})}},
  };
  rows.insert(rows.end(), kyb.begin(), kyb.end());

  // The device discovery.
  const std::vector<std::pair<std::wstring, std::wstring>> parameters = {
      {L"AccountId", L"acc"},    {L"AppId", L"e535143b-8b50-86c0-3e97-848919e0950d"},
      {L"ClientId", L"CID1"},    {L"SubRefId", L"PK"},
      {L"CallerType", L"KYB"},   {L"DeviceEntitlementId", L"ENT1"}};
  const RegValue entitlement =
      RegValue::protectedText(L"SOFTWARE\\Quorva\\QWK\\QvInfo2\\HKZ2.0", L"DeviceEntitlementId", L"ENT1");
  std::vector<HostCase> discovery = {
      {"DiscoveryInitializedOnceAndStarted", with({{entitlement}}), files, {}, syncHost({sync, sync}),
       {Expect::deliveries("Core.Subscription.Sync", 0, 2), initializedWith(parameters),
        discoveryMethods({L"Initialize", L"StartDiscovery"}),
        cloudEventsWere({{L"Initialize", L"normal", L"log", L"0", L""}, {L"StartDiscovery", L"normal", L"log", L"0", L""}}),
        [](const Seen& seen) {
          EXPECT_EQ(E2E::PrefixRegistry::readProtectedText(kSubManager, L"NVBProductKeyAndEntitlementId"),
                    std::optional<std::wstring>(L"PKENT1"))
              << seen.dump();
        },
        Expect::registryNumber(kSubManager, L"NVBStopDiscover", 0)}},
      {"DiscoveryStoppedWhenThePartnerSaysSo",
       with({{RegValue::number(kPartner + L"\\AddDevices", L"DiscoverMoreEnabled", 0)}}), files, {},
       syncHost({sync}),
       {discoveryMethods({L"Initialize", L"StopDiscovery"}), Expect::registryNumber(kSubManager, L"NVBStopDiscover", 1)}},
      {"DiscoveryWithoutAClientIdReportsIt",
       with({{RegValue::text(L"SOFTWARE\\Quorva\\QWK\\TestStandIns\\CloudClient", L"ClientId", L"")}}), files,
       {}, syncHost({sync}),
       {discoveryMethods({}), cloudEventsWere({{L"InitNVBYQW", L"error", L"exception", L"0", L"Got empty NVB client Id."}}),
        [](const Seen& seen) {
          EXPECT_FALSE(E2E::PrefixRegistry::readProtectedText(kSubManager, L"NVBProductKeyAndEntitlementId"))
              << seen.dump();
        }}},
      // A non-ASCII account reaches the component whole; the product key shows in no record but
      // masked.
      {"DiscoveryKeepsAnyAccountAndMasksTheProductKey",
       with({kybSetting(0), {RegValue::protectedNumber(kLogging, L"Logging Mechanism", 1)}}), files,
       kybAnswers, syncHost({postSyncResult(L"J\u00fcrgen", L"K1234567WXYZ")}, {L"--name", kLogGroup}),
       {initializedWith({{L"AccountId", L"J\u00fcrgen"},
                         {L"AppId", L"e535143b-8b50-86c0-3e97-848919e0950d"},
                         {L"ClientId", L"CID1"},
                         {L"SubRefId", L"K1234567WXYZ"},
                         {L"CallerType", L"KYB"},
                         {L"DeviceEntitlementId", L""}}),
        [](const Seen& seen) {
          auto codes = requestsTo(seen, kCodePath);
          ASSERT_EQ(codes.size(), 1u) << seen.dump();
          EXPECT_NE(codes[0].target.find("acctid=J%C3%BCrgen&productkey=K1234567WXYZ&"), std::string::npos);
          bool masked = false;
          for (const auto& record : logRecords()) {
            EXPECT_EQ(record.find(L"K1234567WXYZ"), std::wstring::npos) << HostRun::narrow(record);
            masked |= record.find(L"********WXYZ") != std::wstring::npos;
          }
          EXPECT_TRUE(masked);
          for (const auto& line : seen.host.events("print")) {
            EXPECT_EQ(line.text.find("K1234567WXYZ"), std::string::npos) << line.text;
          }
        }}},
  };
  rows.insert(rows.end(), discovery.begin(), discovery.end());

  // The tasks' program is checked when they are registered: an unsigned updater beside the
  // agent is never given to the scheduler (the existing tasks are left as they are).
  rows.push_back({"TasksOfAnUnsignedUpdaterAreNotRegistered",
                  with({provisioning(1), {RegValue::number(kPartner + L"\\ZDQAwareTour", L"TourEnabled", 1)}}),
                  joined(suite.files(), {program(kUpdater, false)}), {}, syncHost({sync}),
                  {Expect::deliveries("Core.Subscription.Sync", 0, 1), callsAbout(L"AddDeviceToastAlert", {}),
                   callsAbout(L"ZDQTourToastOnDays", {}), callsAbout(L"setSetupCheckList", {}),
                   storedNextRun(L"adddevicetoastalert", std::nullopt), storedNextRun(L"setsetupchecklist", std::nullopt)}});

  // Only a JSON object replaces a cached definition: an error page keeps the good YQW
  // definition and its expiry; a KYB text is not cached, so the next sync asks again and
  // caches the definition it then gets.
  const std::string goodYqw = R"({"exp_epoch_time":1800000000,"value":{"kyb":{"good":1}}})";
  rows.push_back({"YqwAnswerThatIsNoDefinitionKeepsTheCachedOne",
                  with({provisioning(1), yqwSetting(L"7"),
                        {RegValue::text(kDiscoveryRecords + L"\\Data\\" + kYqwOwner, L"YQW_ProductDefinition",
                                        std::wstring(goodYqw.begin(), goodYqw.end()))}}),
                  files, {{kYqwPath, {E2E::Answer::reply(200, "<html>not a definition</html>")}}}, syncHost({sync}),
                  {[](const Seen& seen) { EXPECT_EQ(requestsTo(seen, kYqwPath).size(), 1u) << seen.dump(); },
                   cached(L"YQW_ProductDefinition", std::wstring(goodYqw.begin(), goodYqw.end())),
                   [](const Seen& seen) {
                     EXPECT_FALSE(E2E::PrefixRegistry::readNumber(kSuite, L"YQWProdDefTTL").has_value()) << seen.dump();
                   }}});
  rows.push_back({"KybAnswerThatIsNoDefinitionIsAskedAgain", with({kybSetting(0)}), files,
                  {{kCodePath, {E2E::Answer::reply(200, "CODE1")}},
                   {kDefinitionPath + "CODE1",
                    {E2E::Answer::reply(200, "Internal error; try later"), E2E::Answer::reply(200, R"({"kyb":2})")}}},
                  syncHost({sync, sync, sync}),
                  {Expect::deliveries("Core.Subscription.Sync", 0, 3),
                   [](const Seen& seen) {
                     // The first answer is not cached, the second is: the third sync asks nothing.
                     EXPECT_EQ(requestsTo(seen, kCodePath).size(), 2u) << seen.dump();
                     EXPECT_EQ(requestsTo(seen, kDefinitionPath).size(), 2u) << seen.dump();
                   },
                   cached(L"KYB_ProductDefinition", L"{\"kyb\":2}")}});

  // The device discovery component whose registered server fails its trust check is never
  // created: nothing is initialised or started, no marker is kept.
  rows.push_back({"DiscoveryComponentOfAStrangerIsNotCreated",
                  with({{RegValue::text(L"SOFTWARE\\Classes\\CLSID\\{A759F428-E51D-4CDF-8E4C-A52B7F9927D0}\\InprocServer32",
                                        L"", NorvelTest::standInPath(L"suitecom-stranger\\QvSuiteComStandIn.dll"))}}),
                  files, {}, syncHost({sync}),
                  {Expect::deliveries("Core.Subscription.Sync", 0, 1), discoveryMethods({}, true), [](const Seen& seen) {
                     EXPECT_FALSE(E2E::PrefixRegistry::readProtectedText(kSubManager, L"NVBProductKeyAndEntitlementId"))
                         << seen.dump();
                   }}});

  // ---- Stops: a device discovery component that hangs ----
  // Its Initialize takes a minute: the run ends 1.5 s after the sync, the stop leaves the
  // discovery to end on its own and the module goes within a bound of its own.
  rows.push_back({"StopLeavesAHungDeviceDiscoveryBehind",
                  with({{RegValue::number(kDiscoveryRecords, L"InitializeDelayMs", 60000)}}), files, {},
                  joined(syncHost({sync}), {L"--timeout", L"1500"}),
                  {Expect::deliveries("Core.Subscription.Sync", 0, 1), Expect::entryOk("UninitializeModule"),
                   Expect::destroyedWithinMs(15000), Expect::quietAfter("PlanEvents"), discoveryMethods({L"Initialize"})}});

  // ---- Stops: a back end that stalls ----
  // The run ends 1.5 s after the sync while its request waits for a back end that never
  // answers (stalls before its headers, or sends them and then nothing): the stop cuts the
  // request, whatever the service's time-outs, and the module goes quietly. Also destroyed
  // without UninitializeModule.
  struct Stall {
    const char* name;
    std::string path;
    E2E::Answer answer;
    bool uninitialize;
  };
  const Stall stalls[] = {
      {"StopCutsAYqwDefinitionStalledAfterItsHeaders", kYqwPath, E2E::Answer::stalledAfterHeaders(), true},
      {"StopCutsAYqwDefinitionStalledBeforeItsHeaders", kYqwPath, E2E::Answer::hung(), true},
      {"StopCutsAKybCodeStalledAfterItsHeaders", kCodePath, E2E::Answer::stalledAfterHeaders(), true},
      {"StopCutsAKybCodeStalledBeforeItsHeaders", kCodePath, E2E::Answer::hung(), true},
      {"DestroyCutsAYqwDefinitionStalledAfterItsHeaders", kYqwPath, E2E::Answer::stalledAfterHeaders(), false},
  };
  for (const auto& stall : stalls) {
    const bool yqw = stall.path == kYqwPath;
    std::vector<std::wstring> options = syncHost({sync});
    if (!stall.uninitialize) options.insert(options.begin() + 2, L"--no-uninitialize");
    options.insert(options.end(), {L"--timeout", L"1500"});
    std::vector<Check> checks = {
        [path = stall.path](const Seen& seen) { EXPECT_EQ(requestsTo(seen, path).size(), 1u) << seen.dump(); },
        Expect::destroyedWithinMs(15000), Expect::quietAfter("PlanEvents", stall.uninitialize ? "UninitializeModule" : "DestroyModule"),
        discoveryMethods({})};
    if (stall.uninitialize) checks.push_back(Expect::entryOk("UninitializeModule"));
    rows.push_back({stall.name, yqw ? with({provisioning(1), yqwSetting(L"7")}) : with({kybSetting(0)}), files,
                    {{stall.path, {stall.answer}}}, options, checks});
  }
  return rows;
}


class PlanEventsEndToEnd : public ::testing::TestWithParam<HostCase> {
 protected:
  static E2E::CaseTable& table() {
    static E2E::CaseTable cases(baseline());
    return cases;
  }
  // Each row's stub programs log into a file of its own.
  void SetUp() override {
    ASSERT_TRUE(SetEnvironmentVariableW(L"NORVEL_STUB_LOG", stubLog_.file(L"started.log").c_str()));
    ASSERT_TRUE(SetEnvironmentVariableW(L"NORVEL_STUB_FOLDER_LOG", stubLog_.file(L"folders.log").c_str()));
  }
  void TearDown() override {
    SetEnvironmentVariableW(L"NORVEL_STUB_LOG", nullptr);
    SetEnvironmentVariableW(L"NORVEL_STUB_FOLDER_LOG", nullptr);
  }

 private:
  NorvelTest::TempFolder stubLog_{L"planevents"};
};

TEST_P(PlanEventsEndToEnd, Row) {
  E2E::ModuleLogFolder log(kLogGroup, L"PlanEvents");
  ASSERT_TRUE(log.ok());
  table().run(GetParam());
}

INSTANTIATE_TEST_SUITE_P(Cases, PlanEventsEndToEnd, ::testing::ValuesIn(rows()), E2E::CaseName());

}  // namespace
