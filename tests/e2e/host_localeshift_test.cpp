// LocaleShift.dll in our host against the suite's stand-ins in the test prefix, one table of
// cases: the account manager (with the product's own entry, which is never asked), the
// analytics server, and the updater utility as the signed stub program (which logs its command
// line beside itself) in a folder with a blank in its name. Each row starts from the baseline
// below (the stored culture en-us, copies of it in two keys of the culture map, the force flag
// 0, two installed applications, short waits, the file logger) and sets what it needs on top;
// the prefix is put back after every row.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "base/unique_handle.h"
#include "host_case.h"
#include "host_checks.h"
#include "module_log.h"
#include "rapidjson/document.h"

namespace {

using E2E::Check;
using E2E::HostCase;
using E2E::PrefixFile;
using E2E::RegValue;
using E2E::Seen;
namespace Expect = E2E::Expect;
using Values = std::map<std::wstring, std::wstring>;
using MapState = std::map<std::wstring, Values>;

const std::wstring kQwk = L"software\\quorva\\qwk";
const std::wstring kSubstitute = L"software\\quorva\\qwk\\appinfo\\substitute";
const std::wstring kQueryParams = kSubstitute + L"\\queryparams";
const std::wstring kBackup = L"software\\quorva\\updmgr\\backup\\default";
const std::wstring kApps = L"SOFTWARE\\Quorva\\QWK\\Settings\\ApplicationInfo";
const std::wstring kSubMgr = L"SOFTWARE\\Quorva\\QWK\\TestStandIns\\SubMgr";
const std::wstring kSettings = L"SOFTWARE\\Quorva\\QWK\\Settings\\LocaleShift";
const std::wstring kUpdater = L"SOFTWARE\\Quorva\\UPDMGR\\InstallSettings";
const std::wstring kForce = L"culture_sync_force";
const std::wstring kUpdaterFolder = L"{temp}\\Update Manager";

// The suite's registry copies of the culture, as the module knows them.
const std::vector<std::wstring> kCultureMap = {
    kSubstitute,
    kQueryParams,
    L"software\\quorva\\oeminfo\\buildkey",
    L"software\\quorva\\oeminfo\\buildkey\\substitute",
    L"software\\quorva\\oeminfo\\substitute",
    L"software\\quorva\\allymark\\appinfo\\substitute",
    L"software\\quorva\\allymark\\appinfo\\substitute\\queryparams",
    L"software\\quorva\\hearthlan\\appinfo\\substitute",
    L"software\\quorva\\ztv\\appinfo\\substitute",
    L"software\\quorva\\ztv\\qelcore",
    L"software\\quorva\\qwk\\oem\\configcheck",
    L"software\\quorva\\oeminfo\\buildkey\\termsinfo",
    kBackup,
    L"software\\quorva\\volatile\\qwk\\queryparams",
    L"software\\quorva\\volatile\\qwk\\substitute",
    L"software\\quorva\\volatile\\qwk\\substitute\\queryparams",
    L"software\\quorva\\pestrel\\installsettings\\substitute",
};

const std::string kUpdatedTopic = "Core.Subscription.SubscriptionUpdated";
const std::string kEnrollTopic = "Core.NVBEnrollment.Enroll";
const std::string kChangedTopic = "KYB.CultureChanged";
const std::string kHit = "kyb_culture_change";
constexpr uint64_t kUnsuccessful = 0x80000002;

const wchar_t kFullPayload[] = LR"({"applang":"fr-fr","lcid":"1036","website":"x.fr","lang":"fr","ocsku":"AB"})";

// The module name the host gives: the group of the module's log files, this program's own.
const std::wstring& moduleName() {
  static const std::wstring name = L"LocaleShiftE2E" + std::to_wstring(GetCurrentProcessId());
  return name;
}

std::vector<RegValue> subscription(const std::wstring& code, const Values& properties) {
  std::vector<RegValue> values;
  for (const auto& [name, value] : properties) values.push_back(RegValue::text(kSubMgr + L"\\" + code, name, value));
  return values;
}

Values deDe() {
  return {{L"applang", L"de-de"}, {L"lcid", L"1031"}, {L"website", L"x.de"}, {L"lang", L"de"}, {L"ocsku", L"DE"}};
}

std::vector<RegValue> operator+(std::vector<RegValue> a, const std::vector<RegValue>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

std::vector<RegValue> baseline() {
  std::vector<RegValue> values;
  for (const auto& key : kCultureMap) values.push_back(RegValue::absentKey(key));
  values = values + std::vector<RegValue>{
                        RegValue::text(kQueryParams, L"culture", L"en-us"),
                        RegValue::text(kSubstitute, L"culture", L"en-us"),
                        RegValue::text(kSubstitute, L"lang", L"en"),
                        RegValue::text(kBackup, L"lcid", L"1033"),
                        RegValue::number(kQwk, kForce, 0),
                        RegValue::absentKey(kApps),
                        RegValue::keyOnly(kApps + L"\\QWK"),
                        RegValue::keyOnly(kApps + L"\\TQJ"),
                        RegValue::absentKey(kSubMgr),
                        RegValue::absentKey(kUpdater),
                        RegValue::text(kUpdater, L"Install Dir", kUpdaterFolder),
                        RegValue::absentKey(kSettings),
                        RegValue::number(kSettings, L"RequestPeriodMs", 200),
                        RegValue::number(kSettings, L"UpdateWaitMs", 5000),
                        RegValue::protectedNumber(L"SOFTWARE\\Quorva\\Logging", L"Logging Mechanism", 1),
                    };
  // The product's own entry is skipped: a value of it would show as qq-qq.
  return values +
         subscription(
             L"QWK",
             {{L"applang", L"qq-qq"}, {L"lcid", L"1"}, {L"website", L"qq"}, {L"lang", L"qq"}, {L"ocsku", L"QQ"}}) +
         subscription(L"TQJ", deDe());
}

// The updater utility: the signed stub, or its unsigned copy. Beside its folder lies a decoy
// that a command line with the path unquoted would start instead, "{temp}\Update.exe" (Wine
// quotes a path it found by trying the blanks, so the updater's own log alone cannot tell).
std::vector<PrefixFile> updater(bool signedCopy = true) {
  return {PrefixFile::copyOfStandIn(
              kUpdaterFolder + L"\\qvupdutl.exe",
              signedCopy ? L"stubprogram\\stub_program.exe" : L"stubprogram\\unsigned\\stub_program.exe"),
          PrefixFile::copyOfStandIn(L"{temp}\\Update.exe", L"stubprogram\\stub_program.exe")};
}

// The string values of every key of the culture map that exists.
MapState mapState() {
  MapState state;
  for (const auto& path : kCultureMap) {
    Norvel::UniqueHKey key;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ | KEY_WOW64_64KEY, key.put()) != ERROR_SUCCESS) {
      continue;
    }
    Values& values = state[path];
    for (DWORD i = 0;; ++i) {
      wchar_t name[256];
      DWORD nameLength = 256;
      wchar_t data[1024] = {};
      DWORD size = sizeof(data) - sizeof(wchar_t);
      DWORD type = 0;
      if (RegEnumValueW(key.get(), i, name, &nameLength, nullptr, &type, reinterpret_cast<BYTE*>(data), &size) !=
          ERROR_SUCCESS) {
        break;
      }
      values[name] = type == REG_SZ ? std::wstring(data) : L"<type " + std::to_wstring(type) + L">";
    }
  }
  return state;
}

