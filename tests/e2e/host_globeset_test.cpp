// GlobeSet.dll in our host with its settings manager, one table of cases. Each row starts from
// the baseline below (the product's resource library, the utility library, no partner values,
// no ignorable problem, no alert to delete) and places or removes "QvConfig.dat"; the prefix is
// put back after every row.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "base/unique_handle.h"
#include "holds.h"
#include "host_case.h"
#include "host_checks.h"
#include "module_log.h"
#include "norvel_test/stand_ins.h"
#include "rapidjson/document.h"
#include "runtime/module_abi.h"
#include "suite/qv_xml_base.h"
#include "suite/tests/stored_xml.h"

namespace {

using E2E::Check;
using E2E::HostCase;
using E2E::PrefixFile;
using E2E::RegValue;
using E2E::Seen;
namespace Expect = E2E::Expect;

const std::wstring kConfigFile = L"C:\\ProgramData\\Quorva\\QWK\\QvConfig.dat";
const std::wstring kConfigMutex = L"Global\\B6FF8BB5-CF0E-4d3b-8F39-E9E506F1940F";
const std::wstring kSettings = L"SOFTWARE\\Quorva\\QWK\\Settings";
const std::wstring kAppInfo = kSettings + L"\\ApplicationInfo\\qwk";
const std::wstring kProtcat = kSettings + L"\\protcat";
const std::wstring kDelInfoAlerts = kSettings + L"\\qvcfgpv\\delinfoalerts";
const std::wstring kScheduler = L"SOFTWARE\\Quorva\\Platform\\Scheduler";
const std::wstring kSchedulerDisabled = L"SOFTWARE\\Quorva\\Platform\\SchedulerDisabled";
const std::wstring kApplications = kSettings + L"\\ApplicationInfo";
const std::wstring kAppServers = L"SOFTWARE\\Quorva\\QWK\\TestStandIns\\AppInfo";
const std::wstring kCoreUi = L"SOFTWARE\\Quorva\\CoreUI";
const std::wstring kQwk = L"SOFTWARE\\Quorva\\QWK";
// The application servers of the suite-COM stand-in.
const std::wstring kServerA = L"{7C1E4A50-2B9D-4F6E-8A31-5D0C9E7B1A01}";
const std::wstring kServerB = L"{7C1E4A50-2B9D-4F6E-8A31-5D0C9E7B1A02}";
const std::wstring kServerC = L"{7C1E4A50-2B9D-4F6E-8A31-5D0C9E7B1A03}";
constexpr uint64_t kUnsuccessful = 0x80000002;
// A row with it reads the module's own records (the table gives it its log folder).
const RegValue kModuleRecords =
    RegValue::protectedNumber(L"SOFTWARE\\Quorva\\Logging", L"Logging Mechanism", 1);
const std::wstring kLightWeight = L"SOFTWARE\\Quorva\\QWK\\TestStandIns\\QvLWAPI";
const std::wstring kInfoGroup = L"{4E26687D-EF38-4abb-96AF-AFC508D0E91B}";
const std::string kGenSettings = "QWK.GenSettings";
const std::string kSetProperty = "SETTINGS_MANAGER_SET_PROPERTY";
const std::string kIgnoreStatus = "Core.Internal.Protection.IgnoreStatus";
const char kInfoGroupText[] = "{4E26687D-EF38-4abb-96AF-AFC508D0E91B}";

// "a0007": an alert's (or a task's) name of a prefix and a number.
std::wstring alertName(const std::wstring& prefix, int number) {
  wchar_t digits[8];
  swprintf(digits, 8, L"%04d", number);
  return prefix + digits;
}

std::vector<RegValue> baseline() {
  return {
      RegValue::text(kAppInfo, L"ResDll", NorvelTest::standInPath(L"resourcelibs\\QvRes.dll")),
      RegValue::text(kAppInfo, L"UIDll", L"C:\\Program Files\\Quorva\\QWK\\ui\\QvUi.dll"),
      RegValue::text(L"SOFTWARE\\Quorva\\Platform", L"qvutil64_install_dir", NorvelTest::standInPath(L"qvutil")),
      RegValue::absentKey(L"SOFTWARE\\Quorva\\QWK\\Packages"),
      RegValue::absentKey(kProtcat),
      RegValue::absentKey(kSettings + L"\\Alerts"),
      RegValue::absentKey(kSettings + L"\\generalSettings"),
      RegValue::absentKey(kDelInfoAlerts),
      RegValue::absentKey(L"SOFTWARE\\Quorva\\QWK\\plugins"),
      RegValue::absentKey(L"SOFTWARE\\Quorva\\QWK\\overrides"),
      RegValue::absentKey(L"SOFTWARE\\Quorva\\Platform\\Settings"),
      RegValue::absent(kScheduler, L"idle_wait"),
      RegValue::absent(kScheduler, L"Touched"),
      RegValue::absent(L"SOFTWARE\\Quorva\\AP\\QvGritIns", L"APEnabled"),
      RegValue::text(L"SOFTWARE\\Quorva\\QWK", L"Install Dir", NorvelTest::standInPath(L"suitelibs\\qvlwapi")),
      RegValue::absentKey(kLightWeight),
      RegValue::absentKey(kScheduler + L"\\t1"),
      RegValue::absentKey(kScheduler + L"\\t2"),
      RegValue::absentKey(kSchedulerDisabled),
      RegValue::absentKey(kCoreUi),
      RegValue::absentKey(kAppServers),
      RegValue::absent(kQwk, L"MarketReleaseVer"),
      RegValue::absent(kQwk, L"MarketReleaseName"),
  };
}

std::vector<std::wstring> host(std::vector<std::wstring> actions, const wchar_t* timeout = L"4000") {
  std::vector<std::wstring> options = {L"--settings-memory", L"--module", L"GlobeSet.dll"};
  options.insert(options.end(), actions.begin(), actions.end());
  options.insert(options.end(), {L"--timeout", timeout});
  return options;
}

// --- the configuration file -------------------------------------------------------------------

// "QvConfig.dat" holding this VORP section (and empty other sections).
PrefixFile configFile(const std::string& vorp, const std::string& rules = "", const std::string& declaration = "") {
  const std::string xml = "<?xml version=\"1.0\" encoding=\"utf-8\"?>" + declaration +
                          "<Configuration version=\"1.1\"><IgnoreRuleList>" + rules +
                          "</IgnoreRuleList><QWK_AlertSettings/><VORP_AlertSettings>"
                          "<GlobalSettings><OptionList/></GlobalSettings>" +
                          vorp + "</VORP_AlertSettings></Configuration>";
  std::string bytes;
  EXPECT_TRUE(QvXml::buildScrambledFile(xml, bytes));
  return {kConfigFile, bytes};
}

std::string alertGroup(const std::string& groupId, const std::vector<std::pair<std::string, int>>& alerts) {
  std::string text = "<Group group_id=\"" + groupId + "\" group_display=\"\">";
  for (const auto& [id, value] : alerts) {
    text += "<Alert id=\"" + id + "\" display=\"Display " + id + "\" app_id=\"App\"><option option_id=\"0\" value=\"" +
            std::to_string(value) + "\"/></Alert>";
  }
  return text + "</Group>";
}

using QvXmlTest::Stored;

Stored readStored(const std::wstring& xpath, const std::vector<const wchar_t*>& attributes) {
  return QvXmlTest::readStored(kConfigFile, xpath, attributes);
}

std::string fileBytes() { return QvXmlTest::fileBytes(kConfigFile); }

// --- what the host printed --------------------------------------------------------------------

// Every value of "QWK.GenSettings" that GlobeSet set, in order (none of them volatile).
std::vector<std::string> genSettingsSet(const Seen& seen) {
  std::vector<std::string> values;
  for (const auto& line : seen.host.events("settings-request", "topic", kSetProperty)) {
    if (line.str("sender") != "GlobeSet.dll") continue;
    rapidjson::Document request;
    request.Parse(line.str("payload").c_str());
    if (!request.IsObject() || !request.HasMember("name") || request["name"] != kGenSettings.c_str()) continue;
    EXPECT_FALSE(request.HasMember("volatile") && request["volatile"].IsTrue()) << line.text;
    if (request.HasMember("value") && request["value"].IsString()) values.push_back(request["value"].GetString());
  }
  return values;
}

// The drawers of one "QWK.GenSettings" value.
rapidjson::Document drawersOf(const std::string& value) {
  rapidjson::Document document;
  document.Parse(value.c_str());
  return document;
}

// The "val" of the options of drawer `index`.
std::vector<bool> optionValues(const std::string& value, size_t index) {
  std::vector<bool> values;
  rapidjson::Document document = drawersOf(value);
  if (!document.IsObject() || !document["drawers"].IsArray() || document["drawers"].Size() <= index) return values;
  for (const auto& option : document["drawers"][static_cast<rapidjson::SizeType>(index)]["options"].GetArray()) {
    values.push_back(option["val"].GetBool());
  }
  return values;
}

DWORD registryNumber(const std::wstring& key, const wchar_t* name) {
  DWORD value = 0xDEADBEEF, size = sizeof value;
  RegGetValueW(HKEY_LOCAL_MACHINE, key.c_str(), name, RRF_RT_REG_DWORD, nullptr, &value, &size);
  return value;
}

bool keyExists(const std::wstring& key) {
  Norvel::UniqueHKey handle;
  return RegOpenKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_READ | KEY_WOW64_64KEY, handle.put()) == 0;
}

