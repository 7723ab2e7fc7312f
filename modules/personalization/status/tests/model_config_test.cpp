// The category configuration read through the partner-customisation overlay, its look-ups, and
// the display properties of categories, types and problems from the tables, the configuration
// and the resource libraries.
#include <gtest/gtest.h>

#include <string>

#include "base/unique_handle.h"
#include "model_support.h"
#include "norvel_test/log_capture.h"
#include "norvel_test/temp_folder.h"
#include "status/prot_tables.h"

namespace {

using namespace ModelTest;
using NorvelTest::HklmSandbox;

// Categories are subkeys of this key, types are subkeys of a category, and below a type lie its
// state keys and its problem keys, the latter named by a number. The tests write their input here
// through the registry sandbox before the model reads it.
const std::wstring kProtcat = L"SOFTWARE\\Quorva\\QWK\\Settings\\Protcat";

class Configuration : public Model {};

// Writes one well-formed category and one with conflicting or wrongly typed values, reads both in
// a single pass, then asks the look-ups about the result. The look-ups work on the maps that
// ReadCategories filled, so the order of writing, reading and asking matters.
TEST_F(Configuration, CategoriesTypesStatesAndProblems) {
  const std::wstring aa20 = kProtcat + L"\\" + CATEGORY("20");
  HklmSandbox::setDword(aa20, L"Priority", 9);
  HklmSandbox::setDword(aa20, L"UiVisible", 0);
  HklmSandbox::setText(aa20, L"CatCSS", L"big");
  const std::wstring manual = aa20 + L"\\" + TYPE("AC");
  HklmSandbox::setDword(manual, L"Priority", 4);
  HklmSandbox::setText(manual, L"AppID", L"tqj");
  // Launch flags count only when stored in protected form. The same value name written as a plain
  // DWORD further down is read as 0.
  setProtected(manual + L"\\Installed", L"LaunchFlags", 1);
  HklmSandbox::setText(manual + L"\\Installed", L"CShimCLSID", L"{6A3C1E20-5B7D-4E3A-9C11-2F4B8D6E7A01}");
  HklmSandbox::setDword(manual + L"\\NotInstalled", L"LinkType", 2);
  // A numeric subkey of a type is a problem id. It is stored under the type id, an underscore and
  // the number, here the type's id followed by "_265".
  HklmSandbox::setDword(manual + L"\\265", L"ProblemAffinity", 8);
  // A name without digits still yields an entry, with the id 0 and the affinity left at -1, so the
  // problem map ends up with two entries for this type.
  HklmSandbox::createKey(manual + L"\\abc");
  // A second category listing the same type, and wrongly typed values.
  const std::wstring aa21 = kProtcat + L"\\" + CATEGORY("21");
  // The type map is keyed by the type id alone, so this entry competes with the one under category
  // 20. If the later one won, the priority would come out as 77 instead of 4.
  HklmSandbox::setDword(aa21 + L"\\" + TYPE("AC"), L"Priority", 77);
  HklmSandbox::setText(aa21, L"Priority", L"3");
  HklmSandbox::setText(aa21 + L"\\" + TYPE("A3") + L"\\installed", L"CShimCLSID", L"not a class");
  // The state key is written in lower case here and as "Installed" above, and both must be
  // recognised as the same state.
  HklmSandbox::setDword(aa21 + L"\\" + TYPE("A3") + L"\\installed", L"LaunchFlags", 5);  // not protected

  TestCategories model;
  model.ReadCategories();
  // Fatal on purpose, because the at() calls below throw when an entry is missing.
  ASSERT_EQ(model.categoryConfig().size(), 2u);
  const ProtCategoryConfig& first = model.categoryConfig().at(CATEGORY("20"));
  EXPECT_EQ(first.priority, 9);
  EXPECT_EQ(first.visible, 0);
  EXPECT_EQ(first.style, L"big");
  // -1 marks a number that was not configured. Visibility is the exception: an absent value reads
  // as 1, as the installed state of the manual type shows below.
  EXPECT_EQ(first.nameResourceId, -1);
  EXPECT_EQ(model.categoryConfig().at(CATEGORY("21")).priority, -1) << "a text is no DWORD";
  // Three type keys were written but two entries are expected, since the type listed in both
  // categories counts once.
  ASSERT_EQ(model.typeConfig().size(), 2u);
  const ProtTypeConfig& type = model.typeConfig().at(TYPE("AC"));
  EXPECT_EQ(type.categoryId, CATEGORY("20")) << "the category read first keeps the type";
  EXPECT_EQ(type.priority, 4);
  EXPECT_EQ(type.appId, L"tqj");
  EXPECT_TRUE(type.installed.present) << "\"Installed\" in another case";
  EXPECT_EQ(type.installed.launchFlags, 1u);
  // Comparing the first field is enough to tell a parsed class id from the null GUID that an
  // unreadable text leaves.
  EXPECT_EQ(type.installed.providerClass.Data1, 0x6A3C1E20u);
  EXPECT_EQ(type.installed.visible, 1);
  EXPECT_EQ(type.installed.linkType, -1);
  EXPECT_TRUE(type.notInstalled.present);
  EXPECT_EQ(type.notInstalled.linkType, 2);
  const ProtTypeConfig& antispam = model.typeConfig().at(TYPE("A3"));
  EXPECT_TRUE(IsEqualGUID(antispam.installed.providerClass, GUID{})) << "a text that is no class";
  EXPECT_EQ(antispam.installed.launchFlags, 0u) << "a plain value is no protected one";
  EXPECT_FALSE(antispam.notInstalled.present);
  ASSERT_EQ(model.problemConfig().size(), 2u) << "the state keys are no problems";
  EXPECT_EQ(model.problemConfig().at(std::wstring(TYPE("AC")) + L"_265").affinity, 8);
  EXPECT_EQ(model.problemConfig().at(std::wstring(TYPE("AC")) + L"_0").affinity, -1) << "a name without digits";

  // Look-ups.
  int32_t affinity = 12345;
  // The configured affinity is asked first. This pair has one, so the built-in table plays no part
  // in the answer.
  EXPECT_EQ(model.GetProblemAffinity(TYPE("AC"), 265, affinity), S_OK);
  EXPECT_EQ(affinity, 8);
  EXPECT_EQ(model.GetProblemAffinity(L"0f167695-3f7c-421c-89e8-40544ce9d1a1", 512, affinity), S_OK);
  EXPECT_EQ(affinity, 1082) << "the built-in default, any case";
  // The odd starting value shows that a failed look-up leaves the caller's variable alone. A
  // caller therefore has to check the result or set its own default beforehand.
  affinity = 12345;
  EXPECT_EQ(model.GetProblemAffinity(TYPE("AC"), 999, affinity), E_FAIL);
  EXPECT_EQ(affinity, 12345);
  int32_t priority = 0;
  EXPECT_EQ(model.GetProtTypePriority(TYPE("AC"), priority), S_OK);
  EXPECT_EQ(priority, 4);
  // The type is configured but has no priority value, and the unset mark is reported as a failure
  // instead of being handed out as a priority.
  EXPECT_EQ(model.GetProtTypePriority(TYPE("A3"), priority), E_FAIL) << "priority -1";
  EXPECT_EQ(model.GetProtTypePriority(TYPE("A0"), priority), E_FAIL) << "not configured";
  std::wstring category;
  EXPECT_EQ(model.GetProtCategoryFromProtType(TYPE("A3"), category), S_OK);
  EXPECT_EQ(category, CATEGORY("21")) << "the configured one";
  // This type appears in no configured category, so the answer comes from the built-in table. The
  // configuration is preferred where it has an entry, and an id known to neither fails.
  EXPECT_EQ(model.GetProtCategoryFromProtType(TYPE("C4"), category), S_OK);
  EXPECT_EQ(category, CATEGORY("28")) << "the built-in one";
  EXPECT_EQ(model.GetProtCategoryFromProtType(L"unknown", category), E_FAIL);
}

// Separates an unset affinity from an affinity of zero, which a simple test for a non-zero value
// would confuse.
TEST_F(Configuration, AffinityFallsBackToTheDefaultForMinusOneOnly) {
  const std::wstring fw = kProtcat + L"\\" + CATEGORY("20") + L"\\" + TYPE("A1");
  // Read into a signed 32-bit number, 0xFFFFFFFF becomes -1, the same as the mark for a missing
  // value, so the look-up goes on to the built-in 1082.
  HklmSandbox::setDword(fw + L"\\512", L"ProblemAffinity", 0xFFFFFFFF);
  HklmSandbox::setDword(fw + L"\\19", L"ProblemAffinity", 0);
  TestCategories model;
  model.ReadCategories();
  int32_t affinity = 0;
  EXPECT_EQ(model.GetProblemAffinity(TYPE("A1"), 512, affinity), S_OK);
  EXPECT_EQ(affinity, 1082);
  // The variable still holds 1082 from the call before, so the 0 expected next can only have been
  // written by this call.
  EXPECT_EQ(model.GetProblemAffinity(TYPE("A1"), 19, affinity), S_OK);
  EXPECT_EQ(affinity, 0);
}

// A state can carry overrides for one application below "AppCode". Its AppID chooses the subkey,
// and a value found there replaces the state's own value of the same name.
TEST_F(Configuration, AppCodeSubkeyOfAState) {
  HklmSandbox::setText(L"SOFTWARE\\Quorva\\QWK\\Packages", L"activepackages", L"10");
  // Both application codes belong to the active package, so the different outcomes below come from
  // the presence of the subkey alone.
  HklmSandbox::setText(L"SOFTWARE\\Quorva\\QWK\\Packages\\10", L"features", L"TQJ;XRY");
  const std::wstring state = kProtcat + L"\\" + CATEGORY("20") + L"\\" + TYPE("AC") + L"\\installed";
  // The id is in lower case while the subkey and the feature list use upper case, so the match
  // must ignore case.
  HklmSandbox::setText(state, L"AppID", L"tqj");
  HklmSandbox::setText(state, L"LinkContext", L"from the state");
  HklmSandbox::setText(state + L"\\AppCode\\TQJ", L"LinkContext", L"for TQJ");
  const std::wstring other = kProtcat + L"\\" + CATEGORY("20") + L"\\" + TYPE("A1") + L"\\installed";
  HklmSandbox::setText(other, L"AppID", L"xry");
  HklmSandbox::setText(other, L"LinkContext", L"from the state");
  TestCategories model;
  model.ReadCategories();
  EXPECT_EQ(model.typeConfig().at(TYPE("AC")).installed.linkContext, L"for TQJ");
  EXPECT_EQ(model.typeConfig().at(TYPE("A1")).installed.linkContext, L"from the state") << "no subkey for XRY";
}

TEST_F(Configuration, ThroughThePartnerOverlay) {
  // A category only in the active package's settings hive is listed with the others.
  HklmSandbox::setText(L"SOFTWARE\\Quorva\\QWK\\Packages", L"activeuipackages", L"7");
  // The active UI package number is appended to the settings key name: 7 gives "Settings7".
  // CATEGORY must expand to a wide string literal, because it is joined here to the literal in
  // front of it.
  HklmSandbox::setDword(L"SOFTWARE\\Quorva\\QWK\\Settings7\\Protcat\\" CATEGORY("22"), L"Priority", 1);
  HklmSandbox::setDword(kProtcat + L"\\" + CATEGORY("20"), L"Priority", 2);
  TestCategories model;
  model.ReadCategories();
  // One category comes from each settings key. A count of one would mean that the overlay hid the
  // base key or was itself ignored.
  EXPECT_EQ(model.categoryConfig().size(), 2u);
  EXPECT_EQ(model.categoryConfig().at(CATEGORY("22")).priority, 1);
}

// A missing root key is an ordinary state. Reading leaves the three maps empty, and callers can go
// on to use them.
TEST_F(Configuration, NoProtcatLeavesItEmpty) {
  TestCategories model;
  model.ReadCategories();
  EXPECT_TRUE(model.categoryConfig().empty());
  EXPECT_TRUE(model.typeConfig().empty());
  EXPECT_TRUE(model.problemConfig().empty());
}

// ---- display properties ----

class DisplayProperties : public Model {};

// Three sources are compared: the built-in table, the configuration laid over it, and an id that
// neither knows. The unknown id still succeeds, with empty texts and priority 0, so the result
// code does not tell whether a category exists.
TEST_F(DisplayProperties, CategoriesFromTheTableAndTheConfiguration) {
  const std::wstring aa21 = kProtcat + L"\\" + CATEGORY("21");
  HklmSandbox::setDword(aa21, L"Priority", 11);
  // The configured resource id decides the name. It has to lead to "Parental Controls" in the
  // expectations below.
  HklmSandbox::setDword(aa21, L"CategoryNameResID", 20205);
  HklmSandbox::setText(aa21, L"CatCSS", L"style");
  // The registry is filled before the model is prepared. The test makes no ReadCategories call of
  // its own, so later writes should not be expected to show.
  auto model = prepared({});
  struct Case {
    const wchar_t* id;
    int32_t priority;
    const wchar_t* name;
    const wchar_t* style;
  } cases[] = {
      {CATEGORY("20"), 1, L"Computer Protection", L""},
      {CATEGORY("22"), 5, L"Data Protection", L""},  // a package string: the low 16 bits without a package
      {CATEGORY("21"), 11, L"Parental Controls", L"style"},
      {L"AA747A62-493D-4082-A2EF-C4AD2049AA99", 0, L"", L""},
  };
  for (const auto& c : cases) {
    // A new object for every case, so that a field the call leaves untouched cannot pass with the
    // text of the case before.
    ProtCategoryDisplay display;
    EXPECT_EQ(model->GetProtCategoryProps(c.id, display), S_OK);
    EXPECT_EQ(display.categoryId, c.id);
    EXPECT_EQ(display.priority, c.priority);
    EXPECT_EQ(display.name, c.name);
    EXPECT_EQ(display.style, c.style);
    EXPECT_EQ(display.visible, 1);
    EXPECT_EQ(display.complete, 1);
  }
}

// The view number is passed to the call and comes back in notInstalledView. With 1 the texts and
// links are those that offer the application, such as "Get anti-spam." with a personalization
// link. With 0 they describe the feature itself.
TEST_F(DisplayProperties, TypesFromTheTable) {
  // Set on the type key and not on one of its states. The case for this type expects 9 as its
  // priority while its texts still come from the table.
  HklmSandbox::setDword(kProtcat + L"\\" + CATEGORY("20") + L"\\" + TYPE("A0"), L"Priority", 9);
  auto model = prepared({});
  struct Case {
    const wchar_t* id;
    int32_t view;
    int32_t priority;
    const wchar_t* name;
    const wchar_t* status;
    const wchar_t* description;
    const wchar_t* link;
    int32_t linkType;
    const wchar_t* help;
    int32_t spin;
  } cases[] = {
      {TYPE("AD"), 0, 2, L"Real-Time Scanning", L"Scanning", L"Checks files as they are used.", L"run_a_scan", 1,
       L"CTXH_HOMEPAGE_REALTIMESCANNING", 1},
      {TYPE("A8"), 0, 12, L"Cleanup", L"Not installed", L"Removes unneeded files.", L"", 0, L"CTXH_HOMEPAGE_SWABBIX", 0},
      {TYPE("A0"), 0, 9, L"Virus and Spyware Protection", L"On", L"Protects against viruses and spyware.",
       L"scan_settings", 1, L"CTXH_HOMEPAGE_REALTIMESCANNING", 0},
      {TYPE("A3"), 1, 7, L"Anti-Spam", L"Not installed", L"Get anti-spam.", L"personalization?appid=pzn", 1,
       L"CTXH_HOMEPAGE_ANTISPAM", 0},
      {TYPE("A9"), 1, 13, L"Defragmenter", L"", L"", L"personalization?appid=hyl", 1, L"CTXH_HOMEPAGE_SWABBIX", 0},
      {TYPE("C2"), 0, 17, L"Updating", L"An update is running", L"The product is being updated.", L"update_check", 1,
       L"CTXH_UPDATE_RUNNING", 1},
      {L"not-in-the-table", 0, 0, L"", L"", L"", L"", 0, L"", 0},
  };
  for (const auto& c : cases) {
    // Copies the id character by character into a narrow string for the trace. This works because
    // the ids are plain ASCII.
    SCOPED_TRACE(std::string(c.id, c.id + wcslen(c.id)));
    ProtTypeDisplay display;
    // The null class keeps provider objects out of the test, so the expected values depend on the
    // table and the configuration alone.
    EXPECT_EQ(model->GetProtTypeProps(c.id, GUID{}, display, c.view), S_OK);
    EXPECT_EQ(display.typeId, c.id);
    EXPECT_EQ(display.priority, c.priority);
    EXPECT_EQ(display.name, c.name);
    EXPECT_EQ(display.statusText, c.status);
    EXPECT_EQ(display.description, c.description);
    EXPECT_EQ(display.linkContext, c.link);
    EXPECT_EQ(display.linkType, c.linkType);
    EXPECT_EQ(display.helpContext, c.help);
    EXPECT_EQ(display.nSpinIconState, c.spin);
    EXPECT_EQ(display.notInstalledView, c.view);
    EXPECT_EQ(display.visible, 1);
  }
}

// Values of the installed state replace those of the table one by one. What is not configured,
// such as the description here, keeps the table's text, so the result mixes both sources.
TEST_F(DisplayProperties, InstalledStateConfiguration) {
  const std::wstring state = kProtcat + L"\\" + CATEGORY("20") + L"\\" + TYPE("AC") + L"\\installed";
  setProtected(state, L"LaunchFlags", 3);
  HklmSandbox::setText(state, L"LinkContext", L"configured");
  HklmSandbox::setDword(state, L"LinkType", 4);
  HklmSandbox::setText(state, L"HelpCtx", L"CTXH_OWN");
  HklmSandbox::setDword(state, L"UiVisible", 0);
  HklmSandbox::setText(state, L"ResDll", libraries.resourceLibrary());
  HklmSandbox::setDword(state, L"ResDllType", 0);
  // Looked up in the library named by ResDll. It resolves to "Cleanup", which differs from this
  // type's built-in name "Run a Scan" and so proves that the configured id was used.
  HklmSandbox::setDword(state, L"TypeNameResID", 20214);
  HklmSandbox::setDword(state, L"TypeStatusResID", 99999);  // missing: the table's text stays
  auto model = prepared({});
  ProtTypeDisplay display;
  // The marker stands in the place of a class id for types known from the configuration alone. It
  // is handed back unchanged in providerClass, where later code can recognise it.
  ASSERT_EQ(model->GetProtTypeProps(TYPE("AC"), ProtIds::kConfiguredTypeMarker, display, 0), S_OK);
  EXPECT_EQ(display.name, L"Cleanup");
  EXPECT_EQ(display.description, L"Scan the computer now.");
  EXPECT_EQ(display.linkContext, L"configured");
  EXPECT_EQ(display.linkType, 4);
  EXPECT_EQ(display.helpContext, L"CTXH_OWN");
  EXPECT_EQ(display.visible, 0);
  EXPECT_EQ(display.launchFlags, 3);
  EXPECT_TRUE(IsEqualGUID(display.providerClass, ProtIds::kConfiguredTypeMarker));
}

// The null class and the two markers are not real classes, so no attempt to create an object may
// be made for them. The captured log serves as evidence, since a failed creation leaves a record.
TEST_F(DisplayProperties, NoProviderObjectForTheNullClassOrAMarker) {
  auto model = prepared({});
  NorvelTest::LogCapture log;
  ProtTypeDisplay display;
  for (const GUID& noObject : {GUID{}, ProtIds::kConfiguredTypeMarker, ProtIds::kThirdPartyMarker}) {
    model->GetProtTypeProps(TYPE("A0"), noObject, display, 0);
    ProtProblemDisplay problem;
    // Problems have their own path to the provider object, so it is tried with the same three
    // values.
    model->GetProtProblemProps(TYPE("A0"), noObject, 257, 2, problem);
  }
  // This has to be checked before the unregistered class is used, because that call writes the
  // very record whose absence is tested here.
  EXPECT_FALSE(log.containsText(L"failed to call QvCreateInstance2")) << log.dump();
  // A class the machine does not register.
  const GUID someClass = {0x11111111, 0x2222, 0x3333, {4, 4, 4, 4, 4, 4, 4, 4}};
  // Creation fails with 0x80040154, class not registered. The failure is logged and the table
  // fills the display, so a broken provider does not leave the type without a name.
  model->GetProtTypeProps(TYPE("A0"), someClass, display, 0);
  EXPECT_TRUE(log.has(4, L"GetProtTypePropsFromCShim failed to call QvCreateInstance2, clsidCShimProvider.Data1 = "
                         L"0x11111111, hr = 0x80040154"))
      << log.dump();
  EXPECT_EQ(display.name, L"Virus and Spyware Protection") << "the table instead";
}

// Covers fixed texts, titles taken from the product's recorded name, a text that cannot be loaded
// and an unknown problem. The product states are set before the model is prepared.
TEST_F(DisplayProperties, ProblemsFromTheTable) {
  states->antivirus = ProductStatusRecord(STAT_DISABLED, UPTODATE_NO);
  states->antivirus.setName(L"Other AV");
  states->firewall = ProductStatusRecord(STAT_ENABLED, UPTODATE_UNKNOWN);
  // Problem 18 takes this name as its title. Problem 19 is titled "Windows Firewall" although
  // another firewall is recorded.
  states->firewall.setName(L"Other FW");
  auto model = prepared({});
  struct Case {
    const wchar_t* type;
    int32_t id;
    HRESULT result;
    const wchar_t* title;
    const wchar_t* right;
    const wchar_t* description;
    const wchar_t* summary;
    const wchar_t* link;
    int32_t affinity;
  } cases[] = {
      {TYPE("A0"), 257, S_OK, L"Virus definitions", L"Fix", L"The virus definitions are out of date.",
       L"Definitions out of date", L"scan_settings", 298},
      {TYPE("A0"), 17, S_OK, L"Other AV", L"Fix", L"Real-time scanning is off.", L"", L"", 1194},
      {TYPE("A1"), 18, S_OK, L"Other FW", L"Fix", L"The firewall is off.", L"", L"", 1194},
      {TYPE("A1"), 19, S_OK, L"Windows Firewall", L"Fix", L"No firewall is protecting the computer.", L"", L"", 1194},
      {TYPE("A0"), 264, S_OK, L"", L"", L"", L"", L"scan_settings", 9},
      {TYPE("A0"), 261, 1168, L"", L"", L"Restart the computer to finish.", L"", L"", 512},  // summary missing
      {TYPE("A0"), 999, E_FAIL, L"", L"", L"", L"", L"", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    ProtProblemDisplay display;
    // Besides S_OK and E_FAIL the call can return 1168, the Win32 code for an element not found.
    // It is a positive number, so SUCCEEDED would accept it, and a caller that needs complete
    // texts must compare with S_OK.
    EXPECT_EQ(model->GetProtProblemProps(c.type, GUID{}, c.id, 2, display), c.result);
    // A failed look-up promises nothing about the display, so its fields are not examined.
    if (c.result == E_FAIL) continue;
    EXPECT_EQ(display.problemId, c.id);
    EXPECT_EQ(display.severity, 2u);
    EXPECT_EQ(display.affinity, c.affinity);
    EXPECT_EQ(display.description, c.description);
    // When a text is missing, the number fields and the description are already filled and are
    // checked above. The remaining texts are compared only after full success.
    if (c.result != S_OK) continue;
    EXPECT_EQ(display.title, c.title);
    EXPECT_EQ(display.titleRightText, c.right);
    EXPECT_EQ(display.summaryText, c.summary);
    EXPECT_EQ(display.linkContext, c.link);
  }
}

// The recorded product name is used when the state is enabled or disabled. For STAT_INST the
// table's name appears, although a name was set there too.
TEST_F(DisplayProperties, AnotherVendorsAntivirus) {
  struct Case {
    int32_t state;
    const wchar_t* name;
  } cases[] = {{STAT_ENABLED, L"Other AV"}, {STAT_DISABLED, L"Other AV"}, {STAT_INST, L"Virus and Spyware Protection"}};
  for (const auto& c : cases) {
    states->antivirus = ProductStatusRecord(c.state, UPTODATE_UNKNOWN);
    states->antivirus.setName(L"Other AV");
    // Built anew in each pass, after the state was replaced, so that every case is judged by its
    // own product state.
    auto model = prepared({});
    ProtTypeDisplay display;
    ASSERT_EQ(model->GetThirdPartyAVTypeProps(display), S_OK);
    EXPECT_EQ(display.name, c.name);
    // The third-party marker tells this entry from one with a provider class. It comes with an
    // empty link, so there is no page of the product's own to open.
    EXPECT_TRUE(IsEqualGUID(display.providerClass, ProtIds::kThirdPartyMarker));
    EXPECT_EQ(display.linkContext, L"");
  }
}

// ---- configured types in the tree ----

class ConfiguredTypes : public Model {
 protected:
  NorvelTest::TempFolder temp{L"apps"};
};

// The check goes through the application key, the folder key, the folder value and finally the
// file, and each failing step has its own record. On success the link becomes the full path, on
// failure it stays as it was.
TEST_F(ConfiguredTypes, IsTheApplicationInstalled) {
  const std::wstring exe = temp.file(L"app.exe");
  {
    // Opened without sharing, so the inner block ends the handle's life before the model looks at
    // the file. CREATE_NEW fails if the file already exists, which guards against a leftover.
    Norvel::UniqueFileHandle file(CreateFileW(exe.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr));
    ASSERT_TRUE(file);
  }
  // The existence of this key is enough, as it needs no values. The case "no application key"
  // names a sibling that is not created.
  HklmSandbox::createKey(L"SOFTWARE\\App");
  HklmSandbox::setText(L"SOFTWARE\\App\\Folders", L"InstallDir", temp.path());
  // With @Enum this key offers a folder path and the path of another program. Neither contains
  // "app.exe", so the search ends without a match.
  HklmSandbox::setText(L"SOFTWARE\\App\\Folders", L"Other", L"C:\\elsewhere\\tool.exe");
  HklmSandbox::setText(L"SOFTWARE\\App\\Listed", L"First", L"C:\\no\\match.exe");
  // The match comes after a value that does not fit, so the enumeration must not stop at the first
  // one. The matching value itself becomes the link.
  HklmSandbox::setText(L"SOFTWARE\\App\\Listed", L"Second", exe);
  struct Case {
    const char* name;
    const wchar_t* appKey;
    const wchar_t* folderKey;
    const wchar_t* folderValue;
    const wchar_t* link;
    bool installed;
    std::wstring link_after;
    const wchar_t* record;
  } cases[] = {
      {"not all three named", L"", L"SOFTWARE\\App\\Folders", L"InstallDir", L"app.exe", true, L"app.exe",
       L"Upselling need not be done!"},
      {"folder value and link", L"SOFTWARE\\App", L"SOFTWARE\\App\\Folders", L"InstallDir", L"app.exe", true, exe,
       nullptr},
      {"file missing", L"SOFTWARE\\App", L"SOFTWARE\\App\\Folders", L"InstallDir", L"gone.exe", false, L"gone.exe",
       L"Application is not installed, file not present"},
      {"no application key", L"SOFTWARE\\NoApp", L"SOFTWARE\\App\\Folders", L"InstallDir", L"app.exe", false,
       L"app.exe", L"Application is not installed, error reading szIsAppInstalledKey"},
      {"no folder key", L"SOFTWARE\\App", L"SOFTWARE\\App\\None", L"InstallDir", L"app.exe", false, L"app.exe",
       L"Application is not installed, error reading szAppLocationKey"},
      {"no folder value", L"SOFTWARE\\App", L"SOFTWARE\\App\\Folders", L"Missing", L"app.exe", false, L"app.exe",
       L"Application is not installed, error reading szAppLocationValue"},
      {"@Enum finds the value holding the link", L"SOFTWARE\\App", L"SOFTWARE\\App\\Listed", L"@ENUM", L"app.exe", true,
       exe, nullptr},
      {"@Enum without a value holding the link", L"SOFTWARE\\App", L"SOFTWARE\\App\\Folders", L"@Enum", L"app.exe",
       false, L"app.exe", L"Application is not installed, file not present"},
  };
  auto model = prepared({});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    NorvelTest::LogCapture log;
    ProtTypeStateConfig state;
    // Starts as true because the check only has to clear it. The case with empty names returns
    // early and must leave it set.
    state.present = true;
    state.appRegistryKey = c.appKey;
    state.appFolderKey = c.folderKey;
    state.appFolderValue = c.folderValue;
    state.linkContext = c.link;
    // The state is passed by reference and changed. The return value and the present flag must
    // agree, and the link is rewritten only when the file was found.
    EXPECT_EQ(model->CheckIfAppIsInstalled(state), c.installed);
    EXPECT_EQ(state.present, c.installed);
    EXPECT_EQ(state.linkContext, c.link_after);
    if (c.record) {
      EXPECT_TRUE(log.has(1, c.record)) << log.dump();
    }
  }
}

// Follows three types through InsertInstalledAppTypes: one is shown, one is left out because its
// application is missing, and one falls back to its not-installed view.
TEST_F(ConfiguredTypes, InstalledAndNotInstalledTypesOfTheConfiguration) {
  const std::wstring aa20 = kProtcat + L"\\" + CATEGORY("20");
  // Shown: an installed state without a class (the configured-type marker).
  setProtected(aa20 + L"\\" + TYPE("AC") + L"\\installed", L"LaunchFlags", 1);
  HklmSandbox::setText(aa20 + L"\\" + TYPE("AC"), L"AppID", L"tqj");
  // An application to launch without a not-installed state: not inserted.
  HklmSandbox::setDword(aa20 + L"\\" + TYPE("AD") + L"\\installed", L"LinkType", 2);
  // All three location values are needed. With one of them empty the check reports the application
  // as installed, and the type would be inserted after all.
  HklmSandbox::setText(aa20 + L"\\" + TYPE("AD") + L"\\installed", L"AppRegKeyPath", L"SOFTWARE\\Missing");
  HklmSandbox::setText(aa20 + L"\\" + TYPE("AD") + L"\\installed", L"AppFolderPath", L"SOFTWARE\\Missing");
  HklmSandbox::setText(aa20 + L"\\" + TYPE("AD") + L"\\installed", L"AppFolderPathIndirect", L"Dir");
  // An application that is not installed, with a not-installed state: its not-installed view.
  const std::wstring b1 = kProtcat + L"\\" + CATEGORY("23") + L"\\" + TYPE("B1");
  HklmSandbox::setDword(b1 + L"\\installed", L"LinkType", 2);
  HklmSandbox::setText(b1 + L"\\installed", L"LinkContext", L"dxk.exe");
  HklmSandbox::setText(b1 + L"\\installed", L"AppRegKeyPath", L"SOFTWARE\\Missing");
  HklmSandbox::setText(b1 + L"\\installed", L"AppFolderPath", L"SOFTWARE\\Missing");
  HklmSandbox::setText(b1 + L"\\installed", L"AppFolderPathIndirect", L"Dir");
  // An empty key suffices, since the mere presence of the state allows the fallback. This is the
  // one difference that decides between leaving a type out and offering it.
  HklmSandbox::createKey(b1 + L"\\notinstalled");
  auto model = prepared({});
  EXPECT_EQ(model->InsertInstalledAppTypes(), S_OK);
  const auto& computer = model->m_categories.at(CATEGORY("20")).types;
  ASSERT_EQ(computer.count(TYPE("AC")), 1u);
  EXPECT_TRUE(IsEqualGUID(computer.at(TYPE("AC")).providerClass, ProtIds::kConfiguredTypeMarker));
  EXPECT_EQ(computer.at(TYPE("AC")).launchFlags, 1);
  EXPECT_EQ(computer.at(TYPE("AC")).name, L"Run a Scan");
  EXPECT_EQ(computer.count(TYPE("AD")), 0u);
  const auto& tuneUp = model->m_categories.at(CATEGORY("23")).types;
  ASSERT_EQ(tuneUp.count(TYPE("B1")), 1u);
  EXPECT_EQ(tuneUp.at(TYPE("B1")).notInstalledView, 1);
  // The link of the not-installed view, not the "dxk.exe" of the installed state, which would
  // point to a program that is not there.
  EXPECT_EQ(tuneUp.at(TYPE("B1")).linkContext, L"personalization?appid=dxk");
  // The failed check is written back into the stored configuration, so code that reads the type
  // afterwards sees it without an installed state.
  EXPECT_FALSE(model->typeConfig().at(TYPE("B1")).installed.present);
}

// A type is offered when its not-installed state names an application that belongs to the active
// package and is not installed, or names no application at all. The four types below each meet or
// miss one of these conditions.
TEST_F(ConfiguredTypes, OfferingApplicationsThatAreNotInstalled) {
  HklmSandbox::setText(L"SOFTWARE\\Quorva\\QWK\\Packages", L"activepackages", L"10");
  HklmSandbox::setText(L"SOFTWARE\\Quorva\\QWK\\Packages\\10", L"features", L"TQJ;PZN");
  HklmSandbox::createKey(L"SOFTWARE\\Quorva\\QWK\\Settings\\ApplicationInfo\\qwk");
  // This subkey is what counts the application as installed. Its code is also in the feature list,
  // so nothing else keeps its type from being offered.
  HklmSandbox::createKey(L"SOFTWARE\\Quorva\\QWK\\Settings\\ApplicationInfo\\TQJ");
  const std::wstring aa21 = kProtcat + L"\\" + CATEGORY("21");
  HklmSandbox::setText(aa21 + L"\\" + TYPE("A3") + L"\\notinstalled", L"AppID", L"pzn");   // in the package
  HklmSandbox::setText(aa21 + L"\\" + TYPE("A2") + L"\\notinstalled", L"AppID", L"juwt");  // not in it
  HklmSandbox::setText(kProtcat + L"\\" + CATEGORY("20") + L"\\" + TYPE("AC") + L"\\notinstalled", L"AppID",
                       L"TQJ");  // installed
  HklmSandbox::createKey(kProtcat + L"\\" + CATEGORY("25") + L"\\" + TYPE("AA") + L"\\notinstalled");  // no app id
  auto model = prepared({});
  EXPECT_EQ(model->InsertPersonalizationProtType(), S_OK);
  // Uses find because a category may be absent when none of its types was inserted. at() would
  // throw, and operator[] would create the category.
  auto has = [&](const wchar_t* category, const wchar_t* type) {
    auto found = model->m_categories.find(category);
    return found != model->m_categories.end() && found->second.types.count(type) != 0;
  };
  EXPECT_TRUE(has(CATEGORY("21"), TYPE("A3")));
  EXPECT_FALSE(has(CATEGORY("21"), TYPE("A2")));
  EXPECT_FALSE(has(CATEGORY("20"), TYPE("AC")));
  EXPECT_TRUE(has(CATEGORY("25"), TYPE("AA")));
  // Two active packages hide the offer.
  HklmSandbox::setText(L"SOFTWARE\\Quorva\\QWK\\Packages", L"activepackages", L"10;11");
  // A second model is needed, since the first already holds the inserted types and the package
  // list has changed since it was prepared.
  auto hidden = prepared({});
  hidden->InsertPersonalizationProtType();
  EXPECT_TRUE(hidden->m_categories.empty());
}

}  // namespace
