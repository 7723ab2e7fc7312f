// The default-configuration provider over "QvConfig.dat": the built-in document, the sections,
// the ignore rules joined with the registry's problems, the alert groups, the deletions the
// registry lists, and the configuration mutex.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>

#include "base/unique_handle.h"
#include "gs_test_support.h"
#include "norvel_test/mutex_owner.h"
#include "suite/qv_def_cfg_provider_helper.h"
#include "suite/tests/stored_xml.h"

using namespace GsTest;

namespace {

using Rows = std::vector<std::vector<std::wstring>>;

std::wstring providerOf(const QVPVCFG_IGNOREDRULE& rule) { return rule.providerId; }

// The configuration mutex held by a thread of the test (or left by one that ended owning it).
struct MutexOwner : NorvelTest::MutexOwner {
  explicit MutexOwner(bool abandon = false) : NorvelTest::MutexOwner(kQvConfigMutexName, abandon) {}
};

}  // namespace

class Provider : public ConfigTest {};

// Without a file the built-in document serves, with its sections and no alert, until a save
// writes it.
TEST_F(Provider, WithoutAFileTheBuiltInDocumentServes) {
  CQvDefCfgProvider_Helper provider;
  EXPECT_EQ(provider.Init(), 0u);
  std::vector<QVPVCFG_VORP_ALERT_GROUP> groups(1);
  EXPECT_EQ(provider.Get_AllVorpAlertGroups(groups), 0u);
  EXPECT_TRUE(groups.empty());
  bool ignore = true;
  EXPECT_EQ(provider.Get_GlobalIgnore(ignore), static_cast<DWORD>(ERROR_INVALID_DATA));  // no switch stored yet
  EXPECT_FALSE(ignore);
  EXPECT_EQ(configBytes(), "(none)");
  ASSERT_EQ(provider.Set_GlobalIgnore(true), 0u);
  ASSERT_EQ(provider.SaveToXMLConfigFile(), 0u);
  EXPECT_EQ(stored(L"/Configuration/VORP_AlertSettings/GlobalSettings", {L"global_ignore"}), (Rows{{L"1"}}));
  EXPECT_EQ(stored(L"/Configuration/*", {}).size(), 3u);
  EXPECT_EQ(provider.Get_GlobalIgnore(ignore), 0u);
  EXPECT_TRUE(ignore);

  // The path comes from the utility library's folder; without it nothing loads.
  wchar_t path[520];
  EXPECT_EQ(provider.GetQvConfigXMLFilePath(path), 0u);
  EXPECT_EQ(std::wstring(path), configPath());
  EXPECT_EQ(provider.GetQvConfigXMLFilePath(nullptr), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  QvDefCfgUtilityCalls missing;
  missing.appDataFolder = [](std::wstring&) { return Norvel::Services::QvUtilStatus{ERROR_MOD_NOT_FOUND, 0}; };
  CQvDefCfgProvider_Helper::setUtilityCalls(missing);
  EXPECT_EQ(provider.Init(), static_cast<DWORD>(ERROR_CALL_NOT_IMPLEMENTED));
  EXPECT_EQ(provider.Set_GlobalIgnore(false), static_cast<DWORD>(ERROR_CALL_NOT_IMPLEMENTED));
}

// The obsolete rule is rewritten and saved by the next load; registry problems without a rule
// join the list in memory only, ignored by default when their affinity has 0x40.
TEST_F(Provider, RulesAreMigratedAndJoinedWithTheRegistry) {
  writeConfig(document(
      "<IgnoreRule provider_id=\"{7c01b6e7-6f54-4dbf-b79d-de3937f9da09}\" id=\"1\" active=\"1\"/>"
      "<IgnoreRule provider_id=\"P\" id=\"8\" active=\"0\"/>",
      ""));
  problem(L"P", L"7", 0x50);
  problem(L"P", L"8", 0x50);             // stored as not ignored: stays so
  problem(L"P", L"9", 0x40);             // not ignorable
  problem(L"Q", L"5", 0x10);
  ASSERT_TRUE(NorvelTest::HklmSandbox::setDword(std::wstring(kProtcat) + L"\\Cat\\Q\\6", L"ProblemAffinity", 0x10));
  CQvDefCfgProvider_Helper provider;
  std::vector<QVPVCFG_IGNOREDRULE> problems;
  ASSERT_EQ(provider.Read_IgnorableProblemList(problems), 0u);
  ASSERT_EQ(problems.size(), 3u);  // Q\6 has no text
  EXPECT_EQ(providerOf(problems[0]), L"P");
  EXPECT_EQ(problems[0].ruleId, 7u);
  EXPECT_EQ(problems[0].active, 1u);
  EXPECT_EQ(problems[0].descriptionResId, 26101u);
  EXPECT_EQ(problems[2].active, 0u);

  ASSERT_EQ(provider.Init(), 0u);
  const Rows onDisk = {{L"0F167695-3F7C-421c-89E8-40544CE9D1A1", L"512", L"1"}, {L"P", L"8", L"0"}};
  EXPECT_EQ(stored(L"//IgnoreRule", {L"provider_id", L"id", L"active"}), onDisk);
  std::vector<QVPVCFG_IGNOREDRULE> rules;
  ASSERT_EQ(provider.Read_StoredRuleList(rules), 0u);
  ASSERT_EQ(rules.size(), 4u);
  EXPECT_EQ(providerOf(rules[2]) + L"/" + std::to_wstring(rules[2].ruleId) + L"=" + std::to_wstring(rules[2].active),
            L"P/7=1");
  EXPECT_EQ(providerOf(rules[3]) + L"/" + std::to_wstring(rules[3].ruleId) + L"=" + std::to_wstring(rules[3].active),
            L"Q/5=0");
  ASSERT_EQ(provider.Read_IgnoredRuleList(rules), 0u);
  ASSERT_EQ(rules.size(), 2u);  // active ones only
  EXPECT_EQ(rules[1].ruleId, 7u);

  // Merging with updates changes "active" and reports it; saved only when asked.
  std::vector<QVPVCFG_IGNOREDRULE> change = {problems[0]};
  change[0].active = 0;
  EXPECT_EQ(provider.Merge_IgnoredRuleList(change, false), 0u);
  EXPECT_EQ(provider.Merge_IgnoredRuleList(change, true), 1u);
  EXPECT_EQ(provider.Merge_IgnoredRuleList(change, true), 0u);
  EXPECT_EQ(stored(L"//IgnoreRule", {L"provider_id", L"id", L"active"}), onDisk);
  ASSERT_EQ(provider.SaveToXMLConfigFile(), 0u);
  EXPECT_EQ(stored(L"//IgnoreRule[@provider_id='P' and @id='7']", {L"active"}), (Rows{{L"0"}}));
}

// More than a hundred problems all count; a provider id that does not fit its 40 characters is
// left out with a record, from the registry and from the file, and nothing is cut.
TEST_F(Provider, ManyProblemsAndLongProviderIds) {
  for (int rule = 0; rule < 120; ++rule) problem(L"P", std::to_wstring(rule), 0x10);
  const std::wstring longest(39, L'x');
  const std::wstring tooLong(40, L'y');
  problem(longest, L"1", 0x50);
  problem(tooLong, L"2", 0x50);
  CQvDefCfgProvider_Helper provider;
  std::vector<QVPVCFG_IGNOREDRULE> problems;
  ASSERT_EQ(provider.Read_IgnorableProblemList(problems), 0u);
  ASSERT_EQ(problems.size(), 121u);
  EXPECT_TRUE(std::any_of(problems.begin(), problems.end(), [&](const auto& p) { return providerOf(p) == longest; }));
  EXPECT_TRUE(log_.containsText(L"provider id " + tooLong + L" is longer than 39 characters"));

  writeConfig(document("<IgnoreRule provider_id=\"" + std::string(40, 'z') + "\" id=\"3\" active=\"1\"/>"
                       "<IgnoreRule provider_id=\"" + std::string(39, 'w') + "\" id=\"4\" active=\"1\"/>",
                       ""));
  std::vector<QVPVCFG_IGNOREDRULE> rules;
  ASSERT_EQ(provider.Init(), 0u);
  ASSERT_EQ(provider.Read_IgnoredRuleList(rules), 0u);
  ASSERT_GE(rules.size(), 1u);
  EXPECT_EQ(providerOf(rules[0]), std::wstring(39, L'w'));
  EXPECT_TRUE(log_.containsText(L"QvConfig_XML_Provider_Id_ATTRIBUTE) failed in loop 0"));
}

// Alerts of the document with their registry texts; values of 260 characters are not read.
TEST_F(Provider, AlertValuesAndTheirTexts) {
  writeConfig(document("", group("G", {alert("a1", 1), alert(std::string(259, 'i'), 0), alert(std::string(260, 'j'), 0),
                                        "<Alert id=\"bare\" display=\"B\"/>"})));
  ASSERT_TRUE(NorvelTest::HklmSandbox::setDword(L"SOFTWARE\\Quorva\\QWK\\Settings\\Alerts\\a1", L"Display", 26001));
  CQvDefCfgProvider_Helper provider;
  std::vector<QVPVCFG_VORP_ALERT_GROUP> groups;
  ASSERT_EQ(provider.Get_AllVorpAlertGroups(groups), 0u);
  ASSERT_EQ(groups.size(), 1u);
  EXPECT_EQ(groups[0].groupId, L"G");
  EXPECT_EQ(groups[0].groupDisplay, L"GD");
  const auto& alerts = groups[0].alerts;
  ASSERT_EQ(alerts.size(), 4u);
  EXPECT_EQ(alerts[0].display, L"Quorva Neutral Guard tells you about Quorva Neutral offers");
  EXPECT_EQ(alerts[0].appId, L"A");
  ASSERT_EQ(alerts[0].options.size(), 1u);
  EXPECT_EQ(alerts[0].options[0].value, 1u);
  EXPECT_EQ(alerts[1].id.size(), 259u);
  EXPECT_EQ(alerts[1].display, L"D");
  EXPECT_TRUE(alerts[2].id.empty());
  EXPECT_TRUE(alerts[2].display.empty());
  EXPECT_TRUE(alerts[3].options.empty());
}

// Groups are replaced by the records: a group without alerts and a skipped alert are left out.
TEST_F(Provider, GroupsAreRewritten) {
  writeConfig(document("", group("Old", {alert("o", 0)})));
  CQvDefCfgProvider_Helper provider;
  std::vector<QVPVCFG_VORP_ALERT_GROUP> groups(3);
  groups[0].groupId = L"Empty";
  groups[1].groupId = L"G";
  groups[1].alerts.resize(2);
  groups[1].alerts[0].id = L"skipped";
  groups[1].alerts[0].skip = 1;
  groups[1].alerts[1].id = L"kept";
  groups[1].alerts[1].display = L"K";
  groups[1].alerts[1].options = {{0, 1}, {5, 7}};
  groups[2].groupId = L"Skipped";
  groups[2].skip = 1;
  groups[2].alerts.resize(1);
  EXPECT_EQ(provider.Update_AllVorpAlertGroup({}), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  ASSERT_EQ(provider.Update_AllVorpAlertGroup(groups), 0u);
  EXPECT_EQ(stored(L"//Group", {L"group_id", L"group_display"}), (Rows{{L"G", L""}}));
  EXPECT_EQ(stored(L"//Group/Alert", {L"id", L"display", L"group_id"}), (Rows{{L"kept", L"K", L"(none)"}}));
  EXPECT_EQ(stored(L"//Alert/option", {L"option_id", L"value"}), (Rows{{L"0", L"1"}, {L"5", L"7"}}));
}

// The listed deletions: the key goes once the file holds them (or nothing listed matched), and
// stays while the document could not be loaded or saved.
TEST_F(Provider, ListedDeletionsAreKeptUntilSaved) {
  struct Case {
    const char* what;
    const wchar_t* group;
    const wchar_t* alertId;
    bool holdFile;
    bool failFolder;
    Rows alertsAfter;
    bool keyAfter;
  };
  const Case cases[] = {
      {"removed and saved", L"G", L"a1", false, false, {{L"a2"}}, false},
      {"group not in the file", L"H", L"a1", false, false, {{L"a1"}, {L"a2"}}, false},
      {"quotes do not widen the match", L"G", L"a1\" or \"1\"=\"1", false, false, {{L"a1"}, {L"a2"}}, false},
      {"the save fails", L"G", L"a1", true, false, {{L"a1"}, {L"a2"}}, true},
      {"no document", L"G", L"a1", false, true, {{L"a1"}, {L"a2"}}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    writeConfig(document("", group("G", {alert("a1", 0), alert("a2", 0)})));
    const std::wstring listed = std::wstring(kDelInfoAlerts) + L"\\" + c.group;
    ASSERT_TRUE(NorvelTest::HklmSandbox::setText(listed, c.alertId, L""));
    if (c.failFolder) {
      QvDefCfgUtilityCalls failing;
      failing.appDataFolder = [](std::wstring&) { return Norvel::Services::QvUtilStatus{0, ERROR_ACCESS_DENIED}; };
      CQvDefCfgProvider_Helper::setUtilityCalls(failing);
    }
    DWORD status;
    {
      Norvel::UniqueFileHandle holder;
      if (c.holdFile) {
        holder.reset(CreateFileW(configPath().c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                 OPEN_EXISTING, 0, nullptr));
      }
      CQvDefCfgProvider_Helper provider;
      status = provider.RemoveInfoAlerts();
    }
    if (c.failFolder) useTestFolder();
    EXPECT_EQ(status == 0, !c.keyAfter) << status;
    EXPECT_EQ(stored(L"//Alert", {L"id"}), c.alertsAfter);
    Norvel::UniqueHKey key;
    EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, kDelInfoAlerts, 0, KEY_READ, key.put()) == 0, c.keyAfter);
    key.reset();
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, kDelInfoAlerts);
  }
  // No list: nothing to do.
  CQvDefCfgProvider_Helper provider;
  EXPECT_EQ(provider.RemoveInfoAlerts(), 0u);
}