// A "QWK.GenSettings" value of five drawers (compact), as the UI sets it.
std::wstring genSettingsValue(const std::wstring& infoOptions, const std::wstring& securityOptions,
                              int drawers = 5) {
  const std::wstring all[] = {
      L"{\"id\":1,\"options\":[]}",
      L"{\"id\":2,\"ignore\":1,\"options\":[" + infoOptions + L"]}",
      L"{\"id\":3,\"options\":[" + securityOptions + L"]}",
      L"{\"id\":4,\"options\":[]}",
      L"{\"id\":5,\"options\":[]}",
  };
  std::wstring text = L"{\"drawers\":[";
  for (int i = 0; i < drawers; ++i) text += (i ? L"," : L"") + all[i];
  return text + L"]}";
}

// The settings manager's own request that sets the property, as the UI sends it.
std::vector<std::wstring> setGenSettings(const std::wstring& value) {
  std::wstring escaped;
  for (wchar_t c : value) {
    if (c == L'"' || c == L'\\') escaped += L'\\';
    escaped += c;
  }
  return {L"--pause", L"0", L"--request", L"SETTINGS_MANAGER_SET_PROPERTY",
          L"{\"name\":\"QWK.GenSettings\",\"value\":\"" + escaped + L"\",\"volatile\":false}", L"5000",
          L"--pause", L"0"};
}


// --- scheduled tasks --------------------------------------------------------------------------

// A task of the scheduler below `parent`, as the scheduler stores it (protected values).
std::vector<RegValue> task(const std::wstring& parent, const std::wstring& name) {
  const std::wstring key = parent + L"\\" + name;
  return {RegValue::absentKey(key),
          RegValue::protectedNumber(key, L"TaskType", 3),
          RegValue::protectedNumber(key, L"TaskTrigType", 0),
          RegValue::protectedText(key, L"TaskTrigger", L"daily"),
          RegValue::protectedText(key, L"TaskParams", L"/quick"),
          RegValue::protectedText(key, L"TaskEventName", L"Global\\TaskDone"),
          RegValue::protectedNumber(key, L"NextRun", 1700000000),
          RegValue::protectedNumber(key, L"DefaultFreq", 7)};
}

// The same task written by another program while the host runs (the host's --run actions).
std::vector<std::wstring> writeTaskElsewhere(const std::wstring& parent, const std::wstring& name) {
  const std::wstring key = parent + L"\\" + name;
  std::vector<std::wstring> actions;
  for (const auto& [kind, value, data] : std::vector<std::tuple<std::wstring, std::wstring, std::wstring>>{
           {L"setdword", L"TaskType", L"3"},
           {L"setdword", L"TaskTrigType", L"0"},
           {L"set", L"TaskTrigger", L"daily"},
           {L"set", L"TaskParams", L"/quick"},
           {L"setdword", L"NextRun", L"1700000000"},
           {L"setdword", L"DefaultFreq", L"7"}}) {
    actions.insert(actions.end(), {L"--run", L"protreg.exe " + kind + L" \"" + key + L"\" " + value + L" " + data});
  }
  return actions;
}

// A value changed below a key by another process, after a mark.
std::vector<std::wstring> touch(const std::wstring& key) {
  return {L"--publish", L"GlobeSetTest.Mark", L"", L"--run", L"reg.exe add \"HKLM\\" + key + L"\" /v Touched /d 1 /f"};
}

std::vector<std::wstring> refreshTasks(const std::wstring& names) {
  return {L"--publish", L"QWK.Tasks.RefreshInfo", L"{\"tasks\":[" + names + L"]}", L"--pause", L"300"};
}

std::string taskRecord(const std::string& name, bool enabled) {
  return "    \"" + name + "\": {\n        \"name\": \"" + name +
         "\",\n        \"type\": 3,\n        \"trigger\": \"daily\",\n        \"params\": \"/quick\",\n"
         "        \"complete_event\": \"\",\n        \"next_run\": 1700000000,\n        \"default_frequency\": 7,\n"
         "        \"enabled\": " + (enabled ? "true" : "false") + "\n    }";
}

std::string taskInfo(const std::string& name, bool enabled) { return "{\n" + taskRecord(name, enabled) + "\n}"; }

// The publications on a topic after the host's mark number `mark` (0 first): a message on
// "GlobeSetTest.Mark" published just before another process changes something (a `run` line
// comes only once the program ended, after what its change made the module publish). With
// `untilStop`, only those before the module's stop.
std::vector<std::string> publishedAfterMark(const Seen& seen, const std::string& topic, size_t mark,
                                            bool untilStop = false) {
  std::vector<std::string> payloads;
  size_t marks = 0;
  bool after = false;
  for (const auto& line : seen.host.lines) {
    if (untilStop && line.is("entry") && line.str("entry") == "StopModule") break;
    if (!line.is("message")) continue;
    if (line.str("topic") == "GlobeSetTest.Mark" && marks++ == mark) after = true;
    if (after && line.str("topic") == topic) payloads.push_back(line.str("payload"));
  }
  return payloads;
}

// --- product and components -------------------------------------------------------------------

// An application of the suite's list whose entry names its server.
std::vector<RegValue> application(const std::wstring& code, const std::wstring& server) {
  return {RegValue::absentKey(kApplications + L"\\" + code),
          RegValue::text(kApplications + L"\\" + code, L"AppInfoCLSID", server)};
}

// The answer the host's request got: its payload (the status must be 0).
std::string answerTo(const Seen& seen) {
  auto replies = seen.host.events("reply", "to", "modhost");
  EXPECT_EQ(replies.size(), 1u) << seen.dump();
  if (replies.size() != 1) return "";
  EXPECT_EQ(replies[0].num("status"), 0u) << seen.dump();
  return replies[0].str("payload");
}

Check answered(const std::string& payload) {
  return [payload](const Seen& seen) { EXPECT_EQ(answerTo(seen), payload); };
}

// The host's request went unanswered (its time-out came).
void unanswered(const Seen& seen) {
  auto replies = seen.host.events("reply", "to", "modhost");
  ASSERT_EQ(replies.size(), 1u) << seen.dump();
  EXPECT_EQ(replies[0].num("status"), 0x8000000Du) << seen.dump();
}

void noRegistryValue(const std::wstring& key, const wchar_t* name) {
  DWORD size = 0;
  EXPECT_NE(RegGetValueW(HKEY_LOCAL_MACHINE, key.c_str(), name, RRF_RT_ANY, nullptr, nullptr, &size), ERROR_SUCCESS)
      << "a value " << std::string(name, name + wcslen(name));
}

