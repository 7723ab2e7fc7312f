// The protection and information alerts, the trade-up notice and the partner's switches on the
// machine's registry: the built-in rows with their texts and links, the administrator test, the
// provider object's descriptions, the account manager's product key.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/unique_handle.h"
#include "machine_model.h"
#include "norvel_test/log_capture.h"
#include "norvel_test/temp_folder.h"
#include "status/customization_flags.h"
#include "status/prot_tables.h"
#include "suite/qv_provisioning_helper.h"

namespace {

using namespace ModelTest;

const std::wstring kQvUtilScript = kQwk + L"\\TestStandIns\\QvUtil";
// The trade-up test deletes this key before each row and writes back just the attributes that row
// names, so an attribute a row leaves null is really missing.
const std::wstring kProductKey = kQwk + L"\\TestStandIns\\SubMgr\\ProductKey";
const std::wstring kVolatile = L"SOFTWARE\\Quorva\\Volatile\\QWK";
// Type id of the activity alerts of the information list: the trade-up notice (50), the last
// cleanup (51) and the update messages (52 to 54). It is also the first half of their list keys.
const std::wstring kActivity = L"0F167695-3F7C-421c-89E8-40544CE9D1FF";
const std::wstring kNull = L"00000000-0000-0000-0000-000000000000";

using Links = std::vector<std::pair<std::wstring, int32_t>>;

// Leaves out links whose action is 0, so a slot without an action never shows up in a comparison.
// The order is kept and vectors compare element by element, so an expected list must name exactly
// the live links in the order the alert holds them.
Links linksOf(const AlertProperties& alert) {
  Links links;
  for (const AlertLink& link : alert.links) {
    if (link.actionId != 0) links.emplace_back(link.text, link.actionId);
  }
  return links;
}

// Builds the key under which the model files an alert: code 51 of kActivity becomes
// "0F167695-3F7C-421c-89E8-40544CE9D1FF_51". It must follow the model's own format, or the lookups
// below find nothing.
std::wstring key(const std::wstring& typeId, int code) { return typeId + L"_" + std::to_wstring(code); }

// Adds the suite's volatile key to what the machine fixture prepares. The update counts live
// there, so each test starts without any and writes those it needs.
class Alerts : public MachineModel {
 protected:
  // The base class prepares the machine first. Removing the volatile key then takes away real or
  // leftover update counts; the row that expects "0 system updates" depends on "DXKOSUpdates"
  // being absent.
  void SetUp() override {
    MachineModel::SetUp();
    volatileKey.remove();
  }
  // A model with its resource libraries and configuration read, as the query has it when the
  // alerts are raised.
  std::unique_ptr<TestCategories> prepared() {
    // Each call makes a new model, so a registry change made after it is not in the configuration
    // this model has read. A failed Initialize is reported with EXPECT because the ASSERT macros
    // can't be used in a function that returns a value.
    auto model = std::make_unique<TestCategories>();
    EXPECT_EQ(model->m_QvVORPLocale.Initialize(nullptr, 0), 0u);
    model->ReadCategories();
    return model;
  }
  // A DWORD of the suite's volatile key (which the suite may have made volatile itself, so that
  // a new subkey of it must be volatile too).
  static void volatileDword(const wchar_t* name, DWORD value) {
    Norvel::UniqueHKey key;
    // An existing key is simply opened, whatever the volatility option says, so the second and
    // third counts of a test land in the key the first one made. The 64-bit view is named
    // explicitly, so the bitness of the test process does not matter.
    LSTATUS status = RegCreateKeyExW(HKEY_LOCAL_MACHINE, kVolatile.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                     KEY_SET_VALUE | KEY_WOW64_64KEY, nullptr, key.put(), nullptr);
    if (status == ERROR_CHILD_MUST_BE_VOLATILE) {
      status = RegCreateKeyExW(HKEY_LOCAL_MACHINE, kVolatile.c_str(), 0, nullptr, REG_OPTION_VOLATILE,
                               KEY_SET_VALUE | KEY_WOW64_64KEY, nullptr, key.put(), nullptr);
    }
    // A fatal failure here leaves only this helper; the calling test runs on and then fails on its
    // texts.
    ASSERT_EQ(status, ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExW(key.get(), name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value),
              ERROR_SUCCESS);
  }
  static void administrator(bool yes) { HklmSandbox::setDword(kQvUtilScript, L"IsNTAdmin.Result", yes ? 1 : 0); }