// While another owner holds the mutex past the wait, nothing is loaded, written or deleted; a
// mutex its owner abandoned is ours.
TEST_F(Provider, TheMutexIsHeldFromLoadToSave) {
  writeConfig(document("", group("G", {alert("a1", 0)})));
  const std::string before = configBytes();
  ASSERT_TRUE(NorvelTest::HklmSandbox::setText(std::wstring(kDelInfoAlerts) + L"\\G", L"a1", L""));
  CQvDefCfgProvider_Helper provider;
  std::vector<QVPVCFG_VORP_ALERT_GROUP> groups(1);
  groups[0].groupId = L"New";
  groups[0].alerts.resize(1);
  {
    MutexOwner other;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(provider.Update_AllVorpAlertGroup(groups), static_cast<DWORD>(ERROR_TIMEOUT));
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(6900));
    EXPECT_EQ(provider.RemoveInfoAlerts(), static_cast<DWORD>(ERROR_TIMEOUT));
  }
  EXPECT_EQ(configBytes(), before);
  Norvel::UniqueHKey key;
  EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, kDelInfoAlerts, 0, KEY_READ, key.put()), 0);
  { MutexOwner abandoned(true); }
  EXPECT_EQ(provider.Update_AllVorpAlertGroup(groups), 0u);
  EXPECT_EQ(stored(L"//Group", {L"group_id"}), (Rows{{L"New"}}));
  // Released after the abandoned hold, so another thread gets it at once.
  MutexOwner next;
}