const char kCoreUiScreens[] = "personalization start_quick_scan run_a_scan start_full_scan about.html";


// --- the rows' checks -------------------------------------------------------------------------

const char kFirstGenSettings[] = R"({
    "drawers": [
        {
            "name": "General",
            "header": "General settings",
            "id": 1,
            "help_topic": "CTXH_QWK_GENERAL_SETTINGS_PROTALERTS",
            "ignore_text": "",
            "ignore": -1,
            "options": [
                {
                    "id": 1,
                    "uid": "",
                    "text": "Run scheduled tasks only when the computer is idle",
                    "val": true
                }
            ]
        },
        {
            "name": "Information alerts",
            "header": "Information alert settings",
            "id": 2,
            "help_topic": "CTXH_QWK_GENERAL_SETTINGS_INFOALERTS",
            "ignore_text": "Do not show information alerts",
            "ignore": 1,
            "options": []
        },
        {
            "name": "Security alerts",
            "header": "Security alert settings",
            "id": 3,
            "help_topic": "CTXH_QWK_GENERAL_SETTINGS_PROTALERTS",
            "ignore_text": "",
            "ignore": -1,
            "options": []
        },
        {
            "name": "Access protection",
            "header": "Access protection settings",
            "id": 4,
            "help_topic": "CTXH_QWK_GENERAL_SETTINGS_ACCESSPROT",
            "ignore_text": "",
            "ignore": -1,
            "options": [
                {
                    "id": 1,
                    "uid": "",
                    "text": "Protect the product's files and settings",
                    "val": false
                }
            ]
        },
        {
            "name": "Delay boot",
            "header": "Delay boot settings",
            "id": 5,
            "help_topic": "CTXH_QWK_GENERAL_SETTINGS_ZEROBOOT",
            "ignore_text": "",
            "ignore": -1,
            "options": [
                {
                    "id": 1,
                    "uid": "",
                    "text": "Start protection before other programs",
                    "val": true
                }
            ]
        }
    ]
})";

// No file, no ignorable problem, no idle_wait: the start sets the five drawers, writes the
// idle_wait default and asks for the product definition's screens with the bare setting name.
void theStartSetsTheDrawers(const Seen& seen) {
  auto values = genSettingsSet(seen);
  ASSERT_FALSE(values.empty()) << seen.dump();
  EXPECT_EQ(values[0], kFirstGenSettings);
  EXPECT_EQ(registryNumber(kScheduler, L"idle_wait"), 1u);
  EXPECT_EQ(registryNumber(kLightWeight, L"NotifyProtectionStatusChange.Calls"), 0xDEADBEEFu);  // nothing changed
  // The callbacks before the property, the property before the topics, the topics before the request.
  auto topics = seen.topics();
  auto position = [&](const std::string& topic) {
    return std::find(topics.begin(), topics.end(), topic) - topics.begin();
  };
  EXPECT_LT(position(kSetProperty), position("PDMgr.PDSettings.Request"));
  for (const char* topic : {"QWK.ShowInfoAlerts.Set", "QWK.ShowInfoAlerts.Refresh", "QWK.Tasks.RefreshInfo",
                            "QWK.ProductInfo.Request", "QWK.ComponentInfo.Request", "PDMgr.PDSettings.Response",
                            "PDMgr.PDString.Refresh"}) {
    Expect::subscribed(topic)(seen);
  }
}

// The alert set with enabled false is stored off in its group; the refresh answers the request
// (its id as request id) and is followed by its plain copy.
void theAlertIsStoredAndAnswered(const Seen& seen) {
  Stored alerts = readStored(L"//VORP_AlertSettings/Group/Alert", {L"id", L"display", L"app_id"});
  ASSERT_TRUE(alerts.loaded) << seen.dump();
  EXPECT_EQ(alerts.rows, (std::vector<std::vector<std::wstring>>{{L"a1", L"D", L"X"}}));
  Stored groups = readStored(L"//VORP_AlertSettings/Group", {L"group_id", L"group_display"});
  EXPECT_EQ(groups.rows, (std::vector<std::vector<std::wstring>>{{kInfoGroup, L""}}));
  Stored options = readStored(L"//Alert[@id='a1']/option", {L"option_id", L"value"});
  EXPECT_EQ(options.rows, (std::vector<std::vector<std::wstring>>{{L"0", L"1"}}));

  auto values = genSettingsSet(seen);
  ASSERT_GE(values.size(), 2u) << seen.dump();
  EXPECT_EQ(optionValues(values.back(), 1), std::vector<bool>{false});

  const std::string answer = "{\n    \"a1\": {\n        \"display\": \"D\",\n        \"appid\": \"X\",\n"
                             "        \"enabled\": false\n    }\n}";
  auto requests = seen.host.events("request", "topic", "QWK.ShowInfoAlerts.Refresh");
  ASSERT_EQ(requests.size(), 1u) << seen.dump();
  auto replies = seen.host.events("reply", "to", "modhost");
  ASSERT_EQ(replies.size(), 1u) << seen.dump();
  EXPECT_EQ(replies[0].num("status"), 0u);
  EXPECT_EQ(replies[0].str("payload"), answer);
  auto asked = seen.host.events("message", "topic", "QWK.ShowInfoAlerts.Refresh");
  auto answers = seen.host.events("message", "topic", "QWK.ShowInfoAlerts.CurrentState");
  ASSERT_EQ(asked.size(), 1u);
  ASSERT_EQ(answers.size(), 2u) << seen.dump();
  EXPECT_EQ(answers[0].num("requestId"), asked[0].num("messageId"));
  EXPECT_EQ(answers[0].str("route"), "requester");
  EXPECT_EQ(answers[1].num("requestId"), 0u);
  EXPECT_EQ(answers[1].str("payload"), answer);
}

std::vector<std::vector<std::wstring>> storedAlertValues() {
  return readStored(L"//VORP_AlertSettings/Group/Alert/option", {L"value"}).rows;
}

const char kBeforeTheChange[] = "{\n    \"a1\": false\n}";

