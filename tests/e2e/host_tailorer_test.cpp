// Tailorer.dll in our host. The first table of cases: each row starts from the baseline below (the
// product's folders with the utility library, the resource library and the protection-provider
// library of the suite, the packages with their names, an administrator, a trade-up product
// key) and sets what it needs on top; the prefix is put back after every row.
#include <windows.h>
#include <shlobj.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <cwctype>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "base/qv_registry.h"
#include "base/unique_handle.h"
#include "holds.h"
#include "host_case.h"
#include "host_checks.h"
#include "module_log.h"
#include "norvel_test/saved_registry_key.h"
#include "norvel_test/stand_ins.h"
#include "norvel_test/temp_folder.h"
#include "status/qv_metro_message.h"
#include "status/security_status_record.h"
#include "suite/qv_xml_base.h"

namespace {

using E2E::Check;
using E2E::HostCase;
using E2E::PrefixFile;
using E2E::RegValue;
using E2E::Seen;
namespace Expect = E2E::Expect;
using NorvelTest::recordedLines;

const std::wstring kQwk = L"SOFTWARE\\Quorva\\QWK";
const std::wstring kPackages = kQwk + L"\\Packages";
const std::wstring kAppCode = kPackages + L"\\AppCode";
const std::wstring kApps = kQwk + L"\\Settings\\ApplicationInfo";
const std::wstring kStandIns = kQwk + L"\\TestStandIns";
const std::wstring kUpdateAgent = kStandIns + L"\\UpdateAgent";
const std::wstring kQvUtil = kStandIns + L"\\QvUtil";
const std::wstring kProductKey = kStandIns + L"\\SubMgr\\ProductKey";
const std::wstring kLightWeight = kStandIns + L"\\QvLWAPI";
const std::wstring kPersonalization = kQwk + L"\\Personalization";
const std::wstring kUi = kQwk + L"\\Settings\\ui";
const std::wstring kSubstitute = kQwk + L"\\AppInfo\\Substitute";
const std::wstring kFolder = L"C:\\ProgramData\\NorvelE2E\\Tailorer";

const std::string kSuccess = R"("successful":true,"err_code":0,"err_msg":"")";
const std::string kFirewall =
    R"({"name":"Quorva Neutral Firewall","description":"Keeps intruders out of the computer.",)"
    R"("help_link":"__hlpctx.CTXH_HOMEPAGE_FIREWALL","app_id":"xry"})";
const std::string kParental =
    R"({"name":"Quorva Neutral Parental Controls","description":"Keeps children safe online.",)"
    R"("help_link":"__hlpctx.CTXH_HOMEPAGE_PARENTALCONTROLS","app_id":"ztv"})";
const std::string kFirewallSelected =
    R"({"name":"Quorva Neutral Firewall","description":"Keeps intruders out of the computer.","app_id":"xry"})";
const std::string kParentalSelected =
    R"({"name":"Quorva Neutral Parental Controls","description":"Keeps children safe online.","app_id":"ztv"})";

const char* const kAnswerTopics[] = {
    "Core.Pers.CurrentState",       "Core.Pers.SettingsReady",        "Core.Pers.SelectedProducts",
    "Core.Pers.AvailableProductList", "Core.Pers.NotifySystemCheck",  "Core.Pers.UserState",
    "Core.Pers.RestartNowResult",   "Core.Pers.SystemCheckResult",    "Core.Pers.AbortDownloadResult",
    "Core.Pers.InstalledFeatures",  "Core.Pers.NotifyCompatChecksComplete"};

std::string bytesOf(const std::wstring& path) {
  std::ifstream in(path.c_str(), std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

PrefixFile standIn(const std::wstring& relative, const std::wstring& target) {
  return {kFolder + L"\\" + target, bytesOf(NorvelTest::standInPath(relative))};
}

// The suite's libraries a row's host finds: the utility library (with or without its
// administrator test), the product's resource library, the protection-provider library.
std::vector<PrefixFile> libraries(const wchar_t* qvutil = L"qvutil", const wchar_t* lightWeight = L"qvlwapi") {
  return {standIn(std::wstring(qvutil) + L"\\QvUtil.dll", L"qvutil\\QvUtil.dll"),
          standIn(L"resourcelibs\\QvRes.dll", L"res\\QvRes.dll"),
          standIn(std::wstring(L"suitelibs\\") + lightWeight + L"\\QvLWAPI.DLL", L"qwk\\QvLWAPI.DLL")};
}

// The suite's libraries with copies of the product's, the partner's (for either UI language) and
// the OEM UI resource libraries whose code, when it runs, leaves "<path>.loaded" beside them
// (the markers go again with the row's files).
const std::vector<std::wstring> kMarkingResourceLibraries = {
    kFolder + L"\\res\\QvRes.dll", kFolder + L"\\res\\1031\\QvOemRes.dll",
    kFolder + L"\\res\\1033\\QvOemRes.dll", kFolder + L"\\ui\\Skinmold.dll"};

std::vector<PrefixFile> markingResourceLibraries() {
  std::vector<PrefixFile> files = {standIn(L"qvutil\\QvUtil.dll", L"qvutil\\QvUtil.dll"),
                                   standIn(L"suitelibs\\qvlwapi\\QvLWAPI.DLL", L"qwk\\QvLWAPI.DLL")};
  for (const std::wstring& path : kMarkingResourceLibraries) {
    const std::wstring name = path.substr(path.rfind(L'\\') + 1);
    files.push_back({path, bytesOf(NorvelTest::standInPath(L"resourcelibs\\marking\\" + name))});
    files.push_back(PrefixFile::missing(path + L".loaded"));
  }
  return files;
}

// The file open for writing by the test process (read and write shared): a writer that could
// change it while someone checks it. Taken before the host starts, or once a line of the host
// satisfies `from`.
E2E::Hold heldByAWriter(std::wstring path, std::function<bool(const HostRun::Line&)> from = {}) {
  return {[path]() -> std::shared_ptr<void> {
            HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
            if (file == INVALID_HANDLE_VALUE) return nullptr;
            return std::shared_ptr<void>(file, [](void* handle) { CloseHandle(handle); });
          },
          std::move(from), 0};
}

// No resource library's code ran: none of them left its marker.
void noResourceLibraryCodeRan(const Seen& seen) {
  for (const std::wstring& path : kMarkingResourceLibraries) {
    EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesW((path + L".loaded").c_str()))
        << HostRun::narrow(path) << " was loaded as code\n" << seen.dump();
  }
}

// The beside host's run has ended: the "Volatile" marker of a saved selection goes (as at a
// restart of Windows), then the row's own host starts.
bool endedThenWindowsRestarts(const HostRun::Line& line) {
  if (!line.is("exit")) return false;
  RegDeleteKeyW(HKEY_LOCAL_MACHINE, (kPersonalization + L"\\Volatile").c_str());
  return true;
}

std::vector<RegValue> baseline() {
  return {
      RegValue::text(kQwk, L"Install Dir", kFolder + L"\\qwk\\"),
      RegValue::text(L"SOFTWARE\\Quorva\\Platform", L"qvutil64_install_dir", kFolder + L"\\qvutil"),
      RegValue::text(kQvUtil, L"QWKVersion", L"1.2.3"),
      RegValue::number(kQvUtil, L"IsNTAdmin.Result", 1),
      RegValue::number(kQvUtil, L"IsNTAdmin.Flag", 0),
      RegValue::text(kSubstitute, L"Lang", L"en"),
      RegValue::absent(kQwk + L"\\Update", L"UseWinInet"),
      RegValue::absent(kQwk + L"\\Settings\\Tailorer", L"IdleUnloadMs"),
      RegValue::text(kPackages, L"activeuipackages", L"10"),
      RegValue::absent(kPackages, L"activepackages"),
      RegValue::text(kPackages + L"\\10", L"features", L"TQJ;XRY;ZTV"),
      RegValue::number(kAppCode + L"\\XRY", L"NameResId", 4101),
      RegValue::number(kAppCode + L"\\XRY", L"DescriptionResId", 4102),
      RegValue::number(kAppCode + L"\\ZTV", L"NameResId", 4103),
      RegValue::number(kAppCode + L"\\ZTV", L"DescriptionResId", 4104),
      RegValue::text(kProductKey, L"showeula", L"1"),
      RegValue::absent(kLightWeight, L"NotifyProtectionStatusChange.Calls"),
      RegValue::absent(kLightWeight, L"NotifyProtectionStatusChange.Product"),
      RegValue::absent(kPersonalization, L"ProductSelection"),
      RegValue::absent(kUi, L"secPageId"),
  };
}

// The installed applications: tqj, and the product's own registration with its resource library.
std::vector<RegValue> installed(std::vector<RegValue> more = {}) {
  std::vector<RegValue> values = {RegValue::keyOnly(kApps + L"\\tqj"),
                                  RegValue::text(kApps + L"\\qwk", L"ResDll", kFolder + L"\\res\\QvRes.dll"),
                                  RegValue::text(kApps + L"\\qwk", L"UIDll", kFolder + L"\\ui\\QvUi.dll")};
  values.insert(values.end(), more.begin(), more.end());
  return values;
}

std::vector<std::wstring> host(std::vector<std::wstring> actions) {
  std::vector<std::wstring> arguments = {L"--module", L"Tailorer.dll"};
  arguments.insert(arguments.end(), actions.begin(), actions.end());
  return arguments;
}

std::vector<std::wstring> ask(const wchar_t* topic, const wchar_t* payload = L"{}", const wchar_t* timeout = L"10000") {
  return {L"--request", topic, payload, timeout};
}

std::vector<std::wstring> operator+(std::vector<std::wstring> a, const std::vector<std::wstring>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

std::vector<std::wstring> tell(const wchar_t* topic, const wchar_t* payload) { return {L"--publish", topic, payload}; }

// The answers the host's requests got, in order: "topic payload".
Check answers(std::vector<std::string> expected) {
  return [=](const Seen& seen) {
    std::vector<std::string> got;
    for (const auto& line : seen.host.events("reply", "to", "modhost")) {
      got.push_back(line.num("status") == 0 ? line.str("topic") + " " + line.str("payload") : "time-out");
    }
    EXPECT_EQ(expected, got) << seen.dump();
  };
}

// Nothing published on any answer topic but these.
Check noOtherAnswers(std::vector<std::string> allowed) {
  return [=](const Seen& seen) {
    for (const char* topic : kAnswerTopics) {
      if (std::find(allowed.begin(), allowed.end(), topic) != allowed.end()) continue;
      EXPECT_TRUE(seen.published(topic).empty()) << topic << "\n" << seen.dump();
    }
  };
}

Check registryAbsent(const std::wstring& key, const std::wstring& name) {
  return [=](const Seen& seen) {
    EXPECT_FALSE(E2E::PrefixRegistry::readText(key, name).has_value() ||
                 E2E::PrefixRegistry::readNumber(key, name).has_value())
        << HostRun::narrow(key + L" " + name) << "\n" << seen.dump();
  };
}

Check registryNumber(const std::wstring& key, const std::wstring& name, DWORD value) {
  return [=](const Seen& seen) {
    EXPECT_EQ(E2E::PrefixRegistry::readNumber(key, name), std::optional<DWORD>(value))
        << HostRun::narrow(key + L" " + name) << "\n" << seen.dump();
  };
}

// Sixteen "Core.Pers." subscriptions by the module, and as many ended.
void subscribesSixteenTopicsAndEndsThem(const Seen& seen) {
  size_t subscribed = 0;
  size_t ended = 0;
  for (const auto& line : seen.host.lines) {
    if (line.str("name").rfind("Core.Pers.", 0) != 0) continue;
    if (line.is("subscribe") && !line.flag("refused")) ++subscribed;
    if (line.is("unsubscribe")) ++ended;
  }
  EXPECT_EQ(16u, subscribed) << seen.dump();
  EXPECT_EQ(16u, ended) << seen.dump();
}

// The stored selection is the request's text unchanged (the settings manager's notification).
Check storedSelection(std::string text) {
  return [=](const Seen& seen) {
    auto set = seen.published("SettingsManager.Notify.Set.Core.Pers.SelectedProducts");
    ASSERT_EQ(1u, set.size()) << seen.dump();
    auto notice = HostRun::parseLine(set[0]);
    EXPECT_EQ(text, notice.str("value"));
  };
}

// Index of the first / last line of the host matching `match` (-1: none).
template <typename Match>
long lineIndex(const Seen& seen, Match match, bool last) {
  long found = -1;
  for (size_t i = 0; i < seen.host.lines.size(); ++i) {
    if (match(seen.host.lines[i])) {
      found = static_cast<long>(i);
      if (!last) break;
    }
  }
  return found;
}

void oneUnloadAfterTheLastAnswerNoneAfterStop(const Seen& seen) {
  long unload = lineIndex(seen, [](const HostRun::Line& l) { return l.is("unload"); }, false);
  long lastUnload = lineIndex(seen, [](const HostRun::Line& l) { return l.is("unload"); }, true);
  long lastReply =
      lineIndex(seen, [](const HostRun::Line& l) { return l.is("reply") && l.str("to") == "modhost"; }, true);
  long stop = lineIndex(
      seen, [](const HostRun::Line& l) { return l.is("entry") && l.str("entry") == "StopModule"; }, false);
  ASSERT_GE(unload, 0) << seen.dump();
  EXPECT_EQ(unload, lastUnload) << "one unload request\n" << seen.dump();
  EXPECT_GT(unload, lastReply) << seen.dump();
  ASSERT_GE(stop, 0);
  EXPECT_LT(unload, stop) << "none after StopModule\n" << seen.dump();
}

// ---- Stops: the module ends within a bound, whatever is queued ----

// No delivery reached the module after its failed initialisation, and every subscription it
// made is gone again.
void nothingServedAfterTheFailedInitialisation(const Seen& seen) {
  long failed = lineIndex(seen, [](const HostRun::Line& l) {
    return l.is("entry") && l.str("entry") == "InitializeModuleV2";
  }, false);
  ASSERT_GE(failed, 0) << seen.dump();
  EXPECT_EQ(0x80000002u, seen.host.lines[failed].num("status"));
  size_t subscribed = 0;
  size_t ended = 0;
  for (size_t i = 0; i < seen.host.lines.size(); ++i) {
    const auto& line = seen.host.lines[i];
    if (line.str("name").rfind("Core.Pers.", 0) != 0) continue;
    if (line.is("subscribe") && !line.flag("refused")) ++subscribed;
    if (line.is("unsubscribe")) ++ended;
    if (line.is("delivery") && static_cast<long>(i) > failed) ADD_FAILURE() << "served: " << line.text;
  }
  EXPECT_GT(subscribed, 0u) << seen.dump();
  EXPECT_EQ(subscribed, ended) << seen.dump();
  EXPECT_TRUE(seen.host.events("reply", "to", "modhost").empty() ||
              seen.host.events("reply", "to", "modhost")[0].num("status") != 0)
      << "a request was answered\n" << seen.dump();
}

std::vector<HostCase> stopRows() {
  const std::vector<std::wstring> thousand = {L"--publish-repeat", L"1000", L"Core.Pers.GetInstalledFeatures", L"{}"};
  const RegValue fileLogger = RegValue::protectedNumber(L"SOFTWARE\\Quorva\\Logging", L"Logging Mechanism", 1);
  return {
      // The requests that have not started are dropped, each with its record. With the file
      // logger on, every delivery's records open and check the log file, which under a loaded
      // Wine costs about 12-20 ms a delivery: the bound leaves room for that (without the logger
      // the stop takes well under a second, see the next row; the unbounded stop took 265 s).
      {"StopWithAThousandRequestsQueued", {fileLogger}, libraries(), {}, host(thousand),
       {Expect::destroyedWithinMs(60000), Expect::entryOk("UninitializeModule"),
        Expect::logged(L"Tailorer", L"Tailorer", {L"Request Core.Pers.GetInstalledFeatures dropped: the module stops"})}},
      {"DestroyedWithoutUninitializeWhileRequestsArrive", {}, libraries(), {},
       std::vector<std::wstring>{L"--module", L"Tailorer.dll", L"--no-uninitialize"} + thousand,
       {Expect::destroyedWithinMs(20000), [](const Seen& seen) {
          EXPECT_TRUE(seen.host.events("entry", "entry", "UninitializeModule").empty()) << seen.dump();
        }}},
      // The host refuses one topic: the topics subscribed before it go again, the worker ends,
      // and nothing is served.
      {"RefusedSubscriptionUndoesTheInitialisation", {}, libraries(), {},
       std::vector<std::wstring>{L"--refuse-subscription", L"Core.Pers.RequestUserState"} +
           host(ask(L"Core.Pers.RequestCurrentState", L"{}", L"2000") +
                std::vector<std::wstring>{L"--publish-repeat", L"50", L"Core.Pers.GetSelectedProducts", L"{}"}),
       {nothingServedAfterTheFailedInitialisation, Expect::quietAfter("Tailorer", "InitializeModuleV2"),
        Expect::nothingOn("Core.Pers.CurrentState")}},
  };
}

std::vector<HostCase> rows() {
  // Payloads too large for a command line come from files.
  const std::wstring badPayloads[] = {L"{\"state\":", LR"({"state":"7","selected_products":{},"help_link":1,"link_type":"1"})",
                                      L"[]"};
  std::vector<std::wstring> bad;
  for (const wchar_t* topic : {L"Core.Pers.SetCurrentState", L"Core.Pers.SetSelectedProducts", L"Core.Pers.OpenHelpLink",
                               L"Core.Pers.OpenLinkContext"}) {
    for (const auto& payload : badPayloads) bad = bad + std::vector<std::wstring>{L"--publish", topic, payload};
    for (const wchar_t* file : {L"\\deep.json", L"\\huge.json"}) {
      bad = bad + std::vector<std::wstring>{L"--publish-file", topic, kFolder + file};
    }
  }
  const std::string deep(20000, '[');
  const std::string huge = "{\"state\":1,\"pad\":\"" + std::string(5u << 20, 'x') + "\"}";

  std::vector<HostCase> rows = {
      {"SixteenTopics", {}, {}, {}, host({}),
       {subscribesSixteenTopicsAndEndsThem, Expect::entryOk("InitializeModuleV2"), Expect::entryOk("DestroyModule")}},
      {"SixteenTopicsLegacyInit", {}, {}, {}, host({L"--legacy-init"}),
       {subscribesSixteenTopicsAndEndsThem, Expect::entryOk("InitializeModule")}},
      {"CurrentState", {}, {}, {},
       host(ask(L"Core.Pers.RequestCurrentState") + tell(L"Core.Pers.SetCurrentState", LR"({"state":"7"})") +
            ask(L"Core.Pers.RequestCurrentState") + tell(L"Core.Pers.SetCurrentState", LR"({"state":7})") +
            ask(L"Core.Pers.RequestCurrentState")),
       {answers({"Core.Pers.CurrentState {\"current_state\":0," + kSuccess + "}",
                 "Core.Pers.CurrentState {\"current_state\":0," + kSuccess + "}",
                 "Core.Pers.CurrentState {\"current_state\":7," + kSuccess + "}"}),
        // Each answer is followed by its plain copy.
        Expect::publishedCount("Core.Pers.CurrentState", 6)}},
      {"SettingsReady", {}, {}, {}, host(ask(L"Core.Pers.CheckSettingsReady")),
       {answers({"Core.Pers.SettingsReady {\"settings_ready\":true," + kSuccess + "}"})}},
      {"SettingsNotReadyWithANumberForTheLanguage", {RegValue::number(kSubstitute, L"Lang", 1033)}, libraries(), {},
       host(ask(L"Core.Pers.CheckSettingsReady")),
       {answers({"Core.Pers.SettingsReady {\"settings_ready\":false," + kSuccess + "}"})}},
      {"SelectedProductsStoredAndAnswered", {}, {}, {},
       host(std::vector<std::wstring>{L"--settings-memory"} +
            tell(L"Core.Pers.SetSelectedProducts", LR"({"selected_products":[{"app_id":"tqj"}]})") +
            ask(L"Core.Pers.GetSelectedProducts")),
       {storedSelection(R"({"selected_products":[{"app_id":"tqj"}]})"),
        answers({"Core.Pers.SelectedProducts {\"selected_products\":[{\"app_id\":\"tqj\"}]," + kSuccess + "}"})}},
      {"SelectedProductsWithoutAnAppIdStoreNothing", {}, {}, {},
       host(std::vector<std::wstring>{L"--settings-memory"} +
            tell(L"Core.Pers.SetSelectedProducts", LR"({"selected_products":[{"app_id":"tqj"},{"id":"xry"}]})") +
            ask(L"Core.Pers.GetSelectedProducts")),
       {Expect::nothingOn("SettingsManager.Notify.Set.Core.Pers.SelectedProducts"),
        answers({R"(Core.Pers.SelectedProducts {"successful":false,"err_code":-1,"err_msg":""})"})}},
      {"SelectedProductsWithASilentSettingsManager", {}, {}, {},
       host(std::vector<std::wstring>{L"--settings-memory", L"--settings-fault", L"no-answer"} +
            tell(L"Core.Pers.SetSelectedProducts", LR"({"selected_products":[{"app_id":"tqj"}]})") +
            ask(L"Core.Pers.GetSelectedProducts", L"{}", L"20000")),
       {answers({R"(Core.Pers.SelectedProducts {"successful":false,"err_code":-1,"err_msg":""})"})}},
      {"ProductList", installed(), libraries(), {}, host(ask(L"Core.Pers.RefreshAvailableProductList")),
       {answers({"Core.Pers.AvailableProductList {\"available_products\":[" + kFirewall + "," + kParental +
                 "],\"show_eula\":true,\"full_set\":false," + kSuccess + "}"}),
        Expect::nothingOn("Core.Pers.NotifySystemCheck")}},
      {"ProductListAllInstalled",
       installed({RegValue::keyOnly(kApps + L"\\xry"), RegValue::keyOnly(kApps + L"\\ztv"),
                  RegValue::text(kProductKey, L"showeula", L"0")}),
       libraries(), {}, host(ask(L"Core.Pers.RefreshAvailableProductList")),
       {answers({"Core.Pers.AvailableProductList {\"show_eula\":false,\"full_set\":true," + kSuccess + "}"})}},
      {"ProductListWithoutApplications", {}, libraries(), {}, host(ask(L"Core.Pers.RefreshAvailableProductList")),
       {answers({R"(Core.Pers.AvailableProductList {"successful":false,"err_code":-1,"err_msg":"Failed on calling CAppInfoReg::QueryAppList"})"})}},
      {"SelectionRestoredAfterTheRestartOfWindows",
       installed({RegValue::text(kProductKey, L"showeula", L"0"),
                  RegValue::text(kPersonalization, L"ProductSelection", L"xry;")}),
       libraries(), {},
       host(ask(L"Core.Pers.RefreshAvailableProductList") + ask(L"Core.Pers.RequestCurrentState")),
       {answers({"Core.Pers.NotifySystemCheck {\"selected_products\":[" + kFirewallSelected + "," + kParentalSelected +
                     "]," + kSuccess + "}",
                 "Core.Pers.CurrentState {\"current_state\":1," + kSuccess + "}"}),
        Expect::nothingOn("Core.Pers.AvailableProductList"), registryAbsent(kPersonalization, L"ProductSelection")}},
      {"SelectionBeforeTheRestartOfWindows",
       installed({RegValue::text(kProductKey, L"showeula", L"0"),
                  RegValue::text(kPersonalization, L"ProductSelection", L"xry;"),
                  RegValue::keyOnly(kPersonalization + L"\\Volatile")}),
       libraries(), {}, host(ask(L"Core.Pers.RefreshAvailableProductList")),
       {answers({"Core.Pers.AvailableProductList {\"available_products\":[" + kFirewall + "," + kParental +
                 "],\"show_eula\":false,\"full_set\":false," + kSuccess + "}"}),
        Expect::registryText(kUi, L"secPageId", L"personalization"),
        Expect::registryText(kPersonalization, L"ProductSelection", L"xry;")}},
      {"StateFourRemovesTheStartPage",
       installed({RegValue::text(kProductKey, L"showeula", L"0"),
                  RegValue::text(kPersonalization, L"ProductSelection", L"xry;"),
                  RegValue::keyOnly(kPersonalization + L"\\Volatile")}),
       libraries(), {},
       host(ask(L"Core.Pers.RefreshAvailableProductList") + tell(L"Core.Pers.SetCurrentState", LR"({"state":4})") +
            ask(L"Core.Pers.RequestCurrentState")),
       {answers({"Core.Pers.AvailableProductList {\"available_products\":[" + kFirewall + "," + kParental +
                     "],\"show_eula\":false,\"full_set\":false," + kSuccess + "}",
                 "Core.Pers.CurrentState {\"current_state\":4," + kSuccess + "}"}),
        registryAbsent(kUi, L"secPageId")}},
      {"EulaAcceptedByAnAdministrator", {}, libraries(), {},
       host(tell(L"Core.Pers.SetEulaAccepted", L"{}") + ask(L"Core.Pers.RequestCurrentState")),
       {Expect::registryText(kProductKey, L"showeula", L"0"),
        registryNumber(kLightWeight, L"NotifyProtectionStatusChange.Calls", 1),
        Expect::registryText(kLightWeight, L"NotifyProtectionStatusChange.Product", L"QWK"),
        noOtherAnswers({"Core.Pers.CurrentState"})}},
      {"EulaAcceptedByAnotherUser", {RegValue::number(kQvUtil, L"IsNTAdmin.Result", 0)}, libraries(), {},
       host(tell(L"Core.Pers.SetEulaAccepted", L"{}") + ask(L"Core.Pers.RequestCurrentState")),
       {Expect::registryText(kProductKey, L"showeula", L"1"),
        registryAbsent(kLightWeight, L"NotifyProtectionStatusChange.Calls")}},
      {"EulaWithAnIncompleteProviderLibrary", {}, libraries(L"qvutil", L"qvlwapi-incomplete"), {},
       host(tell(L"Core.Pers.SetEulaAccepted", L"{}") + ask(L"Core.Pers.RequestCurrentState")),
       {Expect::registryText(kProductKey, L"showeula", L"0"),
        registryAbsent(kLightWeight, L"NotifyProtectionStatusChange.Calls")}},
      {"EulaWithAnUnsignedProviderLibrary", {}, libraries(L"qvutil", L"qvlwapi-unsigned"), {},
       host(tell(L"Core.Pers.SetEulaAccepted", L"{}") + ask(L"Core.Pers.RequestCurrentState")),
       {Expect::registryText(kProductKey, L"showeula", L"0"),
        registryAbsent(kLightWeight, L"NotifyProtectionStatusChange.Calls")}},
      {"UserStateOfAnAdministrator", {}, libraries(), {}, host(ask(L"Core.Pers.RequestUserState")),
       {answers({R"(Core.Pers.UserState {"admin":true})"})}},
      {"UserStateOfAnotherUser", {RegValue::number(kQvUtil, L"IsNTAdmin.Result", 0)}, libraries(), {},
       host(ask(L"Core.Pers.RequestUserState")), {answers({R"(Core.Pers.UserState {"admin":false})"})}},
      // A utility library without its test counts the user as an administrator, whatever the
      // library would say.
      {"UserStateWithAnOlderUtilityLibrary", {RegValue::number(kQvUtil, L"IsNTAdmin.Result", 0)},
       libraries(L"qvutil-noadmin"), {}, host(ask(L"Core.Pers.RequestUserState")),
       {answers({R"(Core.Pers.UserState {"admin":true})"})}},
      {"IdleModuleAsksToBeUnloadedOnce", {RegValue::number(kQwk + L"\\Settings\\Tailorer", L"IdleUnloadMs", 600)}, {},
       {}, host(ask(L"Core.Pers.RequestCurrentState") + ask(L"Core.Pers.RequestCurrentState") +
                std::vector<std::wstring>{L"--timeout", L"3000", L"--until", L"None"}),
       {Expect::unloads(1, "Tailorer"), oneUnloadAfterTheLastAnswerNoneAfterStop}},
      {"NoUnloadBeforeTheFirstRequest", {RegValue::number(kQwk + L"\\Settings\\Tailorer", L"IdleUnloadMs", 300)}, {},
       {}, host({L"--timeout", L"2500", L"--until", L"None"}), {Expect::unloads(0)}},
      {"BadPayloadsGetNoAnswer", {}, {PrefixFile{kFolder + L"\\deep.json", deep}, PrefixFile{kFolder + L"\\huge.json", huge}}, {},
       host(bad + ask(L"Core.Pers.RequestCurrentState")),
       {answers({"Core.Pers.CurrentState {\"current_state\":0," + kSuccess + "}"}),
        noOtherAnswers({"Core.Pers.CurrentState"}), Expect::deliveries("Core.Pers.SetCurrentState", 0, 5),
        Expect::deliveries("Core.Pers.SetSelectedProducts", 0, 5), Expect::deliveries("Core.Pers.OpenHelpLink", 0, 5),
        Expect::deliveries("Core.Pers.OpenLinkContext", 0, 5)}},
      // With the file logger: the deliverable logs in the group "Tailorer" from its load on, and
      // a refused payload leaves the handler's record and its status in the worker's.
      {"RecordsOfARefusedPayload",
       {RegValue::protectedNumber(L"SOFTWARE\\Quorva\\Logging", L"Logging Mechanism", 1)}, {}, {},
       host(tell(L"Core.Pers.SetCurrentState", LR"({"state":"7"})") + ask(L"Core.Pers.RequestCurrentState")),
       {Expect::logged(L"Tailorer", L"Tailorer",
                       {L"Tailorer.dll loaded", L"Tailorer initialized successfully",
                        L"Tailorer_impl::set_current_state::Invalid data received.",
                        L"Encountered error 2147483656l processing message Core.Pers.SetCurrentState",
                        L"Tailorer.dll unloaded"})}},
  };

  // ---- large selection elements ----
  // One element of 64k members, and one as large as the payload bound of 4 MiB of UTF-16 text
  // allows: the worker rebuilds them in time proportional to their members (a generous 50
  // microseconds a member beside 20 s for the host), then answers the request behind them.
  auto largeSelection = [](size_t members, size_t& count) {
    const size_t room = (4u << 20) / sizeof(wchar_t) - 3;  // the closing "}]}"
    std::string text = "{\"selected_products\":[{\"app_id\":\"tqj\"";
    count = 1;
    for (size_t i = 0; members == 0 || count < members; ++i) {
      const std::string member = ",\"m" + std::to_string(i) + "\":\"v\"";
      if (text.size() + member.size() > room) break;
      text += member;
      ++count;
    }
    return text + "}]}";
  };
  size_t members64k = 0, membersLargest = 0;
  const std::string selection64k = largeSelection(65536, members64k);
  const std::string selectionLargest = largeSelection(0, membersLargest);
  rows.push_back(
      {"LargeSelectionElementsTakeTimeInProportionToTheirSize", {},
       {PrefixFile{kFolder + L"\\selection-64k.json", selection64k},
        PrefixFile{kFolder + L"\\selection-largest.json", selectionLargest}},
       {},
       host(std::vector<std::wstring>{L"--settings-memory", L"--publish-file", L"Core.Pers.SetSelectedProducts",
                                      kFolder + L"\\selection-64k.json", L"--publish-file",
                                      L"Core.Pers.SetSelectedProducts", kFolder + L"\\selection-largest.json"} +
            ask(L"Core.Pers.RequestCurrentState", L"{}", L"60000")),
       {answers({"Core.Pers.CurrentState {\"current_state\":0," + kSuccess + "}"}),
        Expect::deliveries("Core.Pers.SetSelectedProducts", 0, 2),
        Expect::tookAtMostMs(20000 + (members64k + membersLargest) / 20), [=](const Seen& seen) {
          std::printf("selection elements of %zu and %zu members handled in %llu ms\n", members64k, membersLargest,
                      static_cast<unsigned long long>(seen.elapsedMs));
        }}});

  // ---- The product's resource libraries are read as data: their code never runs ----
  rows.push_back({"ResourceLibrariesReadAsData", installed(), markingResourceLibraries(), {},
                  host(ask(L"Core.Pers.RefreshAvailableProductList") + ask(L"Core.Pers.GetInstalledFeatures") +
                       ask(L"Core.Pers.DoSystemChecks", L"{}", L"30000")),
                  {[](const Seen& seen) {
                     auto list = seen.published("Core.Pers.AvailableProductList");
                     ASSERT_FALSE(list.empty()) << seen.dump();
                     EXPECT_NE(std::string::npos, list[0].find(kFirewall)) << "the strings were read";
                   },
                   noResourceLibraryCodeRan}});
  // ---- State 4 forgets a saved selection while its volatile marker exists ----
  // The first host sets state 4 before the restart of Windows; the marker goes (the restart);
  // the next host answers the product list: nothing is taken back.
  rows.push_back({"StateFourForgetsTheSelectionAcrossARestart",
                  installed({RegValue::text(kProductKey, L"showeula", L"0"),
                             RegValue::text(kPersonalization, L"ProductSelection", L"xry;"),
                             RegValue::keyOnly(kPersonalization + L"\\Volatile")}),
                  libraries(), {}, host(ask(L"Core.Pers.RefreshAvailableProductList")),
                  {answers({"Core.Pers.AvailableProductList {\"available_products\":[" + kFirewall + "," + kParental +
                            "],\"show_eula\":false,\"full_set\":false," + kSuccess + "}"}),
                   Expect::nothingOn("Core.Pers.NotifySystemCheck"), registryAbsent(kPersonalization, L"ProductSelection"),
                   [](const Seen& seen) {
                     Norvel::UniqueHKey key;
                     EXPECT_NE(ERROR_SUCCESS, RegOpenKeyExW(HKEY_LOCAL_MACHINE, kPersonalization.c_str(), 0, KEY_READ,
                                                            key.put()))
                         << "the key is gone with its marker\n" << seen.dump();
                   }},
                  {}, E2E::Beside{host(tell(L"Core.Pers.SetCurrentState", LR"({"state":4})") +
                                       ask(L"Core.Pers.RequestCurrentState")),
                                  endedThenWindowsRestarts}});

  for (auto& row : stopRows()) rows.push_back(std::move(row));
  for (auto& row : rows) {
    if (row.files.empty()) row.files = libraries();
  }
  return rows;
}

class TailorerEndToEnd : public ::testing::TestWithParam<HostCase> {
 protected:
  static E2E::CaseTable& table() {
    static E2E::CaseTable cases(baseline());
    return cases;
  }
};

TEST_P(TailorerEndToEnd, Row) {
  E2E::ModuleLogFolder log(L"Tailorer", L"Tailorer");
  ASSERT_TRUE(log.ok());
  table().run(GetParam());
}

INSTANTIATE_TEST_SUITE_P(Cases, TailorerEndToEnd, ::testing::ValuesIn(rows()), E2E::CaseName());

}  // namespace

// ---- The installed features and the protection status ----
//
// "Core.Pers.GetInstalledFeatures" runs one protection status query: the providers under
// ProviderInfo\1 (their libraries and provider objects: the stand-ins of testbed/protprovider),
// the "Protcat" configuration, the security center (Wine has none: every product state is
// unknown) and the Windows firewall (Wine's reads as switched off). Rows start from the
// Tailorer baseline without providers, configuration or scheduled scan; the security status
// record (HKCU) is put back after each row.
namespace Protection {

const std::wstring kProviders = kQwk + L"\\Settings\\ProviderInfo\\1";
const std::wstring kProtcat = kQwk + L"\\Settings\\Protcat";
const std::wstring kScanTask = L"SOFTWARE\\Quorva\\Platform\\Scheduler\\tqj_odsscheduledtask";
const std::wstring kLibraryScript = kStandIns + L"\\ProtProvider";
const std::wstring kShimScript = kStandIns + L"\\ProtShim";
const std::wstring kAv = L"0F167695-3F7C-421c-89E8-40544CE9D1A0";
const std::wstring kFw = L"0F167695-3F7C-421c-89E8-40544CE9D1A1";
const std::wstring kManualScan = L"0F167695-3F7C-421c-89E8-40544CE9D1AC";
const std::wstring kComputer = L"AA747A62-493D-4082-A2EF-C4AD2049AA20";
const std::wstring kActivity = L"0F167695-3F7C-421c-89E8-40544CE9D1FF";
const std::wstring kNullType = L"00000000-0000-0000-0000-000000000000";
const std::wstring kOemInfo = L"Software\\Quorva\\Allymark\\OemInfo\\EAInfo";
const std::wstring kStatistics = kLightWeight + L"\\Statistics";
const std::wstring kReportScript = kStandIns + L"\\ReportDll";
const std::wstring kReports = kQwk + L"\\Settings\\Reports";
const std::wstring kNullClass = L"{00000000-0000-0000-0000-000000000000}";
const std::wstring kShimClass = L"{6A3C1E20-5B7D-4E3A-9C11-2F4B8D6E7A01}";
const std::string kNoFeatures = "{" + kSuccess + "}";

std::vector<RegValue> protectionBaseline() {
  std::vector<RegValue> values = baseline();
  for (const std::wstring& key : {kProviders, kProtcat, kScanTask, kLibraryScript, kShimScript,
                                  std::wstring(L"SOFTWARE\\Quorva\\Platform\\SchedulerDisabled\\tqj_odsscheduledtask")}) {
    values.push_back(RegValue::absentKey(key));
  }
  values.push_back(RegValue::absent(kQwk + L"\\Alert", L"tradeup"));
  values.push_back(RegValue::absent(kOemInfo, L"PType"));
  values.push_back(RegValue::absentKey(kStatistics));
  values.push_back(RegValue::absent(kLightWeight, L"GetStatisticData.Asked"));
  values.push_back(RegValue::absentKey(kReportScript));
  values.push_back(RegValue::absentKey(kReports));
  values.push_back(RegValue::absentKey(kUpdateAgent));
  return values;
}

std::vector<PrefixFile> files() {
  std::vector<PrefixFile> all = libraries();
  all.push_back(standIn(L"protprovider\\QvProtProvider.dll", L"providers\\QvProtProvider.dll"));
  all.push_back(standIn(L"protprovider-stranger\\QvProtProvider.dll", L"refused\\QvProtProvider.dll"));
  all.push_back(standIn(L"suitelibs\\reportlib\\QvReportStats.dll", L"reports\\QvReportStats.dll"));
  all.push_back(standIn(L"suitelibs\\reportlib-unsigned\\QvReportStats.dll", L"refused\\QvReportStats.dll"));
  return all;
}

// A provider of the suite: its library, its object's class and its types with their
// "PerUserStatus".
std::vector<RegValue> provider(const std::wstring& name, const std::wstring& library, const std::wstring& shimClass,
                               std::vector<std::pair<std::wstring, DWORD>> types) {
  const std::wstring key = kProviders + L"\\" + name;
  std::vector<RegValue> values = installed({RegValue::text(key, L"DllPath", library),
                                            RegValue::text(key, L"CShimCLSID", shimClass)});
  for (const auto& type : types) {
    values.push_back(RegValue::number(key + L"\\ProtTypesInfo\\" + type.first, L"PerUserStatus", type.second));
  }
  return values;
}

template <typename T>
std::vector<T> with(std::vector<T> a, const std::vector<T>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

std::vector<std::wstring> askFeatures() { return ask(L"Core.Pers.GetInstalledFeatures"); }

std::string featuresAnswer(const std::string& features) {
  return "Core.Pers.InstalledFeatures {\"installed_features\":[" + features + "]," + kSuccess + "}";
}

// The states published on "Core.Internal.Protection.State", each by the sender "QWK".
Check states(std::vector<std::string> words) {
  return [=](const Seen& seen) {
    std::vector<std::string> got;
    for (const auto& line : seen.host.events("message", "topic", "Core.Internal.Protection.State")) {
      EXPECT_EQ("QWK", line.str("sender")) << seen.dump();
      got.push_back(line.str("payload"));
    }
    std::vector<std::string> expected;
    for (const auto& word : words) expected.push_back("{\"state\":\"" + word + "\"}");
    EXPECT_EQ(expected, got) << seen.dump();
  };
}

// The protected "SecurityStatus" record the query wrote, after the checks of its form (type,
// size field); null, with the failure reported, when it cannot be read.
std::unique_ptr<SecurityStatusFixed> storedRecord(const Seen& seen) {
  std::vector<uint8_t> bytes(sizeof(SecurityStatusFixed));
  DWORD type = 0, size = static_cast<DWORD>(bytes.size());
  if (QvRegQueryValue(HKEY_CURRENT_USER, SecurityStatusRecord::kKey, SecurityStatusRecord::kValueName, &type,
                      bytes.data(), &size, QV_REG_PROTECTED) != 0 ||
      size < 24) {
    ADD_FAILURE() << "no security status record\n" << seen.dump();
    return nullptr;
  }
  EXPECT_EQ(static_cast<DWORD>(REG_BINARY), type);
  uint32_t sizeField = 0;
  memcpy(&sizeField, &bytes[20], 4);
  EXPECT_EQ(size, sizeField) << "the size field (offset 20) is the record's length";
  auto record = SecurityStatusRecord::makeFixed();
  if (!SecurityStatusRecord::unpack(bytes.data(), size, *record)) {
    ADD_FAILURE() << "the security status record does not unpack";
    return nullptr;
  }
  return record;
}

// The record's status code, maximum severity and problem entries (problem id B, affinity A).
Check securityStatus(uint32_t statusCode, uint32_t severity, std::vector<std::pair<uint32_t, uint32_t>> problems) {
  return [=](const Seen& seen) {
    auto record = storedRecord(seen);
    ASSERT_TRUE(record);
    EXPECT_EQ(statusCode, record->statusCode);
    EXPECT_EQ(severity, record->maxSeverity);
    std::vector<std::pair<uint32_t, uint32_t>> got;
    for (uint32_t i = 0; i < record->problems.count; ++i) {
      got.emplace_back(record->problems.slots[i].valueB, record->problems.slots[i].valueA);
    }
    EXPECT_EQ(problems, got) << seen.dump();
  };
}

// One alert entry of the record: type id, value A (the alert flag), value B (the alert code).
using AlertEntry = std::tuple<std::wstring, uint32_t, uint32_t>;

std::vector<AlertEntry> entries(const SecurityStatusList& list) {
  std::vector<AlertEntry> got;
  for (uint32_t i = 0; i < list.count; ++i) got.emplace_back(list.slots[i].text, list.slots[i].valueA, list.slots[i].valueB);
  return got;
}

// The record's protection and information alerts, in key order.
Check recordAlerts(std::vector<AlertEntry> protection, std::vector<AlertEntry> information) {
  return [=](const Seen& seen) {
    auto record = storedRecord(seen);
    ASSERT_TRUE(record);
    EXPECT_EQ(protection, entries(record->protectionAlerts)) << seen.dump();
    EXPECT_EQ(information, entries(record->informationAlerts)) << seen.dump();
  };
}

// The statistics the lightweight library was asked for ("key|name"): `asked` among them, none
// under a key beginning with `never`.
Check statisticsAsked(std::wstring asked, std::wstring never) {
  return [=](const Seen& seen) {
    const auto lines = recordedLines(kLightWeight, L"GetStatisticData.Asked");
    EXPECT_NE(std::find(lines.begin(), lines.end(), asked), lines.end()) << seen.dump();
    for (const auto& line : lines) EXPECT_NE(line.rfind(never, 0), 0u) << HostRun::narrow(line);
  };
}

// The update agent's record of the settings documents it was asked for and given.
Check agentCalls(std::vector<std::wstring> expected) {
  return [=](const Seen& seen) { EXPECT_EQ(expected, recordedLines(kUpdateAgent, L"Calls")) << seen.dump(); };
}

// What the report library recorded: its loads and frees, the indexes it was asked for.
Check reportLibraryAsked(DWORD loads, std::vector<std::wstring> indexes) {
  return [=](const Seen& seen) {
    EXPECT_EQ(loads, E2E::PrefixRegistry::readNumber(kReportScript, L"Loads").value_or(0)) << seen.dump();
    EXPECT_EQ(loads, E2E::PrefixRegistry::readNumber(kReportScript, L"Frees").value_or(0));
    EXPECT_EQ(indexes, recordedLines(kReportScript, L"Indexes"));
  };
}

Check tookAtLeastMs(uint64_t ms) {
  return [=](const Seen& seen) { EXPECT_GE(seen.elapsedMs, ms) << seen.dump(); };
}

std::wstring systemFolder() {
  wchar_t folder[MAX_PATH] = L"";
  GetSystemDirectoryW(folder, MAX_PATH);
  return folder;
}

const RegValue kFileLogger = RegValue::protectedNumber(L"SOFTWARE\\Quorva\\Logging", L"Logging Mechanism", 1);

// Two queries of a provider library that stays the same file, then `command` changes it, then a
// third query. The files settle first (a trust decision is kept only for a file unchanged for
// 2 s); each request's answer arrives before the next action.
std::vector<std::wstring> queriesAroundAChange(const std::wstring& command) {
  return host(std::vector<std::wstring>{L"--bus-reply-before-return", L"--pause", L"2500"} + askFeatures() +
              askFeatures() + std::vector<std::wstring>{L"--run", command} + askFeatures());
}

// The numbers a timing record of the query gave for `name` ("ProtectionQueryTiming|...|name=N").
std::vector<uint64_t> timings(const std::wstring& name) {
  const std::wstring log = E2E::moduleLogText(L"Tailorer", L"Tailorer");
  std::vector<uint64_t> values;
  for (size_t at = log.find(L"ProtectionQueryTiming|"); at != std::wstring::npos;
       at = log.find(L"ProtectionQueryTiming|", at + 1)) {
    const size_t end = log.find_first_of(L"\r\n", at);
    const std::wstring record = log.substr(at, end == std::wstring::npos ? std::wstring::npos : end - at);
    const size_t field = record.find(L"|" + name + L"=");
    if (field != std::wstring::npos) values.push_back(wcstoull(record.c_str() + field + name.size() + 2, nullptr, 10));
  }
  return values;
}

// Some query took a kept trust decision.
void aDecisionWasKept(const Seen& seen) {
  const auto kept = timings(L"trust_kept");
  EXPECT_NE(std::find_if(kept.begin(), kept.end(), [](uint64_t n) { return n > 0; }), kept.end())
      << "no query took a kept decision\n" << seen.dump();
}

// A provider class whose registered server carries a signature the trust check refuses.
const std::wstring kRefusedClass = L"{6A3C1E20-5B7D-4E3A-9C11-2F4B8D6E7AFF}";

std::vector<RegValue> refusedServer() {
  const std::wstring server = L"Software\\Classes\\CLSID\\" + kRefusedClass + L"\\InprocServer32";
  return {RegValue::absentKey(L"Software\\Classes\\CLSID\\" + kRefusedClass),
          RegValue::text(server, L"", NorvelTest::standInPath(L"protshim-stranger\\QvProtShimStandIn.dll")),
          RegValue::text(server, L"ThreadingModel", L"Both")};
}

// The cleanup tool installed, its last scan 1536 bytes.
std::vector<RegValue> cleanupTool() {
  return {RegValue::keyOnly(kApps + L"\\hyl"),
          RegValue::binaryNumber(kStatistics + L"\\FWJ\\Activity\\LastScan", L"TotalLastScanSize", 1536)};
}

// The partner's report library "R1" (in the folder given), count 3, its second call failing.
std::vector<RegValue> partnerReport(DWORD active, const std::wstring& folder) {
  return {RegValue::number(kReports + L"\\R1", L"Active", active),
          RegValue::text(kReports + L"\\R1", L"ReportDll", kFolder + L"\\" + folder + L"\\QvReportStats.dll"),
          RegValue::number(kReportScript, L"Count", 3), RegValue::number(kReportScript, L"FailIndex", 1)};
}

std::vector<HostCase> rows() {
  const std::wstring trusted = kFolder + L"\\providers\\QvProtProvider.dll";
  const std::wstring refused = kFolder + L"\\refused\\QvProtProvider.dll";
  const std::vector<RegValue> suite = provider(L"P1", L"C:\\Any\\provider.dll", kNullClass, {{kAv, 0}, {kFw, 0}});
  const std::vector<RegValue> scanTask = {RegValue::protectedNumber(kScanTask, L"TaskType", 1),
                                          RegValue::protectedText(kScanTask, L"TaskTrigger", L"C:\\scan.exe")};
  // The firewall type described by the provider object; problem 512 it does not describe.
  const std::vector<RegValue> firewallObject = {RegValue::text(kShimScript + L"\\" + kFw, L"Name", L"Firewall X"),
                                                RegValue::text(kShimScript + L"\\" + kFw, L"LinkContext",
                                                               L"firewall_settings"),
                                                RegValue::number(kShimScript + L"\\" + kFw, L"LinkType", 1)};
  const std::string firewallX =
      R"({"name":"Firewall X","link_context":"firewall_settings","launch_flag":false,"link_type":1})";
  const std::wstring manualScan = kProtcat + L"\\" + kComputer + L"\\" + kManualScan;
  const std::wstring app = L"SOFTWARE\\NorvelE2E\\ScannerApp";
  // The provider's library checked once while it stays the same file (each query still loads
  // and frees it), then rewritten in place with (copy), or replaced by (move), a library the
  // trust check refuses: checked again, never loaded; the registry's problem counts.
  auto swappedProviderRow = [&](const char* name, const std::wstring& verb) {
    return HostCase{
        name,
        with(with(provider(L"Suite", trusted, kShimClass, {{kFw, 1}}), firewallObject),
             {RegValue::text(kLibraryScript + L"\\" + kFw, L"Pairs", L"513:2"),
              RegValue::number(kProviders + L"\\Suite\\ProtTypesInfo\\" + kFw + L"\\ProblemID", L"512", 2),
              kFileLogger}),
        files(),
        {},
        queriesAroundAChange(L"C:\\windows\\system32\\cmd.exe /c " + verb + L" /y " + refused + L" " + trusted),
        {answers({featuresAnswer(firewallX), featuresAnswer(firewallX), featuresAnswer(firewallX)}),
         securityStatus(0, 2, {{16, 1194}, {512, 1082}}), registryNumber(kLibraryScript, L"Loads", 2), aDecisionWasKept,
         Expect::logged(L"Tailorer", L"Tailorer",
                        {L"LoadProtProvider failed to call QvValidateModule, lpszDllPath = " + trusted})}};
  };
  std::vector<HostCase> rows = {
      // No provider and no configuration: the answer at once (delivery status 0), twice; the
      // state once; the record with the missing antivirus (16) and firewall (19).
      {"NoProvidersNoConfiguration", installed(), files(), {}, host(askFeatures() + askFeatures()),
       {Expect::deliveredWith("Core.Pers.GetInstalledFeatures", 0),
        answers({"Core.Pers.InstalledFeatures " + kNoFeatures, "Core.Pers.InstalledFeatures " + kNoFeatures}),
        Expect::publishedCount("Core.Pers.InstalledFeatures", 4), states({"red"}),
        securityStatus(0, 2, {{16, 1194}, {19, 1194}}),
        // The missing antivirus and firewall (affinity bit 0x2) as protection alerts; the
        // baseline's product key announces a trade-up ("showeula" "1", no "tradeup").
        recordAlerts({{kAv, 0, 16}, {kFw, 0, 19}}, {{kActivity, 0, 50}})}},
      // The suite's antivirus and firewall without problems: green; without the scheduled scan's
      // task its problem 22 (which does not count) is recorded.
      {"SuiteProviderWithoutProblems", suite, files(), {}, host(askFeatures()),
       {answers({"Core.Pers.InstalledFeatures " + kNoFeatures}), states({"green"}), securityStatus(1, 0, {{22, 1024}})}},
      {"SuiteProviderWithTheScheduledScan", with(suite, scanTask), files(), {}, host(askFeatures()),
       {answers({"Core.Pers.InstalledFeatures " + kNoFeatures}), states({"green"}), securityStatus(1, 0, {})}},
      // The firewall of a provider with a trusted library and an object: the library reports
      // (512, 2); the object names the type.
      {"FirewallDescribedByItsProvider",
       with(with(provider(L"Suite", trusted, kShimClass, {{kFw, 1}}), firewallObject),
            {RegValue::text(kLibraryScript + L"\\" + kFw, L"Pairs", L"512:2")}),
       files(), {}, host(askFeatures()),
       {answers({featuresAnswer(firewallX)}), states({"red"}), securityStatus(0, 2, {{16, 1194}, {512, 1082}}),
        registryNumber(kLibraryScript, L"Loads", 1)}},
      // The library refused by the trust check is never loaded; the registry's problem counts.
      {"RefusedLibraryRegistryProblem",
       with(with(provider(L"Suite", refused, kShimClass, {{kFw, 1}}), firewallObject),
            {RegValue::text(kLibraryScript + L"\\" + kFw, L"Pairs", L"513:2"),
             RegValue::number(kProviders + L"\\Suite\\ProtTypesInfo\\" + kFw + L"\\ProblemID", L"512", 2)}),
       files(), {}, host(askFeatures()),
       {answers({featuresAnswer(firewallX)}), states({"red"}), securityStatus(0, 2, {{16, 1194}, {512, 1082}}),
        registryAbsent(kLibraryScript, L"Loads")}},
      // The provider object describes the firewall's alert 512 (its second value is the flag).
      {"ProviderObjectDescribesTheAlert",
       with(with(provider(L"P1", trusted, kShimClass, {{kFw, 1}}), firewallObject),
            {RegValue::text(kLibraryScript + L"\\" + kFw, L"Pairs", L"512:2"),
             RegValue::number(kShimScript + L"\\" + kFw + L"\\Alerts\\512", L"SecondValue", 7)}),
       files(), {}, host(askFeatures()),
       {answers({featuresAnswer(firewallX)}), recordAlerts({{kAv, 0, 16}, {kFw, 7, 512}}, {{kActivity, 0, 50}})}},
      // The provider object tells far more links than it gives: not believed, the table's row.
      {"ProviderObjectMiscountsItsLinks",
       with(with(provider(L"P1", trusted, kShimClass, {{kFw, 1}}), firewallObject),
            {RegValue::text(kLibraryScript + L"\\" + kFw, L"Pairs", L"512:2"),
             RegValue::number(kShimScript + L"\\" + kFw + L"\\Alerts\\512", L"SecondValue", 7),
             RegValue::text(kShimScript + L"\\" + kFw + L"\\Alerts\\512", L"Links", L"a:1;b:2"),
             RegValue::number(kShimScript + L"\\" + kFw + L"\\Alerts\\512", L"LinkCount", 100000)}),
       files(), {}, host(askFeatures()),
       {answers({featuresAnswer(firewallX)}), recordAlerts({{kAv, 0, 16}, {kFw, 0, 512}}, {{kActivity, 0, 50}})}},
      // The provider's library held open by a writer (it could be changed while checked): never
      // loaded; the registry's problem counts.
      {"ProviderLibraryHeldByAWriterNeverLoaded",
       with(with(provider(L"Suite", trusted, kShimClass, {{kFw, 1}}), firewallObject),
            {RegValue::text(kLibraryScript + L"\\" + kFw, L"Pairs", L"513:2"),
             RegValue::number(kProviders + L"\\Suite\\ProtTypesInfo\\" + kFw + L"\\ProblemID", L"512", 2)}),
       files(), {}, host(askFeatures()),
       {answers({featuresAnswer(firewallX)}), securityStatus(0, 2, {{16, 1194}, {512, 1082}}),
        registryAbsent(kLibraryScript, L"Loads")},
       {}, {}, 120000, L"", {heldByAWriter(trusted)}},
      swappedProviderRow("ProviderLibraryRewrittenAfterItsCheckIsRefused", L"copy"),
      swappedProviderRow("ProviderLibraryReplacedAfterItsCheckIsRefused", L"move"),
      // Each query logs what its steps took (level 1), for the bench to read.
      {"QueryTimingRecordInTheLog", installed({kFileLogger}), files(), {}, host(askFeatures()),
       {answers({"Core.Pers.InstalledFeatures " + kNoFeatures}),
        Expect::logged(L"Tailorer", L"Tailorer",
                       {L"ProtectionQueryTiming|total=", L"|providers=", L"|product_states=", L"|status_record=",
                        L"|status_message=", L"|publish_state=", L"|answer=", L"|trust_checks="})}},
      // A provider whose server the trust check refuses: no object is made, the table's row.
      {"RefusedProviderServerTableRow",
       with(with(provider(L"P1", trusted, kRefusedClass, {{kFw, 1}}), refusedServer()),
            {RegValue::text(kLibraryScript + L"\\" + kFw, L"Pairs", L"512:2"),
             RegValue::number(kShimScript + L"\\" + kFw + L"\\Alerts\\512", L"SecondValue", 7)}),
       files(), {}, host(askFeatures()),
       {recordAlerts({{kAv, 0, 16}, {kFw, 0, 512}}, {{kActivity, 0, 50}}), registryAbsent(kShimScript, L"Objects")}},
      // The trade-up notice: not traded up, or switched off by the registry.
      {"NotTradedUp", installed({RegValue::text(kProductKey, L"showeula", L"0")}), files(), {}, host(askFeatures()),
       {recordAlerts({{kAv, 0, 16}, {kFw, 0, 19}}, {})}},
      {"TradeUpSwitchedOff", installed({RegValue::number(kQwk + L"\\Alert", L"tradeup", 1)}), files(), {},
       host(askFeatures()), {recordAlerts({{kAv, 0, 16}, {kFw, 0, 19}}, {})}},
      // The OEM partner's notice for a partner type beginning with 2.
      {"OemPartnerTypeTwo", installed({RegValue::text(kOemInfo, L"PType", L"2abc")}), files(), {}, host(askFeatures()),
       {recordAlerts({{kAv, 0, 16}, {kFw, 0, 19}}, {{kNullType, 0, 64}, {kActivity, 0, 50}})}},
      {"OemPartnerTypeTwelve", installed({RegValue::text(kOemInfo, L"PType", L"12")}), files(), {}, host(askFeatures()),
       {recordAlerts({{kAv, 0, 16}, {kFw, 0, 19}}, {{kActivity, 0, 50}})}},
      // The cleanup tool's last scan: due (the user's flag 0), the tool installed, 1536 bytes.
      {"CleanupScanCompletedAlert", installed(cleanupTool()), files(), {}, host(askFeatures()),
       {recordAlerts({{kAv, 0, 16}, {kFw, 0, 19}}, {{kActivity, 0, 50}, {kActivity, 0, 51}})}, {}, {}, 120000, L"",
       {{E2E::Holds::userDword(kQwk, L"SwabbixScanCompletedAlert", 0)}}},
      {"CleanupScanAlertShownAlready", installed(cleanupTool()), files(), {}, host(askFeatures()),
       {recordAlerts({{kAv, 0, 16}, {kFw, 0, 19}}, {{kActivity, 0, 50}})}, {}, {}, 120000, L"",
       {{E2E::Holds::userDword(kQwk, L"SwabbixScanCompletedAlert", 1)}}},
      // The activity statistics: the counters of registered applications only; the partner's
      // report library, active and trusted, loaded and freed once per query and asked until
      // its first failing call.
      {"StatisticsOfRegisteredApplications", installed({RegValue::keyOnly(kApps + L"\\xry")}), files(), {},
       host(askFeatures()), {statisticsAsked(L"XRY\\Activity|TotalIntrusionsDetected", L"PZN\\Activity")}},
      {"ReportLibraryOncePerQuery", installed(partnerReport(1, L"reports")), files(), {},
       host(askFeatures() + askFeatures()), {reportLibraryAsked(2, {L"0", L"1", L"0", L"1"})}},
      {"ReportLibraryNotActive", installed(partnerReport(0, L"reports")), files(), {}, host(askFeatures()),
       {reportLibraryAsked(0, {})}},
      {"ReportLibraryRefusedByTheTrustCheck", installed(partnerReport(1, L"refused")), files(), {}, host(askFeatures()),
       {reportLibraryAsked(0, {})}},
      // A count beyond what a rotation shows is no answer: nothing of the library is asked.
      {"ReportLibraryCountBeyondTheBound",
       installed(with(partnerReport(1, L"reports"), {RegValue::number(kReportScript, L"Count", 100000),
                                                     RegValue::protectedNumber(L"SOFTWARE\\Quorva\\Logging",
                                                                               L"Logging Mechanism", 1)})),
       files(), {}, host(askFeatures()),
       {reportLibraryAsked(1, {}),
        Expect::logged(L"Tailorer", L"Tailorer", {L"answered 100000 statistics, more than 64: none is used"})}},
      // A relative "ReportDll" is never loaded, whatever a search would find (a library of that name
      // lies in the system folder); one named by its full path is (its marker shows the load).
      {"RelativeReportLibraryNeverLoaded",
       installed({RegValue::number(kReports + L"\\R1", L"Active", 1),
                  RegValue::text(kReports + L"\\R1", L"ReportDll", L"probe.cpl"),
                  RegValue::number(kReports + L"\\R2", L"Active", 1),
                  RegValue::text(kReports + L"\\R2", L"ReportDll", kFolder + L"\\reports\\probe.cpl")}),
       with(files(), {standIn(L"controlpanel\\probe.cpl", L"reports\\probe.cpl"),
                      PrefixFile::missing(kFolder + L"\\reports\\probe.cpl.loaded"),
                      PrefixFile::missing(systemFolder() + L"\\probe.cpl.loaded")}),
       {}, host(askFeatures()),
       {[](const Seen& seen) {
         EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesW((systemFolder() + L"\\probe.cpl.loaded").c_str()))
             << "the relative name was loaded\n" << seen.dump();
         EXPECT_NE(INVALID_FILE_ATTRIBUTES,
                   GetFileAttributesW((kFolder + L"\\reports\\probe.cpl.loaded").c_str()))
             << "the full path was not loaded\n" << seen.dump();
       }}},
      // The home-page boxes read the update type and the last check from the agent's default
      // package, the status message the update type; with no agent registered the query still
      // completes.
      {"UpdateAgentAskedForTheDefaultPackage",
       installed({RegValue::text(kUpdateAgent, L"Settings.default",
                                 L"<update-setting><package class=\"default\"><autochk>1</autochk>"
                                 L"<lastconnect>1700000000</lastconnect></package></update-setting>")}),
       files(), {}, host(askFeatures()),
       {answers({"Core.Pers.InstalledFeatures " + kNoFeatures}), states({"red"}),
        agentCalls({L"get|default", L"get|default", L"get|default"})}},
      {"NoUpdateAgentRegistered",
       installed({RegValue::absentKey(L"Software\\Classes\\CLSID\\{DA32C9C5-1147-402A-A127-E0E169E9E9B4}")}), files(),
       {}, host(askFeatures()),
       {answers({"Core.Pers.InstalledFeatures " + kNoFeatures}), states({"red"}), agentCalls({})}},
      // The manual scan configured under "Protcat": shown with its launch flags and app id.
      {"ConfiguredManualScan",
       installed({RegValue::text(manualScan, L"AppID", L"tqj"),
                  RegValue::protectedNumber(manualScan + L"\\installed", L"LaunchFlags", 1)}),
       files(), {}, host(askFeatures()),
       {answers({featuresAnswer(
            R"({"name":"Run a Scan","link_context":"run_a_scan","launch_flag":true,"link_type":1,"app_id":"tqj"})")}),
        states({"red"})}},
      // An application to launch whose file is missing, with a not-installed state: not listed.
      {"ConfiguredApplicationNotInstalled",
       installed({RegValue::text(manualScan, L"AppID", L"tqj"),
                  RegValue::number(manualScan + L"\\installed", L"LinkType", 2),
                  RegValue::text(manualScan + L"\\installed", L"LinkContext", L"scanner.exe"),
                  RegValue::text(manualScan + L"\\installed", L"AppRegKeyPath", app),
                  RegValue::text(manualScan + L"\\installed", L"AppFolderPath", app),
                  RegValue::text(manualScan + L"\\installed", L"AppFolderPathIndirect", L"InstallDir"),
                  RegValue::keyOnly(manualScan + L"\\notinstalled"), RegValue::text(app, L"InstallDir", kFolder)}),
       files(), {}, host(askFeatures()), {answers({"Core.Pers.InstalledFeatures " + kNoFeatures})}},
      // Another process holds the provider mutex (taken before the row's host starts: the host
      // beside runs the holder, which returns once its detached copy holds the mutex): the
      // providers are read after the 2 s wait.
      {"ProviderMutexHeld",
       with(suite, {RegValue::protectedNumber(L"SOFTWARE\\Quorva\\Logging", L"Logging Mechanism", 1)}),
       files(), {}, host(askFeatures()),
       {answers({"Core.Pers.InstalledFeatures " + kNoFeatures}), tookAtLeastMs(2000),
        Expect::logged(L"Tailorer", L"Tailorer", {L"WaitForSingleObject returned 258, reading anyway"})},
       {},
       E2E::Beside{{L"--run",
                    L"\"" + NorvelTest::standInPath(L"protprovider\\hold_provider_mutex.exe") + L"\" 4000 detach",
                    L"--timeout", L"100"},
                   [](const HostRun::Line& line) { return line.is("run") && line.num("exitCode") == 0; }}},
  };
  return rows;
}

class ProtectionEndToEnd : public ::testing::TestWithParam<HostCase> {
 protected:
  static E2E::CaseTable& table() {
    static E2E::CaseTable cases(protectionBaseline());
    return cases;
  }
};

TEST_P(ProtectionEndToEnd, Row) {
  E2E::ModuleLogFolder log(L"Tailorer", L"Tailorer");
  ASSERT_TRUE(log.ok());
  NorvelTest::SavedRegistryKey record(HKEY_CURRENT_USER, SecurityStatusRecord::kKey);
  record.remove();
  table().run(GetParam());
}

INSTANTIATE_TEST_SUITE_P(Cases, ProtectionEndToEnd, ::testing::ValuesIn(rows()), E2E::CaseName());

}  // namespace Protection

// ---- The status message and the updater's launch ----
//
// Every query in the service context (the host started with "/forceupload") writes the status
// message "qvwin32data.mtr" under "Quorva\QWK" of the common application data and starts the
// updater, the stub program as "<program files>\Quorvanet\agent\QvUpdate.exe", unless the
// previous message "qvwin32dataprev.mtr" says nothing changed. Rows start from the protection
// baseline; the message files are put back after each row, the stubs log into a file of the
// row's own.
namespace StatusMessage {

using namespace Protection;
using Quorva::Platform::Metro::CQvMetroMessage;
using Quorva::Platform::Metro::MetroRecord;

const std::wstring kData = L"C:\\ProgramData\\Quorva\\QWK\\";
const std::wstring kCurrent = kData + L"qvwin32data.mtr";
const std::wstring kPrevious = kData + L"qvwin32dataprev.mtr";
const std::wstring kUpdater = L"C:\\Program Files\\Quorvanet\\agent\\QvUpdate.exe";
const std::wstring kUiContainer = kFolder + L"\\ui\\QvUICnt.exe";
const std::wstring kEvents = kQwk + L"\\QvCloudEventData";
const std::wstring kFeatureStatus = L"SOFTWARE\\Quorva\\QWK\\Settings\\FeatureStatus";
const std::string kFirstLaunch = "\"C:\\Program Files\\Quorvanet\\agent\\QvUpdate.exe\" /metroupload 1 /forceupload";
const std::string kLaterLaunch = "\"C:\\Program Files\\Quorvanet\\agent\\QvUpdate.exe\" /metroupload 9";
const int64_t kNextScan = 2000000000;  // the scheduled scan's next run: a fixed time ahead

std::vector<RegValue> statusBaseline() {
  std::vector<RegValue> values = protectionBaseline();
  values.push_back(RegValue::absentKey(kEvents));
  values.push_back(RegValue::absent(kQvUtil, L"InstalledAppCodes"));
  values.push_back(RegValue::absentKey(kLightWeight + L"\\Statistics"));
  values.push_back(RegValue::absent(kQwk + L"\\Settings\\Tailorer", L"PushDomain"));
  values.push_back(RegValue::absent(kQwk + L"\\Settings\\misc", L"FlexSkuPackages"));
  values.push_back(RegValue::absent(kQwk + L"\\Settings\\ZDQAwareTour", L"TourAvailablePackages"));
  values.push_back(RegValue::protectedNumber(kScanTask, L"NextRun", static_cast<DWORD>(kNextScan)));
  return values;
}

// The message files as they are at the start of a row (none unless it places them), the trusted
// updater and the suite's libraries.
std::vector<PrefixFile> statusFiles(std::vector<PrefixFile> more = {},
                                    const wchar_t* updater = L"stubprogram\\stub_program.exe") {
  std::vector<PrefixFile> all = files();
  for (const std::wstring& path : {kCurrent, kCurrent + L".ex", kPrevious, kPrevious + L".ex",
                                   kData + L"qvchl.uri"}) {
    all.push_back(PrefixFile::missing(path));
  }
  all.push_back(PrefixFile::copyOfStandIn(kUpdater, updater));
  all.insert(all.end(), more.begin(), more.end());
  return all;
}

std::string recordBytes(const CQvMetroMessage& message) {
  return std::string(reinterpret_cast<const char*>(&message.record()), sizeof(MetroRecord));
}

// What the query of a row without providers computes: no firewall at all (27), nothing to report
// for real-time scanning (25) and virus protection (24).
CQvMetroMessage expectedMessage() {
  CQvMetroMessage message;
  MetroRecord& r = message.record();
  r.filled = 1;
  std::wstring scan = Quorva::Platform::Metro::LocalIsoText(kNextScan);
  wcsncpy(r.nextScanIso, scan.c_str(), 63);
  r.topCode = 27;
  r.topCodeState = 0;
  r.topCodeGroup = 0;
  wcscpy(r.codeList, L"27");
  r.virusCode = 24;
  r.firewallCode = 27;
  r.realtimeCode = 25;
  r.virusSeverity = 3;
  r.firewallSeverity = 0;
  r.realtimeSeverity = 3;
  r.threatMeter = -1;
  return message;
}

// A message file placed for the row, written when the row starts (its record time `age` seconds
// before then), taken away with the row's other files.
E2E::Hold messageFileAged(const std::wstring& path, CQvMetroMessage message, int64_t age) {
  return {[=]() -> std::shared_ptr<void> {
            CQvMetroMessage copy = message;
            copy.record().recordTime = static_cast<int64_t>(time(nullptr)) - age;
            std::ofstream out(path.c_str(), std::ios::binary | std::ios::trunc);
            std::string bytes = recordBytes(copy);
            out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
            return out.good() ? std::make_shared<int>(0) : nullptr;
          },
          {}, 0};
}

uint32_t at32(const std::string& bytes, size_t offset) {
  uint32_t value = 0;
  memcpy(&value, bytes.data() + offset, 4);
  return value;
}

// The current message: its size, size field, filled flag, record time within a minute of now,
// and the codes (firewall at 676, top code at 660, its group at 1744, the list at 1748).
Check currentMessage(int32_t firewall, int32_t top, int32_t group, const std::wstring& list) {
  return [=](const Seen& seen) {
    const std::string bytes = bytesOf(kCurrent);
    ASSERT_EQ(1928u, bytes.size()) << seen.dump();
    EXPECT_EQ(1928u, at32(bytes, 8));
    EXPECT_EQ(1u, at32(bytes, 12));
    int64_t recordTime = 0;
    memcpy(&recordTime, bytes.data() + 1920, 8);
    EXPECT_LE(std::llabs(recordTime - static_cast<int64_t>(time(nullptr))), 60) << recordTime;
    EXPECT_EQ(static_cast<uint32_t>(firewall), at32(bytes, 676));
    EXPECT_EQ(static_cast<uint32_t>(top), at32(bytes, 660));
    EXPECT_EQ(static_cast<uint32_t>(group), at32(bytes, 1744));
    EXPECT_EQ(list, std::wstring(reinterpret_cast<const wchar_t*>(bytes.data() + 1748)));
  };
}

Check noMessage() {
  return [](const Seen& seen) {
    EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesW(kCurrent.c_str())) << seen.dump();
  };
}

// The companion file: its events' keys and values in file order.
Check companion(std::vector<std::pair<int32_t, std::wstring>> events) {
  return [=](const Seen& seen) {
    const std::string bytes = bytesOf(kCurrent + L".ex");
    ASSERT_EQ(4 + 144 * events.size(), bytes.size()) << seen.dump();
    EXPECT_EQ(bytes.size(), at32(bytes, 0));
    std::vector<std::pair<int32_t, std::wstring>> got;
    for (size_t i = 0; i < events.size(); ++i) {
      const char* record = bytes.data() + 4 + 144 * i;
      EXPECT_EQ(144u, at32(bytes, 4 + 144 * i));
      int32_t key = 0;
      memcpy(&key, record + 4, 4);
      got.emplace_back(key, std::wstring(reinterpret_cast<const wchar_t*>(record + 16)));
    }
    EXPECT_EQ(events, got);
  };
}

std::vector<std::wstring> service(std::vector<std::wstring> more = {}) {
  return host(std::vector<std::wstring>{L"/forceupload"} + more + askFeatures());
}

RegValue event(const std::wstring& name, const wchar_t* value, DWORD number) {
  return RegValue::protectedNumber(kEvents + L"\\" + name, value, number);
}

std::vector<RegValue> valueEvent(const std::wstring& name, const std::wstring& text) {
  return {event(name, L"SourceType", 0), RegValue::protectedText(kEvents + L"\\" + name, L"Value", text)};
}

// The suite's firewall installed with its problem 512 in the security status record.
std::vector<RegValue> suiteFirewallWithProblem() {
  return with(provider(L"Suite", kFolder + L"\\refused\\QvProtProvider.dll", kShimClass, {{kFw, 1}}),
              {RegValue::number(kProviders + L"\\Suite\\ProtTypesInfo\\" + kFw + L"\\ProblemID", L"512", 2),
               RegValue::text(kQvUtil, L"InstalledAppCodes", L"XRY")});
}

E2E::Hold uiContainerRunning() {
  return {E2E::Holds::running(L"\"" + kUiContainer + L"\" --stay"), {}, 0};
}

E2E::Hold firewallSwitchedOff() { return {E2E::Holds::userDword(kFeatureStatus, L"Firewall", 0), {}, 0}; }

Check signalled(std::shared_ptr<bool> flag) {
  return [=](const Seen& seen) { EXPECT_TRUE(*flag) << seen.dump(); };
}

// "QvConfig.dat" of the product's data folder with this ignore-rule list.
PrefixFile configWithRules(const std::string& rules) {
  const std::string xml = "<?xml version=\"1.0\" encoding=\"utf-8\"?><Configuration version=\"1.1\"><IgnoreRuleList>" +
                          rules +
                          "</IgnoreRuleList><QWK_AlertSettings/><VORP_AlertSettings><GlobalSettings><OptionList/>"
                          "</GlobalSettings></VORP_AlertSettings></Configuration>";
  std::string bytes;
  EXPECT_TRUE(QvXml::buildScrambledFile(xml, bytes));
  return {kData + L"QvConfig.dat", bytes};
}

std::wstring localAppData() {
  wchar_t folder[MAX_PATH] = L"";
  SHGetFolderPathW(nullptr, CSIDL_LOCAL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, folder);
  return folder;
}

std::wstring currentUser() {
  wchar_t name[257] = L"";
  DWORD size = 257;
  GetUserNameW(name, &size);
  return name;
}

// UTF-16 text without byte-order mark, as the apps and this system write the channel files.
std::string utf16(const std::wstring& text) {
  return std::string(reinterpret_cast<const char*>(text.data()), text.size() * sizeof(wchar_t));
}

const std::wstring kPushDomain = L"push.example.net";
const std::wstring kChannel = L"https://db5.push.example.net/?token=AwYAAAB";

// A Store app's channel file and the common file the query leaves.
std::vector<PrefixFile> channelFiles(const std::wstring& appRecord, const std::wstring& common) {
  std::vector<PrefixFile> files = statusFiles();
  const std::wstring app = localAppData() + L"\\Packages\\QuorvaSecurity_8wekyb3d8bbwe\\LocalState\\Quorva\\qvchl.uri";
  files.push_back(PrefixFile{app, utf16(appRecord)});
  files.push_back(PrefixFile{kData + L"qvchl.uri", utf16(common)});
  return files;
}

Check commonChannels(const std::wstring& text) {
  return [=](const Seen& seen) {
    const std::string bytes = bytesOf(kData + L"qvchl.uri");
    EXPECT_EQ(HostRun::narrow(text), HostRun::narrow(std::wstring(reinterpret_cast<const wchar_t*>(bytes.data()),
                                                                  bytes.size() / sizeof(wchar_t))))
        << seen.dump();
  };
}

// The file read-only while held; its attributes come back afterwards.
E2E::Hold readOnly(std::wstring path) {
  return {[path]() -> std::shared_ptr<void> {
            const DWORD attributes = GetFileAttributesW(path.c_str());
            if (attributes == INVALID_FILE_ATTRIBUTES ||
                !SetFileAttributesW(path.c_str(), attributes | FILE_ATTRIBUTE_READONLY)) {
              return nullptr;
            }
            return std::shared_ptr<void>(new DWORD(attributes), [path](void* old) {
              SetFileAttributesW(path.c_str(), *static_cast<DWORD*>(old));
              delete static_cast<DWORD*>(old);
            });
          },
          {}, 0};
}

// The file's last-write time set far back before the host starts (nothing to give back).
E2E::Hold writtenLongAgo(std::wstring path) {
  return {[path]() -> std::shared_ptr<void> {
            Norvel::UniqueFileHandle file(CreateFileW(path.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ, nullptr,
                                                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
            const FILETIME old{0x0F6E4000, 0x01D00000};  // early 2015
            if (!file || !SetFileTime(file.get(), nullptr, nullptr, &old)) return nullptr;
            return std::make_shared<int>(0);
          },
          {}, 0};
}

bool writtenSince2016(const std::wstring& path) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) return false;
  return data.ftLastWriteTime.dwHighDateTime > 0x01D10000;
}

Check bytesKept(std::wstring path, std::string bytes) {
  return [=](const Seen& seen) {
    EXPECT_EQ(bytes, bytesOf(path)) << HostRun::narrow(path) << " changed\n" << seen.dump();
  };
}

std::vector<HostCase> rows() {
  CQvMetroMessage different = expectedMessage();
  different.record().firewallCode = 12;
  CQvMetroMessage uninstall;
  uninstall.record().topCode = 1;
  uninstall.record().topCodeState = 1;
  const PrefixFile anyCurrent{kCurrent, recordBytes(CQvMetroMessage())};
  auto uploadTaskSignalled = std::make_shared<bool>(false);
  auto foreignUploadTaskSignalled = std::make_shared<bool>(false);
  const std::vector<PrefixFile> uiContainer = {PrefixFile::copyOfStandIn(kUiContainer, L"stubprogram\\stub_program.exe")};
  // A companion of one earlier event (key 9).
  std::string oldCompanion(4 + 144, '\0');
  oldCompanion[0] = static_cast<char>(148);
  oldCompanion[4] = static_cast<char>(144);
  oldCompanion[8] = 9;
  // The common channel file with one byte more than its records' units.
  std::vector<PrefixFile> oddCommon =
      channelFiles(L"k|" + kChannel + L"|a|b|c| |5", L"o|" + kChannel + L"|x|y|z|someone|3;");
  oddCommon.back().bytes.push_back('\x41');

  std::vector<HostCase> rows = {
      {"FirstSaveStartsTheUpdater", installed(), statusFiles(), {}, service(),
       {currentMessage(27, 27, 0, L"27"), Expect::started({kFirstLaunch})}},
      {"CurrentFileAndADifferentPreviousOne", installed(),
       statusFiles({anyCurrent, PrefixFile{kPrevious, recordBytes(different)}}), {}, service(),
       {currentMessage(27, 27, 0, L"27"), Expect::started({kLaterLaunch})}},
      {"PreviousEqualButForItsSaveTime", installed(), statusFiles({anyCurrent}), {}, service(),
       {currentMessage(27, 27, 0, L"27"), Expect::started({})}, {}, {}, 120000, L"",
       {messageFileAged(kPrevious, expectedMessage(), 3600)}},
      {"PreviousUninstallMessageWithinFiveMinutes", installed(), statusFiles(), {}, service(),
       {currentMessage(27, 27, 0, L"27"), Expect::started({})}, {}, {}, 120000, L"",
       {messageFileAged(kPrevious, uninstall, 200)}},
      {"PreviousUninstallMessageOlder", installed(), statusFiles(), {}, service(),
       {Expect::started({kFirstLaunch})}, {}, {}, 120000, L"", {messageFileAged(kPrevious, uninstall, 400)}},
      {"OutsideTheServiceContext", installed(), statusFiles(), {}, host(askFeatures()),
       {noMessage(), Expect::started({})}},
      {"DuringUninstallation", installed(), statusFiles(), {}, service(),
       {noMessage(), Expect::started({})}, {}, {}, 120000, L"",
       {{E2E::Holds::event(L"Global\\{F13F884F-F04E-4729-8449-3835EFAEBCF3}_uninstall", true), {}, 0}}},
      {"UploadTaskRunning", installed(), statusFiles(), {}, service(),
       {currentMessage(27, 27, 0, L"27"), Expect::started({}), signalled(uploadTaskSignalled)}, {}, {}, 120000, L"",
       {{E2E::Holds::event(L"Global//{9A686AE0-CC32-4A4E-8ADC-961CE2E26CBF}", false, uploadTaskSignalled), {}, 0}}},
      // Another process of the suite holds the files off (the file event made, not signalled): the
      // write gives up after 5 s, nothing starts.
      {"FileEventHeldOff", installed(), statusFiles(), {}, service(),
       {noMessage(), Expect::started({}), tookAtLeastMs(5000)}, {}, {}, 120000, L"",
       {{E2E::Holds::event(L"Global\\{65743C01-ADE5-43B0-AD9B-1FF31736A540}", true), {}, 0}}},
      // The same three events made first by another account (any user can make a named event):
      // none is believed, the message is saved and the updater started as without them, and the
      // upload task's event is not signalled.
      {"UninstallEventOfAnotherAccount", installed(), statusFiles(), {}, service(),
       {currentMessage(27, 27, 0, L"27"), Expect::started({kFirstLaunch})}, {}, {}, 120000, L"",
       {{E2E::Holds::foreignEvent(L"Global\\{F13F884F-F04E-4729-8449-3835EFAEBCF3}_uninstall", true), {}, 0}}},
      {"UploadTaskEventOfAnotherAccount", installed(), statusFiles(), {}, service(),
       {currentMessage(27, 27, 0, L"27"), Expect::started({kFirstLaunch}),
        [foreignUploadTaskSignalled](const Seen& seen) {
          EXPECT_FALSE(*foreignUploadTaskSignalled) << seen.dump();
        }},
       {}, {}, 120000, L"",
       {{E2E::Holds::foreignEvent(L"Global//{9A686AE0-CC32-4A4E-8ADC-961CE2E26CBF}", false, foreignUploadTaskSignalled),
         {}, 0}}},
      {"FileEventOfAnotherAccountHoldsNothingOff", installed(), statusFiles(), {}, service(),
       {currentMessage(27, 27, 0, L"27"), Expect::started({kFirstLaunch})}, {}, {}, 120000,
       L"", {{E2E::Holds::foreignEvent(L"Global\\{65743C01-ADE5-43B0-AD9B-1FF31736A540}", true), {}, 0}}},
      {"UntrustedUpdater", installed(), statusFiles({}, L"stubprogram\\unsigned\\stub_program.exe"), {}, service(),
       {currentMessage(27, 27, 0, L"27"), Expect::started({})}},
      {"MetroUploadTwoIsTheServiceToo", installed(), statusFiles(), {},
       host(std::vector<std::wstring>{L"/metroupload", L"2"} + askFeatures()), {Expect::started({kFirstLaunch})}},
      // The suite's firewall: its problem reported and the UI's user has it switched off: 14; the
      // rule ignored in the default configuration: 13; no UI container to impersonate: 12.
      {"SuiteFirewallOffForTheUser", suiteFirewallWithProblem(), statusFiles(uiContainer), {}, service(),
       {currentMessage(14, 14, 0, L"14")}, {}, {}, 120000, L"",
       {uiContainerRunning(), firewallSwitchedOff()}},
      {"SuiteFirewallRuleIgnored", suiteFirewallWithProblem(),
       statusFiles({uiContainer[0],
                    configWithRules("<IgnoreRule provider_id=\"0F167695-3F7C-421c-89E8-40544CE9D1A1\" id=\"512\" "
                                    "active=\"1\"/>")}),
       {}, service(), {currentMessage(13, 13, 1, L"13")}, {}, {}, 120000, L"",
       {uiContainerRunning(), firewallSwitchedOff()}},
      // The suite's scanner with its problem 256, off for the UI's user: real-time code 7, first.
      {"SuiteScannerOffForTheUser",
       with(provider(L"Suite", kFolder + L"\\refused\\QvProtProvider.dll", kShimClass, {{kAv, 1}}),
            {RegValue::number(kProviders + L"\\Suite\\ProtTypesInfo\\" + kAv + L"\\ProblemID", L"256", 2),
             RegValue::text(kQvUtil, L"InstalledAppCodes", L"TQJ")}),
       statusFiles(uiContainer), {}, service(),
       {currentMessage(27, 7, 0, L"7,27"),
        [](const Seen& seen) { EXPECT_EQ(7u, at32(bytesOf(kCurrent), 680)) << seen.dump(); }},
       {}, {}, 120000, L"", {uiContainerRunning(), {E2E::Holds::userDword(kFeatureStatus, L"RealtimeScan", 0), {}, 0}}},
      {"SuiteFirewallWithoutTheUiContainer", suiteFirewallWithProblem(), statusFiles(), {}, service(),
       {currentMessage(12, 12, 0, L"12")}, {}, {}, 120000, L"", {firewallSwitchedOff()}},
      // The suite's firewall installed without its problem: its service "QvXRYSvc" installed and
      // stopped gives 12; running, nothing to report (26).
      {"SuiteFirewallServiceStopped", with(installed(), {RegValue::text(kQvUtil, L"InstalledAppCodes", L"XRY")}),
       statusFiles(uiContainer), {}, service(), {currentMessage(12, 12, 0, L"12")}, {}, {}, 120000, L"",
       {{E2E::Holds::service(L"QvXRYSvc", L"\"" + kUiContainer + L"\" --service", false), {}, 0}}},
      {"SuiteFirewallServiceRunning", with(installed(), {RegValue::text(kQvUtil, L"InstalledAppCodes", L"XRY")}),
       statusFiles(uiContainer), {}, service(), {currentMessage(26, 0, 3, L"0")}, {}, {}, 120000, L"",
       {{E2E::Holds::service(L"QvXRYSvc", L"\"" + kUiContainer + L"\" --service", true), {}, 0}}},
      // The partner makes the active package 10 a flexible-SKU package with the awareness tour:
      // both flags in the written record (1732, 1736).
      {"PartnerFlexSkuPackageWithTheTour",
       with(installed(), {RegValue::text(kQwk + L"\\Settings\\misc", L"FlexSkuPackages", L"3; 10"),
                          RegValue::text(kQwk + L"\\Settings\\ZDQAwareTour", L"TourAvailablePackages", L"10")}),
       statusFiles(), {}, service(),
       {currentMessage(27, 27, 0, L"27"), [](const Seen& seen) {
          const std::string bytes = bytesOf(kCurrent);
          EXPECT_EQ(1u, at32(bytes, 1732)) << seen.dump();
          EXPECT_EQ(1u, at32(bytes, 1736)) << seen.dump();
        }}},
      {"CloudEventsInKeyOrder",
       with(installed(), with(with(valueEvent(L"12", L"twelve"), valueEvent(L"3", L"three")),
                              with(valueEvent(L"abc", L"letters"), valueEvent(L"10", L"ten")))),
       statusFiles(), {}, service(), {companion({{3, L"three"}, {10, L"ten"}, {12, L"twelve"}})}},
      // A source-2 event: the lightweight library's statistic (also the last scan date at 1904).
      {"CloudEventOfAStatistic",
       with(installed(), {event(L"8", L"SourceType", 2),
                          RegValue::protectedText(kEvents + L"\\8", L"ActivityCategoryPath", L"TQJ\\Activity\\ScanReport"),
                          RegValue::protectedText(kEvents + L"\\8", L"ActivityDataName", L"LastScanDate"),
                          RegValue::number(kLightWeight + L"\\Statistics\\TQJ\\Activity\\ScanReport", L"LastScanDate",
                                           12345)}),
       statusFiles(), {}, service(),
       {companion({{8, L"12345"}}),
        [](const Seen& seen) { EXPECT_EQ(12345u, at32(bytesOf(kCurrent), 1904)) << seen.dump(); }}},
      {"NoEventDeletesTheCompanion", installed(),
       statusFiles({PrefixFile{kCurrent + L".ex", std::string(148, '\0')}}), {}, service(),
       {[](const Seen& seen) {
         EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesW((kCurrent + L".ex").c_str())) << seen.dump();
       }}},
      // Channel records: the app's record joins another user's in the common file; a host that
      // only ends with the domain's text, or a record holding ";", is refused.
      {"ChannelRecordMerged", with(installed(), {RegValue::text(kQwk + L"\\Settings\\Tailorer", L"PushDomain", kPushDomain)}),
       channelFiles(L"k|" + kChannel + L"|a|b|c| |5", L"o|" + kChannel + L"|x|y|z|someone|3;"), {}, service(),
       {commonChannels(L"o|" + kChannel + L"|x|y|z|someone|3;k|" + kChannel + L"|a|b|c|" + currentUser() + L"|5;")}},
      {"ChannelOfAHostThatOnlyEndsWithTheDomain",
       with(installed(), {RegValue::text(kQwk + L"\\Settings\\Tailorer", L"PushDomain", kPushDomain)}),
       channelFiles(L"k|https://evilpush.example.net/?t=1|a|b|c| |5", L"o|" + kChannel + L"|x|y|z|someone|3;"), {},
       service(), {commonChannels(L"o|" + kChannel + L"|x|y|z|someone|3;")}},
      {"ChannelRecordHoldingASemicolon",
       with(installed(), {RegValue::text(kQwk + L"\\Settings\\Tailorer", L"PushDomain", kPushDomain)}),
       channelFiles(L"k|" + kChannel + L"|a;x|" + kChannel + L"|b|c|u|1|b|c| |5", L"o|" + kChannel + L"|x|y|z|someone|3;"),
       {}, service(), {commonChannels(L"o|" + kChannel + L"|x|y|z|someone|3;")}},
      // ---- Stored files survive every failure of a save ----
      // The message file held open without sharing by another process, or read-only: the previous
      // record stays byte for byte and the updater is not started.
      {"MessageFileHeldOpenKeptWhole", installed(), statusFiles({anyCurrent}), {}, service(),
       {bytesKept(kCurrent, anyCurrent.bytes), Expect::started({})}, {}, {}, 120000, L"",
       {{E2E::Holds::openFileUnshared(kCurrent), {}, 0}}},
      {"ReadOnlyMessageFileKeptWhole", installed(), statusFiles({anyCurrent}), {}, service(),
       {bytesKept(kCurrent, anyCurrent.bytes), Expect::started({})}, {}, {}, 120000, L"", {readOnly(kCurrent)}},
      // The companion cannot be written, or (no events) not removed: the record's events are not
      // its own, so the message is not uploaded; the companion stays as it was.
      {"CompanionHeldOpenNothingStarted", with(installed(), valueEvent(L"3", L"three")),
       statusFiles({PrefixFile{kCurrent + L".ex", oldCompanion}}), {}, service(),
       {bytesKept(kCurrent + L".ex", oldCompanion), Expect::started({})}, {}, {}, 120000, L"",
       {{E2E::Holds::openFileUnshared(kCurrent + L".ex"), {}, 0}}},
      {"CompanionOfNoEventsHeldOpenNothingStarted", installed(),
       statusFiles({PrefixFile{kCurrent + L".ex", oldCompanion}}), {}, service(),
       {bytesKept(kCurrent + L".ex", oldCompanion), Expect::started({})}, {}, {}, 120000, L"",
       {{E2E::Holds::openFileUnshared(kCurrent + L".ex"), {}, 0}}},
      // The updater held by a writer: it could change while checked, so it is not started.
      {"UpdaterHeldByAWriterNotStarted", installed(), statusFiles(), {}, service(),
       {currentMessage(27, 27, 0, L"27"), Expect::started({})}, {}, {}, 120000, L"", {heldByAWriter(kUpdater)}},
      // The common channel file: held open without sharing it stays as it was; holding the merged
      // records already it is not written again; of an odd byte count its whole units are read.
      {"ChannelFileHeldOpenKeptWhole",
       with(installed(), {RegValue::text(kQwk + L"\\Settings\\Tailorer", L"PushDomain", kPushDomain)}),
       channelFiles(L"k|" + kChannel + L"|a|b|c| |5", L"o|" + kChannel + L"|x|y|z|someone|3;"), {}, service(),
       {bytesKept(kData + L"qvchl.uri", utf16(L"o|" + kChannel + L"|x|y|z|someone|3;"))}, {}, {}, 120000, L"",
       {{E2E::Holds::openFileUnshared(kData + L"qvchl.uri"), {}, 0}}},
      {"ChannelFileUnchangedNotRewritten",
       with(installed(), {RegValue::text(kQwk + L"\\Settings\\Tailorer", L"PushDomain", kPushDomain)}),
       channelFiles(L"k|" + kChannel + L"|a|b|c| |5",
                    L"o|" + kChannel + L"|x|y|z|someone|3;k|" + kChannel + L"|a|b|c|" + currentUser() + L"|5;"),
       {}, service(),
       {commonChannels(L"o|" + kChannel + L"|x|y|z|someone|3;k|" + kChannel + L"|a|b|c|" + currentUser() + L"|5;"),
        [](const Seen& seen) { EXPECT_FALSE(writtenSince2016(kData + L"qvchl.uri")) << "rewritten\n" << seen.dump(); }},
       {}, {}, 120000, L"", {writtenLongAgo(kData + L"qvchl.uri")}},
      {"ChannelFileOfAnOddByteCount",
       with(installed(), {RegValue::text(kQwk + L"\\Settings\\Tailorer", L"PushDomain", kPushDomain)}),
       oddCommon, {}, service(),
       {commonChannels(L"o|" + kChannel + L"|x|y|z|someone|3;k|" + kChannel + L"|a|b|c|" + currentUser() + L"|5;")}},
      // A common file that is there but is not read (larger than the reader takes) holds records
      // of other users: it is left as it is, not rewritten from the app's record alone.
      {"UnreadableCommonFileLeftAlone",
       with(installed(), {RegValue::text(kQwk + L"\\Settings\\Tailorer", L"PushDomain", kPushDomain)}),
       channelFiles(L"k|" + kChannel + L"|a|b|c| |5", std::wstring((17u << 20) / 2, L'x')), {}, service(),
       {[](const Seen& seen) { EXPECT_EQ(17u << 20, bytesOf(kData + L"qvchl.uri").size()) << seen.dump(); }}},
  };
  return rows;
}

class StatusMessageEndToEnd : public ::testing::TestWithParam<HostCase> {
 protected:
  static E2E::CaseTable& table() {
    static E2E::CaseTable cases(statusBaseline());
    return cases;
  }
  void SetUp() override {
    ASSERT_TRUE(SetEnvironmentVariableW(L"NORVEL_STUB_LOG", stubLog_.file(L"started.log").c_str()));
  }
  void TearDown() override { SetEnvironmentVariableW(L"NORVEL_STUB_LOG", nullptr); }