std::string describe(const MapState& state) {
  std::string text;
  for (const auto& [key, values] : state) {
    text += HostRun::narrow(key) + ":";
    for (const auto& [name, value] : values) text += " " + HostRun::narrow(name) + "=" + HostRun::narrow(value);
    text += "\n";
  }
  return text;
}

MapState untouchedMap() {
  return {{kSubstitute, {{L"culture", L"en-us"}, {L"lang", L"en"}}},
          {kQueryParams, {{L"culture", L"en-us"}}},
          {kBackup, {{L"lcid", L"1033"}}}};
}

// A change to `culture` (with these companions) in the baseline's map: only the values there are
// rewritten, the SKU only when it has more than one character.
MapState changedMap(const std::wstring& culture, const std::wstring& lcid, const std::wstring& lang,
                    const std::wstring& sku) {
  MapState state = {{kSubstitute, {{L"culture", culture}, {L"lang", lang}}},
                    {kQueryParams, {{L"culture", culture}}},
                    {kBackup, {{L"lcid", lcid}}}};
  if (sku.size() > 1) state[kQueryParams][L"ocsku"] = sku;
  return state;
}

// Every key of the culture map holds exactly these values; no other key of it exists.
Check mapIs(MapState expected) {
  return [=](const Seen& seen) {
    const MapState state = mapState();
    EXPECT_EQ(state, expected) << "got\n" << describe(state) << "wanted\n" << describe(expected) << seen.dump();
  };
}