  // As a member it is constructed before SetUp runs, so the key's contents are saved before SetUp
  // removes them.
  SavedRegistryKey volatileKey{HKEY_LOCAL_MACHINE, kVolatile};
};

// The affinity decides which links are added after a row's own: bit 0x10 gives the one with action
// 2 and bit 0x20 the one with action 3. 43 is 0x2B and 298 is 0x12A, so both add just "Ignore";
// 1082 is 0x43A and adds both. Links with action 1 need an administrator and are independent of
// these bits.
TEST_F(Alerts, BuiltInRowsTextsLinksAndAffinityLinks) {
  struct Case {
    const char* name;
    bool protection;  // else the information list
    std::wstring typeId;
    int code;
    bool admin;
    // Figures of the last cleanup, in bytes and in items. The texts of code 51 depend on which of
    // the two is above 0, so there is a row for size alone, items alone, both and neither.
    uint32_t cleanupSize, cleanupItems;
    std::wstring title, description;
    Links links;
    int32_t flag;
    std::wstring secondTitle;
  } cases[] = {
      // No administrator link (none has action 1); the default affinity 43 adds "Ignore".
      {"antivirus 263", true, kAv, 263, false, 0, 0, L"Updates", L"Updates failed.",
       {{L"Update now", 4}, {L"Renew", 5}, {L"Ignore", 3}}, 1, L"Second title"},
      // The administrator's link is dropped for a user who is none; affinity 298 adds "Ignore".
      {"antivirus 257, no administrator", true, kAv, 257, false, 0, 0, L"Definitions",
       L"The virus definitions are out of date.", {{L"Ignore", 3}}, 0, L""},
      {"antivirus 257, administrator", true, kAv, 257, true, 0, 0, L"Definitions",
       L"The virus definitions are out of date.", {{L"Turn it on", 1}, {L"Ignore", 3}}, 0, L""},
      // The firewall's own texts of both affinity links (1082: bits 0x10 and 0x20); its
      // description names the company.
      {"firewall 512", true, kFw, 512, true, 0, 0, L"Firewall alert", L"The Quorva Neutral firewall is off.",
       {{L"Turn the firewall on", 1}, {L"Firewall settings", 2}, {L"Ignore the firewall", 3}}, 0, L""},
      {"missing antivirus", true, kAv, 16, false, 0, 0, L"No antivirus",
       L"No antivirus program is protecting the computer.", {{L"Get protection", 13}, {L"Ignore", 3}}, 0, L""},
      // The cleanup tool's last scan in its units: from 1024 bytes in KB, from 2^20 in MB.
      {"cleanup 1536 bytes", false, kActivity, 51, false, 1536, 0, L"Cleanup done", L"1 KB cleaned",
       {{L"Details", 21}, {L"Ignore", 22}}, 0, L""},
      {"cleanup 1023 bytes", false, kActivity, 51, false, 1023, 0, L"Cleanup done", L"1023 bytes cleaned",
       {{L"Details", 21}, {L"Ignore", 22}}, 0, L""},
      {"cleanup 3 MB and 4 items", false, kActivity, 51, false, 3 * 1048576 + 5, 4, L"Cleanup done",
       L"3 MB in 4 items", {{L"Details", 21}, {L"Ignore", 22}}, 0, L""},
      {"cleanup items only", false, kActivity, 51, false, 0, 5, L"Cleanup done", L"5 items cleaned",
       {{L"Details", 21}, {L"Ignore", 22}}, 0, L""},
      {"cleanup nothing", false, kActivity, 51, false, 0, 0, L"Cleanup done", L"Nothing cleaned",
       {{L"Details", 21}, {L"Ignore", 22}}, 0, L""},
      // The update counts ("DXKOSUpdates" missing counts 0; "DXKAppUpdates" is 3).
      {"system and application updates", false, kActivity, 52, false, 0, 0, L"Windows updates",
       L"0 system updates<br>3 application updates", {{L"Install", 23}, {L"Ignore", 3}}, 0, L""},
      {"good and failed updates", false, kActivity, 53, false, 0, 0, L"Update results",
       L"2 good updates<br>1 failed updates", {{L"Review", 24}, {L"Ignore", 3}}, 0, L""},
      {"updates, no text", false, kActivity, 54, false, 0, 0, L"Windows updates two", L" ",
       {{L"Install", 23}, {L"Ignore", 3}}, 0, L""},
      {"the partner's notice", false, kNull, 64, false, 0, 0, L"Partner notice", L"A notice from the partner.",
       {{L"Learn more", 29}, {L"Ignore", 3}}, 0, L""},
  };
  // Written once, as the rows only read them. Code 52 shows the application count and code 53 the
  // good and failed ones; "DXKOSUpdates" is left out on purpose for the missing case.
  volatileDword(L"DXKAppUpdates", 3);
  volatileDword(L"DXKGoodUpdates", 2);
  volatileDword(L"DXKFailedUpdates", 1);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    administrator(c.admin);
    auto model = prepared();
    // Set after prepared() and before the alert is raised, because the description is built at
    // that moment. The division drops the remainder: 1536 / 1024 gives "1 KB" and 3145733 /
    // 1048576 gives "3 MB", while 1023 is below the first limit and stays in bytes.
    model->m_nLastCleanupSize = c.cleanupSize;
    model->m_nLastCleanupItems = c.cleanupItems;
    HRESULT hr = c.protection ? model->AddProtectionAlert(c.typeId, c.code, GUID{})
                              : model->AddInformationAlert(c.typeId, c.code, GUID{});
    EXPECT_EQ(hr, S_OK);
    AlertList& list = c.protection ? model->m_protectionAlerts : model->m_informationAlerts;
    // Size and key are both asserted before at() is used, so an alert filed under another key ends
    // the test with a clear message. A size of 1 also shows that the call raised nothing besides.
    ASSERT_EQ(list.size(), 1u);
    ASSERT_EQ(list.count(key(c.typeId, c.code)), 1u);
    const AlertProperties& alert = list.at(key(c.typeId, c.code));
    EXPECT_EQ(alert.typeId, c.typeId);
    EXPECT_EQ(alert.alertCode, c.code);
    EXPECT_EQ(alert.title, c.title);
    EXPECT_EQ(alert.description, c.description);
    EXPECT_EQ(linksOf(alert), c.links);
    EXPECT_EQ(alert.alertFlag, c.flag);
    // Rows of the table carry no value, so 0 is expected throughout; the provider test below is
    // where another number arrives.
    EXPECT_EQ(alert.alertValue, 0);
    EXPECT_EQ(alert.secondTitle, c.secondTitle);
  }
}