template <typename T = std::wstring>
std::vector<T> concat(std::vector<std::vector<T>> parts) {
  std::vector<T> all;
  for (auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

class GlobeSetEndToEnd : public ::testing::TestWithParam<HostCase> {
 protected:
  static E2E::CaseTable& table() {
    static E2E::CaseTable cases(baseline());
    return cases;
  }
};

std::vector<HostCase> rows() {
  const PrefixFile a1Off = configFile(alertGroup("{4E26687D-EF38-4abb-96AF-AFC508D0E91B}", {{"a1", 1}}));
  const std::wstring a1On = L"{\"id\":100,\"uid\":\"a1\",\"val\":true}";
  const std::wstring problem = kProtcat + L"\\Firewall\\P\\7";
  const PrefixFile listed = configFile(alertGroup("G", {{"a1", 0}, {"a2", 0}}));
  std::vector<HostCase> table = {
      {"StartWithoutConfiguration",
       {},
       {PrefixFile::missing(kConfigFile)},
       {},
       host({}),
       {Expect::entryOk("StartModule"), Expect::published("PDMgr.PDSettings.Request", {"core_ui_screens_pd"}),
        theStartSetsTheDrawers, Expect::nothingOn("QWK.ShowInfoAlerts.Changed")}},

      // a1 is an alert the product declares (a Set of an alert nobody declared is refused).
      {"InfoAlertSetIsStoredAndAnswered",
       {RegValue::keyOnly(kSettings + L"\\Alerts\\a1")},
       {PrefixFile::missing(kConfigFile)},
       {},
       host({L"--publish", L"QWK.ShowInfoAlerts.Set", LR"({"a1":{"display":"D","appid":"X","enabled":false}})",
             L"--pause", L"0", L"--request", L"QWK.ShowInfoAlerts.Refresh", L"{}", L"5000"}),
       {Expect::entryOk("StartModule"), theAlertIsStoredAndAnswered}},

      // The settings manager's value turns a1 on: announced with its value before the change.
      {"GenSettingsTurnAnAlertOn",
       {},
       {a1Off},
       {},
       host(setGenSettings(genSettingsValue(a1On, L""))),
       {Expect::published("QWK.ShowInfoAlerts.Changed", {kBeforeTheChange}),
        [](const Seen& seen) {
          EXPECT_EQ(storedAlertValues(), (std::vector<std::vector<std::wstring>>{{L"0"}})) << seen.dump();
          auto changed = seen.host.events("message", "topic", "QWK.ShowInfoAlerts.Changed");
          ASSERT_EQ(changed.size(), 1u);
          EXPECT_EQ(changed[0].str("sender"), "GlobeSet");
        }}},

      {"GenSettingsOfFourDrawersChangeNothing",
       {},
       {a1Off},
       {},
       host(setGenSettings(genSettingsValue(a1On, L"", 4))),
       {Expect::nothingOn("QWK.ShowInfoAlerts.Changed"),
        [](const Seen& seen) {
          EXPECT_EQ(storedAlertValues(), (std::vector<std::vector<std::wstring>>{{L"1"}})) << seen.dump();
        }}},

      // A problem ignored by default that the user un-ignores: published, stored "0", and read
      // back as not ignored afterwards.
      {"IgnoredProblemUnIgnored",
       {RegValue::number(problem, L"ProblemAffinity", 0x50), RegValue::number(problem, L"IgnoreproblemResid", 26101)},
       {PrefixFile::missing(kConfigFile)},
       {},
       [&] {
         auto actions = setGenSettings(genSettingsValue(L"", L"{\"id\":0,\"uid\":\"0\",\"val\":false}"));
         actions.insert(actions.end(), {L"--request", L"QWK.ShowInfoAlerts.Refresh", L"{}", L"5000"});
         return host(actions);
       }(),
       {[](const Seen& seen) {
         auto values = genSettingsSet(seen);
         ASSERT_GE(values.size(), 2u) << seen.dump();
         EXPECT_EQ(optionValues(values.front(), 2), std::vector<bool>{true});
         rapidjson::Document first = drawersOf(values.front());
         EXPECT_EQ(std::string(first["drawers"][2]["options"][0]["text"].GetString()), "Firewall is off");
         EXPECT_EQ(optionValues(values.back(), 2), std::vector<bool>{false});

         bool unIgnored = false;
         for (const auto& line : seen.host.events("message", "topic", kIgnoreStatus)) {
           EXPECT_EQ(line.str("sender"), "QWK");
           rapidjson::Document payload;
           payload.Parse(line.str("payload").c_str());
           ASSERT_TRUE(payload.IsObject()) << line.text;
           std::vector<std::string> names;
           for (const auto& member : payload.GetObject()) names.push_back(member.name.GetString());
           EXPECT_EQ(names, (std::vector<std::string>{"protection_type", "rule_id", "ignored", "timestamp"}));
           EXPECT_EQ(std::string(payload["protection_type"].GetString()), "P");
           EXPECT_EQ(payload["rule_id"].GetUint(), 7u);
           EXPECT_GE(payload["timestamp"].GetUint64(), seen.startEpochMs);
           EXPECT_LE(payload["timestamp"].GetUint64(), seen.startEpochMs + seen.elapsedMs);
           if (payload["ignored"].IsFalse()) unIgnored = true;
         }
         EXPECT_TRUE(unIgnored) << seen.dump();
         Stored rules = readStored(L"//IgnoreRuleList/IgnoreRule", {L"provider_id", L"id", L"active"});
         EXPECT_EQ(rules.rows, (std::vector<std::vector<std::wstring>>{{L"P", L"7", L"0"}})) << seen.dump();
         // The protection status learnt of the change from the suite's library.
         EXPECT_GE(registryNumber(kLightWeight, L"NotifyProtectionStatusChange.Calls"), 1u);
         Expect::registryText(kLightWeight, L"NotifyProtectionStatusChange.Product", L"QWK")(seen);
       }}},

      // Another process holds the configuration past the wait (for the adaptor's first load and
      // for the set's own): the set writes nothing.
      {"ConfigurationHeldByAnotherProcess",
       {},
       {configFile(alertGroup("G", {{"a0", 0}}))},
       {},
       host({L"--pause", L"2000", L"--publish", L"QWK.ShowInfoAlerts.Set",
             LR"({"a1":{"display":"D","appid":"X","enabled":false}})"},
            L"8000"),
       {[](const Seen& seen) {
         Stored alerts = readStored(L"//Alert", {L"id"});
         EXPECT_EQ(alerts.rows, (std::vector<std::vector<std::wstring>>{{L"a0"}})) << seen.dump();
       }},
       {},
       {},
       120000,
       L"",
       {{E2E::Holds::mutex(kConfigMutex),
         [](const HostRun::Line& line) {
           return line.is("delivery") && line.str("topic") == "SettingsManager.Notify.Set.QWK.GenSettings";
         },
         17000}}},

      // The alert to delete stays listed while the file cannot be replaced.
      {"DeletedAlertWhileTheFileCannotBeSaved",
       {RegValue::text(kDelInfoAlerts + L"\\G", L"a1", L"")},
       {listed},
       {},
       host({}),
       {[listed](const Seen& seen) {
         EXPECT_TRUE(keyExists(kDelInfoAlerts + L"\\G")) << seen.dump();
         EXPECT_TRUE(fileBytes() == listed.bytes);
         Stored alerts = readStored(L"//Alert", {L"id"});
         EXPECT_EQ(alerts.rows, (std::vector<std::vector<std::wstring>>{{L"a1"}, {L"a2"}}));
       }},
       {},
       {},
       120000,
       L"",
       {{E2E::Holds::openFile(kConfigFile), nullptr, 0}}},

      {"DeletedAlertSaved",
       {RegValue::text(kDelInfoAlerts + L"\\G", L"a1", L"")},
       {listed},
       {},
       host({}),
       {[](const Seen& seen) {
         EXPECT_FALSE(keyExists(kDelInfoAlerts)) << seen.dump();
         Stored alerts = readStored(L"//Alert", {L"id"});
         EXPECT_EQ(alerts.rows, (std::vector<std::vector<std::wstring>>{{L"a2"}}));
       }}},

      // A document with a document type declaration is no configuration: its alert is not seen
      // (the file is kept aside, see the damaged files' rows).
      {"ConfigurationWithDoctypeIsMissing",
       {},
       {configFile(alertGroup("G", {{"a9", 0}}), "", "<!DOCTYPE Configuration [<!ENTITY e \"x\">]>"),
        PrefixFile::missing(kConfigFile + L".damaged")},
       {},
       host({}),
       {[](const Seen& seen) {
         auto values = genSettingsSet(seen);
         ASSERT_FALSE(values.empty()) << seen.dump();
         EXPECT_EQ(optionValues(values[0], 1), std::vector<bool>{});
         EXPECT_EQ(values[0], kFirstGenSettings);
       }}},

      // --- scheduled tasks --------------------------------------------------------------------
      // t1 is published with all eight members; another process's change below the scheduler
      // key publishes it again, before the module stops a second later.
      {"TaskInfoAndItsChange",
       task(kScheduler, L"t1"),
       {},
       {},
       host(concat({refreshTasks(L"\"t1\""), touch(kScheduler + L"\\t1"), {L"--pause", L"1000"}})),
       {Expect::entryOk("StartModule"),
        [](const Seen& seen) {
          EXPECT_EQ(seen.published("QWK.Tasks.Info"), (std::vector<std::string>{taskInfo("t1", true),
                                                                                  taskInfo("t1", true)}))
              << seen.dump();
          EXPECT_EQ(publishedAfterMark(seen, "QWK.Tasks.Info", 0, true), std::vector<std::string>{taskInfo("t1", true)});
          auto infos = seen.host.events("message", "topic", "QWK.Tasks.Info");
          ASSERT_FALSE(infos.empty());
          EXPECT_EQ(infos[0].str("sender"), "GlobeSet");
        }}},

      {"EmptyTaskList",
       {},
       {},
       {},
       host(refreshTasks(L"")),
       {Expect::published("QWK.Tasks.Info", {"{}"})}},

      // A disabled task is reported off and watched on its own key. Switched on again by
      // another program (written under the scheduler, then its key removed from the disabled
      // tasks in one step, which Wine does not signal to the key's watch), it is published
      // once, on, and from then on watched on the scheduler key.
      {"DisabledTaskSwitchedOnAgain",
       task(kSchedulerDisabled, L"t2"),
       {},
       {},
       host(concat({refreshTasks(L"\"t2\""), writeTaskElsewhere(kScheduler, L"t2"),
                    {L"--run", L"protreg.exe deletekey \"" + kSchedulerDisabled + L"\\t2\"", L"--pause", L"1500"},
                    touch(kScheduler), {L"--pause", L"1000"}})),
       {[](const Seen& seen) {
         EXPECT_EQ(seen.published("QWK.Tasks.Info"),
                   (std::vector<std::string>{taskInfo("t2", false), taskInfo("t2", true), taskInfo("t2", true)}))
             << seen.dump();
         // The move was published before the change of the scheduler key.
         EXPECT_EQ(publishedAfterMark(seen, "QWK.Tasks.Info", 0), std::vector<std::string>{taskInfo("t2", true)});
       }}},

      // Every refresh files t1's watch again, in the place of the one before: one change still
      // publishes t1 once.
      {"RepeatedRefreshesWatchOnce",
       task(kScheduler, L"t1"),
       {},
       {},
       host(concat({refreshTasks(L"\"t1\""), refreshTasks(L"\"t1\""), refreshTasks(L"\"t1\""), refreshTasks(L"\"t1\""),
                    refreshTasks(L"\"t1\""), touch(kScheduler), {L"--pause", L"1500"}})),
       {Expect::publishedCount("QWK.Tasks.Info", 6),
        [](const Seen& seen) {
          EXPECT_EQ(publishedAfterMark(seen, "QWK.Tasks.Info", 0), std::vector<std::string>{taskInfo("t1", true)})
              << seen.dump();
        }}},

      // A task that cannot be read is still reported (after three attempts), with what it
      // holds: nothing; it is not watched.
      {"UnreadableTaskIsReportedEmpty",
       {RegValue::absentKey(kScheduler + L"\\t1")},
       {},
       {},
       host(refreshTasks(L"\"t1\"")),
       {Expect::published("QWK.Tasks.Info",
                          {"{\n    \"t1\": {\n        \"name\": \"t1\",\n        \"type\": 0,\n        \"trigger\": \"\",\n"
                           "        \"params\": \"\",\n        \"complete_event\": \"\",\n        \"next_run\": 0,\n"
                           "        \"default_frequency\": 0,\n        \"enabled\": true\n    }\n}"})}},

      // Payloads that are no task request: refused, nothing published.
      {"BadTaskRequests",
       {kModuleRecords},
       {},
       {},
       host({L"--publish", L"QWK.Tasks.RefreshInfo", L"not json", L"--publish", L"QWK.Tasks.RefreshInfo",
             L"{\"tasks\":\"t1\"}", L"--publish", L"QWK.Tasks.RefreshInfo", L"[\"t1\"]", L"--publish",
             L"QWK.Tasks.RefreshInfo", std::wstring(100, L'[') + std::wstring(100, L']')}),
       {Expect::deliveries("QWK.Tasks.RefreshInfo", kUnsuccessful, 4), Expect::nothingOn("QWK.Tasks.Info"),
        Expect::logged(L"GlobeSet", L"GlobeSet",
                       {L"failed to parse not json to std::map<std::wstring,string> ",
                        L"failed to find tasks in {\"tasks\":\"t1\"}",
                        L"failed to parse [\"t1\"] to std::map<std::wstring,string> "})}},

      // --- product and components -------------------------------------------------------------
      {"ProductInfoOfTheActiveUiPackage",
       {RegValue::text(L"SOFTWARE\\Quorva\\QWK\\Packages", L"activeuipackages", L"310"),
        RegValue::text(L"SOFTWARE\\Quorva\\QWK\\Packages", L"activepackages", L"7"),
        RegValue::text(kQwk, L"MarketReleaseName", L"Spring")},
       {},
       {},
       host({L"--request", L"QWK.ProductInfo.Request", L"{}", L"5000"}),
       {answered("{\n    \"MarketReleaseName\": \"Spring\",\n    \"MarketReleaseVer\": \"\",\n"
                 "    \"ProductName\": \"Guard Suite of package 310\"\n}"),
        [](const Seen& seen) {
          auto asked = seen.host.events("message", "topic", "QWK.ProductInfo.Request");
          auto answers = seen.host.events("message", "topic", "QWK.ProductInfo.Response");
          ASSERT_EQ(asked.size(), 1u);
          ASSERT_FALSE(answers.empty()) << seen.dump();
          EXPECT_EQ(answers[0].num("requestId"), asked[0].num("messageId"));
          EXPECT_EQ(answers[0].str("route"), "requester");
        }}},

      {"ProductInfoOfTheActivePackage",
       {RegValue::text(L"SOFTWARE\\Quorva\\QWK\\Packages", L"activepackages", L"310"),
        RegValue::text(kQwk, L"MarketReleaseVer", L"2026.4"), RegValue::text(kQwk, L"MarketReleaseName", L"Spring")},
       {},
       {},
       host({L"--request", L"QWK.ProductInfo.Request", L"{}", L"5000"}),
       {answered("{\n    \"MarketReleaseName\": \"Spring\",\n    \"MarketReleaseVer\": \"2026.4\",\n"
                 "    \"ProductName\": \"Guard Suite of package 310\"\n}")}},

      // Without the product's resource library there is no name: no answer, the handler fails.
      {"ProductInfoWithoutTheProductName",
       {RegValue::text(kAppInfo, L"ResDll", L"C:\\Program Files\\Quorva\\QWK\\missing\\QvRes.dll")},
       {},
       {},
       host({L"--request", L"QWK.ProductInfo.Request", L"{}", L"1500"}),
       {unanswered, Expect::deliveredWith("QWK.ProductInfo.Request", kUnsuccessful),
        Expect::nothingOn("QWK.ProductInfo.Response")}},

      // abc is looked up as ABC and keeps its code; DEF's server names another code; ghi's
      // server fails and the product's own entry names none: both are left out.
      {"ComponentInfo",
       concat<RegValue>({application(L"abc", kServerA), application(L"DEF", kServerB), application(L"ghi", kServerC),
                         {RegValue::text(kAppServers + L"\\" + kServerA, L"Name", L"Alpha"),
                          RegValue::text(kAppServers + L"\\" + kServerA + L"\\Properties", L"Version", L"1.2"),
                          RegValue::text(kAppServers + L"\\" + kServerA + L"\\Properties", L"Edition", L"Home"),
                          RegValue::text(kAppServers + L"\\" + kServerB, L"Name", L"Delta"),
                          RegValue::text(kAppServers + L"\\" + kServerB + L"\\Properties", L"AppID", L"DEF2"),
                          RegValue::number(kAppServers + L"\\" + kServerC, L"CreateResult", 0x80004005)}}),
       {},
       {},
       host({L"--request", L"QWK.ComponentInfo.Request", L"{}", L"5000"}),
       {answered("[\n    {\n        \"AppID\": \"abc\",\n        \"Edition\": \"Home\",\n        \"Name\": \"Alpha\",\n"
                 "        \"Version\": \"1.2\"\n    },\n    {\n        \"AppID\": \"DEF2\",\n        \"Name\": \"Delta\"\n"
                 "    }\n]")}},

      // A server's failing name (its call, or the low 17 bits of its result) leaves the
      // application out; a failing property list only leaves its properties out; a result
      // with only higher bits set is a success.
      {"ComponentInfoOfFailingServers",
       concat<RegValue>({application(L"abc", kServerA), application(L"DEF", kServerB), application(L"ghi", kServerC),
                         {RegValue::number(kAppServers + L"\\" + kServerA, L"NameHResult", 0x80004005),
                          RegValue::text(kAppServers + L"\\" + kServerB, L"Name", L"Delta"),
                          RegValue::number(kAppServers + L"\\" + kServerB, L"NameResult", 0x00020000),
                          RegValue::number(kAppServers + L"\\" + kServerB, L"PropertiesResult", 1),
                          RegValue::text(kAppServers + L"\\" + kServerB + L"\\Properties", L"Version", L"9"),
                          RegValue::text(kAppServers + L"\\" + kServerC, L"Name", L"Gamma"),
                          RegValue::number(kAppServers + L"\\" + kServerC, L"NameResult", 0x00000010)}}),
       {},
       {},
       host({L"--request", L"QWK.ComponentInfo.Request", L"{}", L"5000"}),
       {answered("[\n    {\n        \"AppID\": \"DEF\",\n        \"Name\": \"Delta\"\n    }\n]")}},

      {"ComponentInfoWithoutApplications",
       {RegValue::absentKey(kApplications)},
       {},
       {},
       host({L"--request", L"QWK.ComponentInfo.Request", L"{}", L"1500"}),
       {unanswered, Expect::deliveredWith("QWK.ComponentInfo.Request", kUnsuccessful),
        Expect::nothingOn("QWK.ComponentInfo.Response")}},

      // --- the product definition's UI screens ------------------------------------------------
      {"UiScreensStored",
       {RegValue::keyOnly(kCoreUi)},
       {},
       {},
       host({L"--publish", L"PDMgr.PDSettings.Response",
             L"{\"id\":\"core_ui_screens_pd\",\"value\":\"features lam about_info\"}"}),
       {Expect::deliveries("PDMgr.PDSettings.Response", 0, 1),
        [](const Seen& seen) {
          Norvel::UniqueHKey key;
          ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, kCoreUi.c_str(), 0, KEY_READ, key.put()), ERROR_SUCCESS);
          DWORD type = 0, size = 0;
          ASSERT_EQ(RegQueryValueExW(key.get(), L"CoreUIScreens", nullptr, &type, nullptr, &size), ERROR_SUCCESS);
          EXPECT_EQ(type, static_cast<DWORD>(REG_SZ)) << seen.dump();
          const std::string expected = kCoreUiScreens;
          EXPECT_EQ(size, (expected.size() + 1) * sizeof(wchar_t));  // with its terminator
          Expect::registryText(kCoreUi, L"CoreUIScreens", std::wstring(expected.begin(), expected.end()))(seen);
        }}},

      {"UiScreensOfAnotherSettingIgnored",
       {RegValue::keyOnly(kCoreUi)},
       {},
       {},
       host({L"--publish", L"PDMgr.PDSettings.Response", L"{\"id\":\"other_pd\",\"value\":\"features\"}"}),
       {Expect::deliveries("PDMgr.PDSettings.Response", 0, 1),
        [](const Seen&) { noRegistryValue(kCoreUi, L"CoreUIScreens"); }}},

      // Without the UI's key nothing is created; answers that are no setting are refused.
      {"UiScreensWithoutTheKey",
       {kModuleRecords},
       {},
       {},
       host({L"--publish", L"PDMgr.PDSettings.Response",
             L"{\"id\":\"core_ui_screens_pd\",\"value\":\"features lam about_info\"}", L"--publish",
             L"PDMgr.PDSettings.Response", L"core_ui_screens_pd", L"--publish", L"PDMgr.PDSettings.Response",
             L"{\"id\":5,\"value\":\"features\"}", L"--publish", L"PDMgr.PDSettings.Response",
             L"{\"id\":\"core_ui_screens_pd\"}", L"--publish", L"PDMgr.PDSettings.Response",
             std::wstring(100, L'{') + std::wstring(100, L'}')}),
       {Expect::deliveries("PDMgr.PDSettings.Response", kUnsuccessful, 5),
        [](const Seen& seen) { EXPECT_FALSE(keyExists(kCoreUi)) << seen.dump(); },
        Expect::logged(L"GlobeSet", L"GlobeSet",
                       {L"failed to open CoreUIScreens registry error=0x2",
                        L"failed to write value to registry SOFTWARE\\Quorva\\CoreUI CoreUIScreens",
                        L"Failed to parse core_ui_screens_pd", L"failed to read id from {\"id\":5,\"value\":\"features\"}",
                        L"failed to read value from {\"id\":\"core_ui_screens_pd\"}"})}},

      // New strings of the product definition: the same bare request again.
      {"PDStringRefreshAsksAgain",
       {},
       {},
       {},
       host({L"--publish", L"PDMgr.PDString.Refresh", L"{}"}),
       {Expect::published("PDMgr.PDSettings.Request", {"core_ui_screens_pd", "core_ui_screens_pd"}),
        Expect::deliveries("PDMgr.PDString.Refresh", 0, 1)}},
  };
  return table;
}

