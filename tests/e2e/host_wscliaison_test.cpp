// WscLiaison.dll in our host against the security center's stand-ins (the status class and
// product list, Wscapi.dll in the prefix's system folder, the service "wscsvc"), one table of
// cases. Each row starts from the baseline below (the stand-ins' records in a file of the
// row's own, no product, no registration, no override) with the service running unless the
// row stops it; the prefix is put back after every row.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "base/unique_handle.h"
#include "host_case.h"
#include "host_checks.h"
#include "norvel_test/stand_ins.h"
#include "norvel_test/temp_folder.h"
#include "wsc_call_log.h"
#include "wsc_stand_in.h"

namespace {

using E2E::HostCase;
using E2E::Later;
using E2E::RegValue;
using E2E::Seen;
using Strings = std::vector<std::string>;
namespace Expect = E2E::Expect;

const std::wstring kControl = WscStandIn::kControlKey;
const std::wstring kFail = WscStandIn::kFailKey;
const std::wstring kProducts = WscStandIn::kProductsKey;
const std::wstring kProMgr = L"SOFTWARE\\Quorva\\QWK\\Settings\\QvProMgr";
const std::wstring kMask = L"RegisterAVWithWSC";
const std::wstring kQwk = L"SOFTWARE\\Quorva\\QWK";

const std::string kStarted = "QWK.WSC_Started";
const std::string kStopped = "QWK.WSC_Stopped";
const std::string kFwTopic = "QWK.Wsc_FW_Provider_Changed";
const std::string kAvTopic = "QWK.Wsc_AV_Provider_Changed";
const std::string kAsTopic = "QWK.Wsc_AS_Provider_Changed";
const std::string kUpdateReply = "QWK.UpdateProductState.Reply";
const std::string kUnregisterReply = "Qwk.WSC_WSCUnregister.Reply";
const std::string kLogs = "sustainability.collect.logs";
const std::string kEmpty = R"({"providers":[]})";
const std::string kAvOne =
    R"({"providers":[{"name":"AV One","state":0,"sign_up_to_date":true,"remediation":"C:\\p\\fix.exe","timestamp":"T1"}]})";
constexpr uint64_t kFailed = 0x80000002;

// A folder of this program's own, outside every install folder of the suite.
const std::wstring& outsideFolder() {
  static const NorvelTest::TempFolder folder(L"wsc_e2e_outside");
  return folder.path();
}

std::vector<RegValue> baseline() {
  return {
      // The product's install folder: the stub programs' folder, so the signed stub and its
      // unsigned copy (in a subfolder) lie below it.
      RegValue::text(kQwk, L"Install Dir", NorvelTest::standInPath(L"stubprogram")),
      RegValue::text(kControl, WscStandIn::kCallLogValue, L"{temp}\\calls.jsonl"),
      RegValue::absent(kControl, WscStandIn::kHoldAtValue),
      RegValue::absent(kControl, WscStandIn::kFireValue),
      RegValue::absent(kControl, WscStandIn::kServiceStopValue),
      RegValue::absent(kProMgr, kMask),
      RegValue::absent(kQwk, L"AutomationModeCheck"),
      RegValue::absent(kQwk, L"RetailModeInAutomation"),
  };
}

std::vector<RegValue> product(int type, int index, const std::wstring& name, DWORD state, DWORD signature,
                              const std::wstring& remediation, const std::wstring& timestamp) {
  const std::wstring key = kProducts + L"\\" + std::to_wstring(type) + L"\\" + std::to_wstring(index);
  return {RegValue::text(key, L"Name", name), RegValue::number(key, L"State", state),
          RegValue::number(key, L"Signature", signature), RegValue::text(key, L"Remediation", remediation),
          RegValue::text(key, L"Timestamp", timestamp)};
}

std::vector<RegValue> avOne() { return product(4, 0, L"AV One", 0, 1, L"C:\\p\\fix.exe", L"T1"); }

std::vector<RegValue> joined(std::vector<std::vector<RegValue>> parts) {
  std::vector<RegValue> all;
  for (auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// The host's options: the settings manager in memory, the module, then `actions`.
std::vector<std::wstring> host(std::vector<std::wstring> actions) {
  std::vector<std::wstring> arguments = {L"--settings-memory", L"--analytics-hits", L"{hits}", L"--module",
                                         L"WscLiaison.dll"};
  arguments.insert(arguments.end(), actions.begin(), actions.end());
  return arguments;
}

std::wstring request(const std::wstring& name, const std::wstring& remediation = L"", int state = 0) {
  std::wstring escaped;
  for (wchar_t c : remediation) escaped += c == L'\\' ? std::wstring(L"\\\\") : std::wstring(1, c);
  return LR"({"name":")" + name + LR"(","display":"D","state":)" + std::to_wstring(state) +
         LR"(,"sign_up_to_date":true,"remediation":")" + escaped + L"\"}";
}

// What the stand-ins recorded, read while the row's CallLog value still names the file.
Strings calls(const std::string& prefix = "") {
  auto path = E2E::PrefixRegistry::readText(kControl, WscStandIn::kCallLogValue);
  return path ? WscStandIn::callLines(*path, prefix) : Strings{"<no call log>"};
}

E2E::Check callsAre(const std::string& prefix, Strings expected) {
  return [=](const Seen& seen) { EXPECT_EQ(calls(prefix), expected) << seen.dump(); };
}

E2E::Check maskIs(std::optional<DWORD> expected) {
  return [=](const Seen& seen) {
    EXPECT_EQ(E2E::PrefixRegistry::readProtectedNumber(kProMgr, kMask), expected) << seen.dump();
  };
}

// The settings-request lines for one property, their payloads in order.
E2E::Check settingsSet(const std::string& property, Strings payloads) {
  return [=](const Seen& seen) {
    Strings got;
    for (const auto& line : seen.host.events("settings-request")) {
      if (line.str("payload").find("\"name\":\"" + property + "\"") != std::string::npos) got.push_back(line.str("payload"));
    }
    EXPECT_EQ(got, payloads) << seen.dump();
  };
}

// Every answer on `topic` went to its requester, sent by "QWK", with the id of a request of
// `requestTopic`; their payloads in order.
E2E::Check answers(const std::string& topic, const std::string& requestTopic, Strings payloads) {
  return [=](const Seen& seen) {
    std::vector<uint64_t> requestIds;
    for (const auto& line : seen.host.events("message", "topic", requestTopic)) requestIds.push_back(line.num("messageId"));
    Strings got;
    for (const auto& line : seen.host.events("message", "topic", topic)) {
      if (line.str("route") != "requester") continue;
      got.push_back(line.str("payload"));
      EXPECT_EQ(line.str("sender"), "QWK");
      EXPECT_NE(std::find(requestIds.begin(), requestIds.end(), line.num("requestId")), requestIds.end()) << line.text;
    }
    EXPECT_EQ(got, payloads) << seen.dump();
  };
}

// The topics of the module's messages in order, without the answers' plain copies.
Strings moduleTopics(const Seen& seen) {
  Strings topics;
  for (const auto& line : seen.host.events("message", "from", "WscLiaison")) {
    if (line.str("route") == "requester" || (line.num("flags") & 0x10) == 0) topics.push_back(line.str("topic"));
  }
  return topics;
}

std::string fileBytes(const std::wstring& path) {
  std::ifstream in(WscStandIn::narrowPath(path), std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<HostCase> rows() {
  const std::wstring signedStub = NorvelTest::standInPath(L"stubprogram\\stub_program.exe");
  const std::wstring unsignedStub = NorvelTest::standInPath(L"stubprogram\\unsigned\\stub_program.exe");
  const std::wstring bin = NorvelTest::testProgramFolder();
  std::vector<HostCase> rows = {
      // The first pass: the service's start, then the one list that is not empty; the retail
      // property; at the end the callback goes with the handle it was registered under.
      {"FirstPassAfterStart",
       avOne(),
       {},
       {},
       host({L"--until", L"QWK.Wsc_AV_Provider_Changed", L"--timeout", L"15000"}),
       {Expect::published(kStarted, {""}), Expect::published(kAvTopic, {kAvOne}), Expect::nothingOn(kFwTopic),
        Expect::nothingOn(kAsTopic),
        [](const Seen& seen) { EXPECT_EQ(moduleTopics(seen), (Strings{kStarted, kAvTopic})) << seen.dump(); },
        settingsSet("QWK.RetailDemoMode",
                    {R"({"name":"QWK.RetailDemoMode","value":"{ \"mode\":false}","volatile":true})"}),
        [](const Seen& seen) {
          auto registered = calls("WscRegisterForChanges");
          ASSERT_EQ(registered.size(), 1u) << seen.dump();
          const std::string handle = registered[0].substr(registered[0].find(' ') + 1);
          EXPECT_NE(handle, "0x0");
          EXPECT_EQ(calls("WscUnRegisterChanges"), Strings{"WscUnRegisterChanges " + handle});
          EXPECT_EQ(calls("loaded"), Strings{"loaded C:\\windows\\system32\\Wscapi.dll"});
        },
        Expect::entryOk("UninitializeModule"), Expect::entryOk("DestroyModule"), Expect::tookAtMostMs(10000)}},
      // A first write registers with the trusted remediation program and updates; a repeat
      // updates only. One analytics event, bit 1 set, both answered from "QWK".
      {"StateWriteRegistersOnce",
       {},
       {},
       {},
       host({L"--request", L"QWK.WSC.UpdateProductState", request(L"AV", signedStub), L"10000", L"--request",
             L"QWK.WSC.UpdateProductState", request(L"AV", signedStub), L"10000", L"--timeout", L"15000"}),
       {callsAre("IWscAV", {"IWscAVStatus.Register(" + WscStandIn::jsonText(signedStub) + ",\"D\",1,1)",
                            "IWscAVStatus.UpdateStatus(0,1)", "IWscAVStatus.UpdateStatus(0,1)"}),
        maskIs(1u),
        Expect::hitsExactly("kyb_wsc_provider_enabled", 1,
                            {{"Hit.Label.1", "1"}, {"Hit.Label.2", "normal"}, {"Hit.Result", "0"}}),
        answers(kUpdateReply, "QWK.WSC.UpdateProductState", {R"({"result":0})", R"({"result":0})"})}},
      // Windows starts the remediation program later, for the user: one outside the suite's
      // install folders is refused before Register, signed or not, and then the good one is
      // registered.
      {"RemediationOutsideTheInstallFoldersIsRefused",
       {},
       {E2E::PrefixFile::copyOfStandIn(outsideFolder() + L"\\fix.exe", L"stubprogram\\stub_program.exe")},
       {},
       host({L"--request", L"QWK.WSC.UpdateProductState", request(L"AV", outsideFolder() + L"\\fix.exe"), L"10000",
             L"--request", L"QWK.WSC.UpdateProductState", request(L"AV", signedStub), L"10000", L"--timeout",
             L"15000"}),
       {callsAre("IWscAV", {"IWscAVStatus.Register(" + WscStandIn::jsonText(signedStub) + ",\"D\",1,1)",
                            "IWscAVStatus.UpdateStatus(0,1)"}),
        maskIs(1u), Expect::hitsExactly("kyb_wsc_registration_failed", 0, {}),
        Expect::hitsExactly("kyb_wsc_provider_enabled", 1, {{"Hit.Label.2", "normal"}}),
        answers(kUpdateReply, "QWK.WSC.UpdateProductState", {R"({"result":-2147024891})", R"({"result":0})"})}},
      // An unsigned one below the install folder is refused before Register too.
      {"UnsignedRemediationIsRefused",
       {},
       {},
       {},
       host({L"--request", L"QWK.WSC.UpdateProductState", request(L"AV", unsignedStub), L"10000", L"--timeout",
             L"15000"}),
       {callsAre("IWscAV", {}), maskIs(std::nullopt), Expect::hitsExactly("kyb_wsc_provider_enabled", 0, {}),
        Expect::hitsExactly("kyb_wsc_registration_failed", 0, {}),
        answers(kUpdateReply, "QWK.WSC.UpdateProductState", {R"({"result":-2147024891})"})}},
      // Registered, three failed updates: the fourth attempt registers again.
      {"ThreeFailuresForceTheLastAttempt",
       {RegValue::protectedNumber(kProMgr, kMask, 1), RegValue::number(kFail, L"IWscAVStatus.UpdateStatus", E_FAIL),
        RegValue::number(kFail, L"IWscAVStatus.UpdateStatus.Times", 3)},
       {},
       {},
       host({L"--request", L"QWK.WSC.UpdateProductState", request(L"AV"), L"15000", L"--timeout", L"20000"}),
       {callsAre("IWscAV", {"IWscAVStatus.UpdateStatus(0,1)", "IWscAVStatus.UpdateStatus(0,1)",
                            "IWscAVStatus.UpdateStatus(0,1)", R"(IWscAVStatus.Register("","D",1,1))",
                            "IWscAVStatus.UpdateStatus(0,1)"}),
        Expect::hitsExactly("kyb_wsc_provider_enabled", 1,
                            {{"Hit.Label.1", "1"}, {"Hit.Label.2", "forced"}, {"Hit.Result", "0"}}),
        answers(kUpdateReply, "QWK.WSC.UpdateProductState", {R"({"result":0})"}), maskIs(1u)}},
      // Switching off never registers, however often the update fails.
      {"SwitchingOffNeverForces",
       {RegValue::protectedNumber(kProMgr, kMask, 1), RegValue::number(kFail, L"IWscAVStatus.UpdateStatus", E_FAIL)},
       {},
       {},
       host({L"--request", L"QWK.WSC.UpdateProductState", request(L"AV", L"", 1), L"15000", L"--timeout", L"20000"}),
       {callsAre("IWscAV", Strings(4, "IWscAVStatus.UpdateStatus(1,1)")),
        Expect::hitsExactly("kyb_wsc_provider_enabled", 0, {}),
        answers(kUpdateReply, "QWK.WSC.UpdateProductState", {R"({"result":-2147467259})"})}},
      // In a new host run, every sixth failed write asks the suite for logs.
      {"SixFailuresAskForLogs",
       {},
       {},
       {},
       host([] {
         std::vector<std::wstring> actions;
         for (int i = 0; i < 6; ++i) actions.insert(actions.end(), {L"--request", L"QWK.WSC.UpdateProductState", L"{\"name\":\"av\"}", L"5000"});
         actions.insert(actions.end(), {L"--timeout", L"15000"});
         return actions;
       }()),
       {answers(kUpdateReply, "QWK.WSC.UpdateProductState", Strings(6, R"({"result":-1})")),
        Expect::published(kLogs, {R"({"Problem":"WscProductavStatusFailure","coolingperiod":"24","throttlingpercent":"1","logstocollect":"9,1,0"})"}),
        [](const Seen& seen) {
          Strings topics = moduleTopics(seen);
          auto logs = std::find(topics.begin(), topics.end(), kLogs);
          ASSERT_NE(logs, topics.end()) << seen.dump();
          EXPECT_EQ(std::count(topics.begin(), logs, kUpdateReply), 5) << seen.dump();
        }}},
      // Unregistering the firewall switches it off, removes it and clears bit 2.
      {"UnregisterTheFirewall",
       {RegValue::protectedNumber(kProMgr, kMask, 6)},
       {},
       {},
       host({L"--request", L"QWK.WSC.WSCUnregister", L"{\"name\":\"FW\"}", L"10000", L"--timeout", L"15000"}),
       {callsAre("IWscFW", {"IWscFWStatus.UpdateStatus(1)", "IWscFWStatus.Unregister()"}), maskIs(4u),
        answers(kUnregisterReply, "QWK.WSC.WSCUnregister", {R"({"result":0})"})}},
      // The report answers with the firewall list, then publishes the other two.
      {"ReportAnswersWithTheFirewallList",
       {},
       {},
       {},
       host({L"--request", L"QWK.WSC.ReportStatus", L"{}", L"10000", L"--timeout", L"15000"}),
       {[](const Seen& seen) {
          auto replies = seen.host.events("reply", "topic", kFwTopic);
          ASSERT_EQ(replies.size(), 1u) << seen.dump();
          EXPECT_EQ(replies[0].str("payload"), kEmpty);
          Strings lists;
          for (const auto& line : seen.host.events("message", "from", "WscLiaison")) {
            if (line.str("topic").rfind("QWK.Wsc_", 0) == 0) lists.push_back(line.str("topic") + " " + line.str("route"));
          }
          EXPECT_EQ(lists, (Strings{kFwTopic + " requester", kFwTopic + " subscribers", kAvTopic + " subscribers",
                                    kAsTopic + " subscribers"}))
              << seen.dump();
        },
        Expect::publishedCount(kStarted, 1)}},
      // Notifications while a pass runs: the pass holds after reading the antivirus list; the
      // product changes and three callbacks come; exactly one more pass follows.
      {"NotificationsDuringAPass",
       joined({avOne(), {RegValue::text(kControl, WscStandIn::kHoldAtValue, L"Initialize:8")}}),
       {},
       {},
       host({L"--until", L"None", L"--timeout", L"9000"}),
       {Expect::published(kAvTopic,
                          {kAvOne, R"({"providers":[{"name":"AV One","state":1,"sign_up_to_date":true,)"
                                   R"("remediation":"C:\\p\\fix.exe","timestamp":"T1"}]})"}),
        callsAre("IWSCProductList.Initialize", {"IWSCProductList.Initialize(1)", "IWSCProductList.Initialize(4)",
                                                "IWSCProductList.Initialize(8)", "IWSCProductList.Initialize(1)",
                                                "IWSCProductList.Initialize(4)", "IWSCProductList.Initialize(8)"}),
        [](const Seen& seen) {
          EXPECT_EQ(calls("callback").size(), 3u) << seen.dump();
          EXPECT_EQ(calls("hold"), Strings{"hold Initialize:8"});
        }},
       {{4000, RegValue::number(kProducts + L"\\4\\0", L"State", 1)},
        {4500, RegValue::number(kControl, WscStandIn::kFireValue, 3)},
        {6000, RegValue::absent(kControl, WscStandIn::kHoldAtValue)}}},
      // The service stops, a notification comes: the module says so.
      {"ServiceStopped",
       {},
       {},
       {},
       host({L"--until", L"QWK.WSC_Stopped", L"--timeout", L"12000"}),
       {[](const Seen& seen) { EXPECT_EQ(moduleTopics(seen), (Strings{kStarted, kStopped})) << seen.dump(); },
        Expect::untilSeen()},
       {{3000, RegValue::number(kControl, WscStandIn::kServiceStopValue, 1)},
        {4500, RegValue::number(kControl, WscStandIn::kFireValue, 1)}}},
      // Substates: an integer reaches the firewall's eighth method; a text and a number beyond
      // 32 bits reach no call.
      {"Substates",
       {},
       {},
       {},
       host({L"--publish", L"QWK.WSC.FW.UpdatePublicProfileSubstatus", L"{\"status\":2}", L"--publish",
             L"QWK.WSC.FW.UpdatePublicProfileSubstatus", L"{\"status\":\"2\"}", L"--publish",
             L"QWK.WSC.FW.UpdatePublicProfileSubstatus", L"{\"status\":4294967295}", L"--timeout", L"10000"}),
       {callsAre("IWscFWStatus2", {"IWscFWStatus2.UpdatePublicProfileSubstatus(2)"}),
        [](const Seen& seen) {
          auto path = E2E::PrefixRegistry::readText(kControl, WscStandIn::kCallLogValue);
          ASSERT_TRUE(path.has_value());
          std::vector<int> positions;
          for (const auto& record : WscStandIn::readCallLog(*path)) {
            if (record.line.rfind("IWscFWStatus2", 0) == 0) positions.push_back(record.position);
          }
          EXPECT_EQ(positions, std::vector<int>{8}) << seen.dump();
        },
        Expect::deliveries("QWK.WSC.FW.UpdatePublicProfileSubstatus", 0, 1),
        Expect::deliveries("QWK.WSC.FW.UpdatePublicProfileSubstatus", kFailed, 2)}},
      // The policy flag reaches the settings manager as a persistent property; "true" does not.
      {"PolicyRefresh",
       {},
       {},
       {},
       host({L"--publish", L"CoreUI.Policy.Refresh", LR"({"policy_general_settings":{"feature_device":"1"}})",
             L"--publish", L"CoreUI.Policy.Refresh", LR"({"policy_general_settings":{"feature_device":"true"}})",
             L"--timeout", L"10000"}),
       {settingsSet("Device/OEMFeaturedPC", {R"({"name":"Device/OEMFeaturedPC","value":"1","volatile":false})"}),
        Expect::deliveries("CoreUI.Policy.Refresh", 0, 1), Expect::deliveries("CoreUI.Policy.Refresh", kFailed, 1)}},
      // Automated runs fix the retail answer.
      {"RetailOverride",
       {RegValue::number(kQwk, L"AutomationModeCheck", 1), RegValue::protectedNumber(kQwk, L"RetailModeInAutomation", 1)},
       {},
       {},
       host({L"--timeout", L"10000"}),
       {settingsSet("QWK.RetailDemoMode", {R"({"name":"QWK.RetailDemoMode","value":"{ \"mode\":true}","volatile":true})"})}},
      // Hostile payloads on every request topic: their statuses, no answer, no crash; a good
      // request after them is answered.
      {"HostilePayloads",
       {},
       {{L"{temp}\\arrays.json", std::string(20000, '[')}, {L"{temp}\\objects.json", std::string(20000, '{')}},
       {},
       host({L"--publish", L"QWK.WSC.UpdateProductState", L"not json", L"--publish-file", L"QWK.WSC.UpdateProductState",
             L"{temp}\\arrays.json", L"--publish", L"QWK.WSC.WSCUnregister", LR"({"name":"\uDFAA"})", L"--publish",
             L"QWK.WSC.AV.UpdateScanSubstatus", L"", L"--publish-file", L"QWK.WSC.AV.UpdateSettingsSubstatus",
             L"{temp}\\objects.json", L"--publish", L"CoreUI.Policy.Refresh", L"[]", L"--request",
             L"QWK.WSC.WSCUnregister", L"{\"name\":7}", L"10000", L"--timeout", L"15000"}),
       {Expect::deliveries("QWK.WSC.UpdateProductState", 0, 2), Expect::deliveries("QWK.WSC.WSCUnregister", 0, 1),
        Expect::deliveries("QWK.WSC.AV.UpdateScanSubstatus", kFailed, 1),
        Expect::deliveries("QWK.WSC.AV.UpdateSettingsSubstatus", kFailed, 1),
        Expect::deliveries("CoreUI.Policy.Refresh", kFailed, 1), Expect::nothingOn(kUpdateReply),
        answers(kUnregisterReply, "QWK.WSC.WSCUnregister", {R"({"result":-1})"}), callsAre("IWscAVStatus", {}), callsAre("IWscFWStatus", {})}},
  };
  // A "Wscapi.dll" beside a copy of the host and the module is never loaded: the module takes
  // the system folder's.
  HostCase marker{"MarkerBesideTheHostIsNotLoaded",
                  avOne(),
                  {},
                  {},
                  host({L"--until", L"QWK.Wsc_AV_Provider_Changed", L"--timeout", L"15000"}),
                  {Expect::published(kAvTopic, {kAvOne}),
                   [](const Seen& seen) {
                     EXPECT_EQ(calls("loaded"), Strings{"loaded C:\\windows\\system32\\Wscapi.dll"}) << seen.dump();
                     EXPECT_TRUE(calls("marker").empty());
                   }}};
  for (const wchar_t* file : {L"modhost.exe", L"Signalmesh.dll", L"WscLiaison.dll"}) {
    marker.files.push_back({std::wstring(L"{temp}\\host\\") + file, fileBytes(bin + L"\\" + file)});
  }
  marker.files.push_back({L"{temp}\\host\\Wscapi.dll", fileBytes(NorvelTest::standInPath(L"wscapi-marker\\Wscapi.dll"))});
  marker.host[4] = L"{temp}\\host\\WscLiaison.dll";
  marker.program = L"{temp}\\host\\modhost.exe";
  rows.push_back(marker);
  // ---- Stops: the end of the run with deliveries still queued ----
  // The run ends at the first answer while the other reports wait: the module's handlers end
  // before its members go (it crashed inside DestroyModule before).
  rows.push_back({"ThousandReportsThenTheEnd",
                  avOne(),
                  {},
                  {},
                  host({L"--publish-repeat", L"1000", L"QWK.WSC.ReportStatus", L"{}", L"--until", L"QWK.Wsc_FW_Provider_Changed",
                        L"--timeout", L"15000"}),
                  {Expect::untilSeen(), Expect::entryOk("UninitializeModule"), Expect::destroyedWithinMs(20000),
                   Expect::quietAfter("WscLiaison")}});
  return rows;
}

// The stand-in service "wscsvc" of the prefix in the running state.
void ensureServiceRunning() {
  Norvel::UniqueServiceHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
  ASSERT_TRUE(manager) << GetLastError();
  Norvel::UniqueServiceHandle service(
      OpenServiceW(manager.get(), WscStandIn::kServiceName, SERVICE_START | SERVICE_QUERY_STATUS));
  ASSERT_TRUE(service) << "the prefix has no wscsvc: " << GetLastError();
  for (int i = 0; i < 250; ++i) {
    SERVICE_STATUS status = {};
    ASSERT_TRUE(QueryServiceStatus(service.get(), &status));
    if (status.dwCurrentState == SERVICE_RUNNING) return;
    if (status.dwCurrentState == SERVICE_STOPPED) StartServiceW(service.get(), 0, nullptr);
    Sleep(20);
  }
  FAIL() << "wscsvc did not start";
}

class WscLiaisonEndToEnd : public ::testing::TestWithParam<HostCase> {
 protected:
  static E2E::CaseTable& table() {
    static E2E::CaseTable cases(baseline());
    return cases;
  }
};

TEST_P(WscLiaisonEndToEnd, Row) {
  ensureServiceRunning();
  table().run(GetParam());
}

INSTANTIATE_TEST_SUITE_P(Cases, WscLiaisonEndToEnd, ::testing::ValuesIn(rows()), E2E::CaseName());

}  // namespace
