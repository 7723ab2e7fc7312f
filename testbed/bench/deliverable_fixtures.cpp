/*
 * Describes eight bench deliverables as data: for each a name, the registry values and files its
 * run starts from, and the requests to send, most with the name of the message expected back. One
 * builder per deliverable fills a local Fixture, mostly by adding vectors of RegValue together,
 * and deliverables() gathers the results. The builders share the constant key paths and the small
 * helpers at the top, so a change there reaches several deliverables at once. Order inside a
 * registry list matters: wherever a key is both cleared with absentKey and filled, the clearing
 * entry comes first, so that values applied in list order survive it.
 */
#include "deliverable_fixtures.h"

#include <utility>

#include "norvel_test/stand_ins.h"

namespace Bench {

namespace {

using E2E::PrefixFile;
using E2E::RegValue;

const std::wstring kQwk = L"SOFTWARE\\Quorva\\QWK";
const std::wstring kPlatform = L"SOFTWARE\\Quorva\\Platform";
// Namespace-scope objects of one source file are initialised from top to bottom, so each path has
// to stand below the paths it is built from. Moved above kQwk, this line would read a string that
// is not constructed yet.
const std::wstring kApps = kQwk + L"\\Settings\\ApplicationInfo";
// This key lies below kStandIns, although it is spelled out from kQwk. An absentKey entry for the
// whole of kStandIns therefore covers it too, and values under it have to come later in the list,
// as the ProductKey value in tailorer() does.
const std::wstring kSubMgr = kQwk + L"\\TestStandIns\\SubMgr";
const std::wstring kStandIns = kQwk + L"\\TestStandIns";
const std::wstring kSubstitute = kQwk + L"\\AppInfo\\Substitute";
const std::wstring kQueryParams = kSubstitute + L"\\QueryParams";

// Appends b behind a and keeps order and duplicates. The left operand is taken by value, so in a
// chain such as list + applications(...) + subscription(...) the growing vector is moved from step
// to step and just the right-hand entries are copied.
std::vector<RegValue> operator+(std::vector<RegValue> a, const std::vector<RegValue>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Yields one clearing entry for kApps, then one bare key per code: {L"QWK", L"TQJ"} gives three
// entries, absentKey for ApplicationInfo and keyOnly for its subkeys QWK and TQJ. Because of that
// first entry, values for an application, such as ResDll, must be added after this call, and a
// second call in one fixture would clear them again. The codes must not be null, since they are
// appended to a std::wstring.
std::vector<RegValue> applications(std::initializer_list<const wchar_t*> codes) {
  std::vector<RegValue> values = {RegValue::absentKey(kApps)};
  for (const wchar_t* code : codes) values.push_back(RegValue::keyOnly(kApps + L"\\" + code));
  return values;
}

// Turns name and value pairs into text values below the key of one application code: TQJ with
// appid A1 becomes the value appid = A1 in SubMgr\TQJ. Unlike applications() it clears nothing, so
// its callers put absentKey(kSubMgr) earlier in the list to drop what an earlier run left. With no
// properties it returns an empty vector, so not even the key is created.
std::vector<RegValue> subscription(const std::wstring& code,
                                   const std::vector<std::pair<std::wstring, std::wstring>>& properties) {
  std::vector<RegValue> values;
  for (const auto& [name, value] : properties) values.push_back(RegValue::text(kSubMgr + L"\\" + code, name, value));
  return values;
}

PrefixFile standIn(const std::wstring& path, const std::wstring& relative) {
  return PrefixFile::copyOfStandIn(path, relative);
}

// ---- LocaleQuery: the look-up done already (its marker), a culture change published as a
// provision list with the account manager's ids of the installed applications ----
Deliverable localeQuery() {
  const std::wstring settings = kQwk + L"\\Settings\\LocaleQuery";
  Fixture fixture;
  // The vector type is written out because a bare braced list cannot be an operand of +. The
  // absentKey entry for kSubMgr closes this first list and so precedes the two subscription()
  // blocks that fill the same key.
  fixture.registry = std::vector<RegValue>{
                         RegValue::text(kQwk, L"culture_lookup", L"QWK_2"),
                         RegValue::absent(kQwk, L"culture_lookup_in"),
                         RegValue::absent(kQwk + L"\\Oem", L"OOBEDone"),
                         RegValue::absent(kQwk + L"\\Settings", L"DisableCultureLookup"),
                         RegValue::absent(kQwk + L"\\Settings", L"CultureLookUpTimeout"),
                         RegValue::text(kQueryParams, L"culture", L"en-us"),
                         RegValue::text(kQueryParams, L"ocsku", L"1234"),
                         RegValue::text(kQueryParams, L"lang", L"en"),
                         RegValue::text(kQueryParams, L"lcid", L"1033"),
                         RegValue::number(settings, L"SubscriptionWaitMs", 200),
                         RegValue::number(settings, L"UpdateWaitMs", 200),
                         RegValue::number(settings, L"RequestPeriodMs", 200),
                         RegValue::text(settings, L"LookUpServiceUrl", L"{stand-in}"),
                         RegValue::absentKey(kSubMgr),
                     } +
                     applications({L"QWK", L"TQJ", L"XRY"}) +
                     subscription(L"TQJ", {{L"appid", L"A1"}, {L"app_code", L"X"}}) +
                     subscription(L"XRY", {{L"appid", L"B2"}, {L"app_code", L"Y"}});
  // The registry above holds en-us with lcid 1033 and this payload brings fr-fr with 1036, so the
  // request is a real change and not a repeat of the stored culture. Keep the two different when
  // editing either.
  return {"LocaleQuery",
          fixture,
          {{L"QWK.Culture.Change", LR"({"culture":"fr-fr","lcid":"1036","domain":"fr","lang":"fr","sku":"77"})",
            "Core.Subscription.ChangeSubscriptionState"}}};
}

// ---- Tailorer: the suite's libraries in a folder of the run's own, package 10 with TQJ, XRY
// and ZTV, TQJ installed, and one protection provider (the firewall of the provider stand-ins,
// switched off), as its main job has them ----
Deliverable tailorer() {
  const std::wstring packages = kQwk + L"\\Packages";
  const std::wstring providers = kQwk + L"\\Settings\\ProviderInfo";
  const std::wstring firewall = L"0F167695-3F7C-421c-89E8-40544CE9D1A1";
  Fixture fixture;
  // The folders chosen here come back in the registry list below: qvutil as qvutil64_install_dir,
  // qwk as Install Dir, the provider library as DllPath and the resource library as ResDll. Moving
  // a file means changing both places.
  fixture.files = {standIn(L"{temp}\\qvutil\\QvUtil.dll", L"qvutil\\QvUtil.dll"),
                   standIn(L"{temp}\\res\\QvRes.dll", L"resourcelibs\\QvRes.dll"),
                   standIn(L"{temp}\\qwk\\QvLWAPI.DLL", L"suitelibs\\qvlwapi\\QvLWAPI.DLL"),
                   standIn(L"{temp}\\providers\\QvProtProvider.dll", L"protprovider\\QvProtProvider.dll")};
  fixture.registry = std::vector<RegValue>{
                         RegValue::text(kQwk, L"Install Dir", L"{temp}\\qwk\\"),
                         RegValue::text(kPlatform, L"qvutil64_install_dir", L"{temp}\\qvutil"),
                         RegValue::absentKey(kStandIns),
                         RegValue::text(kStandIns + L"\\QvUtil", L"QWKVersion", L"1.2.3"),
                         RegValue::number(kStandIns + L"\\QvUtil", L"IsNTAdmin.Result", 1),
                         RegValue::text(kSubMgr + L"\\ProductKey", L"showeula", L"1"),
                         RegValue::text(kSubstitute, L"Lang", L"en"),
                         RegValue::absentKey(packages),
                         RegValue::text(packages, L"activeuipackages", L"10"),
                         RegValue::text(packages + L"\\10", L"features", L"TQJ;XRY;ZTV"),
                         RegValue::number(packages + L"\\AppCode\\XRY", L"NameResId", 4101),
                         RegValue::number(packages + L"\\AppCode\\XRY", L"DescriptionResId", 4102),
                         RegValue::number(packages + L"\\AppCode\\ZTV", L"NameResId", 4103),
                         RegValue::number(packages + L"\\AppCode\\ZTV", L"DescriptionResId", 4104),
                         RegValue::absentKey(kQwk + L"\\Personalization"),
                         RegValue::absentKey(kQwk + L"\\Settings\\Protcat"),
                         RegValue::absentKey(providers),
                         RegValue::text(providers + L"\\1\\Suite", L"DllPath", L"{temp}\\providers\\QvProtProvider.dll"),
                         RegValue::text(providers + L"\\1\\Suite", L"CShimCLSID", L"{6A3C1E20-5B7D-4E3A-9C11-2F4B8D6E7A01}"),
                         RegValue::number(providers + L"\\1\\Suite\\ProtTypesInfo\\" + firewall, L"PerUserStatus", 1),
                         RegValue::text(kStandIns + L"\\ProtShim\\" + firewall, L"Name", L"Firewall X"),
                         RegValue::text(kStandIns + L"\\ProtShim\\" + firewall, L"LinkContext", L"firewall_settings"),
                         RegValue::number(kStandIns + L"\\ProtShim\\" + firewall, L"LinkType", 1),
                         RegValue::text(kStandIns + L"\\ProtProvider\\" + firewall, L"Pairs", L"512:2"),
                     } +
                     applications({L"tqj"}) +
                     std::vector<RegValue>{RegValue::text(kApps + L"\\qwk", L"ResDll", L"{temp}\\res\\QvRes.dll"),
                                           RegValue::text(kApps + L"\\qwk", L"UIDll", L"{temp}\\ui\\QvUi.dll")};
  // The libraries were copied just before the run, and a trust decision is kept only for a file
  // unchanged for 2 s: the requests wait until they have settled, as installed files have.
  Request features{L"Core.Pers.GetInstalledFeatures", L"{}", "Core.Pers.InstalledFeatures"};
  // The pause of 2500 ms leaves half a second above the 2 s limit. Option and value are separate
  // elements, as on a command line. The second request has no pause of its own and relies on
  // coming after this one in the list.
  features.before = {L"--pause", L"2500"};
  return {"Tailorer",
          fixture,
          {features, {L"Core.Pers.RefreshAvailableProductList", L"{}", "Core.Pers.AvailableProductList"}},
          {L"ProtectionQueryTiming"}};
}

// ---- GlobeSet: its main job's fixture (the utility and resource libraries of the stand-ins,
// one ignorable protection problem, the declared information alert "welcome", set before the
// refreshes), the configuration file made anew ----
Deliverable globeSet() {
  const std::wstring settings = kQwk + L"\\Settings";
  // The problem's key lies below protcat, which the list clears before it writes the two values
  // here, so this stays the one problem under that key.
  const std::wstring problem = settings + L"\\protcat\\Firewall\\{5E1D3A20-0F43-4D6B-9C57-2A8D1B4E7F60}\\7";
  Fixture fixture;
  // This path is absolute and not below {temp}, so runs on one machine share the file. Declaring
  // it missing keeps the contents left by one run from reaching the next.
  fixture.files = {PrefixFile::missing(L"C:\\ProgramData\\Quorva\\QWK\\QvConfig.dat")};
  fixture.registry = {
      RegValue::text(settings + L"\\ApplicationInfo\\qwk", L"ResDll", NorvelTest::standInPath(L"resourcelibs\\QvRes.dll")),
      RegValue::text(settings + L"\\ApplicationInfo\\qwk", L"UIDll", L"{temp}\\QvUi.dll"),
      RegValue::text(kPlatform, L"qvutil64_install_dir", NorvelTest::standInPath(L"qvutil")),
      RegValue::text(kQwk, L"Install Dir", NorvelTest::standInPath(L"suitelibs\\qvlwapi")),
      RegValue::absentKey(kQwk + L"\\Packages"),
      RegValue::absentKey(settings + L"\\protcat"),
      RegValue::absentKey(settings + L"\\Alerts"),
      RegValue::absentKey(settings + L"\\generalSettings"),
      RegValue::absentKey(settings + L"\\qvcfgpv\\delinfoalerts"),
      RegValue::absentKey(kQwk + L"\\plugins"),
      RegValue::absentKey(kQwk + L"\\overrides"),
      RegValue::absentKey(kPlatform + L"\\Settings"),
      RegValue::absent(kPlatform + L"\\Scheduler", L"idle_wait"),
      RegValue::absent(L"SOFTWARE\\Quorva\\AP\\QvGritIns", L"APEnabled"),
      RegValue::absentKey(kStandIns + L"\\QvLWAPI"),
      RegValue::number(problem, L"ProblemAffinity", 80),
      RegValue::number(problem, L"IgnoreproblemResid", 26101),
      RegValue::keyOnly(settings + L"\\Alerts\\welcome"),
  };
  Request refresh{L"QWK.ShowInfoAlerts.Refresh", L"{}", "QWK.ShowInfoAlerts.CurrentState"};
  // Publishing the alert has to come before the refresh that reports it. The id "welcome" in the
  // payload is the name of the key declared under Alerts above; renaming one means renaming the
  // other. The pause of 0 adds no waiting time.
  refresh.before = {L"--publish", L"QWK.ShowInfoAlerts.Set",
                    LR"({"welcome":{"display":"Welcome tips","appid":"QWK","enabled":true}})", L"--pause", L"0"};
  return {"GlobeSet", fixture, {refresh}};
}

// ---- WscLiaison: the security center's stand-ins with "wscsvc" running and one product of
// each provider type, as its main job has them ----
std::vector<RegValue> securityProduct(int type, const std::wstring& name, DWORD state, DWORD signature,
                                      const std::wstring& remediation, const std::wstring& timestamp) {
  // The last part of the path is a fixed 0, so there is room for one product per type: type 4 goes
  // to Wsc\Products\4\0. A second call with the same type would write to the same key and replace
  // the first product's values.
  const std::wstring key = kStandIns + L"\\Wsc\\Products\\" + std::to_wstring(type) + L"\\0";
  return {RegValue::text(key, L"Name", name), RegValue::number(key, L"State", state),
          RegValue::number(key, L"Signature", signature), RegValue::text(key, L"Remediation", remediation),
          RegValue::text(key, L"Timestamp", timestamp)};
}

Deliverable wscLiaison() {
  Fixture fixture;
  // No other fixture here sets this flag; the rest keep the value Fixture starts with. It goes
  // together with the Wsc keys below, which describe the products.
  fixture.securityCenter = true;
  fixture.registry = std::vector<RegValue>{
                         RegValue::absentKey(kStandIns + L"\\Wsc"),
                         RegValue::absent(kQwk + L"\\Settings\\QvProMgr", L"RegisterAVWithWSC"),
                         RegValue::absent(kQwk, L"AutomationModeCheck"),
                         RegValue::absent(kQwk, L"RetailModeInAutomation"),
                     } +
                     securityProduct(1, L"Quorva Firewall", 0, 1, L"", L"") +
                     securityProduct(4, L"Quorva Antivirus", 0, 1, L"C:\\Program Files\\Quorva\\QWK\\fix.exe",
                                     L"Thu, 01 Jan 2026 10:00:00 GMT") +
                     securityProduct(8, L"Quorva Antispyware", 1, 0, L"", L"");
  return {"WscLiaison", fixture, {{L"QWK.WSC.ReportStatus", L"{}", "QWK.Wsc_FW_Provider_Changed"}}};
}

// ---- PlanEvents: a finished sync the updater ran by itself (no alert), with the suite's
// folders, programs, resources and alert library of its end-to-end table in a folder of the
// run's own ----
Deliverable planEvents() {
  // The three folders end in a backslash so that file names can be appended directly. The same
  // strings are stored as the Install Dir values of the suite and the platform, so those values
  // carry the backslash too, while the UPDMGR one is written without it.
  const std::wstring product = L"{temp}\\QWK\\";
  const std::wstring agent = L"{temp}\\Agent\\";
  const std::wstring platformFolder = L"{temp}\\Platform\\";
  const std::wstring settings = kQwk + L"\\Settings\\PlanEvents";
  // One stub program is copied under four names, those of the sync, updater utility, agent and
  // update programs, so each can be started from the place where it is looked for.
  const std::wstring stub = L"stubprogram\\stub_program.exe";
  Fixture fixture;
  fixture.files = {standIn(product + L"qvsync.exe", stub),
                   standIn(L"{temp}\\UPDMGR\\qvupdutl.exe", stub),
                   standIn(agent + L"qvagent.exe", stub),
                   standIn(agent + L"qvupdate.exe", stub),
                   standIn(product + L"QvRes.dll", L"resourcelibs\\QvRes.dll"),
                   standIn(product + L"QvLWAPI.DLL", L"suitelibs\\qvlwapi\\QvLWAPI.DLL"),
                   {product + L"qwkuicfg.dat",
                    "<qwk><vorp_alert><syncalert><en-us width=\"600\" details_height=\"120\"/></syncalert></vorp_alert></qwk>"},
                   standIn(platformFolder + L"qvpltalt.dll", L"suitelibs\\qvpltalt\\qvpltalt.dll")};
  fixture.registry = std::vector<RegValue>{
                         RegValue::absentKey(kSubMgr),
                         RegValue::text(kPlatform, L"qvutil64_install_dir", NorvelTest::standInPath(L"qvutil")),
                         RegValue::text(kPlatform, L"Install Dir", platformFolder),
                         RegValue::absentKey(kStandIns + L"\\QvUtil"),
                         RegValue::absentKey(kStandIns + L"\\QvPltAlt"),
                         RegValue::absentKey(kStandIns + L"\\QvLWAPI"),
                         RegValue::absentKey(kStandIns + L"\\NVBYQW"),
                         RegValue::absentKey(kStandIns + L"\\CloudClient\\Events"),
                         RegValue::absent(settings, L"NotifyPolicy"),
                         RegValue::absent(settings, L"DashboardServiceUrl"),
                         RegValue::absent(settings, L"ProvisioningServiceUrl"),
                         RegValue::absent(kQwk, L"ScheduleStartTime"),
                         RegValue::absent(kQwk, L"YQWProdDefTTL"),
                         RegValue::absentKey(kPlatform + L"\\Scheduler"),
                         RegValue::absent(kQwk + L"\\SubManager", L"NVBProductKeyAndEntitlementId"),
                         RegValue::absent(kQwk + L"\\SubManager", L"NVBStopDiscover"),
                         RegValue::text(kQwk, L"Install Dir", product),
                         RegValue::text(L"SOFTWARE\\Quorva\\UPDMGR\\InstallSettings", L"Install Dir", L"{temp}\\UPDMGR"),
                         RegValue::text(L"SOFTWARE\\Classes\\CLSID\\{E0EC0F2B-773D-4dd7-BE6C-7D85D6AA6269}\\LocalServer32",
                                        L"", agent + L"qvagent.exe"),
                     } +
                     applications({L"QWK", L"TQJ"}) +
                     std::vector<RegValue>{RegValue::text(kApps + L"\\qwk", L"ResDll", product + L"QvRes.dll"),
                                           RegValue::text(kApps + L"\\qwk", L"UIDll", product + L"QvUi.dll")};
  // The two raw strings are joined by the compiler into one JSON object; the comma that ends the
  // first is the separator between uiMode and autoMode.
  return {"PlanEvents",
          fixture,
          {{L"Core.Subscription.Sync",
            LR"({"done":true,"force":false,"reboot":false,"userInit":false,"uninstall":false,"uiMode":false,)"
            LR"("autoMode":false,"runError":0,"toastDisabled":false,"account":"acc","product":"PK"})",
            "Core.NVBEnrollment.Enroll"}}};
}

// ---- LocaleShift: the stored culture en-us, the updater utility (the signed stub program) in a
// folder of the run's own; the update brings fr-fr (the first applies it, the others find it
// applied) ----
Deliverable localeShift() {
  // Registry key names ignore case, so this is the same key as kQwk in another spelling. Code that
  // compares these paths as text would see two different keys.
  const std::wstring qwk = L"software\\quorva\\qwk";
  const std::wstring substitute = qwk + L"\\appinfo\\substitute";
  const std::wstring settings = kQwk + L"\\Settings\\LocaleShift";
  Fixture fixture;
  fixture.files = {standIn(L"{temp}\\Update Manager\\qvupdutl.exe", L"stubprogram\\stub_program.exe")};
  // InstallSettings and the deliverable's own settings key are each cleared just before their
  // values are written; turned round, the clearing would remove them. The subscription holds
  // de-de, the stored culture is en-us and the request brings fr-fr, so the result shows which of
  // the three sources was used.
  fixture.registry = std::vector<RegValue>{
                         RegValue::text(substitute + L"\\queryparams", L"culture", L"en-us"),
                         RegValue::text(substitute, L"culture", L"en-us"),
                         RegValue::text(substitute, L"lang", L"en"),
                         RegValue::text(L"software\\quorva\\updmgr\\backup\\default", L"lcid", L"1033"),
                         RegValue::number(qwk, L"culture_sync_force", 0),
                         RegValue::absentKey(kSubMgr),
                         RegValue::absentKey(L"SOFTWARE\\Quorva\\UPDMGR\\InstallSettings"),
                         RegValue::text(L"SOFTWARE\\Quorva\\UPDMGR\\InstallSettings", L"Install Dir",
                                        L"{temp}\\Update Manager"),
                         RegValue::absentKey(settings),
                         RegValue::number(settings, L"RequestPeriodMs", 200),
                         RegValue::number(settings, L"UpdateWaitMs", 5000),
                     } +
                     applications({L"QWK", L"TQJ"}) +
                     subscription(L"TQJ", {{L"applang", L"de-de"},
                                           {L"lcid", L"1031"},
                                           {L"website", L"x.de"},
                                           {L"lang", L"de"},
                                           {L"ocsku", L"DE"}});
  // The payload uses the same five names as the subscription above, with a different value for
  // each: lcid, for example, is 1036 here, 1031 in the subscription and 1033 in the updater's
  // backup key.
  return {"LocaleShift",
          fixture,
          {{L"Core.Subscription.SubscriptionUpdated",
            LR"({"applang":"fr-fr","lcid":"1036","website":"x.fr","lang":"fr","ocsku":"AB"})", ""}}};
}

// ---- CloudEnlist: the account manager's subscription of TQJ and the suite's values of its
// end-to-end table; a full enrollment each ----
Deliverable cloudEnlist() {
  Fixture fixture;
  // Five applications are registered but just TQJ has a subscription. Its values are uneven on
  // purpose of coverage: acc:42 has a colon, s,1 a comma and C:\seg\t backslashes, which JSON must
  // escape, so simpler values would exercise less. The subscription's applang is fr-fr while the
  // query parameters say de-de, which keeps these two sources apart.
  fixture.registry =
      std::vector<RegValue>{
          RegValue::absentKey(kSubMgr),
          RegValue::absentKey(kStandIns + L"\\CloudClient"),
          RegValue::absentKey(kStandIns + L"\\CloudCache"),
          RegValue::absentKey(kQwk + L"\\Settings\\Stats"),
          RegValue::text(kQueryParams, L"culture", L"de-de"),
          RegValue::text(kQueryParams, L"ocsku", L"ocsku"),
          RegValue::text(kQueryParams, L"EulaDt", L"2024-01-01"),
          RegValue::text(kQueryParams, L"rcode", L"KYB-R1"),
          RegValue::text(kSubstitute, L"build", L"25.1.0"),
          RegValue::text(L"SOFTWARE\\Quorva\\BXQ", L"Version", L"3.2.1"),
          RegValue::number(kQwk + L"\\Settings\\InProductTransaction", L"enable", 1),
          RegValue::text(kPlatform, L"qvutil64_install_dir", NorvelTest::standInPath(L"qvutil")),
      } +
      applications({L"QWK", L"WUX", L"HVT", L"TQJ", L"XRY"}) +
      subscription(L"TQJ", {{L"package_id", L"P-1"},
                            {L"flex_pkg_id", L"FP-1"},
                            {L"product_key", L"ABCD-EFGH-IJKL-7890"},
                            {L"accnt_id", L"acc:42"},
                            {L"segmentid", L"s,1"},
                            {L"segmenttypeid", L"C:\\seg\\t"},
                            {L"segmenttypeconfigid", L"stc-1"},
                            {L"installed", L"2024-01-02 12:30:00"},
                            {L"applang", L"fr-fr"},
                            {L"affid", L"aff-9"}});
  return {"CloudEnlist", fixture, {{L"Core.NVBEnrollment.Enroll", L"", "Core.NVBEnrollment.Enrolled"}}};
}

// ---- PlanActions: the antivirus component installed, the default-app feature on and the role
// taken by the security center (as its main job has them); the legal-content service is the
// HTTP stand-in with the answer of its end-to-end table ----
Deliverable planActions() {
  // The same string is the XML namespace of the answer and, further down, the
  // LegalServiceNamespace value, so request and answer agree on it. The final slash is part of the
  // name, as XML namespaces are compared character by character.
  const std::string ns = "http://ws.example.test/legal/";
  // Adjacent literals are joined first, then ns is inserted between the two halves. The EULA entry
  // has version 3.1 and a text, the privacy policy has version 2.0 and no LegalContent element, so
  // both shapes are covered. In XML the &amp; stands for a plain ampersand, so the first address
  // reads as ending in a=1&b=2.
  const std::string answer =
      "<?xml version=\"1.0\" encoding=\"utf-8\"?><soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\" "
      "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\"><soap:Body>"
      "<GetLegalContentResponseResponse xmlns=\"" + ns + "\"><GetLegalContentResponseResult>"
      "<LegalResponse><Key>EULA</Key><Value><LegalUrlInfo><Key>url</Key>"
      "<Value>https://legal.example.test/eula?a=1&amp;b=2</Value></LegalUrlInfo>"
      "<LegalVersion>3.1</LegalVersion><LegalContent>terms</LegalContent></Value></LegalResponse>"
      "<LegalResponse><Key>PRIVACYPOLICY</Key><Value><LegalUrlInfo><Key>url</Key>"
      "<Value>https://legal.example.test/privacy</Value></LegalUrlInfo><LegalVersion>2.0</LegalVersion>"
      "</Value></LegalResponse></GetLegalContentResponseResult></GetLegalContentResponseResponse></soap:Body>"
      "</soap:Envelope>";
  E2E::Answer soap = E2E::Answer::reply(200, answer);
  // This assigns the whole list, so headers already set by reply() would be replaced and not added
  // to.
  soap.headers = {{"Content-Type", "text/xml; charset=utf-8"}};
  Fixture fixture;
  // Here standIn is a member of Fixture and not the helper function of that name above. It pairs a
  // request path with a list of answers, in this case a single one.
  fixture.standIn = {{"/webservices/eulaservice.asmx", {soap}}};
  // The namespace is widened by copying it character by character, which is right for ASCII text
  // alone. The three LegalService values go through protectedText while the rest are plain; keep
  // that difference when adding values for the service.
  fixture.registry = std::vector<RegValue>{
                         RegValue::text(kQueryParams, L"affid", L"1234-56"),
                         RegValue::text(kQueryParams, L"culture", L"en-us"),
                         RegValue::text(kQwk + L"\\Packages", L"activepackages", L"77"),
                         RegValue::absent(kQwk + L"\\Packages", L"flex_pkg_id"),
                         RegValue::absentKey(kStandIns + L"\\CloudClient"),
                         RegValue::protectedText(kQwk, L"LegalServiceUrl", L"{stand-in}"),
                         RegValue::protectedText(kQwk, L"LegalServiceNamespace", std::wstring(ns.begin(), ns.end())),
                         RegValue::protectedText(kQwk, L"LegalServiceSalt", L"7e1B9c2A-d4F0-4a3E-b6C5-0f9D8e7A6b51"),
                         RegValue::number(kQwk, L"IsWindowsDSAEnabled", 1),
                         RegValue::number(kQwk, L"disabled_after_uac", 3),
                         RegValue::text(kQwk, L"Install Dir", L"{temp}\\"),
                         RegValue::text(L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Setup\\State", L"ImageState",
                                        L"IMAGE_STATE_COMPLETE"),
                         RegValue::text(kPlatform, L"qvutil64_install_dir", NorvelTest::standInPath(L"qvutil")),
                     } +
                     applications({L"QWK", L"TQJ"});
  return {"PlanActions",
          fixture,
          {{L"Core.DSA.RefreshNotificationState", L"{}", "Core.DSA.NotificationState"},
           {L"Core.Action.GetLegalContentInfo.Request", L"{}", "Core.Action.GetLegalContentInfo.Response"}}};
}

}  // namespace

// Builds everything anew on each call and returns it in the order written here. The builders are
// local to this source file, so a new one has to be added to this list to be reached from outside.
// The key paths are initialised at start-up, so a call from another file's static initialiser
// could run before they are set.
std::vector<Deliverable> deliverables() {
  return {localeQuery(), tailorer(), globeSet(), wscLiaison(), planEvents(), localeShift(), cloudEnlist(), planActions()};
}

}  // namespace Bench