// The command lines the updater stand-in logged, in order.
std::vector<std::string> updaterCalls(const Seen& seen, size_t expected) {
  // The module does not wait for the updater: the host may be gone before the started program
  // has written its record, so an expected record gets a few seconds to appear.
  const std::wstring path = seen.temp + L"\\Update Manager\\qvupdutl.exe.log";
  for (int i = 0; expected > 0 && i < 60 && GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES; ++i) Sleep(50);
  std::ifstream log(HostRun::narrow(path));
  std::vector<std::string> lines;
  for (std::string line; std::getline(log, line);) lines.push_back(line);
  return lines;
}

// The updater was started once per culture, with its path quoted and each argument whole.
Check updaterSaw(std::vector<std::string> cultures) {
  return [=](const Seen& seen) {
    std::vector<std::string> expected;
    for (const auto& culture : cultures) {
      expected.push_back("\"" + HostRun::narrow(seen.temp) +
                         "\\Update Manager\\qvupdutl.exe\" /switchculture default " + culture);
    }
    EXPECT_EQ(updaterCalls(seen, expected.size()), expected) << seen.dump();
    EXPECT_EQ(GetFileAttributesW((seen.temp + L"\\Update.exe.log").c_str()), INVALID_FILE_ATTRIBUTES)
        << "the decoy beside the updater's folder was started";
  };
}

// Both announcements, in this order, once per applied culture: the enroll request with an
// empty payload, then the culture, each with the module name as sender.
Check announced(std::vector<std::string> changed) {
  return [=](const Seen& seen) {
    std::vector<std::string> topics;
    for (const auto& line : seen.host.events("message")) {
      const std::string topic = line.str("topic");
      if (topic != kEnrollTopic && topic != kChangedTopic) continue;
      if (line.str("sender") != HostRun::narrow(moduleName())) continue;  // CloudEnlist's own requests
      topics.push_back(topic);
      EXPECT_EQ(line.num("flags") & 1, 0u) << line.text;
      if (topic == kEnrollTopic) {
        EXPECT_EQ(line.str("payload"), "") << line.text;
      }
    }
    std::vector<std::string> expectedTopics;
    for (size_t i = 0; i < changed.size(); ++i)
      expectedTopics.insert(expectedTopics.end(), {kEnrollTopic, kChangedTopic});
    EXPECT_EQ(topics, expectedTopics) << seen.dump();
    EXPECT_EQ(seen.published(kChangedTopic), changed) << seen.dump();
    for (const auto& payload : seen.published(kChangedTopic)) {
      rapidjson::Document document;
      document.Parse(payload.c_str());
      EXPECT_TRUE(!document.HasParseError() && document.IsObject() && document.MemberCount() == 1 &&
                  document.HasMember("culture") && document["culture"].IsString())
          << payload;
    }
  };
}

Check nothingAnnounced() {
  return [](const Seen& seen) {
    EXPECT_TRUE(seen.published(kEnrollTopic).empty()) << seen.dump();
    EXPECT_TRUE(seen.published(kChangedTopic).empty()) << seen.dump();
  };
}

// The statuses of the module's deliveries of "Core.Subscription.SubscriptionUpdated", in order.
Check statuses(std::vector<uint64_t> expected) {
  return [=](const Seen& seen) {
    std::vector<uint64_t> got;
    for (const auto& line : seen.host.events("delivery", "to", HostRun::narrow(moduleName()))) {
      if (line.str("topic") == kUpdatedTopic) got.push_back(line.num("status"));
    }
    EXPECT_EQ(got, expected) << seen.dump();
  };
}