TEST_F(Alerts, NoRowFirstRecordPerKeyAndConfiguredAffinity) {
  // One model serves the first three calls on purpose: the rule that the first record stays can
  // only be seen within one list.
  auto model = prepared();
  // The information list has no missing-antivirus row: nothing to insert.
  EXPECT_EQ(model->AddInformationAlert(kAv, 16, GUID{}), S_OK);
  EXPECT_TRUE(model->m_informationAlerts.empty());
  // The first record under a key stays.
  model->m_nLastCleanupSize = 1536;
  // Both calls answer S_OK, and so does the one above that found no row. The result therefore does
  // not tell a caller whether an alert was inserted; the list has to be looked at.
  EXPECT_EQ(model->AddInformationAlert(kActivity, 51, GUID{}), S_OK);
  model->m_nLastCleanupSize = 0;
  EXPECT_EQ(model->AddInformationAlert(kActivity, 51, GUID{}), S_OK);
  ASSERT_EQ(model->m_informationAlerts.size(), 1u);
  // With the size back at 0 a new record could not read "1 KB cleaned", so this text proves that
  // the second call neither replaced nor refreshed the first record.
  EXPECT_EQ(model->m_informationAlerts.at(key(kActivity, 51)).description, L"1 KB cleaned");

  // A configured affinity of -1 falls back to the built-in one; a configured 0 adds no link.
  struct Case {
    const char* name;
    DWORD affinity;
    Links links;
  } cases[] = {{"-1", 0xFFFFFFFF, {{L"Ignore", 3}}}, {"0", 0, {}}, {"0x10", 0x10, {{L"More", 2}}}};
  // The configured settings of one problem lie under its category, type id and code.
  // "ProblemAffinity" there takes the place of the built-in 298 of antivirus 257.
  const std::wstring problem = kProtcat + L"\\" + CATEGORY("20") + L"\\" + kAv + L"\\257";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Written before prepared(), which reads it. 0xFFFFFFFF is -1 as a signed number and brings
    // back 298, hence "Ignore"; 0x10 gives "More" alone. No row lists "Turn it on", since the user
    // does not count as an administrator here.
    HklmSandbox::setDword(problem, L"ProblemAffinity", c.affinity);
    auto configured = prepared();
    EXPECT_EQ(configured->AddProtectionAlert(kAv, 257, GUID{}), S_OK);
    EXPECT_EQ(linksOf(configured->m_protectionAlerts.at(key(kAv, 257))), c.links);
  }
}

