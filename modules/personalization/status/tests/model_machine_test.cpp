// The category model with the provider COM stand-in and the lightweight library stand-in, on
// the machine's registry (their signature checks need the machine's stores, COM its classes).
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "base/com_owners.h"
#include "machine_model.h"
#include "norvel_test/log_capture.h"
#include "norvel_test/stand_ins.h"
#include "norvel_test/temp_folder.h"
#include "prot_provider_stand_in.h"
#include "status/prot_tables.h"
#include "status/qv_pers_categories.h"
#include "suite/qv_light_weight_api_wrapper.h"

namespace {

using namespace ModelTest;
using NorvelTest::HklmSandbox;
using NorvelTest::SavedRegistryKey;

TEST_F(MachineModel, TypesAndProblemsDescribedByTheProviderObject) {
  HklmSandbox::setText(shimType(kFw), L"Name", L"Firewall X");
  HklmSandbox::setDword(shimType(kFw), L"Priority", 7);
  HklmSandbox::setText(shimType(kFw), L"LinkContext", L"fw_page");
  HklmSandbox::setDword(shimType(kFw), L"LinkType", 3);
  HklmSandbox::setText(shimType(kFw), L"ExtraText", L"extra");
  HklmSandbox::setDword(shimType(kFw), L"ExtraValue", 4);
  HklmSandbox::setText(shimType(kFw), L"HelpContext", L"CTXH_X");
  HklmSandbox::setText(shimType(kFw) + L"\\Problems\\512", L"Title", L"Off");
  HklmSandbox::setText(shimType(kFw) + L"\\Problems\\512", L"RightText", L"Turn on");
  // 0x408 is 0x400 plus 0x8. The 0x400 part makes the problem replace the type's status text and
  // link: "Turn on" comes from RightText, "fix_it" takes the place of "fw_page", and link type 2
  // that of 3.
  HklmSandbox::setDword(shimType(kFw) + L"\\Problems\\512", L"Affinity", 0x408);
  HklmSandbox::setText(shimType(kFw) + L"\\Problems\\512", L"LinkContext", L"fix_it");
  HklmSandbox::setDword(shimType(kFw) + L"\\Problems\\512", L"LinkType", 2);
  HklmSandbox::setDword(shimType(kAv), L"Priority", 2);
  HklmSandbox::setText(shimType(kAv), L"Name", L"Antivirus X");
  // The configuration's priority wins over the object's.
  HklmSandbox::setDword(kProtcat + L"\\" + CATEGORY("20") + L"\\" + kAv, L"Priority", 9);
  // The firewall reports problem 512 with severity 2 and the antivirus reports none, so the
  // overall maximum expected below can come from this one entry.
  auto model = query(providers({provider(L"Suite", {{kAv, {}}, {kFw, {{512, 2}}}}, kShim)}));
  const ProtCategoryDisplay& computer = model->m_categories.at(CATEGORY("20"));
  const ProtTypeDisplay& firewall = computer.types.at(kFw);
  EXPECT_EQ(firewall.name, L"Firewall X");
  EXPECT_EQ(firewall.priority, 7) << "the object's priority, the table's is not asked";
  EXPECT_EQ(firewall.extraText, L"extra");
  EXPECT_EQ(firewall.extraValue, 4);
  EXPECT_EQ(firewall.helpContext, L"CTXH_X");
  EXPECT_EQ(firewall.statusText, L"Turn on") << "replaced by the 0x400 problem";
  EXPECT_EQ(firewall.linkContext, L"fix_it");
  EXPECT_EQ(firewall.linkType, 2);
  // The object answered 2 for the antivirus, but the configured 9 wins. The firewall has no
  // configured priority and keeps the object's 7.
  EXPECT_EQ(computer.types.at(kAv).priority, 9);
  EXPECT_EQ(computer.types.at(kAv).name, L"Antivirus X");
  const ProtProblemDisplay& problem = computer.problems.at(std::wstring(kFw) + L"_512");
  EXPECT_EQ(problem.title, L"Off");
  EXPECT_EQ(problem.description, L"");
  EXPECT_EQ(problem.affinity, 0x408);
  EXPECT_EQ(model->m_nMaxSeverity, 2u);
  // The record holds pairs of problem id and affinity, so the affinity given by the object must
  // get through unchanged.
  EXPECT_EQ(recordProblems(), (std::vector<std::pair<uint32_t, uint32_t>>{{512, 0x408}}));
}

// A provider object that says its type is not configured leads to problem 2. A failed call adds no
// problem and is logged, so an error is not shown to the user as missing set-up.
TEST_F(MachineModel, TheConfiguredCheckAddsProblem2) {
  struct Case {
    const char* name;
    DWORD configured;
    DWORD answer;  // 0: none
    bool problem;
  } cases[] = {{"not configured", 0, 0, true}, {"configured", 1, 0, false}, {"the call fails", 0, 0x80004005, false}};
  // The type comes from the configuration and is not in the provider list below. The class id in
  // its installed state connects it to the object.
  const std::wstring parental = kProtcat + L"\\" + CATEGORY("25") + L"\\" + TYPE("AA") + L"\\installed";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    NorvelTest::LogCapture log;
    HklmSandbox::setText(parental, L"CShimCLSID", L"{6A3C1E20-5B7D-4E3A-9C11-2F4B8D6E7A01}");
    HklmSandbox::setDword(parental, L"TypeAffinity", 1);
    HklmSandbox::setDword(shimType(TYPE("AA")), L"Configured", c.configured);
    // Nothing in the loop removes this value again, so the failing case has to stay last. A case
    // placed after it would get the same error answer.
    if (c.answer != 0) HklmSandbox::setDword(shimType(TYPE("AA")), L"ConfiguredAnswer", c.answer);
    auto model = query(providers({provider(L"Suite", {{kAv, {}}, {kFw, {}}})}));
    // The category must exist in all three cases, because the type itself is shown whether or not
    // it has the problem.
    const ProtCategoryDisplay& category = model->m_categories.at(CATEGORY("25"));
    EXPECT_EQ(category.problems.count(std::wstring(TYPE("AA")) + L"_2"), c.problem ? 1u : 0u);
    if (c.problem) {
      EXPECT_EQ(category.problems.at(std::wstring(TYPE("AA")) + L"_2").titleRightText, L"Set up");
      EXPECT_EQ(recordProblems(), (std::vector<std::pair<uint32_t, uint32_t>>{{2, 1024}}));
    }
    if (c.answer != 0) {
      EXPECT_TRUE(log.has(3, L"Failed to call IsConfigured, clsidCShimProvider.Data1 = 0x6a3c1e20, hr = 0x80004005"))
          << log.dump();
    }
  }
}