// The module's records hold these texts and none of `forbidden`.
Check logged(std::vector<std::wstring> texts, std::vector<std::wstring> forbidden = {}) {
  return Expect::logged(moduleName(), L"LocaleShift", std::move(texts), std::move(forbidden));
}

// Every entry of the module returned 0.
void entriesClean(const Seen& seen) {
  for (const auto& line : seen.host.events("entry", "module", HostRun::narrow(moduleName()))) {
    EXPECT_EQ(line.num("status"), 0u) << line.text;
  }
}

std::vector<std::wstring> publish(const std::wstring& payload) {
  return {L"--publish", HostRun::widen(kUpdatedTopic), payload};
}

std::vector<std::wstring> operator+(std::vector<std::wstring> a, const std::vector<std::wstring>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The host's options of a row: LocaleShift.dll under the module name (with `modules` loaded
// after it), the analytics hits, then the actions and the end.
std::vector<std::wstring> host(std::vector<std::wstring> actions,
                               std::vector<std::wstring> end = {L"--timeout", L"20000"},
                               std::vector<std::wstring> modules = {}) {
  std::vector<std::wstring> options = {L"--module",         L"LocaleShift.dll", L"--name",           moduleName(),
                                       L"--analytics-hits", L"{hits}",          L"--settings-memory"};
  return options + modules + actions + end;
}

// Changes whose values are not of their form: the culture with a query of its own, too long
// for the registry read, with a tab and with a quote; an lcid with a letter; a domain with a
// path and a blank.
std::vector<std::wstring> hostileChanges() {
  const auto change = [](const std::wstring& culture, const std::wstring& lcid, const std::wstring& website) {
    return publish(LR"({"applang":")" + culture + LR"(","lcid":")" + lcid + LR"(","website":")" + website +
                   LR"(","lang":"fr","ocsku":"AB"})");
  };
  return change(L"de-de&redirect=https://elsewhere.example/#", L"1036", L"x.fr") +
         change(std::wstring(300, L'a'), L"1036", L"x.fr") + change(L"de-de\\t/forceupload", L"1036", L"x.fr") +
         change(L"fr\\\"x", L"1036", L"x.fr") + change(L"fr-fr", L"12x", L"x.fr") +
         change(L"fr-fr", L"1036", L"a.example/evil path");
}

Check refusalsLogged() {
  return logged({L"Refused the culture change: applang is not of its form; nothing is written",
                 L"Refused the culture change: lcid is not of its form; nothing is written",
                 L"Refused the culture change: website is not of its form; nothing is written"});
}

std::vector<std::wstring> untilAnnounced(unsigned timeoutMs = 20000) {
  return {L"--until", HostRun::widen(kChangedTopic), L"--timeout", std::to_wstring(timeoutMs)};
}

std::vector<std::wstring> runFor(unsigned ms) { return {L"--until", L"None", L"--timeout", std::to_wstring(ms)}; }

E2E::Expect::Dimensions changeHit(const std::string& culture, const std::string& trigger, const std::string& result) {
  return {{"Event.Category", "change"}, {"Event.Label", culture}, {"Hit.Trigger", trigger}, {"Hit.Result", result}};
}

// The forced change at the start thread comes after the update manager's finished answer.
void appliedAfterTheUpdateAnswer(const Seen& seen) {
  auto topics = seen.topics();
  auto answer = std::find(topics.begin(), topics.end(), "Core.Update.UpdateProgress");
  auto changed = std::find(topics.begin(), topics.end(), kChangedTopic);
  ASSERT_NE(answer, topics.end()) << seen.dump();
  ASSERT_NE(changed, topics.end()) << seen.dump();
  EXPECT_LT(answer - topics.begin(), changed - topics.begin()) << seen.dump();
}

