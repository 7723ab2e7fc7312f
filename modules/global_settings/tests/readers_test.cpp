// The five setting readers: their texts, their registry values and defaults, the information
// alerts' switch and the ignore rules they write.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/unique_handle.h"
#include "gs_test_support.h"
#include "setting_readers.h"

using namespace GsTest;
using namespace Norvel;

namespace {

using Rows = std::vector<std::vector<std::wstring>>;

const std::wstring kScheduler = L"SOFTWARE\\Quorva\\Platform\\Scheduler";
const std::wstring kDelayBoot =
    L"Software\\Quorva\\QWK\\overrides\\B6229FD2-AB40-40ac-B70A-68E0303E0546\\Settings\\DelayBoot";
const std::wstring kAccess = L"SOFTWARE\\Quorva\\AP\\QvGritIns";

DWORD number(const std::wstring& key, const wchar_t* name) {
  DWORD value = 0xDEADBEEF, size = sizeof value;
  RegGetValueW(HKEY_LOCAL_MACHINE, key.c_str(), name, RRF_RT_REG_DWORD, nullptr, &value, &size);
  return value;
}

QvGsSettingDrawer read(QvGsSettingReader& reader, bool expected = true) {
  QvGsSettingDrawer drawer;
  EXPECT_EQ(reader.readFromConfig(drawer), expected);
  return drawer;
}

QvGsSettingDrawer withOption(int32_t id, bool val, int32_t ignore = -1) {
  QvGsSettingDrawer drawer;
  drawer.ignore = ignore;
  drawer.options.push_back({id, L"", L"", val});
  return drawer;
}

}  // namespace

class Readers : public ConfigTest {};

// A missing idle_wait takes the partner's default (1 without one) and is written; a drawer
// without options writes nothing.
TEST_F(Readers, GeneralDrawer) {
  QvGsSettingReaderGeneral reader;
  QvGsSettingDrawer drawer = read(reader);
  EXPECT_EQ(drawer.name, L"General");
  EXPECT_EQ(drawer.header, L"General settings");
  EXPECT_EQ(drawer.id, 1);
  EXPECT_EQ(drawer.help_topic, L"CTXH_QWK_GENERAL_SETTINGS_PROTALERTS");
  EXPECT_EQ(drawer.ignore, -1);
  ASSERT_EQ(drawer.options.size(), 1u);
  EXPECT_EQ(drawer.options[0].text, L"Run scheduled tasks only when the computer is idle");
  EXPECT_TRUE(drawer.options[0].val);
  EXPECT_EQ(number(kScheduler, L"idle_wait"), 1u);

  EXPECT_FALSE(reader.writeToConfig(QvGsSettingDrawer{}));
  EXPECT_EQ(number(kScheduler, L"idle_wait"), 1u);
  EXPECT_TRUE(reader.writeToConfig(withOption(1, false)));
  EXPECT_EQ(number(kScheduler, L"idle_wait"), 0u);
  EXPECT_FALSE(read(reader).options[0].val);

  ASSERT_EQ(RegDeleteKeyValueW(HKEY_LOCAL_MACHINE, kScheduler.c_str(), L"idle_wait"), 0);
  ASSERT_TRUE(NorvelTest::HklmSandbox::setDword(L"SOFTWARE\\Quorva\\Platform\\Settings\\TaskScheduler",
                                                L"wait_for_idle_master", 0));
  EXPECT_FALSE(read(reader).options[0].val);
  EXPECT_EQ(number(kScheduler, L"idle_wait"), 0u);
}

TEST_F(Readers, SwitchDrawers) {
  struct Case {
    const char* what;
    std::shared_ptr<QvGsSettingReader> reader;
    std::wstring key;
    const wchar_t* value;
    enum { Missing, WrongType, One, Zero } stored;
    bool val;
  };
  auto access = std::make_shared<QvGsSettingReaderSecurityAccessProtection>();
  auto delay = std::make_shared<QvGsSettingReaderZeroBoot>();
  const Case cases[] = {
      {"access protection missing", access, kAccess, L"APEnabled", Case::Missing, false},
      {"access protection on", access, kAccess, L"APEnabled", Case::One, true},
      {"delay boot missing", delay, kDelayBoot, L"EnableDelayBootFeature", Case::Missing, true},
      {"delay boot of another type", delay, kDelayBoot, L"EnableDelayBootFeature", Case::WrongType, false},
      {"delay boot off", delay, kDelayBoot, L"EnableDelayBootFeature", Case::Zero, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, c.key.c_str());
    if (c.stored == Case::WrongType) {
      ASSERT_TRUE(NorvelTest::HklmSandbox::setText(c.key, c.value, L"1"));
    }
    if (c.stored == Case::One || c.stored == Case::Zero) {
      ASSERT_TRUE(NorvelTest::HklmSandbox::setDword(c.key, c.value, c.stored == Case::One ? 1 : 0));
    }
    QvGsSettingDrawer drawer = read(*c.reader);
    ASSERT_EQ(drawer.options.size(), 1u);
    EXPECT_EQ(drawer.options[0].val, c.val);
    EXPECT_FALSE(c.reader->writeToConfig(QvGsSettingDrawer{}));
    EXPECT_TRUE(c.reader->writeToConfig(withOption(1, !c.val)));
    EXPECT_EQ(number(c.key, c.value), c.val ? 0u : 1u);
  }
  QvGsSettingDrawer drawer = read(*delay);
  EXPECT_EQ(drawer.name, L"Delay boot");
  EXPECT_EQ(drawer.options[0].text, L"Start protection before other programs");
  EXPECT_EQ(read(*access).options[0].text, L"Protect the product's files and settings");
}

