// GlobeSet.dll in our host with its settings manager, one table of cases. Each row starts from
// the baseline below (the product's resource library, the utility library, no partner values,
// no ignorable problem, no alert to delete) and places or removes "QvConfig.dat"; the prefix is
// put back after every row.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "holds.h"
#include "host_case.h"
#include "host_checks.h"
#include "norvel_test/stand_ins.h"
#include "rapidjson/document.h"
#include "status/qv_xml_base.h"
#include "stored_xml.h"

namespace {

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
const std::wstring kLightWeight = L"SOFTWARE\\Quorva\\QWK\\TestStandIns\\QvLWAPI";
const std::wstring kInfoGroup = L"{4E26687D-EF38-4abb-96AF-AFC508D0E91B}";
const std::string kGenSettings = "QWK.GenSettings";
const std::string kSetProperty = "SETTINGS_MANAGER_SET_PROPERTY";
const std::string kIgnoreStatus = "Core.Internal.Protection.IgnoreStatus";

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
      RegValue::absent(L"SOFTWARE\\Quorva\\AP\\QvGritIns", L"APEnabled"),
      RegValue::text(L"SOFTWARE\\Quorva\\QWK", L"Install Dir", NorvelTest::standInPath(L"suitelibs\\qvlwapi")),
      RegValue::absentKey(kLightWeight),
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

      {"InfoAlertSetIsStoredAndAnswered",
       {},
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

      // A document with a document type declaration is no configuration: its alert is not seen.
      {"ConfigurationWithDoctypeIsMissing",
       {},
       {configFile(alertGroup("G", {{"a9", 0}}), "", "<!DOCTYPE Configuration [<!ENTITY e \"x\">]>")},
       {},
       host({}),
       {[](const Seen& seen) {
         auto values = genSettingsSet(seen);
         ASSERT_FALSE(values.empty()) << seen.dump();
         EXPECT_EQ(optionValues(values[0], 1), std::vector<bool>{});
         EXPECT_EQ(values[0], kFirstGenSettings);
       }}},
  };
  return table;
}

TEST_P(GlobeSetEndToEnd, Row) { table().run(GetParam()); }

INSTANTIATE_TEST_SUITE_P(Cases, GlobeSetEndToEnd, ::testing::ValuesIn(rows()), E2E::CaseName());

}  // namespace