// Watches for more enabled tasks than one wait can hold: the ones beyond are refused with a
// record each, and the worker goes on watching the others (each change publishes each of them).
HostCase tooManyTasks() {
  std::vector<RegValue> registry = {kModuleRecords};
  std::wstring names;
  for (int i = 0; i < 64; ++i) {
    wchar_t name[8];
    swprintf(name, 8, L"x%02d", i);
    auto values = task(kScheduler, name);
    registry.insert(registry.end(), values.begin(), values.end());
    names += (i ? L",\"" : L"\"") + std::wstring(name) + L"\"";
  }
  return {"MoreTasksThanOneWaitHolds",
          registry,
          {},
          {},
          host(concat({refreshTasks(names), {L"--pause", L"1500"}, touch(kScheduler), {L"--pause", L"2000"}}),
               L"8000"),
          {Expect::publishedCount("QWK.Tasks.Info", 63),
           Expect::logged(L"GlobeSet", L"GlobeSet",
                          {L"can't subscribe SOFTWARE\\Quorva\\Platform\\Scheduler x62: 62 keys are watched already",
                           L"can't subscribe SOFTWARE\\Quorva\\Platform\\Scheduler x63: 62 keys are watched already"},
                          {L"handle_indx out of range"}),
           [](const Seen& seen) {
             auto after = publishedAfterMark(seen, "QWK.Tasks.Info", 0);
             EXPECT_EQ(after.size(), 62u) << seen.dump();
             for (const auto& payload : after) {
               EXPECT_EQ(payload.find("\"x62\""), std::string::npos);
               EXPECT_EQ(payload.find("\"x63\""), std::string::npos);
             }
             // Between the refresh and the change the worker waited: it logged no more than a
             // few rounds of its wait (one every half second at most).
             const std::wstring log = E2E::moduleLogText(L"GlobeSet", L"GlobeSet");
             size_t waits = 0;
             for (size_t at = log.find(L"Waiting for a change"); at != std::wstring::npos;
                  at = log.find(L"Waiting for a change", at + 1)) {
               ++waits;
             }
             EXPECT_LT(waits, 200u);
           }},
          {},
          {},
          180000};
}