// The alerts of the file, and the switch that ignores them all: the partner default while the
// file has none; ignore 0 stores the switch on, 1 off.
TEST_F(Readers, InformationAlertDrawer) {
  writeConfig(document("", group("G", {alert("a1", 1, "First"), alert("a2", 0, "Second")})));
  ASSERT_TRUE(NorvelTest::HklmSandbox::setDword(L"SOFTWARE\\Quorva\\QWK\\Settings\\generalSettings\\gensettings",
                                                L"ShowInformationAlerts", 0));
  QvGsSettingReaderInfoAlert reader;
  QvGsSettingDrawer drawer = read(reader);
  EXPECT_EQ(drawer.ignore_text, L"Do not show information alerts");
  EXPECT_EQ(drawer.ignore, 0);
  ASSERT_EQ(drawer.options.size(), 2u);
  EXPECT_EQ(drawer.options[0].id, 100);
  EXPECT_EQ(drawer.options[0].uid, L"a1");
  EXPECT_EQ(drawer.options[0].text, L"First");
  EXPECT_FALSE(drawer.options[0].val);
  EXPECT_TRUE(drawer.options[1].val);

  drawer.ignore = 0;
  drawer.options[0].val = true;
  ASSERT_TRUE(reader.writeToConfig(drawer));
  EXPECT_EQ(stored(L"//GlobalSettings", {L"global_ignore"}), (Rows{{L"1"}}));
  EXPECT_EQ(stored(L"//Alert/option", {L"value"}), (Rows{{L"0"}, {L"0"}}));
  drawer.ignore = 1;
  ASSERT_TRUE(reader.writeToConfig(drawer));
  EXPECT_EQ(stored(L"//GlobalSettings", {L"global_ignore"}), (Rows{{L"0"}}));
  EXPECT_EQ(read(reader).ignore, 1);

  // Groups that cannot be read: texts and switch without options, and the read fails.
  writeConfig(document("", "<Group group_display=\"no id\"/>"));
  QvGsSettingDrawer broken = read(reader, false);
  EXPECT_EQ(broken.name, L"Information alerts");
  EXPECT_TRUE(broken.options.empty());
}

// An option per ignorable problem; writing publishes one change per option and stores the
// rules that changed.
TEST_F(Readers, SecurityAlertDrawer) {
  problem(L"P", L"7", 0x50, 26101);
  problem(L"P", L"8", 0x10, 26102);
  QvGsSettingReaderSecurityAlert reader;
  QvGsSettingDrawer drawer = read(reader);
  EXPECT_EQ(drawer.name, L"Security alerts");
  ASSERT_EQ(drawer.options.size(), 2u);
  EXPECT_EQ(drawer.options[0].uid, L"0");
  EXPECT_EQ(drawer.options[0].text, L"Firewall is off");
  EXPECT_TRUE(drawer.options[0].val);
  EXPECT_EQ(drawer.options[1].text, L"Automatic updates are off");
  EXPECT_FALSE(drawer.options[1].val);

  drawer.options[0].val = false;
  drawer.options[1].val = true;
  log_.clear();
  ASSERT_TRUE(reader.writeToConfig(drawer));
  // One publish per option (they fail here: the test's registry has no bus library it trusts).
  EXPECT_EQ(log_.of(L"IgnoreRulesAdaptor::SetIgnoreRuleInfo").size(), 2u);
  EXPECT_EQ(stored(L"//IgnoreRule", {L"provider_id", L"id", L"active"}), (Rows{{L"P", L"7", L"0"}, {L"P", L"8", L"1"}}));
  QvGsSettingDrawer again = read(reader);
  ASSERT_EQ(again.options.size(), 2u);
  EXPECT_FALSE(again.options[0].val);
  EXPECT_TRUE(again.options[1].val);

  // No problem: a drawer without options.
  RegDeleteTreeW(HKEY_LOCAL_MACHINE, kProtcat);
  EXPECT_TRUE(read(reader).options.empty());
}