// The record is limited to 256 entries while the model keeps all 300 problems. Which ones are
// recorded depends on the order of the map's text keys.
TEST_F(MachineModel, The300ProblemsRecordHoldsTheFirst256InKeyOrder) {
  std::vector<std::pair<int32_t, uint32_t>> problems;
  std::vector<std::wstring> keys;
  for (int id = 1; id <= 300; ++id) {
    HklmSandbox::setText(shimType(TYPE("A3")) + L"\\Problems\\" + std::to_wstring(id), L"Title", L"p");
    problems.emplace_back(id, 2);
    keys.push_back(std::wstring(TYPE("A3")) + L"_" + std::to_wstring(id));
  }
  auto model = query(providers({provider(L"Suite", {{kAv, {}}, {kFw, {}}, {TYPE("A3"), problems}}, kShim)}));
  // Text order puts 10 and 100 before 2. Ids beginning with 1 or 2 give 111 keys each, those with
  // 3 give 12, and those with 4 and 5 give 11 each, together 256. The last one recorded is
  // therefore 59, and 6 to 9 and 60 to 99 are left out, 44 in all.
  std::sort(keys.begin(), keys.end());
  std::vector<std::pair<uint32_t, uint32_t>> expected;
  for (size_t i = 0; i < 256; ++i) {
    expected.emplace_back(static_cast<uint32_t>(std::stoi(keys[i].substr(keys[i].find(L'_') + 1))), 0u);
  }
  EXPECT_EQ(recordProblems(), expected);
  EXPECT_EQ(model->m_categories.at(CATEGORY("21")).problems.size(), 300u);
}