// --- stored data that survives, costs bounded by the request, no change undone -----------------

// Alerts the product declares: a key each below its settings' "Alerts".
std::vector<RegValue> declaredAlerts(const std::wstring& prefix, int count) {
  std::vector<RegValue> keys;
  for (int i = 0; i < count; ++i) keys.push_back(RegValue::keyOnly(kSettings + L"\\Alerts\\" + alertName(prefix, i)));
  return keys;
}

// A "QWK.ShowInfoAlerts.Set" of the alerts `first` to `first + count - 1` of a prefix.
std::wstring alertSet(const std::wstring& prefix, int first, int count, bool enabled = false) {
  std::wstring text = L"{";
  for (int i = first; i < first + count; ++i) {
    text += (i > first ? L"," : L"") + std::wstring(L"\"") + alertName(prefix, i) + L"\":{\"display\":\"D\"," +
            L"\"appid\":\"X\",\"enabled\":" + (enabled ? L"true" : L"false") + L"}";
  }
  return text + L"}";
}

// The ids of the stored alerts, sorted.
std::vector<std::wstring> storedAlertIds() {
  std::vector<std::wstring> ids;
  for (const auto& row : readStored(L"//VORP_AlertSettings/Group/Alert", {L"id"}).rows) ids.push_back(row[0]);
  std::sort(ids.begin(), ids.end());
  return ids;
}