// A drawer written back names its alerts by their uids: an alert another writer moved since the
// drawer was read is still the one written, and one that is gone is not written at all.
TEST_F(Readers, InformationAlertsAreWrittenByTheirUids) {
  writeConfig(document("", group("G", {alert("a1", 0), alert("a2", 0)})));
  QvGsSettingReaderInfoAlert reader;
  QvGsSettingDrawer drawer = read(reader);
  ASSERT_EQ(drawer.options.size(), 2u);
  EXPECT_EQ(drawer.options[1].id, 101);
  // The product deletes a1: a2 takes its place (100).
  ASSERT_TRUE(NorvelTest::HklmSandbox::setText(std::wstring(kDelInfoAlerts) + L"\\G", L"a1", L""));
  // a1 turned off, a2 left on: the off goes nowhere, not to a2 in a1's old place.
  drawer.options[0].val = false;
  ASSERT_TRUE(reader.writeToConfig(drawer));
  EXPECT_EQ(stored(L"//Alert", {L"id"}), (Rows{{L"a2"}}));
  EXPECT_EQ(stored(L"//Alert/option", {L"value"}), (Rows{{L"0"}}));
  drawer.options[1].val = false;
  ASSERT_TRUE(reader.writeToConfig(drawer));
  EXPECT_EQ(stored(L"//Alert/option", {L"value"}), (Rows{{L"1"}}));
}

// Both configuration writers report a save that failed (the file held open without delete
// sharing: it can be read, not replaced), and the file keeps what it held.
TEST_F(Readers, WritersFailWhenTheirSaveFails) {
  writeConfig(document("", group("G", {alert("a1", 0)})));
  problem(L"P", L"7", 0x50);
  QvGsSettingReaderInfoAlert alerts;
  QvGsSettingReaderSecurityAlert rules;
  QvGsSettingDrawer info = read(alerts);
  QvGsSettingDrawer security = read(rules);
  ASSERT_EQ(info.options.size(), 1u);
  ASSERT_EQ(security.options.size(), 1u);
  info.options[0].val = false;
  security.options[0].val = false;
  const std::string before = configBytes();
  {
    Norvel::UniqueFileHandle holder(CreateFileW(configPath().c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                                nullptr, OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(holder);
    log_.clear();
    EXPECT_FALSE(alerts.writeToConfig(info));
    EXPECT_FALSE(rules.writeToConfig(security));
    EXPECT_TRUE(log_.containsText(L"failed to store the ignore rules, lRetVal = ")) << log_.dump();
  }
  EXPECT_TRUE(configBytes() == before);
  // Once the file can be replaced, both are stored.
  EXPECT_TRUE(alerts.writeToConfig(info));
  EXPECT_TRUE(rules.writeToConfig(security));
  EXPECT_EQ(stored(L"//Alert/option", {L"value"}), (Rows{{L"1"}}));
  EXPECT_EQ(stored(L"//IgnoreRule", {L"provider_id", L"id", L"active"}), (Rows{{L"P", L"7", L"0"}}));
}

// While the configuration cannot be read, its drawers offer nothing of it (not the registry's
// defaults as if they were the user's choices), and such a drawer written back changes nothing.
TEST_F(Readers, ConfigurationThatCannotBeRead) {
  writeConfig(document("<IgnoreRule provider_id=\"P\" id=\"7\" active=\"0\"/>", group("G", {alert("a1", 1)}),
                       "<GlobalSettings global_ignore=\"1\"><OptionList/></GlobalSettings>"));
  problem(L"P", L"7", 0x50);
  const std::string before = configBytes();
  QvDefCfgUtilityCalls failing;
  failing.appDataFolder = [](std::wstring&) { return Norvel::Services::QvUtilStatus{0, ERROR_ACCESS_DENIED}; };
  CQvDefCfgProvider_Helper::setUtilityCalls(failing);
  QvGsSettingReaderInfoAlert alerts;
  QvGsSettingReaderSecurityAlert rules;
  QvGsSettingDrawer info = read(alerts, false);
  EXPECT_EQ(info.ignore, -1);
  EXPECT_TRUE(info.options.empty());
  QvGsSettingDrawer security = read(rules, false);
  EXPECT_TRUE(security.options.empty());
  useTestFolder();
  EXPECT_TRUE(alerts.writeToConfig(info));
  EXPECT_TRUE(rules.writeToConfig(security));
  EXPECT_EQ(stored(L"//GlobalSettings", {L"global_ignore"}), (Rows{{L"1"}}));
  EXPECT_EQ(stored(L"//IgnoreRule", {L"provider_id", L"id", L"active"}), (Rows{{L"P", L"7", L"0"}}));
  EXPECT_EQ(stored(L"//Alert/option", {L"value"}), (Rows{{L"1"}}));
  EXPECT_EQ(read(alerts).ignore, 0);
}