std::vector<HostCase> rows() {
  return {
      // The whole road: every value in the payload, so the account manager is not asked (no
      // de-de anywhere, no record of its read); the map's existing values rewritten and no other
      // made; the updater started with its quoted path; the hit; both announcements.
      {"SubscriptionChangeAppliesTheCulture",
       {},
       updater(),
       {},
       host(publish(kFullPayload)),
       {mapIs(changedMap(L"fr-fr", L"1036", L"fr", L"AB")), announced({R"({"culture":"fr-fr"})"}),
        updaterSaw({"fr-fr"}), statuses({0}),
        Expect::hitsExactly(kHit, 1,
                            {{"Event.Category", "change"},
                             {"Event.Label", "fr-fr"},
                             {"Hit.Trigger", "Subscription changed"},
                             {"Hit.Label.1", "True"},
                             {"Hit.Label.2", "en-us"},
                             {"Hit.Result", "Success"}}),
        logged({L"doHandleSubscriptionChanged fr-fr ...", L"updating install snapshot \""},
               {L"de-de", L"qq-qq", L"subdb:"}),
        entriesClean}},
      // With the enrollment module beside it: the module's enroll request is answered with a
      // full enrollment, after the enrollment module's own answers to the update.
      {"EnrollRequestIsAnsweredByTheEnrollmentModule",
       {RegValue::text(L"SOFTWARE\\Quorva\\Platform", L"qvutil64_install_dir", L"")},
       updater(),
       {},
       host(publish(kFullPayload), {L"--timeout", L"30000"}, {L"--module", L"CloudEnlist.dll"}),
       {announced({R"({"culture":"fr-fr"})"}),
        Expect::published("Core.NVBEnrollment.Enrolled", {R"({"NVBEnrollment":"Success","Type":"Full"})",
                                                          R"({"NVBEnrollment":"Success","Type":"Partial"})",
                                                          R"({"NVBEnrollment":"Success","Type":"Full"})"})}},
      // Payloads that change nothing or are refused, one after the other: the same culture in
      // other case, no culture, an empty payload, a root that is no object, no JSON, too deep.
      {"PayloadsThatChangeNothing",
       {},
       updater(),
       {},
       host(publish(LR"({"applang":"EN-US","lcid":"1033","website":"x.com","lang":"en","ocsku":"AB"})") +
            publish(LR"({"lcid":"1036","website":"x.fr"})") + publish(L"") + publish(LR"(["applang","fr-fr"])") +
            publish(L"not json") + publish(std::wstring(20000, L'['))),
       {mapIs(untouchedMap()), nothingAnnounced(), updaterSaw({}), Expect::hitsExactly(kHit, 0, {}),
        statuses({0, 0, 0, 0, kUnsuccessful, kUnsuccessful}),
        logged({L"No change in culture", L"empty payload no change in culture", L"failed to parse not json"})}},
      // A payload without "lcid" is logged: the e-mail, its digest in a URL and the product key
      // (under its escaped and blank-padded names too) stay out of every record but the key's
      // last four characters.
      {"SecretsOfAPayloadStayOutOfTheRecords",
       {},
       updater(),
       {},
       host(publish(LR"({"applang":"de-de","website":"x.de","lang":"de","ocsku":"DE","e_mail":"first.last@example.com",)"
                    LR"("product\u005fkey":"K1234567WXYZ"," product_key ":"P9876543ABCD",)"
                    LR"("url":"https://h/p?email=3f2a9c01d4e5b6a7c8d9e0f1a2b3c4d51f0c&x=1"})")),
       {statuses({0}), logged({L"no lcid in {", L"********WXYZ", L"********ABCD", L"email=***&x=1"},
                              {L"first.last@example.com", L"K1234567", L"P9876543", L"3f2a9c01d4e5b6a7c8d9e0f1a2b3c4d51f0c"})}},
      {"OneCharacterSkuIsNotWritten",
       {},
       updater(),
       {},
       host(publish(LR"({"applang":"fr-fr","lcid":"1036","website":"x.fr","lang":"fr","ocsku":"A"})")),
       {mapIs(changedMap(L"fr-fr", L"1036", L"fr", L"")), announced({R"({"culture":"fr-fr"})"}), statuses({0})}},
      {"NoStoredCulture",
       {RegValue::absent(kQueryParams, L"culture")},
       updater(),
       {},
       host(publish(kFullPayload)),
       {nothingAnnounced(), updaterSaw({}), statuses({kUnsuccessful}),
        Expect::hitsExactly(kHit, 1,
                            changeHit("fr-fr", "Subscription changed", "Error reading culture from registry"))}},
      // Without "ocsku" the account manager completes the values; of two applications (in list
      // order) the later one's culture is taken.
      {"WithoutSkuTheLaterApplicationsCultureIsTaken",
       std::vector<RegValue>{RegValue::absentKey(kApps + L"\\TQJ"), RegValue::keyOnly(kApps + L"\\A1"),
                             RegValue::keyOnly(kApps + L"\\B2")} +
           subscription(L"A1", {{L"applang", L"en-us"},
                                {L"lcid", L"1033"},
                                {L"website", L"x.com"},
                                {L"lang", L"en"},
                                {L"ocsku", L"EN"}}) +
           subscription(L"B2", deDe()),
       updater(),
       {},
       host(publish(LR"({"applang":"fr-fr","lcid":"1036","website":"x.fr","lang":"fr"})")),
       {mapIs(changedMap(L"de-de", L"1031", L"de", L"DE")), announced({R"({"culture":"de-de"})"}), statuses({0}),
        updaterSaw({"de-de"}), logged({L"more then one culture detected", L"no sku in"}, {L"qq-qq"})}},
      {"WithOnlyTheProductNothingIsApplied",
       {RegValue::absentKey(kApps + L"\\TQJ")},
       updater(),
       {},
       host(publish(LR"({"applang":"fr-fr","lcid":"1036","website":"x.fr","lang":"fr"})")),
       {mapIs(untouchedMap()), nothingAnnounced(), statuses({0}),
        logged({L"Failed to get culture from products", L"can't read missing parameters form database"})}},
      // The flag missing at the start, no update running: the account manager's culture is
      // applied although it is the stored one; the flag is written 0.
      {"ForcedAtTheStart",
       std::vector<RegValue>{RegValue::absent(kQwk, kForce)} + subscription(L"TQJ", {{L"applang", L"en-us"}}),
       updater(),
       {},
       host({}, untilAnnounced()),
       {announced({R"({"culture":"en-us"})"}), updaterSaw({"en-us"}), Expect::registryNumber(kQwk, kForce, 0),
        mapIs(changedMap(L"en-us", L"1031", L"de", L"DE")),
        Expect::hitsExactly(kHit, 1, changeHit("en-us", "Backend flag", "Success")),
        logged({L"Update is not running"})}},
      // The flag set to 1 by another process while the module watches it: the change is applied
      // and the flag returns to 0. The account manager lacks only "ocsku": no SKU is written.
      {"ForcedByAnotherProcess",
       {RegValue::absent(kSubMgr + L"\\TQJ", L"ocsku")},
       updater(),
       {},
       host({L"--pause", L"1000", L"--run",
             L"C:\\windows\\system32\\reg.exe add HKLM\\software\\quorva\\qwk /v culture_sync_force /t REG_DWORD /d 1 "
             L"/f"},
            untilAnnounced()),
       {announced({R"({"culture":"de-de"})"}), updaterSaw({"de-de"}), Expect::registryNumber(kQwk, kForce, 0),
        mapIs(changedMap(L"de-de", L"1031", L"de", L"")),
        Expect::hitsExactly(kHit, 1, changeHit("de-de", "Backend flag", "Success")),
        logged({L"onSyncForceChanged 1", L"Failed on IQvSubMgr::GetProperty ocsku hr = 0 "})}},
      // A value of the account manager that is no string counts as not read: with "lcid" a
      // number, nothing is applied, and the flag is still written 0.
      {"ForcedWithANumberFromTheAccountManager",
       {RegValue::absent(kQwk, kForce), RegValue::number(kSubMgr + L"\\TQJ", L"lcid", 1031)},
       updater(),
       {},
       host({}, runFor(2500)),
       {nothingAnnounced(), mapIs(untouchedMap()), Expect::registryNumber(kQwk, kForce, 0),
        logged({L"Failed on IQvSubMgr::GetProperty lcid hr = 0 "})}},
      // Values that are not of their form: each change is refused whole before anything is
      // written (the 17 keys read back as they were), nothing announced or started, no hit.
      {"HostileValuesAreRefusedBeforeAnythingIsWritten",
       {},
       updater(),
       {},
       host(hostileChanges()),
       {mapIs(untouchedMap()), nothingAnnounced(), updaterSaw({}), Expect::hitsExactly(kHit, 0, {}),
        statuses(std::vector<uint64_t>(hostileChanges().size() / 3, kUnsuccessful)), refusalsLogged()}},
      // The same refusals, then a good change: it is applied as if none had come before.
      {"AGoodChangeAfterTheRefusedOnes",
       {},
       updater(),
       {},
       host(hostileChanges() + publish(kFullPayload)),
       {mapIs(changedMap(L"fr-fr", L"1036", L"fr", L"AB")), announced({R"({"culture":"fr-fr"})"}),
        updaterSaw({"fr-fr"}), Expect::hitsExactly(kHit, 1, changeHit("fr-fr", "Subscription changed", "Success")),
        [](const Seen& seen) {
          std::vector<uint64_t> expected(hostileChanges().size() / 3, kUnsuccessful);
          expected.push_back(0);
          statuses(expected)(seen);
        }}},
      // A culture too long to read, stored before cultures were checked (there and in a copy of
      // the map): it counts as no culture, and every later change is applied over it.
      {"AStoredCultureTooLongToReadIsReplaced",
       {RegValue::text(kQueryParams, L"culture", std::wstring(300, L'c')),
        RegValue::text(kSubstitute, L"culture", std::wstring(300, L'c'))},
       updater(),
       {},
       host(publish(kFullPayload) +
            publish(LR"({"applang":"de-de","lcid":"1031","website":"x.de","lang":"de","ocsku":"DE"})")),
       {mapIs(changedMap(L"de-de", L"1031", L"de", L"DE")),
        announced({R"({"culture":"fr-fr"})", R"({"culture":"de-de"})"}), updaterSaw({"fr-fr", "de-de"}),
        statuses({0, 0}), logged({L"the stored culture is too long to be a culture: it is replaced"},
                                 {L"Failed on reading culture from registry hr = ea"})}},
      {"NoUpdaterFolderStartsNothing",
       {RegValue::absent(kUpdater, L"Install Dir")},
       updater(),
       {},
       host(publish(kFullPayload)),
       {announced({R"({"culture":"fr-fr"})"}), updaterSaw({}), logged({L"qvupdutl.exe not started"})}},
      {"UnsignedUpdaterIsNotStarted",
       {},
       updater(false),
       {},
       host(publish(kFullPayload)),
       {announced({R"({"culture":"fr-fr"})"}), updaterSaw({}),
        logged({L"Refused to start", L"Failed to launch qvupdutl.exe 0x5"})}},
      // The flag 1, an update running and its progress participant silent: the host's stop cuts
      // the module's wait short, the flag stays 1, nothing is applied.
      {"StopDuringTheUpdateWait",
       {RegValue::number(kQwk, kForce, 1), RegValue::number(kSettings, L"UpdateWaitMs", 60000)},
       updater(),
       {},
       host({}, runFor(1500) + std::vector<std::wstring>{L"--update-progress", L"60000", L"downloading"}),
       {nothingAnnounced(), updaterSaw({}), Expect::registryNumber(kQwk, kForce, 1), Expect::tookAtMostMs(1500 + 5000),
        Expect::hitsExactly(kHit, 0, {}), entriesClean,
        logged({L"the module stops: the forced culture change is left to the next start"})},
       {},
       {},
       30000},
      // The same with the module destroyed without being uninitialised.
      {"DestroyedDuringTheUpdateWait",
       {RegValue::number(kQwk, kForce, 1), RegValue::number(kSettings, L"UpdateWaitMs", 60000)},
       updater(),
       {},
       host({}, runFor(1500) +
                    std::vector<std::wstring>{L"--update-progress", L"60000", L"downloading", L"--no-uninitialize"}),
       {nothingAnnounced(), Expect::registryNumber(kQwk, kForce, 1), Expect::tookAtMostMs(1500 + 5000)},
       {},
       {},
       30000},
      // The participant's finished answer ends the wait: the forced change follows it.
      {"ForcedChangeAfterTheUpdateManagerAnswers",
       {RegValue::number(kQwk, kForce, 1), RegValue::number(kSettings, L"UpdateWaitMs", 60000)},
       updater(),
       {},
       host({}, untilAnnounced() + std::vector<std::wstring>{L"--update-progress", L"1000", L"downloading,completed"}),
       {announced({R"({"culture":"de-de"})"}), appliedAfterTheUpdateAnswer, Expect::registryNumber(kQwk, kForce, 0),
        Expect::hitsExactly(kHit, 1, changeHit("de-de", "Backend flag", "Success"))}},
      // An update run by another process, unheard here: after UpdateWaitMs the wait fails, the
      // change is still applied and the flag cleared.
      {"ForcedChangeAfterAFailedWaitForAnotherProcesssUpdate",
       {RegValue::number(kQwk, kForce, 1), RegValue::number(kSettings, L"UpdateWaitMs", 2000)},
       updater(),
       {},
       host({}, untilAnnounced()),
       {announced({R"({"culture":"de-de"})"}), Expect::registryNumber(kQwk, kForce, 0),
        logged({L"wait for the update manager failed"}),
        [](const Seen& seen) {
          auto changed = seen.host.events("message", "topic", kChangedTopic);
          ASSERT_EQ(changed.size(), 1u) << seen.dump();
          EXPECT_GE(seen.elapsedMs, 2000u) << seen.dump();
        }},
       {},
       E2E::Beside{{L"--update-progress", L"9000", L"downloading", L"--timeout", L"6000", L"--until", L"None"},
                   [](const HostRun::Line& line) { return line.is("update-running") && line.flag("running"); }}},
      // ---- Stops: the end of the run with a thousand announcements still queued: no handler
      // runs once the module is uninitialised (nor while it is destroyed) ----
      {"ThousandAnnouncementsThenTheEnd",
       {},
       updater(),
       {},
       host({L"--publish-repeat", L"1000", L"Core.Subscription.SubscriptionUpdated", kFullPayload},
            {L"--until", L"None", L"--timeout", L"1"}),
       {Expect::entryOk("UninitializeModule"), Expect::destroyedWithinMs(20000),
        Expect::quietAfter(HostRun::narrow(moduleName()))}},
      // The flag set to 1 after UninitializeModule (the host waits before DestroyModule): the
      // watcher has ended, nothing is forced and the flag stays.
      {"NoForcedChangeAfterUninitialize",
       {},
       updater(),
       {},
       host({}, {L"--until", L"None", L"--timeout", L"1500", L"--destroy-delay", L"4000"}),
       {nothingAnnounced(), Expect::registryNumber(kQwk, kForce, 1), Expect::quietAfter(HostRun::narrow(moduleName())),
        [](const Seen& seen) {
          // The flag was written while the module was uninitialised and not yet destroyed.
          uint64_t uninitialized = 0, destroyed = 0;
          for (const auto& line : seen.host.events("entry")) {
            if (line.str("entry") == "UninitializeModule") uninitialized = line.num("ms");
            if (line.str("entry") == "DestroyModule") destroyed = line.num("ms");
          }
          ASSERT_EQ(seen.laterEpochMs.size(), 1u);
          const uint64_t written = seen.laterEpochMs[0] - seen.startEpochMs;
          EXPECT_LT(uninitialized, written) << seen.dump();
          EXPECT_LT(written + 500, destroyed) << seen.dump();
        }},
       {{3500, RegValue::number(kQwk, kForce, 1)}}},
  };
}

class LocaleShiftEndToEnd : public ::testing::TestWithParam<HostCase> {
 protected:
  static E2E::CaseTable& table() {
    static E2E::CaseTable cases(baseline());
    return cases;
  }
};

TEST_P(LocaleShiftEndToEnd, Row) {
  E2E::ModuleLogFolder log(moduleName(), L"LocaleShift");
  ASSERT_TRUE(log.ok());
  table().run(GetParam());
}

INSTANTIATE_TEST_SUITE_P(Cases, LocaleShiftEndToEnd, ::testing::ValuesIn(rows()), E2E::CaseName());

}  // namespace