// What a load that fails does with the file: a missing file is stood in for by the built-in
// document; bytes that are no configuration are kept aside whole and the built-in document is
// saved in their place; a file that cannot be read now (held without read sharing, a folder of
// that name) or cannot be kept aside stays as it is, the load fails and nothing can be saved.
TEST_F(Provider, WhatAFailedLoadDoesWithTheFile) {
  std::string good;
  ASSERT_TRUE(QvXml::buildScrambledFile(document("", group("G", {alert("a1", 1)})), good));
  std::string digest = good, magic = good, notXml, doctype;
  digest.back() ^= 0x01;
  magic[0] = 'X';
  ASSERT_TRUE(QvXml::buildScrambledFile("no document", notXml));
  ASSERT_TRUE(QvXml::buildScrambledFile(
      "<?xml version=\"1.0\"?><!DOCTYPE Configuration [<!ENTITY e \"x\">]><Configuration version=\"1.1\"/>", doctype));
  enum Holder { kNobody, kUnshared, kNoDeleteSharing, kFolder };
  struct Case {
    const char* what;
    const std::string* bytes;  // null: no file
    Holder holder;
    DWORD init;
    bool keptAside;
  };
  const Case cases[] = {
      {"no file", nullptr, kNobody, 0, false},
      {"a bad digest", &digest, kNobody, 0, true},
      {"a bad magic", &magic, kNobody, 0, true},
      {"only a header", nullptr, kNobody, 0, true},
      {"no XML", &notXml, kNobody, 0, true},
      {"a document type", &doctype, kNobody, 0, true},
      {"held without read sharing", &good, kUnshared, ERROR_SHARING_VIOLATION, false},
      {"damaged and held without delete sharing", &digest, kNoDeleteSharing, ERROR_SHARING_VIOLATION, false},
      {"a folder of that name", nullptr, kFolder, ERROR_ACCESS_DENIED, false},
  };
  const std::string header = good.substr(0, 32);
  const std::wstring aside = configPath() + L".damaged";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    DeleteFileW(aside.c_str());
    DeleteFileW(configPath().c_str());
    RemoveDirectoryW(configPath().c_str());
    const std::string* bytes = std::string(c.what) == "only a header" ? &header : c.bytes;
    if (bytes != nullptr) writeFileBytes(*bytes);
    if (c.holder == kFolder) {
      ASSERT_TRUE(CreateDirectoryW(configPath().c_str(), nullptr));
    }
    const std::string before = configBytes();
    {
      Norvel::UniqueFileHandle holder;
      if (c.holder == kUnshared || c.holder == kNoDeleteSharing) {
        holder.reset(CreateFileW(configPath().c_str(), GENERIC_READ,
                                 c.holder == kUnshared ? 0 : FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                 0, nullptr));
        ASSERT_TRUE(holder);
      }
      CQvDefCfgProvider_Helper provider;
      EXPECT_EQ(provider.Init(), c.init);
      std::vector<QVPVCFG_VORP_ALERT_GROUP> groups;
      EXPECT_EQ(provider.Get_AllVorpAlertGroups(groups), c.init);
      EXPECT_TRUE(groups.empty());  // the built-in document, or none
      if (c.init != 0) {
        EXPECT_NE(provider.Set_GlobalIgnore(true), 0u);
        EXPECT_EQ(provider.SaveToXMLConfigFile(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));  // no document
      }
    }
    if (c.holder == kFolder) {
      EXPECT_EQ(GetFileAttributesW(configPath().c_str()), static_cast<DWORD>(FILE_ATTRIBUTE_DIRECTORY));
      RemoveDirectoryW(configPath().c_str());
    } else if (c.keptAside) {
      EXPECT_TRUE(QvXmlTest::fileBytes(aside) == before);
      EXPECT_EQ(stored(L"/Configuration/*", {}).size(), 3u);  // the built-in document in its place
      EXPECT_TRUE(stored(L"//Alert", {}).empty());
    } else {
      EXPECT_EQ(QvXmlTest::fileBytes(aside), "(none)");
      EXPECT_TRUE(configBytes() == before);  // untouched, or still none
    }
  }
  DeleteFileW(aside.c_str());
}

TEST(QvDefCfgXPath, LiteralsHoldAnyQuote) {
  EXPECT_EQ(QvDefCfg::xpathLiteral(L"a'b"), L"\"a'b\"");
  EXPECT_EQ(QvDefCfg::xpathLiteral(L"a\"b"), L"'a\"b'");
  EXPECT_EQ(QvDefCfg::xpathLiteral(L"a'\"b\""), L"concat(\"a'\", '\"', \"b\", '\"', \"\")");
}