// A utility library without its own administrator test counts the user as an administrator
// (its answer is 120), whatever the user is; without the library nothing is inserted.
TEST_F(Alerts, AdministratorTestOfALibraryWithoutItAndNoLibrary) {
  HklmSandbox::setText(L"SOFTWARE\\Quorva\\Platform", L"qvutil64_install_dir",
                       NorvelTest::standInPath(L"qvutil-noadmin"));
  // The script says no, yet the link with action 1 is expected below: this library has no test to
  // ask, so the scripted answer has no effect.
  administrator(false);
  {
    auto model = prepared();
    // Code 1 of the firewall shows all three kinds of link at once, the administrator's and both
    // affinity links, so a wrong administrator answer would show as a missing first link.
    EXPECT_EQ(model->AddProtectionAlert(kFw, 1, GUID{}), S_OK);
    EXPECT_EQ(linksOf(model->m_protectionAlerts.at(key(kFw, 1))),
              Links({{L"Turn it on", 1}, {L"More", 2}, {L"Ignore", 3}}));
  }
  NorvelTest::TempFolder empty(L"noqvutil");
  HklmSandbox::setText(L"SOFTWARE\\Quorva\\Platform", L"qvutil64_install_dir", empty.path());
  NorvelTest::LogCapture log;
  auto model = prepared();
  // 126 is ERROR_MOD_NOT_FOUND. A missing library is an error of the whole call, unlike a user
  // without rights, who merely loses one link.
  EXPECT_EQ(model->AddProtectionAlert(kFw, 1, GUID{}), HRESULT_FROM_WIN32(126));
  EXPECT_TRUE(model->m_protectionAlerts.empty());
  EXPECT_TRUE(log.has(4, L"Failed to initialize CQvUtil")) << log.dump();
}

