// Tailorer.dll's web links in our host, one table of cases:
// "Core.Pers.OpenLinkContext" with link type 3 (a web link, opened with its
// query parameters) and link type 9 (the open-URL business logic: a partner's
// URL-handler plug-in, the cloud policy, the registry's extra data, the legal
// links). The suite's programs are the stub programs of the launch rig
// (tailorer/launch_rig.h); the account manager, the cloud client and its cache
// are the suite's COM stand-ins, the machine ids come from the utility
// library's stand-in, the plug-in is the URL-handler stand-in, and the
// legal-content module is a participant of the host (--answer). A third table sends links that
// would start another program or add a switch, and finds nothing started (or only the checked
// program with its one argument), the open reported with its error and the refusal recorded.
#include <gtest/gtest.h>
#include <windows.h>

#include <regex>
#include <string>
#include <vector>

#include "base/unique_handle.h"
#include "host_case.h"
#include "host_checks.h"
#include "module_log.h"
#include "launch_rig.h"

namespace {

using namespace TailorerLaunch;
using E2E::Check;
using E2E::HostCase;
using E2E::PrefixFile;
using E2E::RegValue;
using E2E::Seen;
namespace Expect = E2E::Expect;

const std::wstring kStandIns = kQwk + L"\\TestStandIns";
const std::wstring kSubMgr = kStandIns + L"\\SubMgr";
const std::wstring kCloudClient = kStandIns + L"\\CloudClient";
const std::wstring kCloudCache = kStandIns + L"\\CloudCache";
const std::wstring kUrlHandler = kStandIns + L"\\UrlHandler";
const std::wstring kApps = kSettings + L"\\ApplicationInfo";
const std::wstring kLinks = kSettings + L"\\Links";
const std::wstring kBuyExtra = kLinks + L"\\buy_ExtraData";
const std::wstring kCoreUi = L"SOFTWARE\\Quorva\\CoreUI";
const std::wstring kLinkPolicies = kCloudClient + L"\\Policies\\df77019b-eb61-4417-b1a7-ad644a389fb4";
const std::wstring kCohortOwner = kCloudCache + L"\\e535143b-8b50-86c0-3e97-848919e0950d";
const std::wstring kPlugin = kFolder + L"\\partner\\QvUrlHandler.dll";
const std::wstring kLegalTopic = L"Core.Action.GetLegalContentInfo.Request";
const std::string kOpenUrlHit = "qwk_open_url";
const std::string kOpenLinkHit = "ipt_open_link";
const std::string kSuppressed = "core.openurlincontainer.urlhandlersuppressed";
const std::string kPluginCalled = "core.openurlincontainer.plugincalled";
const std::string kNotSuppressed = "core.openurlincontainer.urlhandlernotsuppressed";
const std::wstring kEmail = L"a+b&c@x.y";

// 32 hexadecimal digits of the hash, then the scrambled value (two or more
// digits a unit).
const std::string kDigest = "[0-9a-f]{32}(?:[0-9a-f]{2,4})+";

// The product with the link "buy", its substitution and query parameter, one
// application besides "QWK" with an account e-mail (the product's own entry is
// never asked), no UI host, no cloud or cache data but what a row writes, and
// the plug-in's stand-in as a row sets it.
std::vector<RegValue> openUrlBaseline() {
  return baseline() + std::vector<RegValue>{
                          RegValue::absentKey(L"SOFTWARE\\Quorva\\Volatile\\QWK"),
                          RegValue::absentKey(kQwk + L"\\AppInfo\\Substitute"),
                          RegValue::text(kQwk + L"\\AppInfo\\Substitute", L"affid", L"123"),
                          RegValue::text(kQwk + L"\\AppInfo\\Substitute\\QueryParams", L"lang", L"en"),
                          RegValue::text(kLinks, L"buy", L"https://shop/buy?x=%affid%"),
                          RegValue::absentKey(kApps),
                          RegValue::keyOnly(kApps + L"\\QWK"),
                          RegValue::keyOnly(kApps + L"\\TQJ"),
                          RegValue::absentKey(kSubMgr),
                          RegValue::text(kSubMgr + L"\\QWK", L"e_mail", L"own@x.y"),
                          RegValue::text(kSubMgr + L"\\TQJ", L"e_mail", kEmail),
                          RegValue::absentKey(kCloudClient),
                          RegValue::text(kCloudClient, L"ClientId", L"CID1"),
                          RegValue::absentKey(kCloudCache),
                          RegValue::absentKey(kUrlHandler),
                          RegValue::absentKey(kStandIns + L"\\QvKYBAPI"),
                          RegValue::absentKey(kStandIns + L"\\Vaultkin"),
                          RegValue::absentKey(L"software\\Vaultkin"),
                          RegValue::absent(kQwk, L"QueryDigestSalt"),
                          RegValue::absent(kQwk, L"QueryScrambleSalt"),
                      };
}

// The digests of the e-mail and of the stand-in's machine id under the test
// salts below, worked out apart from the product (MD5 of salt and value, then
// the value's units combined with the second salt).
const std::string kEmailDigest = "f867971c5a17fa42b5c601e07281f76e0259034b012c1d0348";
const std::string kHardwareDigest =
    "615105e92b0f09513393332cc4d8c434322434392b"
    "20487e65766327212f5f3b123136362c3029";

// The digest salts of the product's web pages (test values).
std::vector<RegValue> salts() {
  return {RegValue::protectedText(kQwk, L"QueryDigestSalt", L"Salt-of-15-char"),
          RegValue::protectedText(kQwk, L"QueryScrambleSalt", L"Scramble-17-chars")};
}

// A plug-in named for the link "buy", with what its "UrlHandler" leaves in the
// continue flag.
std::vector<RegValue> handler(DWORD continueFlag) {
  return {RegValue::text(kBuyExtra, L"handler", kPlugin), RegValue::number(kUrlHandler, L"Continue", continueFlag),
          RegValue::number(kUrlHandler, L"Result", 0), RegValue::number(kUrlHandler, L"Return", 5)};
}

// The suite's account API (its stand-in in the product's folder, programs() + accountApi())
// gives this e-mail.
std::vector<RegValue> accountEmail(const std::wstring& email) {
  return {RegValue::text(kStandIns + L"\\QvKYBAPI", L"Email", email)};
}
std::vector<PrefixFile> accountApi() {
  return programs({PrefixFile::copyOfStandIn(kFolder + L"\\qwk\\QvKYBAPI.dll", L"suitelibs\\qvkybapi\\QvKYBAPI.dll")});
}

// The password manager installed in the product's folder ("vaultkin"), with this e-mail.
std::vector<RegValue> passwordManagerEmail(const std::wstring& email) {
  return {RegValue::text(L"software\\Vaultkin\\InstallInfo", L"InstallDir", kFolder + L"\\vaultkin"),
          RegValue::text(kStandIns + L"\\Vaultkin", L"Email", email)};
}
std::vector<PrefixFile> passwordManager() {
  std::vector<PrefixFile> files;
  for (const wchar_t* name : {L"QvVknApi.Dll", L"Quorva.Vaultkin.SDKLib.DLL", L"VaultkinVault.DLL"}) {
    files.push_back(
        PrefixFile::copyOfStandIn(kFolder + L"\\vaultkin\\" + name, std::wstring(L"suitelibs\\vaultkin\\") + name));
  }
  return programs(files);
}

// The UI host enabled, and the cloud policy item of the link "buy".
std::vector<RegValue> cloudLink(const std::wstring& policy) {
  return {RegValue::text(kCoreUi, L"Install Dir", kFolder + L"\\coreui"), RegValue::number(kCoreUi, L"Enabled", 1),
          RegValue::text(kLinkPolicies, L"policy_general_settings.link_buy", policy)};
}

std::vector<std::wstring> withHits(std::vector<std::wstring> requests) {
  return std::vector<std::wstring>{L"--analytics-hits", L"{hits}"} + requests;
}

// The text as a regular expression that matches it alone.
std::string pattern(const std::string& text) {
  return std::regex_replace(text, std::regex(R"([\\.^$|()\[\]{}*+?])"), R"(\$&)");
}

// Exactly one program started, its command line matching `pattern` entirely.
Check startedMatching(const std::string& pattern) {
  return [=](const Seen& seen) {
    const std::vector<std::string> lines = started(1);
    ASSERT_EQ(lines.size(), 1u) << seen.dump();
    EXPECT_TRUE(std::regex_match(lines[0], std::regex(pattern))) << lines[0] << "\n  wanted: " << pattern;
  };
}

// The updater opened the link: its command line ends with "/link:" and the URL
// matching `url`.
Check updaterOpened(const std::string& url) {
  return startedMatching(pattern(quoted(kUpdater)) + " /link:" + url);
}

// The messages on `topic` (answers left out) came from `sender`, with these
// payloads in order.
Check publishedBy(const std::string& topic, const std::string& sender, std::vector<std::string> payloads) {
  return [=](const Seen& seen) {
    std::vector<std::string> got;
    for (const auto& line : seen.host.events("message", "topic", topic)) {
      if (line.num("requestId") != 0) continue;
      EXPECT_EQ(line.str("sender"), sender) << line.text;
      got.push_back(line.str("payload"));
    }
    EXPECT_EQ(got, payloads) << seen.dump();
  };
}

// The one "qwk_open_url" hit's "Hit.Label.1" does (not) hold `text`.
Check reportedUrlHolds(const std::string& text, bool holds) {
  return [=](const Seen& seen) {
    const auto hits = seen.hits(kOpenUrlHit);
    ASSERT_EQ(hits.size(), 1u) << seen.dump();
    const auto member = hits[0]->FindMember("Hit.Label.1");
    ASSERT_TRUE(member != hits[0]->MemberEnd() && member->value.IsString()) << seen.dump();
    const std::string label = member->value.GetString();
    EXPECT_EQ(label.find(text) != std::string::npos, holds) << label;
  };
}

// The cloud client was (not) asked for a policy item.
Check policyAsked(bool asked) {
  return [=](const Seen& seen) {
    Norvel::UniqueHKey key;
    const LONG status = RegOpenKeyExW(HKEY_LOCAL_MACHINE, (kCloudClient + L"\\PolicyCalls").c_str(), 0,
                                      KEY_READ | KEY_WOW64_64KEY, key.put());
    EXPECT_EQ(status == ERROR_SUCCESS, asked) << seen.dump();
  };
}

// A legal link answered by the legal-content module (the host's participant) with the page
// "https://legal/<page>": the request's payload, from the deliverable, and the page opened.
HostCase legalLink(const std::string& name, const std::wstring& link, const std::string& payload,
                   const std::string& page) {
  const std::wstring answer = L"{\"url\":\"https://legal/" + HostRun::widen(page) + L"\"}";
  return {name,
          salts(),
          programs(),
          {},
          host(std::vector<std::wstring>{L"--answer", kLegalTopic, answer} + openLink(link, 9)),
          {publishedBy(HostRun::narrow(kLegalTopic), "Tailorer.dll", {payload}),
           updaterOpened("https://legal/" + page + R"(\?lang=en&email=.*)")}};
}

const std::string kAfterIds = "&os_country=[A-Z]*&os_culture=[a-z]*";

std::vector<HostCase> rows() {
  const std::string buy = R"(https://shop/buy\?x=123&lang=en)";
  const std::string linkBuy = "substlink:buy";
  const std::string pluginPath = HostRun::narrow(jsonText(kPlugin));
  // The registry's road to the browser: the ids as digests, the device ids, the
  // session and the cohort (none cached), the segment parameters (none set).
  const std::string registryRoad = "&email=" + kDigest + "&hardware_id=" + kDigest + "&windows_id=" + kDigest +
                                   kAfterIds + "&rtmui_lcid=[0-9]+&cui=CID1&cdi=CID1" +
                                   "&sessionId=[0-9A-F-]{36}&segid=&segtyid=&segmenttypeconfigid=";
  std::vector<HostCase> rows = {
      {"WebLinkOpensWithItsQueryParameters",
       salts(),
       programs(),
       {},
       withHits(host(openLink(L"substlink:buy", 3))),
       {updaterOpened(buy + "&email=" + kEmailDigest + "&hardware_id=" + kHardwareDigest + "&windows_id=" + kDigest +
                      kAfterIds + "&cui=CID1"),
        Expect::hitsExactly(kOpenUrlHit, 1, {{"Feature", "OpenUrl"}, {"Hit.Label.2", "browser"}, {"Hit.Result", "0"}}),
        reportedUrlHolds("email=", false), reportedUrlHolds("&hardware_id=", true)}},
      {"WithoutSaltsTheDigestsAreLeftOut",
       {},
       programs(),
       {},
       host(openLink(L"substlink:buy", 3)),
       {updaterOpened(buy + kAfterIds + "&cui=CID1")}},
      {"PluginThatStopsTheLinkOpensNothing",
       salts() + handler(0),
       programs({PrefixFile::copyOfStandIn(kPlugin, L"suitelibs\\urlhandler\\QvUrlHandler.dll")}),
       {},
       withHits(host(openLink(L"substlink:buy", 9))),
       {publishedBy(kSuppressed, "QWK", {"{\"handler\": \"" + pluginPath + "\"}"}),
        publishedBy(kPluginCalled, "QWK", {"{\"continue\": \"false\"}"}), Expect::nothingOn(kNotSuppressed),
        nothingStarted, Expect::registryText(kUrlHandler, L"Link", L"substlink:buy"),
        Expect::hitsExactly(
            kOpenUrlHit, 1,
            {{"Feature", "OpenUrlInContainer"}, {"Hit.Label.2", "unknown"}, {"Hit.Label.1", linkBuy}})}},
      {"PluginThatContinuesLetsTheLinkOpen",
       salts() + handler(1),
       programs({PrefixFile::copyOfStandIn(kPlugin, L"suitelibs\\urlhandler\\QvUrlHandler.dll")}),
       {},
       host(openLink(L"substlink:buy", 9)),
       {publishedBy(kPluginCalled, "QWK", {"{\"continue\": \"true\"}"}), updaterOpened(buy + registryRoad)}},
      {"UnsignedPluginIsNotCalled",
       salts() + handler(0),
       programs({PrefixFile::copyOfStandIn(kPlugin, L"suitelibs\\urlhandler-unsigned\\QvUrlHandler.dll")}),
       {},
       host(openLink(L"substlink:buy", 9)),
       {Expect::publishedCount(kSuppressed, 1), Expect::nothingOn(kPluginCalled), updaterOpened(buy + registryRoad)}},
      {"PluginWithoutItsEntryIsNotCalled",
       salts() + handler(0),
       programs({PrefixFile::copyOfStandIn(kPlugin, L"suitelibs\\urlhandler-noexport\\QvUrlHandler.dll")}),
       {},
       host(openLink(L"substlink:buy", 9)),
       {Expect::nothingOn(kPluginCalled), updaterOpened(buy + registryRoad)}},
      {"WithoutAHandlerTheLinkIsNotSuppressed",
       salts(),
       programs(),
       {},
       withHits(host(openLink(L"substlink:buy", 9))),
       {publishedBy(kNotSuppressed, "QWK", {""}), Expect::nothingOn(kSuppressed), updaterOpened(buy + registryRoad),
        policyAsked(false),
        Expect::hitsExactly(kOpenLinkHit, 1, {{"Event.Label", "Win Registry - "}, {"AdditionalInfo", linkBuy}}),
        Expect::hitsExactly(kOpenUrlHit, 1, {{"Feature", "OpenUrlInContainer"}, {"Hit.Label.2", "browser"}})}},
      {"TextParametersPutTheEmailInClear",
       salts() + std::vector<RegValue>{RegValue::number(kBuyExtra, L"OpenInplace", 0),
                                       RegValue::number(kBuyExtra, L"textParams", 1)},
       programs(),
       {},
       host(openLink(L"substlink:buy", 9)),
       {updaterOpened(buy +
                      "&email=a%2Bb%26c%40x.y&hardware_id=QVUTIL-STANDIN-HARDWARE"
                      "&windows_id=QVUTIL-STANDIN-SOFTWARE" +
                      kAfterIds + ".*")}},
      {"CloudPolicyOpensTheContainer",
       salts() + cloudLink(LR"({"url":"https://p/x","destination":2,"refreshable":true})") +
           std::vector<RegValue>{RegValue::text(kCohortOwner, L"NVB_COHORT_V1", LR"({"new":"{\"id\":7}"})"),
                                 RegValue::absentKey(kSubMgr)},
       programs(),
       {},
       withHits(host(openLink(L"substlink:buy", 9))),
       {startedMatching(".* /param:url=https://p/x\\?lang=en&hardware_id=" + kDigest + "&windows_id=" + kDigest +
                        kAfterIds +
                        "&rtmui_lcid=[0-9]+&cui=CID1&cdi=CID1&shell=forced&"
                        "sessionId=[0-9A-F-]{36}"
                        "&segid=&segtyid=&segmenttypeconfigid=&cohortid=7 .* "
                        "/param:refreshable=1"),
        policyAsked(true),
        Expect::hitsExactly(kOpenLinkHit, 1, {{"Event.Label", "CoreUI Policy"}, {"AdditionalInfo", linkBuy}}),
        Expect::hitsExactly(kOpenUrlHit, 1, {{"Hit.Label.2", "ui_container"}})}},
      {"CloudPolicyOpensTheUIHost",
       salts() + cloudLink(LR"({"url":"https://p/x","destination":4,"refreshable":true})"),
       programs({PrefixFile::copyOfStandIn(kFolder + L"\\coreui\\Launch.exe", kSigned)}),
       {},
       withHits(host(openLink(L"substlink:buy", 9))),
       {startedMatching(R"(.*\\coreui\\Launch\.exe"? /iframe /page=https://p/x\?lang=en&email=.*&shell=forced&)"
                        R"(sessionId=[0-9A-F-]{36}&.* /refreshable)"),
        Expect::hitsExactly(kOpenUrlHit, 1, {{"Hit.Label.2", "unknown"}, {"Hit.Result", "0"}})}},
      {"AUIHostPageThatWouldAddSwitchesOpensNothing",
       salts() + cloudLink(LR"({"url":"https://p/x\" /evil","destination":4})"),
       programs({PrefixFile::copyOfStandIn(kFolder + L"\\coreui\\Launch.exe", kSigned)}),
       {},
       withHits(host(openLink(L"substlink:buy", 9))),
       {nothingStarted, Expect::hitsExactly(kOpenUrlHit, 1, {{"Hit.Label.2", "unknown"}, {"Hit.Result", "87"}})}},
      {"CloudPolicyInPlaceGetsTheAccountEmail",
       salts() + cloudLink(LR"({"url":"https://p/x","destination":1})") + accountEmail(L"me+1@x.y"),
       accountApi(),
       {},
       host(openLink(L"substlink:buy", 9)),
       {startedMatching(R"(.* /param:url=https://p/x\?lang=en&email=.*&shell=forced.* /param:email=me\+1@x\.y.*)"),
        startedMatching(".* /param:refreshable=0.*")}},
      {"WithoutTheAccountApiThePasswordManagersEmail",
       salts() + cloudLink(LR"({"url":"https://p/x","destination":2})") + passwordManagerEmail(L"vk@x.y"),
       passwordManager(),
       {},
       host(openLink(L"substlink:buy", 9)),
       {startedMatching(R"(.* /param:url=https://p/x\?lang=en&email=.*&shell=forced.* /param:email=vk@x\.y.*)")}},
      {"AnEmailThatWouldAddSwitchesStaysOut",
       salts() + cloudLink(LR"({"url":"https://p/x","destination":2})") + accountEmail(L"me\" /evil@x.y"),
       accountApi(),
       {},
       host(openLink(L"substlink:buy", 9)),
       {[](const Seen& seen) {
         const std::vector<std::string> lines = started(1);
         ASSERT_EQ(lines.size(), 1u) << seen.dump();
         EXPECT_NE(lines[0].find("/param:url=https://p/x?lang=en"), std::string::npos) << lines[0];
         EXPECT_EQ(lines[0].find("evil"), std::string::npos) << lines[0];
       }}},
      legalLink("PrivacyPolicyAsksTheLegalContentModule", L"substlink:PRIVACYPOLICY", "{\"legal_type\":2}", "p"),
      legalLink("EulaAsksTheLegalContentModule", L"substlink:EULA", "{}", "e"),
      {"EulaWithoutAnAnswerOpensItsLink",
       salts() + std::vector<RegValue>{RegValue::text(kLinks, L"EULA", L"https://shop/eula")},
       programs(),
       {},
       host(openLink(L"substlink:EULA", 9), 30000),
       {updaterOpened(R"(https://shop/eula\?lang=en&email=.*)")}},
  };
  return rows;
}

// The records of an open: the full URLs carry the account e-mail (in clear or as its digest,
// which is reversible) and, for this link, a product key; the UI container gets the e-mail as
// a pair. What goes out is unchanged; no record holds the e-mail, its digest or more of the key
// than its last four characters.
std::vector<HostCase> recordRows() {
  const std::vector<RegValue> withKey = {
      RegValue::protectedNumber(L"SOFTWARE\\Quorva\\Logging", L"Logging Mechanism", 1),
      RegValue::text(kLinks, L"buy", L"https://shop/buy?x=%affid%&ProductKey=K1234567WXYZ")};
  const std::vector<std::wstring> forbidden = {kEmail,           L"a%2Bb%26c%40x.y",
                                               L"K1234567",      HostRun::widen(kEmailDigest),
                                               L"me+1@x.y",      L"me%2B1%40x.y"};
  const Check records = Expect::logged(L"Tailorer", L"Tailorer", {L"ProductKey=********WXYZ"}, forbidden);
  return {
      {"DigestsAndAKeyInTheBrowsersUrl",
       salts() + withKey,
       programs(),
       {},
       host(openLink(L"substlink:buy", 9)),
       {updaterOpened(R"(https://shop/buy\?x=123&ProductKey=K1234567WXYZ.*&email=)" + kEmailDigest + ".*"),
        records}},
      {"TheEmailInClearAndAKey",
       salts() + withKey +
           std::vector<RegValue>{RegValue::number(kBuyExtra, L"OpenInplace", 0), RegValue::number(kBuyExtra, L"textParams", 1)},
       programs(),
       {},
       host(openLink(L"substlink:buy", 9)),
       {updaterOpened(R"(https://shop/buy\?x=123&ProductKey=K1234567WXYZ.*&email=a%2Bb%26c%40x\.y.*)"), records}},
      {"TheEmailAsTheContainersPair",
       salts() + withKey + cloudLink(LR"({"url":"https://p/x?productkey=K1234567WXYZ","destination":1})") +
           accountEmail(L"me+1@x.y"),
       accountApi(),
       {},
       host(openLink(L"substlink:buy", 9)),
       {startedMatching(R"(.* /param:url=https://p/x\?productkey=K1234567WXYZ.*&email=.* /param:email=me\+1@x\.y.*)"),
        Expect::logged(L"Tailorer", L"Tailorer", {L"productkey=********WXYZ"}, forbidden)}},
  };
}

// --- what would start something else, or add a switch -----------------------------------

const std::wstring kEvilProgram = kFolder + L"\\evil\\evil.exe";

// A scheme of its own, with the unsigned stub registered to open it.
std::vector<RegValue> evilScheme() {
  const std::wstring key = kClasses + L"\\evilproto";
  return {RegValue::text(key, L"", L"URL:evil"), RegValue::text(key, L"URL Protocol", L""),
          RegValue::text(key + L"\\shell\\open\\command", L"", L"\"" + kEvilProgram + L"\" \"%1\"")};
}

// The one "qwk_open_url" hit reports this result.
Check reported(const std::string& result) { return Expect::hitsExactly(kOpenUrlHit, 1, {{"Hit.Result", result}}); }
// The one "qwk_open_url" hit reports a failure, whichever.
void reportedAFailure(const Seen& seen) {
  const auto hits = seen.hits(kOpenUrlHit);
  ASSERT_EQ(hits.size(), 1u) << seen.dump();
  const auto member = hits[0]->FindMember("Hit.Result");
  ASSERT_TRUE(member != hits[0]->MemberEnd() && member->value.IsString()) << seen.dump();
  EXPECT_STRNE(member->value.GetString(), "0");
}
Check recorded(std::vector<std::wstring> texts) { return Expect::logged(L"Tailorer", L"Tailorer", std::move(texts)); }

std::vector<HostCase> refusalRows() {
  const std::vector<RegValue> logging = {
      RegValue::protectedNumber(L"SOFTWARE\\Quorva\\Logging", L"Logging Mechanism", 1)};
  const std::vector<PrefixFile> files = programs({PrefixFile::copyOfStandIn(kEvilProgram, kUnsigned)});
  const std::wstring longQuery = L"?" + std::wstring(300, L'q');
  const std::wstring longFile = L"file:///C:/x/" + std::wstring(300, L'n') + L".txt";
  // 48 characters: with the query parameters (their digests among them) the URL is longer than
  // a path may be.
  const std::wstring shortPage = L"file:///C:/t/" + std::wstring(30, L'p') + L".html";
  const std::string browser =
      std::regex_replace(quoted(kBrowser), std::regex(R"([\\.^$|()\[\]{}*+?])"), R"(\$&)");
  return {
      {"AnotherSchemeStartsNothing", logging + evilScheme(), files, {}, withHits(host(openLink(L"evilproto:run", 3))),
       {nothingStarted, reported("87"), recorded({L"refused to open evilproto:run"})}},
      {"AnotherSchemeThroughTheLogicStartsNothing", logging + evilScheme(), files, {},
       withHits(host(openLink(L"evilproto:run", 9))),
       {nothingStarted, reported("87"), recorded({L"refused to open evilproto:run"})}},
      {"ACloudPolicyOfAnotherSchemeStartsNothing",
       logging + evilScheme() + cloudLink(LR"({"url":"evilproto:policy","destination":0})"), files, {},
       withHits(host(openLink(L"substlink:buy", 9))),
       {nothingStarted, reported("87"), recorded({L"refused to open evilproto:policy"})}},
      {"ALegalLinkOfAnotherSchemeStartsNothing", logging + evilScheme(), files, {},
       withHits(host(std::vector<std::wstring>{L"--answer", kLegalTopic, L"{\"url\":\"evilproto:eula\"}"} +
                     openLink(L"substlink:EULA", 9))),
       {nothingStarted, reported("87"), recorded({L"refused to open evilproto:eula"})}},
      {"ATabInAWebLinkStartsNothing", logging, programs(), {},
       withHits(host(openLink(L"https://h/a\t/forceupload", 3))),
       {nothingStarted, reported("87"), recorded({L"refused to pass https://h/a"})}},
      {"AUIHostPageWithATabOpensNothing",
       logging + cloudLink(LR"({"url":"https://p/x\t/evil","destination":4})"),
       programs({PrefixFile::copyOfStandIn(kFolder + L"\\coreui\\Launch.exe", kSigned)}), {},
       withHits(host(openLink(L"substlink:buy", 9))),
       {nothingStarted, reported("87"), recorded({L"refused to pass https://p/x"})}},
      {"ABatchFileWithALongQueryStartsNothing", logging, programs(), {},
       withHits(host(openLink(L"x.bat" + longQuery, 3))), {nothingStarted, reported("87")}},
      {"ABatchFileByItsPathWithALongQueryStartsNothing", logging, programs(), {},
       withHits(host(openLink(L"file:///C:/t/x.bat" + longQuery, 3))), {nothingStarted, reportedAFailure}},
      {"AnEscapedSwitchStaysInThePagesOneArgument", logging, programs(), {},
       host(openLink(L"file:///C:/t/a.html?%20--gpu-launcher=calc.exe", 3)),
       {startedMatching(browser + R"( file:///C:/t/a\.html\?%20--gpu-launcher=calc\.exe&lang=en&[^ "]*&cui=CID1)")}},
      {"AFileLinkOf300CharactersLeavesTheHostRunning", logging, programs(), {}, withHits(host(openLink(longFile, 3))),
       {nothingStarted, reported("206"), recorded({L"error 206"})}},
      {"AShortPageWithItsQueryParametersOpensWithOneArgument", logging + salts(), programs(), {},
       host(openLink(shortPage, 3)),
       {startedMatching(browser + " " + HostRun::narrow(shortPage) + R"(\?lang=en&email=)" + kDigest +
                        "&hardware_id=" + kDigest + R"([^ "]*&cui=CID1)")}},
      // Without a query parameter of the substitution the link's own parameters begin with "&":
      // its path grows past the limit, and is refused on its text.
      {"AShortFileLinkWhosePathTheParametersLengthenStartsNothing",
       logging + salts() + std::vector<RegValue>{RegValue::absentKey(kQwk + L"\\AppInfo\\Substitute\\QueryParams")},
       programs(), {}, withHits(host(openLink(shortPage, 3))), {nothingStarted, reported("206")}},
      // A document opens in the program the machine's classes register for its type, another
      // maker's, with one argument; the user's classes are not asked.
      {"ADocumentOpensInTheMachinesProgramOfAnotherMaker", logging + machineHandler(L".nvdoc", kReader), programs(),
       {}, withHits(host(openLink(L"file:///C:/t/notes.nvdoc", 3))),
       {startedMatching(pattern(quoted(kReader)) + R"( C:\\t\\notes\.nvdoc\?lang=en&[^ "]*&cui=CID1)"), reported("0")}},
      withHolds({"ADocumentIgnoresTheUsersProgram", logging + machineHandler(L".nvdoc", kReader), programs(), {},
                 host(openLink(L"file:///C:/t/notes.nvdoc", 3)),
                 {startedMatching(pattern(quoted(kReader)) + R"( C:\\t\\notes\.nvdoc\?lang=en&[^ "]*&cui=CID1)")}},
                {userHandler(L".nvdoc", kRawReader)}),
      {"AnUnsignedProgramOfTheMachinesTypeStartsNothing", logging + machineHandler(L".nvdoc", kRawReader), programs(),
       {}, withHits(host(openLink(L"file:///C:/t/notes.nvdoc", 3))),
       {nothingStarted, reported("5"),
        recorded({L"No valid signature on " + kRawReader + L": 0x800b0100.",
                  L"Refused to start " + kRawReader + L": step Trust, error 5."})}},
      // In the updater's own process a web link opens in the machine's program of its scheme,
      // another maker's browser; never in the user's, nor in an unsigned one.
      inTheUpdater(withHolds({"InTheUpdaterAWebLinkOpensInTheMachinesBrowserOfAnotherMaker",
                              logging + machineHandler(L"https", kReader), programs(), {},
                              withHits(host(openLink(L"https://h/p", 3))),
                              {startedMatching(pattern(quoted(kReader)) + R"( https://h/p\?lang=en&[^ "]*&cui=CID1)"),
                               reported("0")}},
                             {userHandler(L"https", kRawReader)})),
      inTheUpdater({"InTheUpdaterAnUnsignedBrowserOfTheMachineStartsNothing",
                    logging + machineHandler(L"https", kRawReader), programs(), {},
                    withHits(host(openLink(L"https://h/p", 3))),
                    {nothingStarted, reported("5"),
                     recorded({L"Refused to start " + kRawReader + L": step Trust, error 5."})}}),
      {"AnApplicationLanguageThatWouldRedirectStaysOneValue",
       logging + std::vector<RegValue>{RegValue::text(kQwk + L"\\AppInfo\\Substitute\\QueryParams", L"lang",
                                                      L"de-de&redirect=https://elsewhere.example/#")},
       programs(), {}, host(openLink(L"substlink:buy", 3)),
       {updaterOpened(R"(https://shop/buy\?x=123&lang=de-de%26redirect%3Dhttps%3A%2F%2Felsewhere\.example%2F%23)" +
                      kAfterIds + "&cui=CID1")}},
      {"ADomainThatIsNoHostNameOpensNothing",
       logging + std::vector<RegValue>{RegValue::text(kQwk + L"\\AppInfo\\Substitute", L"domain", L"elsewhere.example/#"),
                                       RegValue::text(kLinks, L"buy", L"https://%domain%/buy")},
       programs(), {}, withHits(host(openLink(L"substlink:buy", 3))),
       {nothingStarted, reported("13"), recorded({L"QvExpandEnvironmentStringEx failed - error 13"})}},
  };
}

class TailorerOpenUrlRefusals : public LaunchTable {
 protected:
  static E2E::CaseTable& table() {
    static E2E::CaseTable cases(openUrlBaseline());
    return cases;
  }
};

TEST_P(TailorerOpenUrlRefusals, Row) {
  E2E::ModuleLogFolder log(L"Tailorer", L"Tailorer");
  ASSERT_TRUE(log.ok());
  runRow(table(), GetParam());
}

INSTANTIATE_TEST_SUITE_P(Cases, TailorerOpenUrlRefusals, ::testing::ValuesIn(refusalRows()), E2E::CaseName());

class TailorerOpenUrlRecords : public LaunchTable {
 protected:
  static E2E::CaseTable& table() {
    static E2E::CaseTable cases(openUrlBaseline());
    return cases;
  }
};

TEST_P(TailorerOpenUrlRecords, Row) {
  E2E::ModuleLogFolder log(L"Tailorer", L"Tailorer");
  ASSERT_TRUE(log.ok());
  runRow(table(), GetParam());
}

INSTANTIATE_TEST_SUITE_P(Cases, TailorerOpenUrlRecords, ::testing::ValuesIn(recordRows()), E2E::CaseName());

class TailorerOpenUrlEndToEnd : public LaunchTable {
 protected:
  static E2E::CaseTable& table() {
    static E2E::CaseTable cases(openUrlBaseline());
    return cases;
  }
};

TEST_P(TailorerOpenUrlEndToEnd, Row) { runRow(table(), GetParam()); }

INSTANTIATE_TEST_SUITE_P(Cases, TailorerOpenUrlEndToEnd, ::testing::ValuesIn(rows()), E2E::CaseName());

}  // namespace