std::vector<std::wstring> alertNames(const std::wstring& prefix, int count) {
  std::vector<std::wstring> names;
  for (int i = 0; i < count; ++i) names.push_back(alertName(prefix, i));
  return names;
}

// Payloads of "QWK.ShowInfoAlerts.Set" in files of the row's own folder, one request each.
struct SetFiles {
  std::vector<PrefixFile> files;
  std::vector<std::wstring> actions;
};
SetFiles setRequests(const std::wstring& prefix, int requests, int alertsEach) {
  SetFiles made;
  for (int r = 0; r < requests; ++r) {
    const std::wstring path = L"{temp}\\set" + std::to_wstring(r) + L".json";
    const std::wstring payload = alertSet(prefix, r * alertsEach, alertsEach);
    made.files.push_back({path, std::string(payload.begin(), payload.end())});
    made.actions.insert(made.actions.end(), {L"--publish-file", L"QWK.ShowInfoAlerts.Set", path});
  }
  return made;
}

// The damaged forms of a configuration file that is kept aside: each and the reason.
std::vector<std::pair<std::string, std::string>> damagedFiles() {
  const std::string good = configFile(alertGroup("G", {{"a1", 0}})).bytes;
  std::string digest = good, magic = good, notXml;
  digest.back() ^= 0x01;  // the payload no longer matches its digest
  magic[0] = 'X';
  EXPECT_TRUE(QvXml::buildScrambledFile("this is no document", notXml));
  return {{"Digest", digest}, {"Magic", magic}, {"NotXml", notXml}, {"OnlyAHeader", good.substr(0, 32)}};
}

std::vector<HostCase> storedDataRows() {
  const std::wstring a1On = L"{\"id\":100,\"uid\":\"a1\",\"val\":true}";
  const PrefixFile a1Off = configFile(alertGroup(kInfoGroupText, {{"a1", 1}}));
  const PrefixFile noAside = PrefixFile::missing(kConfigFile + L".damaged");
  // 500 known alerts and 1500 nobody declared, in one Set.
  const std::wstring known = alertSet(L"a", 0, 500), unknown = alertSet(L"u", 0, 1500);
  const std::wstring large = known.substr(0, known.size() - 1) + L"," + unknown.substr(1);
  const PrefixFile largeSet{L"{temp}\\large.json", std::string(large.begin(), large.end())};
  std::vector<HostCase> table = {
      // Another process holds the file without read sharing: the configuration cannot be read,
      // so nothing is written over it; the change of the property and the Set both fail.
      {"UnreadableConfigurationIsNotReplaced",
       {kModuleRecords, RegValue::keyOnly(kSettings + L"\\Alerts\\a1")},
       {a1Off, noAside},
       {},
       host(concat({setGenSettings(genSettingsValue(a1On, L"")),
                    {L"--publish", L"QWK.ShowInfoAlerts.Set",
                     LR"({"a1":{"display":"N","appid":"X","enabled":true}})"}})),
       {Expect::nothingOn("QWK.ShowInfoAlerts.Changed"), Expect::deliveredWith("QWK.ShowInfoAlerts.Set", kUnsuccessful),
        Expect::logged(L"GlobeSet", L"GlobeSet",
                       {L"failed to read into QvGsSettingDrawer", L"Failed to write to m_objAlertSettings 32"}),
        [a1Off](const Seen& seen) {
          EXPECT_TRUE(fileBytes() == a1Off.bytes) << seen.dump();
          EXPECT_EQ(QvXmlTest::fileBytes(kConfigFile + L".damaged"), "(none)");
        }},
       {},
       {},
       120000,
       L"",
       {{E2E::Holds::openFileUnshared(kConfigFile), nullptr, 0}}},

      // A Set published right after the start, before the settings manager's notification of
      // the module's first value: that late notification changes nothing, so the user's value
      // stays stored and nothing is announced.
      {"SetBeforeTheEchoOfTheFirstValue",
       {},
       {a1Off},
       {},
       host({L"--settings-fault", L"late-notify", L"--publish", L"QWK.ShowInfoAlerts.Set",
             LR"({"a1":{"display":"New","appid":"X","enabled":true}})", L"--pause", L"3000"}),
       {Expect::nothingOn("QWK.ShowInfoAlerts.Changed"),
        [](const Seen& seen) {
          Stored alerts = readStored(L"//Alert", {L"id", L"display"});
          EXPECT_EQ(alerts.rows, (std::vector<std::vector<std::wstring>>{{L"a1", L"New"}})) << seen.dump();
          EXPECT_EQ(storedAlertValues(), (std::vector<std::vector<std::wstring>>{{L"0"}}));
          // Both notifications came after the Set was stored.
          EXPECT_EQ(seen.host.events("delivery", "topic", "SettingsManager.Notify.Set.QWK.GenSettings").size(), 2u);
        }}},

      // Two hosts write alerts at the same time, each its own: afterwards the file holds all.
      {"TwoHostsSetAlertsAtOnce",
       concat<RegValue>({declaredAlerts(L"a", 100), declaredAlerts(L"b", 100)}),
       {PrefixFile::missing(kConfigFile)},
       {},
       [] {
         std::vector<std::wstring> actions;
         for (int r = 0; r < 20; ++r) {
           actions.insert(actions.end(), {L"--publish", L"QWK.ShowInfoAlerts.Set", alertSet(L"a", r * 5, 5), L"--pause",
                                          L"30"});
         }
         return host(actions, L"6000");
       }(),
       {[](const Seen& seen) {
         EXPECT_EQ(storedAlertIds(), concat({alertNames(L"a", 100), alertNames(L"b", 100)})) << seen.dump();
       }},
       {},
       E2E::Beside{[] {
                     std::vector<std::wstring> actions;
                     for (int r = 0; r < 20; ++r) {
                       actions.insert(actions.end(), {L"--publish", L"QWK.ShowInfoAlerts.Set", alertSet(L"b", r * 5, 5),
                                                      L"--pause", L"30"});
                     }
                     return host(actions, L"6000");
                   }(),
                   [](const HostRun::Line& line) {
                     return line.is("delivery") && line.str("topic") == "QWK.ShowInfoAlerts.Set";
                   }},
       180000},

      // Unknown alerts are refused by name (the first ten, then a count), and so is one whose
      // texts would not be read back; the known ones of the same Set are stored.
      {"SetOfUnknownAlerts",
       {kModuleRecords, RegValue::keyOnly(kSettings + L"\\Alerts\\a1"), RegValue::keyOnly(kSettings + L"\\Alerts\\a2")},
       {a1Off},
       {},
       host({L"--publish", L"QWK.ShowInfoAlerts.Set",
             L"{\"a1\":{\"display\":\"N\",\"appid\":\"X\",\"enabled\":true},\"a2\":{\"display\":\"" +
                 std::wstring(260, L'd') + L"\"}," + alertSet(L"z", 0, 12).substr(1)}),
       {Expect::deliveredWith("QWK.ShowInfoAlerts.Set", 0),
        Expect::logged(L"GlobeSet", L"GlobeSet",
                       {L"alert a2 refused", L"alert z0000 refused", L"alert z0008 refused", L"3 more alerts refused"},
                       {L"alert a1 refused", L"alert z0009 refused"}),
        [](const Seen& seen) {
          Stored alerts = readStored(L"//Alert", {L"id", L"display"});
          EXPECT_EQ(alerts.rows, (std::vector<std::vector<std::wstring>>{{L"a1", L"N"}})) << seen.dump();
        }}},

      // A thousand alerts in a hundred requests in one host run: all stored, and the host stops
      // the module as every run does.
      {"ThousandAlertsInAHundredRequests",
       declaredAlerts(L"a", 1000),
       concat<PrefixFile>({{PrefixFile::missing(kConfigFile)}, setRequests(L"a", 100, 10).files}),
       {},
       host(setRequests(L"a", 100, 10).actions, L"200000"),
       {Expect::entryOk("StopModule"), Expect::entryOk("UninitializeModule"), Expect::entryOk("DestroyModule"),
        Expect::deliveries("QWK.ShowInfoAlerts.Set", 0, 100), Expect::tookAtMostMs(200000),
        [](const Seen& seen) { EXPECT_EQ(storedAlertIds(), alertNames(L"a", 1000)) << seen.dump(); }},
       {},
       {},
       300000},

      // Every request reads the configuration several times, each asking the utility library
      // for its folder: bound once for the run, three hundred requests leave the host as able to
      // load libraries as before (a load for each would use up its thread-local slots), and it
      // stops as every run does.
      {"ThreeHundredRefreshesInOneRun",
       {RegValue::keyOnly(kSettings + L"\\Alerts\\a1")},
       {a1Off},
       {},
       [] {
         std::vector<std::wstring> actions;
         for (int i = 0; i < 300; ++i) {
           actions.insert(actions.end(), {L"--publish", L"QWK.ShowInfoAlerts.Refresh", L"{}"});
         }
         return host(actions, L"120000");
       }(),
       {Expect::deliveries("QWK.ShowInfoAlerts.Refresh", 0, 300),
        Expect::publishedCount("QWK.ShowInfoAlerts.CurrentState", 300),
        Expect::entryOk("StopModule"), Expect::entryOk("DestroyModule")},
       {},
       {},
       300000},

      // Large requests cost work in their size: a task request of 250 unknown names, each four
      // times, is answered once per name without waiting for any; a Set of 500 known and 1500
      // unknown alerts stores the known ones with one load and one save.
      {"LargeRequestsInTimeOfTheirSize",
       concat<RegValue>({{kModuleRecords}, declaredAlerts(L"a", 500)}),
       {PrefixFile::missing(kConfigFile), largeSet},
       {},
       [&largeSet] {
         std::wstring names;
         for (int copy = 0; copy < 4; ++copy) {
           for (int i = 0; i < 250; ++i) names += (names.empty() ? L"\"" : L",\"") + alertName(L"t", i) + L"\"";
         }
         return host({L"--publish", L"QWK.Tasks.RefreshInfo", L"{\"tasks\":[" + names + L"]}", L"--publish-file",
                      L"QWK.ShowInfoAlerts.Set", largeSet.path},
                     L"20000");
       }(),
       {Expect::deliveredWith("QWK.Tasks.RefreshInfo", 0), Expect::deliveredWith("QWK.ShowInfoAlerts.Set", 0),
        Expect::logged(L"GlobeSet", L"GlobeSet", {L"failed to read task t0249 attemp 0", L"1490 more alerts refused"},
                       {L"failed to read task t0000 attemp 1"}),
        // Without the bounds: 250 names x 300 ms and 2000 loads and saves of a growing file.
        Expect::tookAtMostMs(60000),
        [](const Seen& seen) {
          auto infos = seen.published("QWK.Tasks.Info");
          ASSERT_EQ(infos.size(), 1u) << seen.dump();
          rapidjson::Document answer;
          answer.Parse(infos[0].c_str());
          ASSERT_TRUE(answer.IsObject());
          EXPECT_EQ(answer.MemberCount(), 250u);
          EXPECT_EQ(storedAlertIds(), alertNames(L"a", 500));
        }},
       {},
       {},
       300000},

      // A task request of more distinct names than one answers is refused; names that cannot
      // be tasks are left out of an answer, each with a record.
      {"TaskRequestsOverTheCapOrOfNoTaskNames",
       concat<RegValue>({{kModuleRecords}, task(kScheduler, L"t1")}),
       {},
       {},
       [] {
         std::wstring many;
         for (int i = 0; i < 257; ++i) many += (many.empty() ? L"\"" : L",\"") + alertName(L"t", i) + L"\"";
         return host({L"--publish", L"QWK.Tasks.RefreshInfo", L"{\"tasks\":[" + many + L"]}", L"--publish",
                      L"QWK.Tasks.RefreshInfo",
                      L"{\"tasks\":[\"t1\",\"\",\"t1\\\\x\",\"" + std::wstring(128, L'n') + L"\",\"t1\"]}"});
       }(),
       {Expect::published("QWK.Tasks.Info", {taskInfo("t1", true)}),
        Expect::deliveries("QWK.Tasks.RefreshInfo", kUnsuccessful, 1),
        Expect::logged(L"GlobeSet", L"GlobeSet",
                       {L"257 tasks asked for, at most 256 are answered: the request is refused",
                        L"task name  refused", L"task name t1\\x refused",
                        L"task name " + std::wstring(128, L'n') + L" refused"})}},
  };
  // A file that is no configuration is kept aside whole, and the built-in document takes its
  // place at once.
  for (const auto& [reason, bytes] : damagedFiles()) {
    table.push_back({"DamagedConfigurationKeptAside" + reason,
                     {},
                     {{kConfigFile, bytes}, noAside},
                     {},
                     host({}),
                     {[bytes = bytes](const Seen& seen) {
                       EXPECT_TRUE(QvXmlTest::fileBytes(kConfigFile + L".damaged") == bytes) << seen.dump();
                       Stored sections = readStored(L"/Configuration/*", {});
                       ASSERT_TRUE(sections.loaded);
                       EXPECT_EQ(sections.rows.size(), 3u);
                       EXPECT_TRUE(storedAlertIds().empty());
                       auto values = genSettingsSet(seen);
                       ASSERT_FALSE(values.empty());
                       EXPECT_EQ(values[0], kFirstGenSettings);
                     }}});
  }
  return table;
}