TEST_F(Alerts, ProviderDescriptionsThroughTrustedServersOnly) {
  const std::wstring script = shimType(kFw) + L"\\Alerts\\512";
  std::wstring twelve;
  // Builds "link1:101;link2:102;" and so on up to "link12:112;", four links more than an alert
  // takes.
  for (int i = 1; i <= 12; ++i) twelve += L"link" + std::to_wstring(i) + L":" + std::to_wstring(100 + i) + L";";
  HklmSandbox::setText(script, L"Title", L"Provider title");
  HklmSandbox::setText(script, L"Description", L"Provider text");
  // "Value" arrives as alertValue and "SecondValue" as alertFlag. The numbers differ so that a
  // swap would be noticed, and neither is the 0 that the table's row for 512 gives.
  HklmSandbox::setDword(script, L"Value", 5);
  HklmSandbox::setDword(script, L"SecondValue", 7);
  HklmSandbox::setText(script, L"Links", twelve);
  administrator(true);
  {
    auto model = prepared();
    EXPECT_EQ(model->AddProtectionAlert(kFw, 512, kShim), S_OK);
    const AlertProperties& alert = model->m_protectionAlerts.at(key(kFw, 512));
    EXPECT_EQ(alert.title, L"Provider title");
    EXPECT_EQ(alert.description, L"Provider text");
    EXPECT_EQ(alert.alertValue, 5);
    EXPECT_EQ(alert.alertFlag, 7);
    EXPECT_TRUE(IsEqualGUID(alert.providerClass, kShim));
    // The expected links run from link1 with 101 to link8 with 108; 9 to 12 are dropped. The
    // comparison is exact, so it also shows that the table's affinity links are not added to a
    // provider's own.
    Links eight;
    for (int i = 1; i <= 8; ++i) eight.emplace_back(L"link" + std::to_wstring(i), 100 + i);
    EXPECT_EQ(linksOf(alert), eight) << "only the first eight links";
  }
  EXPECT_EQ(HklmSandbox::dword(kProtShimStandInKey, L"Objects"), 1u);

  // A failing answer, no description of the code, or a server the trust check refuses: the
  // table's row (a refused server makes no object).
  const std::wstring refusedClass = L"{6A3C1E20-5B7D-4E3A-9C11-2F4B8D6E7AFF}";
  // Saved before the class is registered below, so the registration does not outlive the test.
  SavedRegistryKey refusedRegistration(HKEY_LOCAL_MACHINE, L"Software\\Classes\\CLSID\\" + refusedClass);
  const std::wstring server = L"Software\\Classes\\CLSID\\" + refusedClass + L"\\InprocServer32";
  HklmSandbox::setText(server, L"", NorvelTest::standInPath(L"protshim-stranger\\QvProtShimStandIn.dll"));
  HklmSandbox::setText(server, L"ThreadingModel", L"Both");
  CLSID refused{};
  ASSERT_EQ(CLSIDFromString(refusedClass.c_str(), &refused), S_OK);
  // The object counts are running totals, so the order of the rows matters. After the 1 from
  // above, the failing answer makes it 2 and the code without a script 3; the refused server
  // leaves it at 3 because it is turned away before an object exists.
  struct Case {
    const char* name;
    const CLSID* classId;
    DWORD answer;  // 0: the scripted description
    int code;
    DWORD objects;  // made so far
    const wchar_t* log;
  } cases[] = {
      {"a failing answer", &kShim, 0x80004005, 512, 2, L"Failed to call GetAlertNotificationDescription, hr = 0x80004005"},
      {"no description", &kShim, 0, 19, 3, L"Failed to call GetAlertNotificationDescription, hr = 0x80004001"},
      {"a refused server", &refused, 0, 512, 3, L"Failed to create instance of IQvProtectionCShim object, hr = 0x80070005"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.answer != 0) HklmSandbox::setDword(script, L"Answer", c.answer);
    NorvelTest::LogCapture log;
    auto model = prepared();
    EXPECT_EQ(model->AddProtectionAlert(kFw, c.code, *c.classId), S_OK);
    const AlertProperties& alert = model->m_protectionAlerts.at(key(kFw, c.code));
    // The script still holds "SecondValue" 7 for code 512, so a flag of 0 shows that nothing of
    // the provider's description got into the table's row.
    EXPECT_EQ(alert.alertFlag, 0);
    EXPECT_EQ(alert.title, c.code == 512 ? L"Firewall alert" : L"No firewall") << "the table's row";
    EXPECT_EQ(HklmSandbox::dword(kProtShimStandInKey, L"Objects"), c.objects);
    EXPECT_TRUE(log.has(4, c.log)) << log.dump();
    // Takes the failure away again. The refused server's row uses the same code 512, and with the
    // script intact "Provider title" would appear if any provider were asked.
    if (c.answer != 0) RegDeleteKeyValueW(HKEY_LOCAL_MACHINE, script.c_str(), L"Answer");
  }
  // Neither the provider nor the table: the provider's error, nothing inserted.
  auto model = prepared();
  // E_NOTIMPL is the 0x80004001 the provider gives for a code it has no script for. With no row to
  // fall back on it is handed to the caller, whereas the call without a provider above ends with
  // S_OK.
  EXPECT_EQ(model->AddProtectionAlert(kFw, 777, kShim), E_NOTIMPL);
  EXPECT_TRUE(model->m_protectionAlerts.empty());
}

