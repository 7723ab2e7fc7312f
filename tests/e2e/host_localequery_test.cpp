// LocaleQuery.dll in our host against the look-up service stand-in, one table of cases. Each
// row starts from the baseline below (the suite's query values, the installed applications
// and the account manager's ids, short waits, the stand-in's address) and sets what it needs
// on top; the prefix is put back after every row.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <string>
#include <vector>

#include "base/unique_handle.h"
#include "host_case.h"
#include "host_checks.h"
#include "module_log.h"
#include "norvel_test/stand_ins.h"

namespace {

using E2E::Answer;
using E2E::Check;
using E2E::HostCase;
using E2E::RegValue;
using E2E::Seen;
namespace Expect = E2E::Expect;

const std::wstring kQwk = L"software\\quorva\\qwk";
const std::wstring kParams = kQwk + L"\\AppInfo\\Substitute\\QueryParams";
const std::wstring kOem = kQwk + L"\\Oem";
const std::wstring kSettings = L"SOFTWARE\\Quorva\\QWK\\Settings\\LocaleQuery";
const std::wstring kPartner = L"SOFTWARE\\Quorva\\QWK\\Settings";
const std::wstring kApps = kPartner + L"\\ApplicationInfo";
const std::wstring kSubMgr = L"SOFTWARE\\Quorva\\QWK\\TestStandIns\\SubMgr";
const std::wstring kSuite = L"SOFTWARE\\Quorva\\QWK";
const std::wstring kAppKey = L"0123456789ABCDEF0123456789ABCDEFQWK";
const std::wstring kSharedSecret = L"c2VjcmV0LXNlY3JldC1zZWNyZXQtc2VjcmV0LTEyMzQ=";

const std::string kProvisionTopic = "Core.Subscription.ChangeSubscriptionState";
const std::string kRefreshTopic = "Core.Subscription.RefreshSubscriptionState";
const std::string kLookUpPath = "/lookup/Culturesku";
const std::string kHit = "kyb_culture_lookup";
constexpr uint64_t kBadPayload = 0x80000002;

const std::string kSuccessBody =
    R"({"SkuInfo":{"Sku":"1234"},"CultureInfo":{"Code":"de-de","Lcid":1031,"Language":"de","Domain":"de","SiteId":1},)"
    R"("SwapCultureSku":true,"Status":"Success","StatusCode":200,"BusinessRules":[]})";
const std::string kDeDePayload =
    R"({ "provision_list":[{"app_code":"X;Y;","appid" : "A1;B2;","applang" : "de-de","lcid" : "1031",)"
    R"("website" : "de","lang" : "de","ocsku" : "1234"}] })";

std::string noSwapBody() {
  std::string body = kSuccessBody;
  body.replace(body.find("\"SwapCultureSku\":true"), 21, "\"SwapCultureSku\":false");
  return body;
}

std::vector<E2E::Script> service(std::vector<Answer> answers) { return {{kLookUpPath, std::move(answers)}}; }

std::vector<RegValue> baseline() {
  std::vector<RegValue> values = {
      RegValue::absent(kQwk, L"culture_lookup"),
      RegValue::absent(kQwk, L"culture_lookup_in"),
      RegValue::absent(kOem, L"OOBEDone"),
      RegValue::absent(kPartner, L"DisableCultureLookup"),
      RegValue::absent(kPartner, L"CultureLookUpTimeout"),
      RegValue::absent(kSuite, L"PublicApiAppKey"),
      RegValue::absent(kSuite, L"PublicApiSharedSecret"),
      RegValue::text(kParams, L"culture", L"en-us"),
      RegValue::text(kParams, L"ocsku", L"1234"),
      RegValue::text(kParams, L"lang", L"en"),
      RegValue::text(kParams, L"lcid", L"1033"),
      RegValue::number(kSettings, L"SubscriptionWaitMs", 200),
      RegValue::number(kSettings, L"UpdateWaitMs", 200),
      RegValue::number(kSettings, L"RequestPeriodMs", 200),
      RegValue::number(kSettings, L"OOBEWaitSeconds", 20),
      RegValue::text(kSettings, L"LookUpServiceUrl", L"{stand-in}"),
      RegValue::keyOnly(kApps + L"\\QWK"),
      RegValue::keyOnly(kApps + L"\\TQJ"),
      RegValue::keyOnly(kApps + L"\\XRY"),
      RegValue::text(kSubMgr + L"\\TQJ", L"appid", L"A1"),
      RegValue::text(kSubMgr + L"\\TQJ", L"app_code", L"X"),
      RegValue::text(kSubMgr + L"\\XRY", L"appid", L"B2"),
      RegValue::text(kSubMgr + L"\\XRY", L"app_code", L"Y"),
  };
  return values;
}

// The host's options of a row: LocaleQuery.dll loaded, then `more`.
std::vector<std::wstring> host(std::vector<std::wstring> before, std::vector<std::wstring> after = {}) {
  before.insert(before.end(), {L"--module", L"LocaleQuery.dll"});
  before.insert(before.end(), after.begin(), after.end());
  return before;
}

// The whole road: the request line of the suite's values and the cloud client id with the
// public-API header block, its token recomputed by the stand-in from the block.
void theRequestCarriesTheSuitesValuesAndHeaders(const Seen& seen) {
  ASSERT_EQ(seen.requests.size(), 1u) << seen.dump();
  const auto& request = seen.requests[0];
  EXPECT_EQ(request.method, "GET");
  EXPECT_EQ(request.target,
            "/lookup/Culturesku?Source=QWK_2&Clientip=127.0.0.1&NVBClientID=CID1&culture=en-us&sku=1234&lang=en&lcid=1033");
  for (const auto& [name, value] : std::vector<std::pair<std::string, std::string>>{
           {"Accept", "application/json"}, {"Authorization", "eapi1"}, {"AppKey", HostRun::narrow(kAppKey)},
           {"VendorId", "1"}, {"Content-type", "application/json"}}) {
    EXPECT_EQ(request.header(name).value_or("<missing>"), value) << name;
  }
  for (const char* name : {"IPAddress", "MachineName", "RequestDate"}) {
    EXPECT_TRUE(request.header(name).has_value()) << name;
  }
  EXPECT_TRUE(std::regex_match(request.header("RequestDate").value_or(""),
                               std::regex(R"(\d\d/\d\d/\d{4} \d\d:\d\d:\d\d\.000 (AM|PM))")))
      << request.header("RequestDate").value_or("");
  // SHA-256 over machine name, 24-hour request time, address, key, secret, method, (empty)
  // body and vendor id: what the back end recomputes.
  const std::string token = request.header("VerificationToken").value_or("");
  EXPECT_GE(token.size(), 44u);
  EXPECT_EQ(token, request.tokenExpected);
  auto published = seen.host.events("message", "topic", kProvisionTopic);
  ASSERT_EQ(published.size(), 1u);
  EXPECT_EQ(published[0].str("sender"), "LocaleQuery");
}

void theHitCarriesTheAnswer(const Seen& seen) {
  auto hits = seen.hits(kHit);
  ASSERT_EQ(hits.size(), 1u) << seen.dump();
  HostRun::Line hit{"", hits[0]};
  const std::string seconds = hit.str("Duration.Seconds");
  EXPECT_TRUE(!seconds.empty() && seconds.find_first_not_of("0123456789") == std::string::npos) << seconds;
}

// The subscription service answers the second refresh, and the look-up follows at once
// instead of after SubscriptionWaitMs.
void theLookUpFollowsTheSubscriptionAnswer(const Seen& seen) {
  auto topics = seen.topics();
  auto answer = std::find(topics.begin(), topics.end(), "Core.Subscription.SubscriptionState");
  ASSERT_NE(answer, topics.end()) << seen.dump();
  EXPECT_GE(std::count(topics.begin(), answer, "Core.Subscription.RefreshSubscriptionState"), 2) << seen.dump();
  std::vector<bool> answered;
  for (const auto& line : seen.host.events("subscription-state")) answered.push_back(line.flag("answered"));
  answered.resize(std::min<size_t>(answered.size(), 2));
  EXPECT_EQ(answered, (std::vector<bool>{false, true})) << seen.dump();
  EXPECT_EQ(std::count(topics.begin(), topics.end(), kProvisionTopic), 1) << seen.dump();
  EXPECT_GT(std::find(topics.begin(), topics.end(), kProvisionTopic) - topics.begin(), answer - topics.begin());
}

// "downloading" does not end the wait for the update, "completed" does: the request comes after it.
void theLookUpWaitsForTheFinishedUpdate(const Seen& seen) {
  auto starts = seen.host.events("participant", "participant", "update-progress");
  ASSERT_FALSE(starts.empty()) << seen.dump();
  EXPECT_EQ(starts[0].str("call"), "start");
  EXPECT_EQ(starts[0].num("status"), 0u);
  auto progress = seen.host.events("update-progress");
  std::vector<std::string> statuses;
  for (const auto& line : progress) {
    statuses.push_back(line.str("status"));
    EXPECT_TRUE(line.has("publishStatus") && line.num("publishStatus") == 0) << line.text;
  }
  ASSERT_EQ(statuses, (std::vector<std::string>{"downloading", "completed"})) << seen.dump();
  std::vector<bool> running;
  for (const auto& line : seen.host.events("update-running")) running.push_back(line.flag("running"));
  EXPECT_EQ(running, (std::vector<bool>{true, false}));
  ASSERT_EQ(seen.requests.size(), 1u) << seen.dump();
  EXPECT_GE(seen.requests[0].epochMs, progress[1].num("epochMs"));
}

// The update manager's event made by another process: no progress message reaches the
// module, so it waits until UpdateWaitMs has passed, and asks while that process still
// holds the event.
void theLookUpWaitsForTheOtherProcesssUpdate(const Seen& seen) {
  ASSERT_EQ(seen.requests.size(), 1u) << seen.dump();
  const uint64_t arrived = seen.requests[0].epochMs;
  EXPECT_GE(arrived, seen.startEpochMs + 2000) << seen.dump();
  std::vector<uint64_t> ended;
  for (const auto& line : seen.beside.events("update-running")) {
    if (!line.flag("running")) ended.push_back(line.num("epochMs"));
  }
  ASSERT_EQ(ended.size(), 1u) << seen.dump();
  EXPECT_GE(ended[0], arrived);
}

void noLookUpBeforeOobeDone(const Seen& seen) {
  ASSERT_FALSE(seen.requests.empty()) << "no look-up after OOBEDone became 1\n" << seen.dump();
  EXPECT_GE(seen.requests[0].epochMs, seen.laterEpochMs[0]) << "a look-up before OOBEDone became 1";
}

// Whether the module asked to be unloaded before the host began tearing it down (a stop
// makes it ask too, but only inside the host's UninitializeModule).
bool unloadedBeforeTheTeardown(const Seen& seen) {
  const auto& lines = seen.host.lines;
  auto unload = std::find_if(lines.begin(), lines.end(), [](const HostRun::Line& l) { return l.is("unload"); });
  auto stop = std::find_if(lines.begin(), lines.end(),
                           [](const HostRun::Line& l) { return l.is("entry") && l.str("entry") == "StopModule"; });
  return unload != lines.end() && unload < stop;
}

void unloadedOnItsOwn(const Seen& seen) {
  EXPECT_TRUE(unloadedBeforeTheTeardown(seen)) << "no unload request before the teardown\n" << seen.dump();
}

void noUnloadOfItsOwn(const Seen& seen) {
  EXPECT_FALSE(unloadedBeforeTheTeardown(seen)) << "the module asked to be unloaded\n" << seen.dump();
}

// The host tore the module down inside the worker's unload request (--unload-in-call): after
// the request every entry of the teardown returned 0, and the host went on to its own end.
void tornDownInsideTheUnloadCall(const Seen& seen) {
  auto unloads = seen.host.events("unload");
  ASSERT_EQ(unloads.size(), 1u) << seen.dump();
  EXPECT_TRUE(unloads[0].flag("inCall")) << seen.dump();
  const auto& lines = seen.host.lines;
  auto at = std::find_if(lines.begin(), lines.end(), [](const HostRun::Line& l) { return l.is("unload"); });
  std::vector<std::string> after;
  for (auto it = at; it != lines.end(); ++it) {
    if (!it->is("entry")) continue;
    after.push_back(it->str("entry"));
    EXPECT_EQ(it->num("status"), 0u) << it->text;
  }
  EXPECT_EQ(after, (std::vector<std::string>{"StopModule", "UninitializeModule", "DestroyModule"})) << seen.dump();
}

void noMarker(const Seen& seen) {
  EXPECT_FALSE(E2E::PrefixRegistry::readText(kQwk, L"culture_lookup").has_value()) << seen.dump();
}

Check requestsAtMost(size_t count) {
  return [count](const Seen& seen) { EXPECT_LE(seen.requests.size(), count) << seen.dump(); };
}

// The service failing: retries, no crash, the module torn down in time, nothing published.
HostCase failingService(std::string name, Answer answer, size_t requests) {
  return {name,
          {RegValue::number(kPartner, L"CultureLookUpTimeout", 1)},
          {},
          service({answer}),
          host({L"--timeout", L"4000", L"--until", L"Core.Subscription.ChangeSubscriptionState"}),
          {Expect::requestsAtLeast(requests), Expect::entryOk("UninitializeModule"), Expect::entryOk("DestroyModule"),
           Expect::nothingOn(kProvisionTopic), Expect::tookAtMostMs(15000)}};
}

std::vector<HostCase> rows() {
  std::vector<HostCase> rows = {
      // Marker preset: no request, no unload; a complete culture change still publishes, a
      // malformed one is refused and publishes nothing, an on-demand look-up fails.
      {"MarkerPreset",
       {RegValue::text(kQwk, L"culture_lookup", L"QWK_2")},
       {},
       service({Answer::reply(200, "")}),
       host({L"--timeout", L"3000"},
            {L"--publish", L"QWK.Culture.Change", L"not json",
             L"--publish", L"QWK.Culture.Change", LR"({"culture":"de-de","lcid":"1031","domain":"de","lang":"de"})",
             L"--publish", L"QWK.Culture.Change", L"[1]",
             L"--publish", L"QWK.Culture.Change", std::wstring(20000, L'['),
             L"--publish", L"QWK.Culture.LookUp", L"",
             L"--publish", L"QWK.Culture.Change",
             LR"({"culture":"fr-fr","lcid":"1036","domain":"fr","lang":"fr","sku":"77"})"}),
       // Without a worker the subscription state is asked for once only.
       {Expect::requests(0), Expect::unloads(0), Expect::deliveries("QWK.Culture.Change", kBadPayload, 2),
        Expect::publishedCount(kRefreshTopic, 1),
        Expect::published(kProvisionTopic,
                          {R"({ "provision_list":[{"app_code":"X;Y;","appid" : "A1;B2;","applang" : "fr-fr",)"
                           R"("lcid" : "1036","website" : "fr","lang" : "fr","ocsku" : "77"}] })"}),
        Expect::deliveredWith("QWK.Culture.LookUp", kBadPayload), Expect::entryOk("UninitializeModule")}},
      // The module binding the bus itself (InitializeModule).
      {"LegacyInitialisation",
       {RegValue::text(kQwk, L"culture_lookup", L"QWK_2")},
       {},
       {},
       host({L"--legacy-init", L"--timeout", L"2000"},
            {L"--publish", L"QWK.Culture.Change", LR"({"culture":"a","lcid":"1","domain":"d","lang":"l","sku":"s"})"}),
       {Expect::entryOk("InitializeModule"),
        Expect::published(kProvisionTopic, {R"({ "provision_list":[{"app_code":"X;Y;","appid" : "A1;B2;",)"
                                            R"("applang" : "a","lcid" : "1","website" : "d","lang" : "l","ocsku" : "s"}] })"})}},
      // Partner switch: no worker, no request, the topics still subscribed.
      {"DisabledByThePartner",
       {RegValue::number(kPartner, L"DisableCultureLookup", 1)},
       {},
       service({Answer::reply(200, kSuccessBody)}),
       host({L"--timeout", L"2500", L"--until", L"Core.Subscription.ChangeSubscriptionState"}),
       {Expect::requests(0), Expect::subscribed("QWK.Culture.LookUp"), Expect::subscribed("QWK.Culture.Change"),
        Expect::publishedCount(kRefreshTopic, 1)}},
      // The whole road: one request, one provision list with the account manager's ids and
      // codes, the marker, the unload request, the analytics hit.
      {"TheWholeRoad",
       {RegValue::protectedText(kSuite, L"PublicApiAppKey", kAppKey),
        RegValue::protectedText(kSuite, L"PublicApiSharedSecret", kSharedSecret)},
       {},
       service({Answer::reply(200, kSuccessBody)}),
       // The hit reaches the analytics stand-in, trusted under the real chain policy.
       host({L"--analytics-hits", L"{hits}", L"--timeout", L"20000", L"--until",
             L"Core.Subscription.ChangeSubscriptionState"}),
       {theRequestCarriesTheSuitesValuesAndHeaders, Expect::published(kProvisionTopic, {kDeDePayload}),
        Expect::unloads(1, "LocaleQuery"), Expect::registryText(kQwk, L"culture_lookup", L"QWK_2"),
        Expect::hitsExactly(kHit, 1,
                            {{"Event.Category", "request"}, {"Event.Label", "en-us"}, {"Hit.Label.2", "1234"},
                             {"Hit.Label.5", "0"}, {"Hit.Result", "Culture lookup successful"},
                             {"Hit.Label.1", "de-de"}, {"Hit.Label.3", "1234"}, {"Hit.Label.4", "True"}}),
        theHitCarriesTheAnswer}},
      // The cloud client's registered server signed by a stranger: it is never made, and the
      // look-up goes on without a client id.
      {"StrangerSignedCloudClientGivesNoClientId",
       {RegValue::text(L"SOFTWARE\\Classes\\CLSID\\{B62A9F7D-4F97-4740-9EEE-3554F2AD2E4B}\\InprocServer32", L"",
                       NorvelTest::standInPath(L"suitecom-stranger\\QvSuiteComStandIn.dll"))},
       {},
       service({Answer::reply(200, kSuccessBody)}),
       host({L"--timeout", L"20000", L"--until", L"Core.Subscription.ChangeSubscriptionState"}),
       {[](const Seen& seen) {
          ASSERT_EQ(seen.requests.size(), 1u) << seen.dump();
          EXPECT_EQ(seen.requests[0].target,
                    "/lookup/Culturesku?Source=QWK_2&Clientip=127.0.0.1&NVBClientID=&culture=en-us&sku=1234&lang=en"
                    "&lcid=1033");
        },
        Expect::published(kProvisionTopic, {kDeDePayload})}},
      failingService("ServiceAnswers500", Answer::reply(500, "oops"), 1),
      failingService("ServiceClosesTheConnection", Answer::closed(), 1),
      // A body that is not JSON fails the attempt, not the worker: the retry asks again.
      failingService("ServiceAnswersNotJson", Answer::reply(200, "not json"), 2),
      failingService("ServiceAnswersAnArray", Answer::reply(200, "[1,2,3]"), 1),
      failingService("ServiceNeverAnswers", Answer::hung(), 1),
      // Nothing listens at the service's address: each attempt ends with an empty answer
      // ("Failed to parse response") and the worker tries again.
      {"ConnectionRefused",
       {RegValue::number(kPartner, L"CultureLookUpTimeout", 1),
        RegValue::text(kSettings, L"LookUpServiceUrl", L"{closed-port}")},
       {},
       {},
       host({L"--analytics-hits", L"{hits}", L"--timeout", L"4000", L"--until",
             L"Core.Subscription.ChangeSubscriptionState"}),
       {Expect::hitsAtLeast(kHit, 2, {{"Hit.Result", "Failed to parse response"}}),
        Expect::entryOk("UninitializeModule"), Expect::nothingOn(kProvisionTopic), Expect::tookAtMostMs(15000)}},
      // An answer that asks for no swap ends the look-up: the marker is written, nothing is
      // published, and the next attempt finds the marker without asking the service again
      // and asks for the unload.
      {"AnswerWithoutSwap",
       {RegValue::number(kPartner, L"CultureLookUpTimeout", 1)},
       {},
       service({Answer::reply(200, noSwapBody())}),
       host({L"--timeout", L"4000", L"--until", L"Core.Subscription.ChangeSubscriptionState"}),
       {Expect::requests(1), Expect::nothingOn(kProvisionTopic),
        Expect::registryText(kQwk, L"culture_lookup", L"QWK_2"), unloadedOnItsOwn}},
      // A published culture change writes the marker while the worker waits to retry (it comes
      // half a second after the first attempt failed, with the REST caller's two tries): the
      // next attempt ends the look-up, and the module asks for the unload.
      {"ChangeDuringTheRetryWaitEndsTheLookUp",
       {RegValue::number(kPartner, L"CultureLookUpTimeout", 1)},
       {},
       service({Answer::reply(500, "oops")}),
       host({L"--timeout", L"2500", L"--until", L"None"},
            {L"--pause", L"500", L"--publish", L"QWK.Culture.Change",
             LR"({"culture":"fr-fr","lcid":"1036","domain":"fr","lang":"fr","sku":"77"})"}),
       {Expect::publishedCount(kProvisionTopic, 1), requestsAtMost(2), unloadedOnItsOwn,
        Expect::registryText(kQwk, L"culture_lookup", L"QWK_2")}},
      // A "CultureLookUpTimeout" of 0x80000000 or more is no negative interval (a retry storm):
      // the hour stays, and a failing service sees one attempt (the REST caller's two tries).
      {"RetryIntervalWithTheSignBitKeepsTheHour",
       {RegValue::number(kPartner, L"CultureLookUpTimeout", 0xFFFFFFFF)},
       {},
       service({Answer::reply(500, "oops")}),
       host({L"--timeout", L"3000", L"--until", L"Core.Subscription.ChangeSubscriptionState"}),
       {Expect::requestsAtLeast(1), requestsAtMost(2), Expect::nothingOn(kProvisionTopic)}},
      // An answer whose published values have other types (the SKU an object, the LCID a
      // text) is unusable: nothing published, no marker, the attempt retried, no unload.
      {"AnswerWithWronglyTypedValues",
       {RegValue::number(kPartner, L"CultureLookUpTimeout", 1)},
       {},
       service({Answer::reply(200, R"({"SkuInfo":{"Sku":{"value":"1234"}},"CultureInfo":{"Code":"de-de","Lcid":"1031",)"
                                   R"("Language":"de","Domain":"de","SiteId":1},"SwapCultureSku":true,"Status":"Success",)"
                                   R"("StatusCode":200,"BusinessRules":[]})")}),
       host({L"--timeout", L"3000", L"--until", L"Core.Subscription.ChangeSubscriptionState"}),
       {Expect::requestsAtLeast(2), Expect::nothingOn(kProvisionTopic), noMarker, noUnloadOfItsOwn}},
      // A stop during any of the worker's waits ends it with the unload request, as a stop
      // during the retry wait or an attempt does; no look-up is made.
      {"StopDuringTheSubscriptionWaitUnloads",
       {RegValue::number(kSettings, L"SubscriptionWaitMs", 60000)},
       {},
       service({Answer::reply(200, kSuccessBody)}),
       host({L"--timeout", L"1500", L"--until", L"None"}),
       {Expect::requests(0), Expect::unloads(1, "LocaleQuery"), Expect::tookAtMostMs(1500 + 5000)}},
      {"StopDuringTheOobeWaitUnloads",
       {RegValue::number(kOem, L"OOBEDone", 0)},
       {},
       service({Answer::reply(200, kSuccessBody)}),
       host({L"--timeout", L"1500", L"--until", L"None"}),
       {Expect::requests(0), Expect::unloads(1, "LocaleQuery"), Expect::tookAtMostMs(1500 + 5000)}},
      {"StopDuringTheUpdateWaitUnloads",
       {RegValue::number(kSettings, L"UpdateWaitMs", 60000)},
       {},
       service({Answer::reply(200, kSuccessBody)}),
       host({L"--timeout", L"1500", L"--until", L"None", L"--update-progress", L"60000", L"downloading"}),
       {Expect::requests(0), Expect::unloads(1, "LocaleQuery"), Expect::tookAtMostMs(1500 + 5000)}},
      // A host that tears the module down inside the unload request, on the worker's thread,
      // after the provision list went out: the worker is left to end, the host goes on.
      {"TeardownInsideTheUnloadCall",
       {RegValue::text(kQwk, L"culture_lookup_in", HostRun::widen(kSuccessBody))},
       {},
       {},
       host({L"--unload-in-call", L"--timeout", L"2000", L"--until", L"None"}),
       {Expect::published(kProvisionTopic, {kDeDePayload}), tornDownInsideTheUnloadCall,
        Expect::registryText(kQwk, L"culture_lookup", L"QWK_2")},
       {},
       {},
       30000},
      // A culture change whose text escapes an unpaired surrogate, published and given as a
      // direct message, is refused (a direct message's handler status is not passed back:
      // its entry gives 0); the host goes on, and the next good change publishes its list.
      {"UnpairedSurrogateChangeIsRefused",
       {RegValue::text(kQwk, L"culture_lookup", L"QWK_2")},
       {},
       {},
       host({L"--timeout", L"3000"},
            {L"--publish", L"QWK.Culture.Change", LR"({"culture":"\uDFAA","lcid":"1031","domain":"de","lang":"de","sku":"1"})",
             L"--direct", L"QWK.Culture.Change", LR"({"culture":"\uDFAA","lcid":"1031","domain":"de","lang":"de","sku":"1"})",
             L"--publish", L"QWK.Culture.Change",
             LR"({"culture":"fr-fr","lcid":"1036","domain":"fr","lang":"fr","sku":"77"})"}),
       {Expect::deliveries("QWK.Culture.Change", kBadPayload, 1), Expect::deliveries("QWK.Culture.Change", 0, 1),
        Expect::entryOk("DirectMessage"),
        Expect::published(kProvisionTopic,
                          {R"({ "provision_list":[{"app_code":"X;Y;","appid" : "A1;B2;","applang" : "fr-fr",)"
                           R"("lcid" : "1036","website" : "fr","lang" : "fr","ocsku" : "77"}] })"})}},
      // Parameters missing or empty: no request, and the hit says which.
      {"ParametersMissing",
       {RegValue::absent(kParams, L"lang"), RegValue::text(kParams, L"lcid", L"")},
       {},
       service({Answer::reply(500, "")}),
       host({L"--analytics-hits", L"{hits}", L"--timeout", L"3000", L"--until",
             L"Core.Subscription.ChangeSubscriptionState"}),
       {Expect::requests(0),
        Expect::hitsAtLeast(kHit, 1,
                            {{"Hit.Result", "Failed to read parameters missing:lang; empty:lcid;"},
                             {"Hit.Label.4", "False"}, {"Duration.Seconds", "0"}, {"Event.Label", "en-us"}})}},
      // An answer kept in "culture_lookup_in" stands for the service's: no request, its
      // values are published.
      {"KeptAnswer",
       {RegValue::text(kQwk, L"culture_lookup_in", HostRun::widen(kSuccessBody))},
       {},
       service({Answer::reply(500, "")}),
       host({L"--analytics-hits", L"{hits}", L"--timeout", L"5000", L"--until",
             L"Core.Subscription.ChangeSubscriptionState"}),
       {Expect::requests(0), Expect::published(kProvisionTopic, {kDeDePayload}),
        Expect::hitsAtLeast(kHit, 1,
                            {{"Hit.Result", "Culture lookup successful"}, {"Event.Label", ""}, {"Hit.Label.2", ""}})}},
      // The subscription service answers the second refresh, and the look-up follows at once
      // instead of after SubscriptionWaitMs (60 s, beyond the host's run).
      {"SubscriptionAnswered",
       {RegValue::number(kSettings, L"SubscriptionWaitMs", 60000), RegValue::number(kSettings, L"RequestPeriodMs", 300)},
       {},
       service({Answer::reply(200, kSuccessBody)}),
       host({L"--timeout", L"15000", L"--until", L"Core.Subscription.ChangeSubscriptionState", L"--subscription-state",
             L"1", L"{}"}),
       {theLookUpFollowsTheSubscriptionAnswer, Expect::requests(1), Expect::untilSeen()}},
      // While the update manager's event exists the look-up waits for a finished
      // "Core.Update.UpdateProgress".
      {"UpdateRunning",
       {RegValue::number(kSettings, L"UpdateWaitMs", 60000)},
       {},
       service({Answer::reply(200, kSuccessBody)}),
       host({L"--timeout", L"15000", L"--until", L"Core.Subscription.ChangeSubscriptionState", L"--update-progress",
             L"1500", L"downloading,completed"}),
       {theLookUpWaitsForTheFinishedUpdate, Expect::publishedCount(kProvisionTopic, 1)}},
      {"UpdateRunningInAnotherProcess",
       {RegValue::number(kSettings, L"UpdateWaitMs", 2000)},
       {},
       service({Answer::reply(200, kSuccessBody)}),
       host({L"--timeout", L"10000", L"--until", L"Core.Subscription.ChangeSubscriptionState"}),
       {theLookUpWaitsForTheOtherProcesssUpdate, Expect::untilSeen()},
       {},
       E2E::Beside{{L"--update-progress", L"9000", L"downloading", L"--timeout", L"5000", L"--until", L"None"},
                   [](const HostRun::Line& line) { return line.is("update-running") && line.flag("running"); }}},
      // OOBE not done: no request until another process sets OOBEDone to 1.
      {"OobeNotDone",
       {RegValue::number(kOem, L"OOBEDone", 0)},
       {},
       service({Answer::reply(500, "")}),
       host({L"--timeout", L"7000", L"--until", L"Core.Subscription.ChangeSubscriptionState"}),
       {noLookUpBeforeOobeDone},
       {{3000, RegValue::number(kOem, L"OOBEDone", 1)}}},
      // Not done with a value of 2: a change to any other value than 0 ends the wait.
      {"OobeValueChangesFromTwoToThree",
       {RegValue::number(kOem, L"OOBEDone", 2)},
       {},
       service({Answer::reply(500, "")}),
       host({L"--timeout", L"6000", L"--until", L"Core.Subscription.ChangeSubscriptionState"}),
       {noLookUpBeforeOobeDone},
       {{1500, RegValue::number(kOem, L"OOBEDone", 3)}}},
      // "ocsku" missing: the SKU comes from the suite's KORVI.ini (chosen by the registry's
      // build key, LCID and terms), goes into the request and is written back to "ocsku".
      {"SkuFromTheOemFile",
       {RegValue::absent(kParams, L"ocsku"), RegValue::text(kOem, L"buildkey", L"NVE2EBUILD"),
        RegValue::text(kQwk + L"\\AppInfo\\Substitute", L"lcid", L"1033"),
        RegValue::text(L"Software\\Quorva\\OemInfo\\substitute", L"terms", L"7")},
       {{L"C:\\Program Files\\Quorva\\QWK\\oeminfo\\NVE2EBUILD\\KORVI.ini",
         "[1033_terms_8]\r\nsku=1111\r\n[1033_terms_7]\r\nsku=5678\r\n"}},
       service({Answer::reply(200, kSuccessBody)}),
       host({L"--timeout", L"20000", L"--until", L"Core.Subscription.ChangeSubscriptionState"}),
       {Expect::requestTarget(R"(/lookup/Culturesku\?.*&sku=5678&.*)"),
        Expect::registryText(kParams, L"ocsku", L"5678")}},
  };
  // ---- Stops: the end of the run with a thousand changes still queued ----
  rows.push_back({"ThousandChangesThenTheEnd",
                  {RegValue::text(kQwk, L"culture_lookup", L"QWK_2")},
                  {},
                  service({Answer::reply(200, "")}),
                  host({L"--until", L"None", L"--timeout", L"1"},
                       {L"--publish-repeat", L"1000", L"QWK.Culture.Change",
                        LR"({"culture":"fr-fr","lcid":"1036","domain":"fr","lang":"fr","sku":"77"})"}),
                  {Expect::entryOk("UninitializeModule"), Expect::destroyedWithinMs(20000),
                   Expect::quietAfter("LocaleQuery")}});
  return rows;
}

class LocaleQueryEndToEnd : public ::testing::TestWithParam<HostCase> {
 protected:
  static E2E::CaseTable& table() {
    static E2E::CaseTable cases(baseline());
    return cases;
  }
  static void SetUpTestSuite() {
    // The stand-in recomputes each request's verification token from these.
    ASSERT_TRUE(table().standIn().configure(HostRun::narrow(kAppKey), HostRun::narrow(kSharedSecret)))
        << table().standIn().error();
  }
};

TEST_P(LocaleQueryEndToEnd, Row) { table().run(GetParam()); }

// The suite's application-list mutex, held by another process (this test) for the row: the
// worker's publish waits up to 7000 ms for it, the stop does not wait with it, and the
// abandoned attempt publishes nothing once the module has stopped.
TEST_F(LocaleQueryEndToEnd, PublishWaitingForTheApplicationListIsLeftToTheStop) {
  struct HeldMutex {
    Norvel::UniqueHandle handle{CreateMutexW(nullptr, TRUE, L"Global\\925307EC846D458b9B0CFDA691F052A4")};
    ~HeldMutex() {
      if (handle) ReleaseMutex(handle.get());
    }
  } held;
  ASSERT_TRUE(held.handle) << GetLastError();
  table().run({"PublishWaitingForTheApplicationList",
               {},
               {},
               service({Answer::reply(200, kSuccessBody)}),
               host({L"--timeout", L"1000", L"--until", L"None"}),
               {Expect::requests(1), Expect::nothingOn(kProvisionTopic), Expect::entryOk("DestroyModule"),
                Expect::tookAtMostMs(1000 + 4000)},
               {},
               {},
               30000});
}

INSTANTIATE_TEST_SUITE_P(Cases, LocaleQueryEndToEnd, ::testing::ValuesIn(rows()), E2E::CaseName());

// ---- Stops during a look-up: the service accepts and then stalls, before its headers or after
// them. The stop cuts the call (the module's records say so; nothing is left to finish on its
// own), so the worker asks for its unload, an on-demand look-up answers its failure, and
// DestroyModule follows at once, however long the service would stall. ----
std::vector<HostCase> stopRows() {
  const std::vector<RegValue> records = {
      RegValue::protectedNumber(L"SOFTWARE\\Quorva\\Logging", L"Logging Mechanism", 1)};
  std::vector<HostCase> rows;
  for (const auto& [stall, answer] : std::vector<std::pair<std::string, Answer>>{
           {"BeforeItsHeaders", Answer::hung()}, {"AfterItsHeaders", Answer::stalledAfterHeaders()}}) {
    rows.push_back({"WorkerLookUpIsCutByTheStop_ServiceStalls" + stall,
                    records,
                    {},
                    service({answer}),
                    host({L"--timeout", L"1500", L"--until", L"None"}),
                    {Expect::requests(1), Expect::unloads(1, "LocaleQuery"), Expect::entryOk("DestroyModule"),
                     Expect::nothingOn(kProvisionTopic), Expect::tookAtMostMs(1500 + 5000),
                     Expect::logged(L"LocaleQuery", L"LocaleQuery",
                                    {L"the look-up was cut: the module stops", L"look-up cut: the module stops"},
                                    {L"left to finish on its own"})},
                    {},
                    {},
                    30000});
    std::vector<RegValue> onDemand = records;
    onDemand.push_back(RegValue::number(kPartner, L"DisableCultureLookup", 1));
    rows.push_back({"OnDemandLookUpIsCutByTheStop_ServiceStalls" + stall,
                    onDemand,
                    {},
                    service({answer}),
                    host({L"--timeout", L"1500", L"--until", L"None"}, {L"--publish", L"QWK.Culture.LookUp", L""}),
                    {Expect::requests(1), Expect::deliveredWith("QWK.Culture.LookUp", kBadPayload),
                     Expect::entryOk("DestroyModule"), Expect::nothingOn(kProvisionTopic),
                     Expect::tookAtMostMs(1500 + 5000),
                     Expect::logged(L"LocaleQuery", L"LocaleQuery",
                                    {L"the look-up was cut: the module stops",
                                     L"getCultureFromBackEnd cut: the module stops"},
                                    {L"left to finish on its own"})},
                    {},
                    {},
                    30000});
  }
  return rows;
}

// The stop rows keep the module's records in its log files.
class LocaleQueryStops : public LocaleQueryEndToEnd {};

TEST_P(LocaleQueryStops, Row) {
  E2E::ModuleLogFolder log(L"LocaleQuery", L"LocaleQuery");
  ASSERT_TRUE(log.ok());
  table().run(GetParam());
}

INSTANTIATE_TEST_SUITE_P(Cases, LocaleQueryStops, ::testing::ValuesIn(stopRows()), E2E::CaseName());

}  // namespace