 private:
  NorvelTest::TempFolder stubLog_{L"statusmsg"};
};

TEST_P(StatusMessageEndToEnd, Row) {
  E2E::ModuleLogFolder log(L"Tailorer", L"Tailorer");
  ASSERT_TRUE(log.ok());
  NorvelTest::SavedRegistryKey record(HKEY_CURRENT_USER, SecurityStatusRecord::kKey);
  record.remove();
  table().run(GetParam());
}

INSTANTIATE_TEST_SUITE_P(Cases, StatusMessageEndToEnd, ::testing::ValuesIn(rows()), E2E::CaseName());

}  // namespace StatusMessage

// ---- Downloads, compatibility checks and system checks ----
//
// The compatibility-check tool comes through the suite's catalogue update and download manager
// libraries (the stand-ins of testbed/updater, in the update manager's folder), is run by the
// surrogate helper (a local COM server) and writes its result file as scripted (the stub
// program as "Uninst.exe"). The host's temporary folder is one of the table's own, so the
// working folder is "<it>\PersTemp"; the keep-alive host is 127.0.0.2 with listeners of this
// program (CI runs as root). Every row starts from the Tailorer baseline plus the values below.
namespace Downloads {

using Protection::with;

const std::wstring kUpdateManager = L"SOFTWARE\\Quorva\\UPDMGR\\InstallSettings";
const std::wstring kUpdateFolder = kFolder + L"\\updmgr";
const std::wstring kHostTemp = L"C:\\ProgramData\\NorvelE2E\\TailorerTemp";
const std::wstring kWork = kHostTemp + L"\\PersTemp";
const std::wstring kToolFolder = kWork + L"\\Download_Files\\default\\BVY\\";
// The tool's folder as its command line carries it, every backslash doubled.
const std::wstring kToolFolderInTheCommandLine =
    L"C:\\\\ProgramData\\\\NorvelE2E\\\\TailorerTemp\\\\PersTemp\\\\Download_Files\\\\default\\\\BVY\\\\";
const std::wstring kTailorerSettings = kQwk + L"\\Settings\\Tailorer";
const std::wstring kCatalogue = kStandIns + L"\\QvCatUpdate";
const std::wstring kDownload = kStandIns + L"\\QvDwnldMgr";
const std::wstring kSurrogate = kStandIns + L"\\Surrogate";
const std::wstring& kAgent = kUpdateAgent;
const std::wstring kUninst = kStandIns + L"\\StubProgram\\Uninst.exe";
const std::wstring kVolatile = L"SOFTWARE\\Quorva\\Volatile\\QWK";
const std::wstring kPingIp = L"SOFTWARE\\Quorvanet";
const std::wstring kUpdaterProxy = kQwk + L"\\Update\\WinHTTP";
const std::wstring kPersDownload = L"SOFTWARE\\Quorva\\PersDownload";  // HKCU
const char kNotify[] = "Core.Pers.NotifyDownloadIncompatResult";
const std::string kFailed = R"({"err_msg":"","successful":false})";
const std::string kDownloaded = R"({"err_msg":"","successful":true,"user_aborted":false,"status":true,"complete_state":3})";
const std::string kUserAborted = R"({"err_msg":"","successful":true,"user_aborted":true,"status":false,"complete_state":3})";
const std::string kNotDownloaded =
    R"({"err_msg":"","successful":true,"user_aborted":false,"status":false,"complete_state":3})";
const std::string kNoIncompatibility = R"({"incomp_products":[{}],"disable_skip":false,)" + kSuccess + "}";
const std::wstring kTwoDetections =
    L"[Incompats]\r\nNumDetections=2\r\nIncompat0=Old Antivirus\r\nIncompat1=Old Firewall\r\n";
const std::wstring kSelection = LR"({"selected_products":[{"app_id":"ztv"},{"app_id":"xry"}]})";

std::vector<RegValue> downloadBaseline() {
  std::vector<RegValue> values = baseline();
  // The saved selection's marker is volatile: made by a row, it would outlive the row's host.
  for (const std::wstring& key :
       {kCatalogue, kDownload, kSurrogate, kAgent, kUninst, kPingIp, kPersonalization + L"\\Volatile"}) {
    values.push_back(RegValue::absentKey(key));
  }
  for (const RegValue& value : std::vector<RegValue>{
           RegValue::text(kUpdateManager, L"Install Dir", kUpdateFolder),
           RegValue::text(kTailorerSettings, L"KeepAliveHost", L"127.0.0.2"),
           RegValue::number(kTailorerSettings, L"ToolWaitMs", 20000),
           RegValue::text(kSubstitute, L"affid", L"1234"),
           RegValue::text(kQwk, L"ReleaseName", L"kyb13.5"),
           RegValue::text(kDownload, L"Tool", NorvelTest::standInPath(L"stubprogram\\stub_program.exe")),
           RegValue::number(kUninst, L"FileArgument", 2),
           RegValue::text(kUninst, L"Text", kTwoDetections),
           RegValue::absent(kVolatile, L"IsRestartPending"),
           RegValue::absent(kVolatile, L"AutoDownloadRunning"),
           RegValue::absent(kUpdaterProxy, L"ProxyServerList"),
           RegValue::absent(kUpdaterProxy, L"AutoConfigUrl"),
       }) {
    values.push_back(value);
  }
  return values;
}

// The suite's libraries, the download libraries in the update manager's folder ("updater"
// signed, "updater-stranger" refused) and, for a host copy, the host with its bus library and
// perhaps a download library beside it in "{temp}".
std::vector<PrefixFile> files(const wchar_t* catalogue = L"updater", const wchar_t* download = L"updater",
                              const wchar_t* besideHost = nullptr) {
  std::vector<PrefixFile> out = libraries();
  out.push_back(standIn(std::wstring(catalogue) + L"\\QvCatUpdate.dll", L"updmgr\\QvCatUpdate.dll"));
  out.push_back(standIn(std::wstring(download) + L"\\QvDwnldMgr.dll", L"updmgr\\QvDwnldMgr.dll"));
  if (besideHost != nullptr) {
    const std::wstring bin = NorvelTest::testProgramFolder() + L"\\";
    out.push_back({L"{temp}\\modhost.exe", bytesOf(bin + L"modhost.exe")});
    out.push_back({L"{temp}\\Signalmesh.dll", bytesOf(bin + L"Signalmesh.dll")});
    out.push_back({L"{temp}\\QvDwnldMgr.dll",
                   bytesOf(NorvelTest::standInPath(std::wstring(besideHost) + L"\\QvDwnldMgr.dll"))});
  }
  return out;
}

std::vector<std::wstring> pause(const wchar_t* ms) { return {L"--pause", ms}; }

// The answers on `topic` the host's requests got, in order.
Check answeredOn(const std::string& topic, std::vector<std::string> expected) {
  return [=](const Seen& seen) {
    std::vector<std::string> got;
    for (const auto& line : seen.host.events("reply", "to", "modhost")) {
      if (line.str("topic") == topic) got.push_back(line.str("payload"));
    }
    EXPECT_EQ(expected, got) << seen.dump();
  };
}

std::vector<std::string> narrowAll(const std::vector<std::wstring>& texts) {
  std::vector<std::string> out;
  for (const auto& text : texts) out.push_back(HostRun::narrow(text));
  return out;
}

// The calls a download stand-in recorded, in order.
Check calls(const std::wstring& key, std::vector<std::wstring> expected) {
  return [=](const Seen& seen) { EXPECT_EQ(narrowAll(expected), narrowAll(recordedLines(key, L"Calls"))) << seen.dump(); };
}

// The engine's notifications, each from "Pers_Handler".
Check notified(std::vector<std::string> payloads) {
  return [=](const Seen& seen) {
    EXPECT_EQ(payloads, seen.published(kNotify)) << seen.dump();
    for (const auto& line : seen.host.events("message", "topic", kNotify)) EXPECT_EQ("Pers_Handler", line.str("sender"));
  };
}

Check text(const std::wstring& key, const wchar_t* name, std::optional<std::wstring> expected) {
  return [=](const Seen& seen) {
    auto got = E2E::PrefixRegistry::readText(key, name);
    EXPECT_EQ(expected ? std::optional<std::string>(HostRun::narrow(*expected)) : std::nullopt,
              got ? std::optional<std::string>(HostRun::narrow(*got)) : std::nullopt)
        << HostRun::narrow(key + L" " + name) << "\n" << seen.dump();
  };
}

void persDownloadGone(const Seen& seen) {
  Norvel::UniqueHKey key;
  EXPECT_NE(ERROR_SUCCESS, RegOpenKeyExW(HKEY_CURRENT_USER, kPersDownload.c_str(), 0, KEY_READ, key.put()))
      << "HKCU " << HostRun::narrow(kPersDownload) << " is left\n" << seen.dump();
}

// What "Core.Pers.CheckForDownloadIncompats" sends the catalogue library, after the settings check.
std::wstring request(int package) {
  return L"<?xml version=\"1.0\" encoding=\"utf-8\"?><productrequest><pkglist><package class=\"default\" id=\"" +
         std::to_wstring(package) +
         L"\"><metadata><affid>1234</affid><langid>en</langid><platform><version>10.0</version>"
         L"<build_type>64</build_type><service_pack>0</service_pack></platform><installer release=\"kyb13.5\"/>"
         L"</metadata><products relname=\"\" relver=\"\"><product appid=\"bvy\"/></products><partner affid=\"1234\" "
         L"relname=\"\" relver=\"\"></partner></package></pkglist></productrequest>";
}

const std::vector<std::wstring> kCatalogueCalls = {L"GetPackageUpdateInterface", L"Initialize(" + kWork + L",setting)",
                                                   L"QuerySetting=-2147467259", L"FreshInstallRequest(1,0)",
                                                   L"GetUpdateInfoFilePath(260)", L"Release"};
std::vector<std::wstring> downloadCalls(std::vector<std::wstring> tail) {
  std::vector<std::wstring> out = {L"InitDownloadModule(VORP,host)", L"GetDownloadManager",
                                   L"Init(" + kWork + L",HKCU\\SOFTWARE\\Quorva\\PersDownload,QvPers,0)",
                                   L"CreateDownloadJob(1)", L"SetProgressSink",
                                   L"DownloadApplications(default,1,1,[" + kWork + L"\\UpdateInfo.xml],0)"};
  out.insert(out.end(), tail.begin(), tail.end());
  return out;
}
const std::vector<std::wstring> kFinished = {L"GetDownloadFolder(260)", L"ReleaseJob", L"ReleaseManager"};
const std::vector<std::wstring> kEnded = {L"ReleaseJob", L"ReleaseManager"};
// A download still running when the engine lets it go (a reset, the module's stop) is aborted
// before its job is released.
const std::vector<std::wstring> kAbortedAndEnded = {L"Abort", L"ReleaseJob", L"ReleaseManager"};

std::vector<std::wstring> download() {
  return tell(L"Core.Pers.CheckForDownloadIncompats", L"{}") + pause(L"2000");
}

std::vector<std::wstring> compatibilityRun(const wchar_t* selection = kSelection.c_str()) {
  return std::vector<std::wstring>{L"--settings-memory"} + ask(L"Core.Pers.RefreshAvailableProductList") +
         tell(L"Core.Pers.SetSelectedProducts", selection) + download() +
         ask(L"Core.Pers.StartCompatibilityChecks", L"{}", L"40000");
}

// The same with a selection from a file (a payload too large for a command line).
std::vector<std::wstring> compatibilityRunWithSelectionFile(const std::wstring& file) {
  return std::vector<std::wstring>{L"--settings-memory"} + ask(L"Core.Pers.RefreshAvailableProductList") +
         std::vector<std::wstring>{L"--publish-file", L"Core.Pers.SetSelectedProducts", file} + download() +
         ask(L"Core.Pers.StartCompatibilityChecks", L"{}", L"40000");
}

std::string systemCheck(bool ok, const char* text, int button, int error) {
  return std::string("Core.Pers.SystemCheckResult {\"sys_checkok\":") + (ok ? "true" : "false") +
         ",\"error_descr_syscheck\":\"" + text + "\",\"pers_syscheck_btn_code\":" + std::to_string(button) +
         ",\"pers_syscheck_err_code\":" + std::to_string(error) + "," + kSuccess + "}";
}

const E2E::Listener kKeepAlive{"127.0.0.2", 80};
const E2E::Listener kProxy{"127.0.0.2", 8080};
const E2E::Listener kNoKeepAlive{"127.0.0.2", 80, true};
const E2E::Listener kNoProxy{"127.0.0.2", 8080, true};
const E2E::Listener kNeverAccepts{"127.0.0.2", 80, false, true};

std::vector<HostCase> rows() {
  const std::wstring tool = kToolFolder + L"Uninst.exe";
  std::wstring lowerTool = tool;
  for (auto& c : lowerTool) c = static_cast<wchar_t>(towlower(c));
  const std::string affected = R"("affected_products":["Quorva Neutral Firewall","Quorva Neutral Parental Controls"])";
  // 100000 ids: unknown ones, the installed tqj, and xry and ztv again and again.
  std::string many = "{\"selected_products\":[";
  for (int i = 0; i < 100000; ++i) {
    many += std::string(i == 0 ? "" : ",") + "{\"app_id\":\"" +
            (i % 4 == 0 ? "xry" : i % 4 == 1 ? "tqj" : i % 4 == 2 ? "ztv" : "q" + std::to_string(i)) + "\"}";
  }
  many += "]}";
  std::vector<HostCase> rows = {
      // The whole download: the request text, the libraries' calls, one notification from the
      // engine (the handler answers nothing), the download state key gone.
      {"ToolDownloaded", installed(), files(), {},
       host(ask(L"Core.Pers.CheckSettingsReady") + download()),
       {[](const Seen& seen) {
          auto sent = E2E::PrefixRegistry::readText(kCatalogue, L"Request");
          EXPECT_EQ(HostRun::narrow(request(10)), HostRun::narrow(sent.value_or(L"(none)"))) << seen.dump();
        },
        calls(kCatalogue, kCatalogueCalls), calls(kDownload, downloadCalls(kFinished)), notified({kDownloaded}),
        noOtherAnswers({"Core.Pers.SettingsReady"}), persDownloadGone,
        [tool](const Seen& seen) { EXPECT_NE(INVALID_FILE_ATTRIBUTES, GetFileAttributesW(tool.c_str())) << seen.dump(); }}},
      // Without the language the product information's own reading ends early: the request still
      // carries its defaults (affiliate "0", build type "64", release "kyb13.0"), never empty ones.
      {"RequestWithoutTheLanguageCarriesTheDefaults",
       installed({RegValue::absent(kSubstitute, L"Lang")}),
       files(), {}, host(ask(L"Core.Pers.CheckSettingsReady") + download()),
       {[](const Seen& seen) {
          const std::string sent = HostRun::narrow(E2E::PrefixRegistry::readText(kCatalogue, L"Request").value_or(L""));
          for (const char* part : {"<affid>0</affid>", "<build_type>64</build_type>", "release=\"kyb13.0\"",
                                   "<partner affid=\"0\""}) {
            EXPECT_NE(sent.find(part), std::string::npos) << part << " in " << sent << "\n" << seen.dump();
          }
        }}},
      // The registry's texts are data of the request, never its markup.
      {"RegistryTextsOfTheRequestAreEscaped",
       installed({RegValue::text(kQwk, L"ReleaseName", L"kyb<13&\"5'"),
                  RegValue::text(kSubstitute, L"affid", L"12</affid><x>")}),
       files(), {}, host(ask(L"Core.Pers.CheckSettingsReady") + download()),
       {[](const Seen& seen) {
          const std::string sent = HostRun::narrow(E2E::PrefixRegistry::readText(kCatalogue, L"Request").value_or(L""));
          EXPECT_NE(sent.find("release=\"kyb&lt;13&amp;&quot;5&apos;\""), std::string::npos) << sent << seen.dump();
          EXPECT_NE(sent.find("<affid>12&lt;/affid&gt;&lt;x&gt;</affid>"), std::string::npos) << sent;
          EXPECT_EQ(sent.find("<x>"), std::string::npos) << sent;
        },
        notified({kDownloaded})}},
      {"SinglePackageFlag",
       installed({RegValue::text(kPackages, L"activeuipackages", L"1"),
                  RegValue::text(kPackages + L"\\1", L"features", L"TQJ")}),
       files(), {}, host(download()),
       {[](const Seen& seen) {
          auto lines = recordedLines(kCatalogue, L"Calls");
          EXPECT_NE(std::find(lines.begin(), lines.end(), L"FreshInstallRequest(1,1)"), lines.end()) << seen.dump();
        },
        notified({kDownloaded})}},
      {"FreshInstallRequestFails", {RegValue::number(kCatalogue, L"FreshInstall.Answer", 0x80004005)}, files(), {},
       host(download()), {notified({kFailed}), calls(kDownload, {}), persDownloadGone}},
      {"FreshInstallRequestAnsweredWithAnError", {RegValue::number(kCatalogue, L"FreshInstall.Status", 0xFFFFFFFF)},
       files(), {}, host(download()), {notified({kFailed}), calls(kDownload, {})}},
      // "Install Dir" as an expandable string counts as unreadable.
      {"ExpandableInstallFolderRefused", {RegValue::expandText(kUpdateManager, L"Install Dir", kUpdateFolder)}, files(),
       {},
       host(download()), {notified({kFailed}), calls(kCatalogue, {}), calls(kDownload, {})}},
      {"RefusedCatalogueLibraryNeverLoaded", {}, files(L"updater-stranger"), {}, host(download()),
       {notified({kFailed}), calls(kCatalogue, {}), calls(kDownload, {}), persDownloadGone}},
      // A refused download library in the update manager's folder is passed over for the one
      // beside the host; without one there, the download cannot start.
      {"RefusedDownloadLibraryWithNoneBesideTheHost", {}, files(L"updater", L"updater-stranger"), {},
       host(download()), {notified({kFailed}), calls(kDownload, {}), persDownloadGone}},
      {"RefusedDownloadLibraryPassedOverForTheOneBesideTheHost", {},
       files(L"updater", L"updater-stranger", L"updater"), {}, host(download()),
       {notified({kDownloaded}), calls(kDownload, downloadCalls(kFinished))}, {}, {}, 120000,
       L"{temp}\\modhost.exe"},
      {"DownloadAbortedByTheUser", {RegValue::text(kDownload, L"Script", L"status 3;progress 10;status 5 76539")},
       files(), {}, host(download()), {notified({kUserAborted}), calls(kDownload, downloadCalls(kEnded))}},
      {"DownloadFailed", {RegValue::text(kDownload, L"Script", L"status 3;status 8 12;complete")}, files(), {},
       host(download()), {notified({kNotDownloaded})}},
      // A null status record and progress after the failure change nothing; the complete event
      // comes only with the completion.
      {"BadStatusRecordThenCompletion", {RegValue::text(kDownload, L"Script", L"null;status 3;progress 10;tool;status 6;complete")},
       files(), {}, host(download()),
       {notified({kDownloaded}), [](const Seen& seen) {
          auto answers = recordedLines(kDownload, L"SinkAnswers");
          ASSERT_FALSE(answers.empty()) << seen.dump();
          EXPECT_EQ("null=-2147467259", HostRun::narrow(answers[0]));
        }}},
      // The download folder cannot be told: the download does not count as done, and no tool runs.
      {"NoDownloadFolder", {RegValue::number(kDownload, L"GetDownloadFolder.Answer", 0x80004005)}, files(), {},
       host(compatibilityRun()),
       {notified({kNotDownloaded}), answeredOn("Core.Pers.NotifyCompatChecksComplete", {kNoIncompatibility}),
        registryAbsent(kSurrogate, L"Launch.Calls")}},
      // A reset or the module's end while the download runs: its job is aborted, its thread ends and
  // publishes nothing.
      {"ResetWhileTheDownloadRuns", {RegValue::text(kDownload, L"Script", L"status 3;hold")}, files(), {},
       host(tell(L"Core.Pers.CheckForDownloadIncompats", L"{}") + pause(L"1500") +
            tell(L"Core.Pers.SetCurrentState", LR"({"state":0})") + pause(L"1500")),
       {notified({}), calls(kDownload, downloadCalls(kAbortedAndEnded)), persDownloadGone}},
      {"ModuleEndsWhileTheDownloadRuns", {RegValue::text(kDownload, L"Script", L"status 3;hold")}, files(), {},
       host(tell(L"Core.Pers.CheckForDownloadIncompats", L"{}") + pause(L"1500")),
       {notified({}), calls(kDownload, downloadCalls(kAbortedAndEnded)), Expect::entryOk("DestroyModule"), persDownloadGone}},
      {"SecondRequestWhileOneRuns", {RegValue::text(kDownload, L"Script", L"status 3;hold")}, files(), {},
       host(tell(L"Core.Pers.CheckForDownloadIncompats", L"{}") + pause(L"1500") +
            tell(L"Core.Pers.CheckForDownloadIncompats", L"{}") + pause(L"1000")),
       {notified({kFailed}), calls(kDownload, downloadCalls(kAbortedAndEnded))}},
      // Abort: the suite's update in target state 0, the tool's download in target state 3.
      {"AbortCancelsTheUpdate", {}, files(), {}, host(ask(L"Core.Pers.AbortDownload")),
       {answers({"Core.Pers.AbortDownloadResult {" + kSuccess + "}"}), text(kAgent, L"Cancel.Id", L"default"),
        registryNumber(kAgent, L"Cancel.Calls", 1)}},
      {"AbortWithoutAJob", {RegValue::number(kCatalogue, L"FreshInstall.Answer", 0x80004005)}, files(), {},
       host(download() + ask(L"Core.Pers.AbortDownload")),
       {answers({R"(Core.Pers.AbortDownloadResult {"successful":false,"err_code":1,"err_msg":"Failed to abort."})"}),
        registryAbsent(kAgent, L"Cancel.Calls")}},
      {"AbortOfTheRunningDownload", {RegValue::text(kDownload, L"Script", L"status 3;hold")}, files(), {},
       host(tell(L"Core.Pers.CheckForDownloadIncompats", L"{}") + pause(L"1500") +
            tell(L"Core.Pers.SetCurrentState", LR"({"state":5})") + ask(L"Core.Pers.AbortDownload") + pause(L"1500")),
       {answers({"Core.Pers.AbortDownloadResult {" + kSuccess + "}"}), notified({kUserAborted}),
        calls(kDownload, downloadCalls({L"Abort", L"ReleaseJob", L"ReleaseManager"}))}},
      // The compatibility check of tqj and xry: the tool by its lower-case path, the ids and the
      // doubled backslashes, both programs found, the selection saved.
      {"CompatibilityChecks", installed(), files(), {}, host(compatibilityRun()),
       {text(kSurrogate, L"Launch.Program", lowerTool),
        text(kSurrogate, L"Launch.CommandLine",
             L"\"xry,ztv\" \"" + kToolFolderInTheCommandLine + L"incompat.ini" + L"\" \"" + kToolFolderInTheCommandLine + L"\" \"\""),
        text(kSurrogate, L"Launch.Event", L"Global\\{FC1A105E-2630-4AF8-A6B0-8180F6F70698}"),
        registryNumber(kSurrogate, L"Launch.Timeout", 20000), registryNumber(kSurrogate, L"Launch.Ended", 1),
        answeredOn("Core.Pers.NotifyCompatChecksComplete",
                   {"{\"incomp_products\":[{\"name\":\"Old Antivirus\"," + affected + "},{\"name\":\"Old Firewall\"," +
                    affected + "}],\"disable_skip\":false," + kSuccess + "}"}),
        Expect::registryText(kPersonalization, L"ProductSelection", L"xry;ztv;"),
        [](const Seen& seen) {
          Norvel::UniqueHKey key;
          EXPECT_EQ(ERROR_SUCCESS, RegOpenKeyExW(HKEY_LOCAL_MACHINE, (kPersonalization + L"\\Volatile").c_str(), 0,
                                                 KEY_READ, key.put()))
              << seen.dump();
        }}},
      {"CompatibilityChecksWithoutTradeUp", installed({RegValue::text(kProductKey, L"showeula", L"0")}), files(), {},
       host(compatibilityRun()),
       {answeredOn("Core.Pers.NotifyCompatChecksComplete", {kNoIncompatibility}),
        registryNumber(kSurrogate, L"Launch.Calls", 1), registryAbsent(kPersonalization, L"ProductSelection")}},
      {"DetectionsListedOnce",
       installed({RegValue::text(kUninst, L"Text",
                                 L"[Incompats]\r\nNumDetections=3\r\nIncompat0=Old\r\nIncompat1=Old\r\nIncompat2=\r\n")}),
       files(), {}, host(compatibilityRun()),
       {answeredOn("Core.Pers.NotifyCompatChecksComplete",
                   {"{\"incomp_products\":[{\"name\":\"Old\"," + affected + "}],\"disable_skip\":false," + kSuccess + "}"})}},
      {"ResultFileWithoutANumber",
       installed({RegValue::text(kUninst, L"Text", L"[Incompats]\r\nNumDetections=many\r\nIncompat0=Old\r\n")}),
       files(), {}, host(compatibilityRun()),
       {answeredOn("Core.Pers.NotifyCompatChecksComplete", {kNoIncompatibility})}},
      // The downloaded tool is not trusted: it never reaches the surrogate.
      {"UnsignedToolNotRun",
       installed({RegValue::text(kDownload, L"Tool", NorvelTest::standInPath(L"stubprogram\\unsigned\\stub_program.exe"))}),
       files(), {}, host(compatibilityRun()),
       {answeredOn("Core.Pers.NotifyCompatChecksComplete", {kNoIncompatibility}),
        registryAbsent(kSurrogate, L"Launch.Calls")}},
      // An app id of more than letters and digits stays out of the command line.
      {"AppIdWithQuotesLeftOut", installed(), files(), {},
       host(compatibilityRun(LR"({"selected_products":[{"app_id":"xry"},{"app_id":"x\\\" y"}]})")),
       {text(kSurrogate, L"Launch.CommandLine",
             L"\"xry\" \"" + kToolFolderInTheCommandLine + L"incompat.ini" + L"\" \"" + kToolFolderInTheCommandLine + L"\" \"\"")}},
      // Only products of the list, each once, however many ids come: the saved selection and
      // the affected products hold xry and ztv once.
      {"ManyIdsSelectEachAvailableProductOnce", installed(), with(files(), {PrefixFile{kFolder + L"\\many.json", many}}),
       {}, host(compatibilityRunWithSelectionFile(kFolder + L"\\many.json")),
       {Expect::registryText(kPersonalization, L"ProductSelection", L"xry;ztv;"),
        answeredOn("Core.Pers.NotifyCompatChecksComplete",
                   {"{\"incomp_products\":[{\"name\":\"Old Antivirus\"," + affected + "},{\"name\":\"Old Firewall\"," +
                    affected + "}],\"disable_skip\":false," + kSuccess + "}"}),
        [](const Seen& seen) {
          std::printf("100000 selected ids and the compatibility run in %llu ms\n",
                      static_cast<unsigned long long>(seen.elapsedMs));
        }}},
      // Someone swaps the tool after its check, just before the surrogate helper starts it: the
      // tool is held from its check until it started, so the swap is refused.
      {"ToolSwappedAfterItsCheckStaysTheToolChecked",
       installed({RegValue::text(kSurrogate, L"Launch.SwapWith",
                                 NorvelTest::standInPath(L"stubprogram\\unsigned\\stub_program.exe"))}),
       files(), {}, host(compatibilityRun()),
       {registryNumber(kSurrogate, L"Launch.Calls", 1), registryNumber(kSurrogate, L"Launch.Swapped", 0)}},
      // The downloaded tool held by a writer (it could change between its check and its start):
      // it never reaches the surrogate helper.
      {"ToolHeldByAWriterNotRun", installed(), files(), {}, host(compatibilityRun()),
       {answeredOn("Core.Pers.NotifyCompatChecksComplete", {kNoIncompatibility}),
        registryAbsent(kSurrogate, L"Launch.Calls")},
       {}, {}, 120000, L"",
       {heldByAWriter(tool, [](const HostRun::Line& line) { return line.is("message") && line.str("topic") == kNotify; })}},
      // No download, no folder: nothing is run.
      {"CompatibilityChecksBeforeAnyDownload", installed(), files(), {},
       host(ask(L"Core.Pers.StartCompatibilityChecks")),
       {answers({"Core.Pers.NotifyCompatChecksComplete " + kNoIncompatibility}),
        registryAbsent(kSurrogate, L"Launch.Calls")}},
      // The system checks, in order.
      {"SystemChecksPass", installed(), files(), {}, host(ask(L"Core.Pers.DoSystemChecks")),
       {answers({systemCheck(true, "", 0, 0)}), Expect::connectionsAtLeast(0, 1),
        [](const Seen& seen) {
          EXPECT_EQ(std::optional<DWORD>(0x0200007F), E2E::PrefixRegistry::readProtectedNumber(kPingIp, L"PingIp"))
              << seen.dump();
        }},
       {}, {}, 120000, L"", {}, {kKeepAlive}},
      {"RestartPending", installed({RegValue::number(kVolatile, L"IsRestartPending", 1)}), files(), {},
       host(ask(L"Core.Pers.DoSystemChecks")),
       {answers({systemCheck(false, "Restart your computer to finish an update first.", 2, 7)})}},
      // Not a number: no restart counts as pending.
      {"RestartPendingAsText", installed({RegValue::text(kVolatile, L"IsRestartPending", L"1")}), files(), {},
       host(ask(L"Core.Pers.DoSystemChecks")), {answers({systemCheck(true, "", 0, 0)})}, {}, {}, 120000, L"", {},
       {kKeepAlive}},
      {"UpdateRunning", installed(), files(), {},
       host(std::vector<std::wstring>{L"--update-progress", L"60000", L"running"} + ask(L"Core.Pers.DoSystemChecks")),
       {answers({systemCheck(false, "An update is running. Try again when it has finished.", 1, 6)})}},
      {"AutoDownloadRunning", installed({RegValue::number(kVolatile, L"AutoDownloadRunning", 1)}), files(), {},
       host(ask(L"Core.Pers.DoSystemChecks")),
       {answers({systemCheck(false, "An update is running. Try again when it has finished.", 1, 6)})}},
      {"NotAnAdministrator", installed({RegValue::number(kQvUtil, L"IsNTAdmin.Result", 0)}), files(), {},
       host(ask(L"Core.Pers.DoSystemChecks")),
       {answers({systemCheck(false, "Sign in as an administrator to add products.", 0, 2)})}},
      {"NoResourceLibrary", {}, files(), {}, host(ask(L"Core.Pers.DoSystemChecks")),
       {answers({R"(Core.Pers.SystemCheckResult {"successful":false,"err_code":-1,"err_msg":"Can't load resourses"})"})}},
      // No keep-alive listener: the updater's proxy decides, with one connect.
      {"ProxyAnswers", installed({RegValue::text(kUpdaterProxy, L"ProxyServerList", L"HTTP=127.0.0.2:8080;https=x")}),
       files(), {}, host(ask(L"Core.Pers.DoSystemChecks")),
       {answers({systemCheck(true, "", 0, 0)}), Expect::connectionsAtLeast(1, 1)}, {}, {}, 120000, L"", {}, {kNoKeepAlive, kProxy}},
      {"ProxyDown", installed({RegValue::text(kUpdaterProxy, L"ProxyServerList", L"HTTP=127.0.0.2:8080;https=x")}),
       files(), {}, host(ask(L"Core.Pers.DoSystemChecks")),
       {answers({systemCheck(false, "Connect to the internet to add products.", 1, 3)})}, {}, {}, 120000, L"", {},
       {kNoKeepAlive, kNoProxy}},
  };
  // ---- Stops: the compatibility tool's wait ends with the module's stop ----
  // The tool takes 20 s, the wait would last 60 s: the run ends 3 s after the request and the
  // stop cuts the wait (the tool goes on alone; the row waits for its end).
  rows.push_back({"TheStopEndsTheToolsWait",
                  installed({RegValue::number(kUninst, L"StayMs", 20000), RegValue::number(kTailorerSettings, L"ToolWaitMs", 60000)}),
                  files(), {}, host(compatibilityRun() + std::vector<std::wstring>{L"--timeout", L"3000"}),
                  {Expect::tookAtMostMs(15000), Expect::entryOk("UninitializeModule"), Expect::entryOk("DestroyModule"),
                   registryNumber(kSurrogate, L"Launch.Calls", 1), [](const Seen&) {
                     for (int i = 0; i < 400 && E2E::PrefixRegistry::readNumber(kSurrogate, L"Launch.Ended") != std::optional<DWORD>(1); ++i) {
                       Sleep(100);
                     }
                   }}});
  // ---- Stops: a stalled back end does not hold the stop ----
  // The download's back end stalls (only an abort ends it; a release waits 60 s for it): the
  // stop aborts the job, the run ends well before, and nothing is published.
  rows.push_back({"TheStopAbortsAStalledDownload", {RegValue::text(kDownload, L"Script", L"status 3;stall")}, files(),
                  {}, host(tell(L"Core.Pers.CheckForDownloadIncompats", L"{}") + pause(L"1500")),
                  {Expect::tookAtMostMs(30000), notified({}), Expect::entryOk("UninitializeModule"),
                   Expect::entryOk("DestroyModule"), Expect::quietAfter("Tailorer"),
                   calls(kDownload, downloadCalls({L"Abort", L"ReleaseJob", L"ReleaseManager"})), persDownloadGone,
                   [](const Seen& seen) {
                     std::printf("stop with a stalled download: the run took %llu ms\n",
                                 static_cast<unsigned long long>(seen.elapsedMs));
                   }}});
  // The keep-alive host never accepts (its connect would wait for its time-out): the stop ends
  // the system check's connect (the host stops once the request's wait of 2 s has passed).
  rows.push_back({"TheStopEndsAConnectThatIsNeverAccepted", installed(), files(), {},
                  host(ask(L"Core.Pers.DoSystemChecks", L"{}", L"2000")),
                  {Expect::tookAtMostMs(15000), Expect::entryOk("UninitializeModule"), Expect::entryOk("DestroyModule"),
                   [](const Seen& seen) {
                     std::printf("stop with a connect never accepted: the run took %llu ms\n",
                                 static_cast<unsigned long long>(seen.elapsedMs));
                   }},
                  {}, {}, 120000, L"", {}, {kNeverAccepts}});
  // ---- Stops: a running download is work; the idle time counts from its end ----
  rows.push_back({"NoIdleUnloadWhileTheDownloadRuns",
                  {RegValue::number(kTailorerSettings, L"IdleUnloadMs", 800),
                   RegValue::text(kDownload, L"Script", L"status 3;wait 3000;tool;status 6;complete")},
                  files(), {}, host(tell(L"Core.Pers.CheckForDownloadIncompats", L"{}") + pause(L"5000")),
                  {notified({kDownloaded}), Expect::unloads(1, "Tailorer"), [](const Seen& seen) {
                     long notice = -1;
                     long unload = -1;
                     for (size_t i = 0; i < seen.host.lines.size(); ++i) {
                       const auto& line = seen.host.lines[i];
                       if (notice < 0 && line.is("message") && line.str("topic") == kNotify) notice = static_cast<long>(i);
                       if (unload < 0 && line.is("unload")) unload = static_cast<long>(i);
                     }
                     EXPECT_GT(unload, notice) << "the unload was asked while the download ran\n" << seen.dump();
                   }}});
  return rows;
}

class TailorerDownloads : public ::testing::TestWithParam<HostCase> {
 protected:
  static E2E::CaseTable& table() {
    static E2E::CaseTable cases(downloadBaseline());
    return cases;
  }
};

// The host's temporary folder (and so the working folder) is the table's own for each row; the
// user's download state key is put back.
TEST_P(TailorerDownloads, Row) {
  E2E::ModuleLogFolder log(L"Tailorer", L"Tailorer");
  ASSERT_TRUE(log.ok());
  NorvelTest::SavedRegistryKey state(HKEY_CURRENT_USER, kPersDownload);
  NorvelTest::removeTree(kHostTemp);
  ASSERT_EQ(ERROR_SUCCESS, SHCreateDirectoryExW(nullptr, kHostTemp.c_str(), nullptr));
  wchar_t temp[MAX_PATH] = L"";
  wchar_t tmp[MAX_PATH] = L"";
  GetEnvironmentVariableW(L"TEMP", temp, MAX_PATH);
  GetEnvironmentVariableW(L"TMP", tmp, MAX_PATH);
  SetEnvironmentVariableW(L"TEMP", kHostTemp.c_str());
  SetEnvironmentVariableW(L"TMP", kHostTemp.c_str());
  table().run(GetParam());
  SetEnvironmentVariableW(L"TEMP", temp);
  SetEnvironmentVariableW(L"TMP", tmp);
  NorvelTest::removeTree(kHostTemp);
}

INSTANTIATE_TEST_SUITE_P(Cases, TailorerDownloads, ::testing::ValuesIn(rows()), E2E::CaseName());

}  // namespace Downloads