// The notice needs "showeula" to be "1" or "YES" and is held back when "tradeup" is 1; a missing
// value or 0 lets it through. It is filed as code 50 of kActivity and names the new and the
// previous package.
TEST_F(Alerts, TradeUpNoticeAndPackageNames) {
  struct Case {
    const char* name;
    const wchar_t* showEula;  // null: missing
    int tradeup;              // -1: missing
    const wchar_t* package;
    const wchar_t* oldPackage;
    bool alert;
    std::wstring title, description;
  } cases[] = {
      {"traded up, previous package missing", L"1", -1, L"300", nullptr, true, L"Now Guard Plus",
       L"Guard Plus became Guard Plus."},
      // Package 301's string does not load through its base: the plain string 20558.
      {"traded up from 301", L"YES", 0, L"300", L"301", true, L"Now Guard Plus",
       L"Quorva Neutral Guard became Guard Plus."},
      // Without package attributes both are the active package (300).
      {"no package attributes", L"1", -1, nullptr, nullptr, true, L"Now Guard Plus", L"Guard Plus became Guard Plus."},
      {"switched off by the registry", L"1", 1, L"300", nullptr, false, L"", L""},
      {"not traded up", L"0", -1, L"300", nullptr, false, L"", L""},
      {"no showeula", nullptr, -1, L"300", nullptr, false, L"", L""},
  };
  // Set once, because the deletions in the loop do not touch this key. The rows without package
  // attributes take their names from it.
  HklmSandbox::setText(kQwk + L"\\Packages", L"activepackages", L"300");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A row writes only the values it names, so a "showeula" or "tradeup" left by the row before
    // would change its outcome. The results are ignored, as either key may not exist yet.
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, kProductKey.c_str());
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, (kQwk + L"\\Alert").c_str());
    if (c.showEula) HklmSandbox::setText(kProductKey, L"showeula", c.showEula);
    if (c.package) HklmSandbox::setText(kProductKey, L"package_id", c.package);
    if (c.oldPackage) HklmSandbox::setText(kProductKey, L"old_package_id", c.oldPackage);
    if (c.tradeup >= 0) HklmSandbox::setDword(kQwk + L"\\Alert", L"tradeup", static_cast<DWORD>(c.tradeup));
    auto model = prepared();
    // S_OK is expected whether or not the notice applies; the size of the list tells the two
    // apart.
    EXPECT_EQ(model->InsertTradeupNotification(), S_OK);
    EXPECT_EQ(model->m_informationAlerts.size(), c.alert ? 1u : 0u);
    if (!c.alert) continue;
    const AlertProperties& alert = model->m_informationAlerts.at(key(kActivity, 50));
    EXPECT_EQ(alert.title, c.title);
    EXPECT_EQ(alert.description, c.description);
    EXPECT_EQ(linksOf(alert), (Links{{L"See what is new", 18}, {L"Ignore", 19}}));
  }
}

TEST_F(Alerts, PartnerTypeAndPackageLists) {
  const std::wstring oem = L"Software\\Quorva\\Allymark\\OemInfo\\EAInfo";
  SavedRegistryKey saved(HKEY_LOCAL_MACHINE, oem);
  // Without this the first check would see the machine's own "PType" instead of a missing value.
  saved.remove();
  EXPECT_FALSE(IsOemPType2()) << "no value";
  // Only the first character counts: "2abc" is type 2, "12" is not, and an empty text is no type
  // at all.
  for (auto c : std::vector<std::pair<const wchar_t*, bool>>{{L"2abc", true}, {L"2", true}, {L"12", false}, {L"", false}}) {
    SCOPED_TRACE(testing::PrintToString(std::wstring(c.first)));
    HklmSandbox::setText(oem, L"PType", c.first);
    EXPECT_EQ(IsOemPType2(), c.second);
  }
  // The list mixes a semicolon, a blank and a comma as separators, and entries are compared whole:
  // 31 is found in "12; 31,7", while 3 is not, although it begins "31".
  struct Case {
    const wchar_t* active;
    const wchar_t* list;
    bool holds;
  } cases[] = {{L"31", L"12; 31,7", true}, {L"3", L"12; 31,7", false}, {L"7", L"12; 31,7", true},
               {L"12", L"12; 31,7", true}, {L"1", L"", false}};
  // The same list as the partner's flexible-SKU packages ("misc" of the customisation).
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::wstring(c.active) + L" in " + c.list));
    HklmSandbox::setText(kQwk + L"\\Packages", L"activepackages", c.active);
    HklmSandbox::setText(kQwk + L"\\Settings\\misc", L"FlexSkuPackages", c.list);
    // The first function gets the list as an argument and the second reads it from
    // "FlexSkuPackages"; both take the active package from the registry and have to agree.
    EXPECT_EQ(Norvel::Provisioning::isActivePackageListed(c.list), c.holds);
    EXPECT_EQ(IsFlexSkuPackage(), c.holds);
  }
}

}  // namespace