// Runs the class through its public entry with a provider registered in the registry, not through
// the query helper. The firewall is written first, yet the antivirus must lead the list.
TEST_F(MachineModel, InstalledFeaturesInTypeOrder) {
  const std::wstring key = kQwk + L"\\Settings\\ProviderInfo\\1\\Suite";
  HklmSandbox::setText(key, L"DllPath", L"C:\\provider.dll");
  HklmSandbox::setText(key, L"CShimCLSID", L"{6A3C1E20-5B7D-4E3A-9C11-2F4B8D6E7A01}");
  HklmSandbox::setDword(key + L"\\ProtTypesInfo\\" + kFw, L"PerUserStatus", 0);
  HklmSandbox::setDword(key + L"\\ProtTypesInfo\\" + kAv, L"PerUserStatus", 0);
  HklmSandbox::setText(shimType(kFw), L"Name", L"Firewall X");
  HklmSandbox::setDword(shimType(kFw), L"Priority", 7);
  HklmSandbox::setText(shimType(kAv), L"Name", L"Antivirus X");
  HklmSandbox::setDword(shimType(kAv), L"Priority", 3);
  HklmSandbox::setText(shimType(kAv), L"LinkContext", L"av_page");
  HklmSandbox::setDword(shimType(kAv), L"LinkType", 2);
  CQvPersCategories categories;
  categories.m_bLoadResources = 1;
  // The reader has to be in place before the call, so that the result rests on the fixture's
  // product states.
  categories.setProductStateReader(states);
  std::wstring text;
  EXPECT_EQ(categories.GetInstalledFeatures(text), 0);
  // The whole text is compared, so the order of members and the spacing count too. The firewall
  // was given no link, and its members still appear, with an empty text and 0.
  EXPECT_EQ(text,
            LR"({"installed_features":[{"name":"Antivirus X","link_context":"av_page","launch_flag":false,"link_type":2},)"
            LR"({"name":"Firewall X","link_context":"","launch_flag":false,"link_type":0}],)"
            LR"("successful":true,"err_code":0,"err_msg":""})");
  EXPECT_EQ(categories.m_nOverallStatus, 1);
}

// The scan result is read only if its alert was not yet shown and the cleanup application is
// installed. A size stored with the signed type gives 0, which differs from not being read at all.
TEST_F(Statistics, TheCleanupToolsLastScan) {
  struct Case {
    const char* name;
    DWORD alertShown;  // "SwabbixScanCompletedAlert"
    bool cleanupInstalled;
    DWORD sizeType;  // REG_BINARY: unsigned, REG_DWORD: signed (not taken)
    uint32_t size, items;
  } cases[] = {
      {"due, installed, unsigned size", 0, true, REG_BINARY, 1536, 0},
      {"due, installed, a signed size", 0, true, REG_DWORD, 0, 0},
      {"already shown", 1, true, REG_BINARY, 0, 0},
      {"cleanup not installed", 0, false, REG_BINARY, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Removes what an earlier case created. Without this the last case would still find the
    // application installed.
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, (kQwk + L"\\Settings\\ApplicationInfo\\HYL").c_str());
    if (c.cleanupInstalled) HklmSandbox::createKey(kQwk + L"\\Settings\\ApplicationInfo\\HYL");
    RegSetKeyValueW(HKEY_CURRENT_USER, L"SOFTWARE\\Quorva\\QWK", L"SwabbixScanCompletedAlert", REG_DWORD,
                    &c.alertShown, sizeof c.alertShown);
    // The same 1536 is stored in every case, so an expected 0 or 77 shows that the value was
    // refused or not looked at.
    const DWORD size = 1536;
    statistic(L"FWJ\\Activity\\LastScan", L"TotalLastScanSize", c.sizeType, &size, sizeof size);
    TestCategories model;
    // A value no case stores, so an untouched member can be told from one set to 0.
    model.m_nLastCleanupSize = 77;
    model.InsertActivityAlerts();
    if (c.alertShown == 0 && c.cleanupInstalled) {
      EXPECT_EQ(model.m_nLastCleanupSize, c.size);
      EXPECT_EQ(model.m_nLastCleanupItems, c.items);
    } else {
      EXPECT_EQ(model.m_nLastCleanupSize, 77u) << "nothing read";
    }
  }
}

// Goes from a missing value through one of an unsupported type to a valid one. Only the last may
// change the caller's variable.
TEST_F(Statistics, LastScanTime) {
  NorvelTest::LogCapture log;
  TestCategories model;
  int32_t seconds = 5;
  EXPECT_EQ(model.GetLastScanTime(seconds), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(seconds, 5);
  EXPECT_TRUE(log.has(2, L"AddNotesToRealtimeScanBox failed to call GetStatisticData, hr = 80070002")) << log.dump();
  // The size is in bytes: four characters and the terminator at two bytes each make 10.
  statistic(L"TQJ\\Activity\\ScanReport", L"LastScanDate", REG_SZ, L"2024", 10);
  // An unsupported type still returns S_OK and shows only in the log. The variable keeps its 5, so
  // a caller needs a sensible starting value and cannot rely on the result alone.
  EXPECT_EQ(model.GetLastScanTime(seconds), S_OK);
  EXPECT_EQ(seconds, 5);
  EXPECT_TRUE(log.has(4, L"GetStatisticData failed, data type 8 is not supported"));
  // Below 2147483647, so it fits the signed 32-bit result without turning negative.
  const DWORD when = 1700000000;
  statistic(L"TQJ\\Activity\\ScanReport", L"LastScanDate", REG_DWORD, &when, sizeof when);
  EXPECT_EQ(model.GetLastScanTime(seconds), S_OK);
  EXPECT_EQ(seconds, 1700000000);
}

}  // namespace
