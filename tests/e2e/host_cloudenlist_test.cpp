// CloudEnlist.dll in our host against the suite's stand-ins in the test prefix, one table of
// cases: the cloud client (which records each enrollment it is given), its generic cache, the
// account manager (and a stranger-signed copy of it) and the utility library. Each row starts
// from the baseline below (five installed applications, the subscription of the first ranked
// one that is not reserved, the query parameters, the build values, the in-product transaction
// switch, the utility library, the file logger) and sets what it needs on top; the prefix is put
// back after every row.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "host_case.h"
#include "host_checks.h"
#include "module_log.h"
#include "norvel_test/stand_ins.h"
#include "rapidjson/document.h"
#include "rapidjson/stringbuffer.h"
#include "rapidjson/writer.h"

namespace {

using E2E::HostCase;
using E2E::PrefixRegistry;
using E2E::RegValue;
using E2E::Seen;
namespace Expect = E2E::Expect;
using Members = std::map<std::string, std::string>;

const std::wstring kApps = L"SOFTWARE\\Quorva\\QWK\\Settings\\ApplicationInfo";
const std::wstring kSubMgr = L"SOFTWARE\\Quorva\\QWK\\TestStandIns\\SubMgr";
const std::wstring kCloudClient = L"SOFTWARE\\Quorva\\QWK\\TestStandIns\\CloudClient";
const std::wstring kCloudCache = L"SOFTWARE\\Quorva\\QWK\\TestStandIns\\CloudCache";
const std::wstring kSubstitute = L"SOFTWARE\\Quorva\\QWK\\AppInfo\\Substitute";
const std::wstring kQueryParams = kSubstitute + L"\\QueryParams";
const std::wstring kStats = L"SOFTWARE\\Quorva\\QWK\\Settings\\Stats";
const std::wstring kSubMgrClass = L"SOFTWARE\\Classes\\CLSID\\{9BE8D7B2-329C-442A-A4AC-ABA9D7572602}";
const std::wstring kCloudClientClass = L"SOFTWARE\\Classes\\CLSID\\{B62A9F7D-4F97-4740-9EEE-3554F2AD2E4B}";
const std::wstring kAppId = L"e535143b-8b50-86c0-3e97-848919e0950d";
const std::wstring kPolicyName = L"policy_general_settings.registry_keys_to_upload_to_context";
// The upload policy as the cloud client gives it: a JSON object, every separator escaped.
const std::wstring kStatsPolicy =
    LR"({"Hits":"HKLM\\SOFTWARE\\Quorva\\QWK\\Settings\\Stats\\Hits",)"
    LR"("Name":"HKLM\\SOFTWARE\\Quorva\\QWK\\Settings\\Stats\\Name"})";

const std::string kEnrolledTopic = "Core.NVBEnrollment.Enrolled";
const std::string kFull = R"({"NVBEnrollment":"Success","Type":"Full"})";
const std::string kPartial = R"({"NVBEnrollment":"Success","Type":"Partial"})";
const std::string kFailure = R"({"NVBEnrollment":"Failure"})";
constexpr uint64_t kUnsuccessful = 0x80000002;

// The module name the host gives: the group of the module's log files, this program's own.
const std::wstring& moduleName() {
  static const std::wstring name = L"CloudEnlistE2E" + std::to_wstring(GetCurrentProcessId());
  return name;
}

// What a full enrollment of the baseline sends (no product values, no cohort): the values
// that hold ":", "," and "\" come through the purge of the empty cohort members unchanged.
Members fullContext() {
  return {{"accnt_id", "acc:42"},
          {"lang_id", "de-de"},
          {"aff_id", "aff-9"},
          {"product_key", "ABCD-EFGH-IJKL-7890"},
          {"pkg_id", "P-1"},
          {"flex_pkg_id", "FP-1"},
          {"eula_accept_date", "2024-01-01"},
          {"segment_id", "s,1"},
          {"segment_type_id", "C:\\seg\\t"},
          {"segment_type_config_id", "stc-1"},
          {"hardware_id", "QVUTIL-STANDIN-HARDWARE"},
          {"software_id", "QVUTIL-STANDIN-SOFTWARE"},
          {"os_type", "windows"},
          {"os_ver", "10.0.0.64"},  // the test prefix reports Windows 10
          {"sku", "ocsku"},
          {"is_ipt", "true"},
          {"installed_date", "2024-01-02 12:30:00"},
          {"ui_lcid", "1033"},  // no resource-localisation library in the prefix
          {"kyb_release_name", "KYB-R1"},
          {"bxq_build_version", "3.2.1"},
          {"qwk_build_version", "25.1.0"},
          {"culture", "de-de"}};
}

// The full context without what the subscription reader gathers once it has a subscription.
Members withoutSubscription() {
  Members members = fullContext();
  for (const char* key : {"pkg_id", "flex_pkg_id", "sku", "product_key", "accnt_id", "segment_id", "segment_type_id",
                          "segment_type_config_id", "installed_date", "lang_id", "aff_id", "culture"}) {
    members.erase(key);
  }
  return members;
}

Members plus(Members members, const Members& more) {
  for (const auto& member : more) members[member.first] = member.second;
  return members;
}

std::vector<RegValue> baseline() {
  std::vector<RegValue> values = {
      RegValue::absentKey(kApps),
      RegValue::absentKey(kSubMgr),
      RegValue::absentKey(kCloudClient),
      RegValue::absentKey(kCloudCache),
      RegValue::absentKey(kStats),
      RegValue::text(kSubMgr + L"\\XRY", L"package_id", L"not this one"),
      RegValue::text(kQueryParams, L"culture", L"de-de"),
      RegValue::text(kQueryParams, L"ocsku", L"ocsku"),
      RegValue::text(kQueryParams, L"EulaDt", L"2024-01-01"),
      RegValue::text(kQueryParams, L"rcode", L"KYB-R1"),
      RegValue::text(kSubstitute, L"build", L"25.1.0"),
      RegValue::text(L"SOFTWARE\\Quorva\\BXQ", L"Version", L"3.2.1"),
      RegValue::number(L"SOFTWARE\\Quorva\\QWK\\Settings\\InProductTransaction", L"enable", 1),
      RegValue::text(L"SOFTWARE\\Quorva\\Platform", L"qvutil64_install_dir", NorvelTest::standInPath(L"qvutil")),
      RegValue::protectedNumber(L"SOFTWARE\\Quorva\\Logging", L"Logging Mechanism", 1),
  };
  // QWK, TQJ, XRY, ... is the product order: TQJ is the application asked.
  for (const wchar_t* code : {L"QWK", L"WUX", L"HVT", L"TQJ", L"XRY"}) values.push_back(RegValue::keyOnly(kApps + L"\\" + code));
  for (const auto& [name, value] : std::vector<std::pair<std::wstring, std::wstring>>{
           {L"package_id", L"P-1"},
           {L"flex_pkg_id", L"FP-1"},
           {L"product_key", L"ABCD-EFGH-IJKL-7890"},
           {L"accnt_id", L"acc:42"},
           {L"segmentid", L"s,1"},
           {L"segmenttypeid", L"C:\\seg\\t"},
           {L"segmenttypeconfigid", L"stc-1"},
           {L"installed", L"2024-01-02 12:30:00"},
           {L"applang", L"fr-fr"},
           {L"affid", L"aff-9"}}) {
    values.push_back(RegValue::text(kSubMgr + L"\\TQJ", name, value));
  }
  return values;
}

// One SetEnrollmentData call as the cloud stand-in recorded it.
struct Enrollment {
  std::string appId;
  std::string data;
  DWORD flag = 0xdeadbeef;
};

std::vector<Enrollment> recordedEnrollments() {
  std::vector<Enrollment> records;
  for (int n = 1;; ++n) {
    wchar_t name[16];
    swprintf(name, 16, L"%04d", n);
    const std::wstring record = kCloudClient + L"\\Enrollments\\" + name;
    auto appId = PrefixRegistry::readText(record, L"AppId");
    if (!appId) break;
    records.push_back({HostRun::narrow(*appId), HostRun::narrow(PrefixRegistry::readText(record, L"Data").value_or(L"?")),
                       PrefixRegistry::readNumber(record, L"Flag").value_or(0xdeadbeef)});
  }
  return records;
}

// The members of a text that is one compact object of strings; `ok` false for anything else.
Members flatMembers(const std::string& text, bool& ok) {
  Members members;
  rapidjson::Document document;
  document.Parse(text.c_str());
  ok = !document.HasParseError() && document.IsObject();
  if (!ok) return members;
  for (auto& member : document.GetObject()) {
    ok = ok && member.value.IsString();
    if (member.value.IsString()) members[member.name.GetString()] = member.value.GetString();
  }
  rapidjson::StringBuffer compact;
  rapidjson::Writer<rapidjson::StringBuffer> writer(compact);
  document.Accept(writer);
  ok = ok && text == compact.GetString();
  return members;
}

std::string describe(const Members& members) {
  std::string text;
  for (const auto& member : members) text += member.first + "=" + member.second + "; ";
  return text;
}

// What the cloud client received, in order: the suite's application id, false, and flat
// compact objects with no empty member.
E2E::Check sent(std::vector<std::function<Members()>> expected) {
  return [=](const Seen& seen) {
    const std::vector<Enrollment> received = recordedEnrollments();
    ASSERT_EQ(received.size(), expected.size()) << seen.dump();
    for (size_t i = 0; i < received.size(); ++i) {
      SCOPED_TRACE("enrollment " + std::to_string(i + 1) + ": " + received[i].data);
      EXPECT_EQ(received[i].appId, HostRun::narrow(kAppId));
      EXPECT_EQ(received[i].flag, 0u);
      bool flat = false;
      const Members members = flatMembers(received[i].data, flat);
      EXPECT_TRUE(flat);
      const Members wanted = expected[i]();
      EXPECT_EQ(members, wanted) << "got " << describe(members) << "\nwanted " << describe(wanted);
      for (const auto& member : members) EXPECT_FALSE(member.second.empty()) << member.first;
    }
  };
}

// The outcomes, byte for byte, each from the module and never as an answer; the statuses of
// the module's deliveries, in order.
std::vector<E2E::Check> outcomes(std::vector<std::string> enrolled, std::vector<uint64_t> statuses) {
  return {Expect::published(kEnrolledTopic, enrolled), [=](const Seen& seen) {
            for (const auto& line : seen.host.events("message", "topic", kEnrolledTopic)) {
              EXPECT_EQ(line.str("sender"), HostRun::narrow(moduleName())) << line.text;
              EXPECT_EQ(line.num("flags") & 1, 0u) << line.text;
            }
            std::vector<uint64_t> got;
            for (const auto& line : seen.host.events("delivery", "to", HostRun::narrow(moduleName()))) {
              got.push_back(line.num("status"));
            }
            EXPECT_EQ(got, statuses) << seen.dump();
          }};
}

// Stopping: both topics unsubscribed in this order by UninitializeModule (unless the row skips it), every
// entry clean, and the library gone after FreeLibrary unless the radar's watch still holds it.
E2E::Check stopped(bool uninitialized, bool unloaded) {
  return [=](const Seen& seen) {
    const std::string name = HostRun::narrow(moduleName());
    std::vector<std::string> unsubscribed;
    for (const auto& line : seen.host.events("unsubscribe", "by", name)) {
      unsubscribed.push_back(line.str("name"));
      EXPECT_EQ(line.num("status"), 0u) << line.text;
    }
    // (Without it, the bus client ends the subscriptions as the module goes.)
    const std::vector<std::string> both = {"Core.NVBEnrollment.Enroll", "Core.Subscription.SubscriptionUpdated"};
    if (uninitialized) {
      EXPECT_EQ(unsubscribed, both);
    }
    for (const auto& line : seen.host.events("entry", "module", name)) EXPECT_EQ(line.num("status"), 0u) << line.text;
    auto library = seen.host.events("library", "module", name);
    ASSERT_EQ(library.size(), 1u) << seen.dump();
    EXPECT_EQ((*library[0].json)["loaded"].GetBool(), !unloaded) << library[0].text;
  };
}

// The module's records hold these texts, and never the licence key of the subscription.
E2E::Check logged(std::vector<std::wstring> texts) {
  texts.push_back(L"Successfully created CloudEnlist module");
  return Expect::logged(moduleName(), L"CloudEnlist", texts, {L"ABCD-EFGH", L"WXYZ-0000"});
}

std::vector<E2E::Check> all(std::vector<std::vector<E2E::Check>> groups) {
  std::vector<E2E::Check> checks;
  for (auto& group : groups) checks.insert(checks.end(), group.begin(), group.end());
  return checks;
}

std::vector<std::wstring> publish(const wchar_t* topic, const wchar_t* payload) { return {L"--publish", topic, payload}; }
std::vector<std::wstring> enroll(const wchar_t* payload) { return publish(L"Core.NVBEnrollment.Enroll", payload); }
std::vector<std::wstring> update(const wchar_t* payload) {
  return publish(L"Core.Subscription.SubscriptionUpdated", payload);
}
std::vector<std::wstring> operator+(std::vector<std::wstring> a, const std::vector<std::wstring>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The host's options of a row: CloudEnlist.dll under the module name, `moduleOptions`, then
// the actions.
std::vector<std::wstring> host(std::vector<std::wstring> actions, std::vector<std::wstring> moduleOptions = {}) {
  std::vector<std::wstring> options = {L"--module", L"CloudEnlist.dll", L"--name", moduleName()};
  options = options + moduleOptions + actions;
  return options + std::vector<std::wstring>{L"--timeout", L"30000"};
}

Members languageOnly() { return {{"lang_id", "de-de"}, {"culture", "de-de"}}; }

std::vector<HostCase> shapeRows();  // payloads and policies of odd shapes and sizes, below

std::vector<HostCase> rows() {
  return {
      // Exactly one Full outcome; what was sent is the baseline's whole context, the purge of
      // the empty cohort leaves the values with ":", "," and "\" as they were; the records show
      // the product key masked.
      {"EmptyEnrollIsAFullEnrollment",
       {},
       {},
       {},
       host(enroll(L"")),
       all({outcomes({kFull}, {0}),
            {sent({fullContext}),
             logged({L"SetEnrollmentData::Execute, json data to send: {", L"\"product_key\":\"***************7890\"",
                     L"data[product_key] = ***************7890", L"Json Data after purge: {"}),
             stopped(true, true)}})},
      {"CohortFromTheCache",
       {RegValue::text(kCloudCache + L"\\" + kAppId, L"NVB_Cohort_V1", LR"({"old":"{\"id\":\"7\",\"name\":\"A\"}"})")},
       {},
       {},
       host(enroll(L"")),
       all({outcomes({kFull}, {0}),
            {sent({[] { return plus(fullContext(), {{"cohort_id", "7"}, {"cohort_name", "A"}}); }})}})},
      {"OnlyTheReservedApplications",
       {RegValue::absentKey(kApps + L"\\TQJ"), RegValue::absentKey(kApps + L"\\XRY")},
       {},
       {},
       host(enroll(L"")),
       all({outcomes({kFull}, {0}), {sent({withoutSubscription})}})},
      {"StrangerSignedAccountManagerIsRefused",
       {RegValue::text(kSubMgrClass + L"\\InprocServer32", L"",
                       NorvelTest::standInPath(L"suitecom-stranger\\QvSuiteComStandIn.dll"))},
       {},
       {},
       host(enroll(L"")),
       all({outcomes({kFull}, {0}),
            {sent({withoutSubscription}), logged({L"Failed to create sub manager object, error code: 0x80070005"})}})},
      // Before any full enrollment an update makes one first; with no policy the second send
      // holds exactly the two language keys, read again from the registry.
      {"FirstUpdateBeforeAnyFullEnrollment",
       {},
       {},
       {},
       host(update(LR"({"applang":"fr-fr"})")),
       all({outcomes({kFull, kPartial}, {0}), {sent({fullContext, languageOnly})}})},
      // The payload's value is not sent: the account manager's key is; the record of the
      // received payload shows the key masked.
      {"ProductKeyUpdateSendsTheAccountManagersKey",
       {},
       {},
       {},
       host(update(LR"({"product_key":"WXYZ-0000-1111"})")),
       all({outcomes({kFull, kPartial}, {0}),
            {sent({fullContext, [] { return Members{{"product_key", "ABCD-EFGH-IJKL-7890"}}; }}),
             logged({L"Data received. {\"product_key\":\"**********1111\"}"})}})},
      // The key under a name that is product_key once read (escaped, with blanks), and an
      // e-mail: no record holds either but the key's last four.
      {"SecretsUnderOtherSpellingsAreMasked",
       {},
       {},
       {},
       host(update(LR"({"product\u005fkey":"WXYZ-0000-2222"})") + update(LR"({" product_key ":"WXYZ-0000-3333"})") +
            enroll(LR"({"a":"1","product\u005fkey":"WXYZ-0000-5555","email":"first.last@example.com"})")),
       all({outcomes({kFull, kPartial, kPartial, kPartial}, {0, 0, 0}),
            {logged({L"**********2222", L"**********3333", L"**********5555"}),
             Expect::logged(moduleName(), L"CloudEnlist", {}, {L"first.last@example.com"})}})},
      {"UpdatesAndEnrollsAfterAFullEnrollment",
       {},
       {},
       {},
       host(enroll(L"") + update(L"{}") + update(L"") + update(LR"({"other":"x"})") + update(LR"({"applang":""})") +
            update(L"not json") + update(L"[a:b]") + enroll(LR"({"a":"1","b":""})") + enroll(L"[a:b]") +
            enroll(L"not json")),
       all({outcomes({kFull, kFailure, kPartial, kPartial, kFailure, kFailure, kPartial, kFailure, kFailure},
                     {0, kUnsuccessful, 0, 0, 0, kUnsuccessful, kUnsuccessful, 0, kUnsuccessful, kUnsuccessful}),
            {sent({fullContext, [] { return Members{{"a", "1"}}; }})}})},
      // The policy's DWORD 4294967295 goes as -1, the string point not at all; after another
      // process sets the DWORD to 5, the next enrollment carries 5 without a restart.
      {"ProductValuesReadAgainAfterAnotherProcessChangesOne",
       {RegValue::text(kCloudClient + L"\\Policies", kPolicyName, kStatsPolicy),
        RegValue::number(kStats, L"Hits", 4294967295u), RegValue::text(kStats, L"Name", L"7")},
       {},
       {},
       host(enroll(L"") +
            std::vector<std::wstring>{L"--run",
                                      L"C:\\windows\\system32\\reg.exe add HKLM\\SOFTWARE\\Quorva\\QWK\\Settings\\Stats "
                                      L"/v Hits /t REG_DWORD /d 5 /f",
                                      L"--pause", L"500"} +
            enroll(L"")),
       all({outcomes({kFull, kFull}, {0, 0}),
            {sent({[] { return plus(fullContext(), {{"hits", "-1"}}); },
                   [] { return plus(fullContext(), {{"hits", "5"}}); }}),
             [](const Seen& seen) {
               auto run = seen.host.events("run");
               ASSERT_EQ(run.size(), 1u) << seen.dump();
               EXPECT_TRUE(run[0].has("exitCode") && run[0].num("exitCode") == 0) << run[0].text;
             },
             logged({L"Successfully initialized QvProductValueRepository and QvProductValueRadar",
                     L"Failed to query key registry value from name"}),
             stopped(true, true)}})},
      {"EmptyPolicyStillEnrolls",
       {RegValue::text(kCloudClient + L"\\Policies", kPolicyName, L""), RegValue::number(kStats, L"Hits", 3)},
       {},
       {},
       host(enroll(L"")),
       all({outcomes({kFull}, {0}),
            {sent({fullContext}),
             logged({L"Policy settings from NVB is empty.", L"QvProductValueRepository::Initialize failed"})}})},
      // A refused send is a Failure of every kind of request; the client got each of them.
      {"CloudClientRefusesTheData",
       {RegValue::number(kCloudClient, L"EnrollmentStatus", 0x80004005)},
       {},
       {},
       host(enroll(L"") + update(LR"({"applang":"fr-fr"})") + enroll(LR"({"a":"1"})")),
       all({outcomes({kFailure, kFailure, kFailure, kFailure}, {0, kUnsuccessful, 0}),
            {sent({fullContext, fullContext, languageOnly, [] { return Members{{"a", "1"}}; }}), stopped(true, true)}})},
      {"CloudClientNotRegistered",
       {RegValue::absentKey(kCloudClientClass)},
       {},
       {},
       host(enroll(L"") + enroll(LR"({"a":"1"})")),
       all({outcomes({kFailure, kFailure}, {0, 0}), {sent({}), stopped(true, true)}})},
      // A cloud client whose registered server is signed by a stranger: it is never made,
      // nothing is sent, and each request is answered with its Failure.
      {"StrangerSignedCloudClientIsRefused",
       {RegValue::text(kCloudClientClass + L"\\InprocServer32", L"",
                       NorvelTest::standInPath(L"suitecom-stranger\\QvSuiteComStandIn.dll"))},
       {},
       {},
       host(enroll(L"") + enroll(LR"({"a":"1"})")),
       all({outcomes({kFailure, kFailure}, {0, 0}),
            {sent({}), logged({L"SetEnrollmentData failed with result 0x80070005"}), stopped(true, true)}})},
      // Destroyed while the radar watches: the library stays in the process (its watcher's code
      // with it) and the host ends by itself, nothing joined while a library unloads.
      {"DestroyedWithoutUninitializeWhileTheRadarWatches",
       {RegValue::text(kCloudClient + L"\\Policies", kPolicyName, kStatsPolicy), RegValue::number(kStats, L"Hits", 1)},
       {},
       {},
       host(enroll(L""), {L"--no-uninitialize"}),
       all({outcomes({kFull}, {0}),
            {sent({[] { return plus(fullContext(), {{"hits", "1"}}); }}), stopped(false, false)}})},
      // ---- Stops: the end of the run with a thousand full enrollments still queued ----
      {"ThousandEnrollmentsThenTheEnd",
       {},
       {},
       {},
       {L"--module", L"CloudEnlist.dll", L"--name", moduleName(), L"--publish-repeat", L"1000",
        L"Core.NVBEnrollment.Enroll", L"", L"--until", L"None", L"--timeout", L"1"},
       {Expect::entryOk("UninitializeModule"), Expect::destroyedWithinMs(20000),
        Expect::quietAfter(HostRun::narrow(moduleName()))}},
  };
}

// ---- payloads and policies of odd shapes and sizes ----

const std::wstring kFolder = L"C:\\CloudEnlistE2E";

// An enrollment object of `members` string members (as many as the payload bound of 4 MiB of
// UTF-16 text allows when 0), the first of them empty, so that the purge rebuilds the rest.
std::string largeEnrollment(size_t members, size_t& count) {
  const size_t room = (4u << 20) / sizeof(wchar_t) - 1;
  std::string text = "{\"empty\":\"\"";
  count = 1;
  for (size_t i = 0; members == 0 || count < members; ++i) {
    const std::string member = ",\"m" + std::to_string(i) + "\":\"v\"";
    if (text.size() + member.size() > room) break;
    text += member;
    ++count;
  }
  return text + "}";
}

// What the cloud client received: one object per payload, of the payload's members but the
// empty one.
E2E::Check sentLarge(std::vector<size_t> counts) {
  return [=](const Seen& seen) {
    const std::vector<Enrollment> received = recordedEnrollments();
    ASSERT_EQ(received.size(), counts.size()) << seen.dump();
    for (size_t i = 0; i < received.size(); ++i) {
      SCOPED_TRACE("enrollment " + std::to_string(i + 1));
      bool flat = false;
      const Members members = flatMembers(received[i].data, flat);
      EXPECT_TRUE(flat);
      EXPECT_EQ(members.size(), counts[i] - 1);
      EXPECT_EQ(members.count("empty"), 0u);
      EXPECT_EQ(members.count("m0"), 1u);
    }
  };
}

std::vector<HostCase> shapeRows() {
  size_t members64k = 0;
  size_t membersLargest = 0;
  const std::string payload64k = largeEnrollment(65536, members64k);
  const std::string payloadLargest = largeEnrollment(0, membersLargest);
  return {
      // The context is a flat object of strings: a payload with a number, an object, an
      // array, a literal or null among its members is refused whole, nothing reaches the
      // cloud client, and the enrollment flag stays as it was (the update makes a full one).
      {"EnrollPayloadWithMembersThatAreNoStringsIsRefused",
       {},
       {},
       {},
       host(enroll(LR"({"n":12,"o":{"x":"y"},"a":["z"],"b":true,"z":null,"s":"ok"})") +
            enroll(LR"({"s":"ok","o":{"x":"y"}})") + update(LR"({"applang":"fr-fr"})")),
       all({outcomes({kFailure, kFailure, kFull, kPartial}, {kUnsuccessful, kUnsuccessful, 0}),
            {sent({fullContext, languageOnly}),
             logged({L"Context data member n is not a string, nothing sent.",
                     L"Context data member o is not a string, nothing sent."}),
             stopped(true, true)}})},
      // A policy the JSON reader reads: one separator for each escaped pair; a member that is
      // no string names no point.
      {"PolicyWithEscapedSeparatorsIsUploaded",
       {RegValue::text(kCloudClient + L"\\Policies", kPolicyName,
                       LR"({"Hits":"HKLM\\SOFTWARE\\Quorva\\QWK\\Settings\\Stats\\Hits",)"
                       LR"("Deep":{"x":"HKLM\\SOFTWARE\\Quorva\\QWK\\Settings\\Stats\\Deep"},"N":7})"),
        RegValue::number(kStats, L"Hits", 42), RegValue::number(kStats, L"Deep", 1)},
       {},
       {},
       host(enroll(L"")),
       all({outcomes({kFull}, {0}),
            {sent({[] { return plus(fullContext(), {{"hits", "42"}}); }}),
             logged({L"Successfully initialized QvProductValueRepository and QvProductValueRadar",
                     L"Policy member deep is not a string, skipped"})}})},
      // The older policies, with single separators, are no JSON: the flat reader still takes them.
      {"OlderPolicyWithSingleSeparatorsIsUploaded",
       {RegValue::text(kCloudClient + L"\\Policies", kPolicyName,
                       LR"({"Hits":"HKLM\SOFTWARE\Quorva\QWK\Settings\Stats\Hits"})"),
        RegValue::number(kStats, L"Hits", 3)},
       {},
       {},
       host(enroll(L"")),
       all({outcomes({kFull}, {0}), {sent({[] { return plus(fullContext(), {{"hits", "3"}}); }})}})},
      // The update keys are the names of the parsed object's members: a value that holds
      // "a,applang:b" names no key, and an update key whose value is no string makes the
      // update unusable. Then an update key beside that value: only its context key is sent.
      {"UpdateKeysAreTheMembersOfTheParsedObject",
       {},
       {},
       {},
       host(enroll(L"") + update(LR"({"other":"a,applang:b"})") + update(LR"({"note":"x","applang":5})") +
            update(LR"({"segmentid":"s","other":"a,applang:b"})")),
       all({outcomes({kFull, kPartial, kFailure, kPartial}, {0, 0, kUnsuccessful, 0}),
            {sent({fullContext, [] { return Members{{"segment_id", "s,1"}}; }}),
             logged({L"wrong type of applang property"}), stopped(true, true)}})},
      // Payloads at 64k members and at the payload bound: the purge of their empty member
      // rebuilds the rest in time proportional to the members (a generous 50 microseconds a
      // member beside 20 s for the host, the registry records of the stand-in included).
      {"LargeEnrollPayloadsTakeTimeInProportionToTheirSize",
       {},
       {{kFolder + L"\\enroll-64k.json", payload64k}, {kFolder + L"\\enroll-largest.json", payloadLargest}},
       {},
       host({L"--publish-file", L"Core.NVBEnrollment.Enroll", kFolder + L"\\enroll-64k.json", L"--publish-file",
             L"Core.NVBEnrollment.Enroll", kFolder + L"\\enroll-largest.json"}),
       all({outcomes({kPartial, kPartial}, {0, 0}),
            {sentLarge({members64k, membersLargest}), Expect::tookAtMostMs(20000 + (members64k + membersLargest) / 20),
             [=](const Seen& seen) {
               std::printf("%zu and %zu members enrolled in %llu ms\n", members64k, membersLargest,
                           static_cast<unsigned long long>(seen.elapsedMs));
             }}})},
  };
}

class CloudEnlistEndToEnd : public ::testing::TestWithParam<HostCase> {
 protected:
  static E2E::CaseTable& table() {
    static E2E::CaseTable cases(baseline());
    return cases;
  }
};

TEST_P(CloudEnlistEndToEnd, Row) {
  E2E::ModuleLogFolder log(moduleName(), L"CloudEnlist");
  ASSERT_TRUE(log.ok());
  table().run(GetParam());
}

INSTANTIATE_TEST_SUITE_P(Cases, CloudEnlistEndToEnd, ::testing::ValuesIn(rows()), E2E::CaseName());
INSTANTIATE_TEST_SUITE_P(Shapes, CloudEnlistEndToEnd, ::testing::ValuesIn(shapeRows()), E2E::CaseName());

}  // namespace