namespace {

// The partner's welcome box, read afresh for each row (the process keeps the first one read).
TEST_F(Alerts, WelcomeBoxFlags) {
  const std::wstring settings = kQwk + L"\\Settings";
  // Registry key names are not case-sensitive, so the lower-case spelling reaches the same key.
  const std::wstring queryParams = L"software\\quorva\\qwk\\appinfo\\substitute\\queryparams";
  SavedRegistryKey coreUi(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Quorva\\CoreUI");
  SavedRegistryKey substitute(HKEY_LOCAL_MACHINE, queryParams);
  struct Case {
    const char* name;
    std::function<void()> setUp;
    // -1 stands for a reboot or day that is not configured. The day follows the reboot number when
    // it is missing itself: reboot 3 alone gives 3 and 3, with day 5 it gives 3 and 5.
    int32_t show, shown, reboot, day;
  } cases[] = {
      {"nothing configured", [] {}, 0, 0, -1, -1},
      {"asked for with 2", [&] { HklmSandbox::setDword(settings, L"ShowKXWelcome", 2); }, 0, 0, -1, -1},
      // No flexible-SKU package: the tour does not apply, the box stays.
      {"asked for", [&] { HklmSandbox::setDword(settings, L"ShowKXWelcome", 1); }, 1, 0, -1, -1},
      {"asked for, the tour applies",
       [&] {
         HklmSandbox::setDword(settings, L"ShowKXWelcome", 1);
         HklmSandbox::setText(settings + L"\\misc", L"FlexSkuPackages", L"12;31");
         HklmSandbox::setDword(settings + L"\\ZDQAwareTour", L"TourEnabled", 1);
       },
       0, 0, -1, -1},
      // The same with the offer centre on and the agreement not accepted yet: the box stays.
      {"asked for, the tour applies, agreement pending",
       [&] {
         HklmSandbox::setDword(settings, L"ShowKXWelcome", 1);
         HklmSandbox::setText(settings + L"\\misc", L"FlexSkuPackages", L"12;31");
         HklmSandbox::setDword(settings + L"\\ZDQAwareTour", L"TourEnabled", 1);
         HklmSandbox::setText(queryParams, L"OCEnable", L"1");
         HklmSandbox::setText(queryParams, L"EulaState", L"0");
       },
       1, 0, -1, -1},
      {"asked for, the UI host on",
       [&] {
         HklmSandbox::setDword(settings, L"ShowKXWelcome", 1);
         HklmSandbox::setText(L"SOFTWARE\\Quorva\\CoreUI", L"Install Dir", L"C:\\CoreUI");
         HklmSandbox::setDword(L"SOFTWARE\\Quorva\\CoreUI", L"Enabled", 1);
       },
       0, 0, -1, -1},
      {"shown already", [&] { HklmSandbox::setDword(settings, L"ShowKXWelcome", 1), HklmSandbox::setDword(kQwk, L"KXWelcomeShown", 1); },
       1, 1, -1, -1},
      {"shown as text does not count",
       [&] { HklmSandbox::setDword(settings, L"ShowKXWelcome", 1), HklmSandbox::setText(kQwk, L"KXWelcomeShown", L"1"); }, 1,
       0, -1, -1},
      {"reboot only", [&] { HklmSandbox::setDword(settings, L"ShowWelcomeOnNthReboot", 3); }, 0, 0, 3, 3},
      {"reboot and day",
       [&] {
         HklmSandbox::setDword(settings, L"ShowWelcomeOnNthReboot", 3);
         HklmSandbox::setDword(settings, L"ShowWelcomeOnNthDay", 5);
       },
       0, 0, 3, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    suite.remove();
    coreUi.remove();
    substitute.remove();
    // Comes after the removals, which empty what the row before had set. Package 31 is one of
    // "12;31", which is what makes the tour apply in the rows that configure that list.
    HklmSandbox::setText(kQwk + L"\\Packages", L"activepackages", L"31");
    c.setUp();
    // The constructor reads all the settings, so the row's setUp has to run first.
    RZUWelcomeInforviz welcome;
    EXPECT_EQ(welcome.m_bInitialized, 1);
    EXPECT_EQ(welcome.m_bShowWelcome, c.show);
    EXPECT_EQ(welcome.m_bWelcomeShown, c.shown);
    EXPECT_EQ(welcome.m_nShowOnNthReboot, c.reboot);
    EXPECT_EQ(welcome.m_nShowOnNthDay, c.day);
    // The box is due only when asked for and not yet shown. A "KXWelcomeShown" stored as text
    // leaves shown at 0, so that row is still due.
    EXPECT_EQ(welcome.IsWelcomeDue(), c.show == 1 && c.shown == 0);
  }
  // One object for the process, whichever thread asks first.
  RZUWelcomeInforviz* seen[4] = {};
  std::vector<std::thread> threads;
  for (auto& slot : seen) threads.emplace_back([&slot] { slot = &RZUWelcomeInforviz::GetInstance(); });
  for (auto& thread : threads) thread.join();
  for (auto* one : seen) EXPECT_EQ(one, &RZUWelcomeInforviz::GetInstance());
}

}  // namespace