TEST_P(GlobeSetEndToEnd, Row) {
  // A row that gives the protected logging switch checks the module's own records.
  std::optional<E2E::ModuleLogFolder> records;
  for (const auto& value : GetParam().registry) {
    if (value.name == L"Logging Mechanism") records.emplace(L"GlobeSet", L"GlobeSet");
  }
  if (records) {
    ASSERT_TRUE(records->ok());
  }
  table().run(GetParam());
}

std::vector<HostCase> allRows() {
  auto all = rows();
  all.push_back(tooManyTasks());
  // ---- Stops: the end of the run with a thousand product-information requests queued ----
  all.push_back({"ThousandRequestsThenTheEnd",
                 {},
                 {},
                 {},
                 {L"--settings-memory", L"--module", L"GlobeSet.dll", L"--publish-repeat", L"1000",
                  L"QWK.ProductInfo.Request", L"{}", L"--until", L"None", L"--timeout", L"1"},
                 {Expect::entryOk("UninitializeModule"), Expect::destroyedWithinMs(20000),
                  Expect::quietAfter("GlobeSet")}});
  for (auto& row : storedDataRows()) all.push_back(std::move(row));
  return all;
}

INSTANTIATE_TEST_SUITE_P(Cases, GlobeSetEndToEnd, ::testing::ValuesIn(allRows()), E2E::CaseName());

// The entry table as a host drives it: a module destroyed right after it was made goes at once
// (its notifier's worker finds its stop event whenever the stop comes).
TEST(GlobeSetEntryTable, DestroyRightAfterNewReturnsAtOnce) {
  Norvel::UniqueModule library(LoadLibraryW((NorvelTest::testProgramFolder() + L"\\GlobeSet.dll").c_str()));
  ASSERT_TRUE(library.get() != nullptr);
  auto create = reinterpret_cast<Norvel::ModuleCreateObjectFunction>(GetProcAddress(library.get(), "CreateObject"));
  ASSERT_NE(create, nullptr);
  const Norvel::ModuleFunctionTable* module = create();
  ASSERT_NE(module, nullptr);
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < 20; ++i) {
    Norvel::ModuleHandle* handle = nullptr;
    ASSERT_EQ(module->NewModule(&handle, L"GlobeSet"), 0u);
    ASSERT_EQ(module->DestroyModule(handle), 0u);
  }
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

}  // namespace
