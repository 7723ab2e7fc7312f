#include <gtest/gtest.h>

#include <optional>
#include <thread>

#include "base/logging.h"
#include "base/partner_customization.h"
#include "base/qv_registry.h"
#include "baseinfo_registry_support.h"
#include "norvel_test/log_capture.h"

using baseinfo_test::HklmSandbox;

namespace {

const std::wstring kSettings = L"SOFTWARE\\Quorva\\QWK\\Settings";
const std::wstring kPlugins = L"Software\\Quorva\\QWK\\plugins\\";
const std::wstring kOverrides = L"Software\\Quorva\\QWK\\overrides\\";

// One hive of the stack and its value, when it has one.
struct HiveValue {
  enum Kind { Main, Package, Plugin, Override } kind;
  const wchar_t* name;  // plug-in or override subkey
  DWORD priority;
  std::optional<DWORD> value;
};

std::wstring settingsPathOf(const HiveValue& h) {
  switch (h.kind) {
    case HiveValue::Main: return kSettings;
    case HiveValue::Package: return kSettings + L"7";
    case HiveValue::Plugin: return kPlugins + h.name + L"\\Settings";
    case HiveValue::Override: return kOverrides + h.name + L"\\Settings";
  }
  return std::wstring();
}

void makeHive(const HiveValue& h, const wchar_t* valueName) {
  const std::wstring path = settingsPathOf(h);
  ASSERT_TRUE(HklmSandbox::createKey(path));
  if (h.kind == HiveValue::Package) {
    ASSERT_TRUE(HklmSandbox::setText(L"SOFTWARE\\Quorva\\QWK\\Packages", L"activepackages", L"7"));
  }
  if (h.kind == HiveValue::Plugin || h.kind == HiveValue::Override) {
    const std::wstring owner = (h.kind == HiveValue::Plugin ? kPlugins : kOverrides) + h.name;
    ASSERT_TRUE(HklmSandbox::setDword(owner, L"priority", h.priority));
    ASSERT_TRUE(HklmSandbox::setText(path + L"\\generalSettings", L"ResDll", std::wstring(h.name) + L".dll"));
  }
  if (h.value) {
    ASSERT_TRUE(HklmSandbox::setDword(path, valueName, *h.value));
  }
}

struct OrderCase {
  const char* what;
  std::vector<HiveValue> hives;
  bool found;
  DWORD want;
};

}  // namespace

// The highest-priority hive that has the value wins: main 0, package 1, plug-ins and
// overrides by their own priority.
TEST(QvQWKPartnerCustomization, CultureLookUpTimeoutFollowsTheHiveOrder) {
  using H = HiveValue;
  const OrderCase cases[] = {
      {"main only", {{H::Main, L"", 0, 10}}, true, 10},
      {"plug-in over main", {{H::Main, L"", 0, 10}, {H::Plugin, L"pa", 5, 30}}, true, 30},
      {"plug-in without the value", {{H::Main, L"", 0, 10}, {H::Plugin, L"pa", 5, std::nullopt}}, true, 10},
      {"package over main", {{H::Main, L"", 0, 10}, {H::Package, L"", 1, 20}}, true, 20},
      {"plug-in of priority 0 ties main, package wins",
       {{H::Main, L"", 0, 10}, {H::Package, L"", 1, 20}, {H::Plugin, L"pa", 0, 30}}, true, 20},
      {"override over plug-in and package",
       {{H::Package, L"", 1, 20}, {H::Plugin, L"pa", 5, 30}, {H::Override, L"oa", 10, 40}}, true, 40},
      {"plug-in over a lower override", {{H::Plugin, L"pa", 5, 30}, {H::Override, L"oa", 2, 40}}, true, 30},
      {"second plug-in by priority, not by name",
       {{H::Plugin, L"pa", 9, 31}, {H::Plugin, L"pb", 4, 32}, {H::Main, L"", 0, 10}}, true, 31},
      {"overrides by priority", {{H::Override, L"oa", 3, 41}, {H::Override, L"ob", 8, 42}}, true, 42},
      {"no hive has it", {{H::Main, L"", 0, std::nullopt}, {H::Plugin, L"pa", 5, std::nullopt}}, false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    HklmSandbox sandbox;
    for (const auto& h : c.hives) makeHive(h, L"CultureLookUpTimeout");
    QvQWKPartnerCustomization custom;
    ASSERT_EQ(custom.Initialize(), S_OK);
    uint32_t timeout = 0xdeadbeef;
    EXPECT_EQ(custom.GetCultureLookUpTimeout(timeout), c.found);
    EXPECT_EQ(timeout, c.want);
  }
}

TEST(QvQWKPartnerCustomization, DisableCultureLookupIsTrueOnlyForOne) {
  using H = HiveValue;
  const struct {
    std::vector<HiveValue> hives;
    bool result, disable;
  } cases[] = {
      {{{H::Main, L"", 0, 1}}, true, true},
      {{{H::Main, L"", 0, 2}}, true, false},
      {{{H::Main, L"", 0, 0}}, true, false},
      {{{H::Main, L"", 0, 1}, {H::Plugin, L"pa", 5, 2}}, true, false},
      {{{H::Main, L"", 0, 0}, {H::Override, L"oa", 5, 1}}, true, true},
      {{{H::Main, L"", 0, std::nullopt}}, false, false},
  };
  for (const auto& c : cases) {
    HklmSandbox sandbox;
    for (const auto& h : c.hives) makeHive(h, L"DisableCultureLookup");
    QvQWKPartnerCustomization custom;
    ASSERT_EQ(custom.Initialize(), S_OK);
    bool disable = !c.disable;
    EXPECT_EQ(custom.GetDisableCultureLookUp(disable), c.result);
    EXPECT_EQ(disable, c.disable);
  }
}

TEST(QvQWKPartnerCustomization, NoHiveKeyAtAll) {
  HklmSandbox sandbox;
  std::vector<ETWLogging::LogRecord> records;
  ETWLogging::setLogObserver([&](const ETWLogging::LogRecord& r) { records.push_back(r); });
  QvQWKPartnerCustomization custom;
  ASSERT_EQ(custom.Initialize(), S_OK);
  EXPECT_EQ(custom.overlay().OpenKey(), E_FAIL);
  uint32_t timeout = 5;
  EXPECT_FALSE(custom.GetCultureLookUpTimeout(timeout));
  EXPECT_EQ(timeout, 0u);
  bool disable = true;
  EXPECT_FALSE(custom.GetDisableCultureLookUp(disable));
  EXPECT_FALSE(disable);
  ETWLogging::setLogObserver(nullptr);
  auto has = [&](const wchar_t* function, uint32_t level, const std::wstring& text) {
    for (const auto& r : records) {
      if (r.function == function && r.level == level && r.text == text) return true;
    }
    return false;
  };
  EXPECT_TRUE(has(L"QvRegistryOverride::OpenKey", 1, L"Couldn't open key '' in any hives"));
  EXPECT_TRUE(has(L"QvQWKPartnerCustomization::GetCultureLookUpTimeout", 4, L"Failed to open Settings key"));
  EXPECT_TRUE(has(L"QvQWKPartnerCustomization::GetDisableCultureLookUp", 4, L"Failed to open DisableCultureLookup"));
  EXPECT_TRUE(has(L"QvPartnerCustomizationBase::Initialize", 4,
                  L"Couldn't open key 'Software\\Quorva\\QWK\\Settings\\generalSettings\\' (2) - continuing"));
}

TEST(QvPartnerCustomizationBase, PackageHiveNeedsAPlainNumberAndItsKey) {
  const struct {
    const wchar_t* ui;
    const wchar_t* packages;
    bool keyExists;
    bool added;
  } cases[] = {
      {nullptr, L"7", true, true},    {nullptr, L"7", false, false}, {nullptr, L"7;8", true, false},
      {nullptr, L"abc", true, false}, {L"7", L"9", true, true},      {L"0", L"7", true, true},
      {nullptr, L"", true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << (c.ui ? "ui " : "") << c.packages);
    HklmSandbox sandbox;
    ASSERT_TRUE(HklmSandbox::createKey(kSettings));
    const std::wstring packages = L"SOFTWARE\\Quorva\\QWK\\Packages";
    ASSERT_TRUE(HklmSandbox::createKey(packages));
    if (c.ui) {
      ASSERT_TRUE(HklmSandbox::setText(packages, L"activeuipackages", c.ui));
    }
    ASSERT_TRUE(HklmSandbox::setText(packages, L"activepackages", c.packages));
    if (c.keyExists) {
      ASSERT_TRUE(HklmSandbox::createKey(kSettings + L"7"));
    }
    QvPartnerCustomizationBase custom;
    ASSERT_EQ(custom.Initialize(), S_OK);
    const auto& hives = custom.overlay().hives();
    ASSERT_EQ(hives.size(), c.added ? 2u : 1u);
    EXPECT_EQ(hives[0].hive.path().text(), kSettings + L"\\");
    if (c.added) {
      EXPECT_EQ(hives[1].hive.path().text(), kSettings + L"7\\");
      EXPECT_EQ(hives[1].priority, 1u);
    }
  }
  HklmSandbox sandbox;
  ASSERT_TRUE(HklmSandbox::setDword(L"SOFTWARE\\Quorva\\QWK\\Packages", L"activepackages", 7));
  EXPECT_EQ(readActivePackageId(L"activepackages"), 0);  // not a text
}

TEST(QvPartnerCustomizationBase, PluginWithoutPriorityEndsTheScanOverrideIsSkipped) {
  HklmSandbox sandbox;
  ASSERT_TRUE(HklmSandbox::setDword(kSettings, L"CultureLookUpTimeout", 10));
  ASSERT_TRUE(HklmSandbox::setText(kSettings + L"\\generalSettings", L"ResDll", L"main.dll"));
  // Plug-ins enumerate as a_first, b_second: the first has no priority.
  ASSERT_TRUE(HklmSandbox::createKey(kPlugins + L"a_first\\Settings"));
  ASSERT_TRUE(HklmSandbox::setDword(kPlugins + L"b_second", L"priority", 5));
  ASSERT_TRUE(HklmSandbox::setDword(kPlugins + L"b_second\\Settings", L"CultureLookUpTimeout", 30));
  ASSERT_TRUE(HklmSandbox::createKey(kOverrides + L"a_nopriority\\Settings"));
  ASSERT_TRUE(HklmSandbox::setDword(kOverrides + L"b_ok", L"priority", 7));
  ASSERT_TRUE(HklmSandbox::setDword(kOverrides + L"b_ok\\Settings", L"DisableCultureLookup", 1));

  QvQWKPartnerCustomization custom;
  ASSERT_EQ(custom.Initialize(), S_OK);
  const auto& hives = custom.overlay().hives();
  ASSERT_EQ(hives.size(), 2u);
  EXPECT_EQ(hives[1].hive.path().text(), kOverrides + L"b_ok\\Settings\\");
  EXPECT_EQ(hives[1].priority, 7u);
  uint32_t timeout = 0;
  EXPECT_TRUE(custom.GetCultureLookUpTimeout(timeout));
  EXPECT_EQ(timeout, 10u);
  bool disable = false;
  EXPECT_TRUE(custom.GetDisableCultureLookUp(disable));
  EXPECT_TRUE(disable);
  // The override has no generalSettings of its own: it gets the main DLL.
  const std::wstring* dll = custom.resDlls().dllFor(QvHive(kOverrides + L"b_ok\\Settings\\"));
  ASSERT_NE(dll, nullptr);
  EXPECT_EQ(*dll, L"main.dll");
  dll = custom.resDlls().dllFor(QvHive(kSettings));
  ASSERT_NE(dll, nullptr);
  EXPECT_EQ(*dll, L"main.dll");
}

TEST(QvPartnerCustomizationBase, ResourceDllsPerHiveAndAgainAfterReinitialise) {
  HklmSandbox sandbox;
  makeHive({HiveValue::Plugin, L"pa", 5, 1}, L"x");
  makeHive({HiveValue::Override, L"oa", 3, 1}, L"x");
  QvPartnerCustomizationBase custom;
  ASSERT_EQ(custom.Initialize(), S_OK);
  ASSERT_EQ(custom.Initialize(), S_OK);  // runs again from scratch
  EXPECT_EQ(custom.overlay().hives().size(), 3u);
  const std::wstring* dll = custom.resDlls().dllFor(QvHive(kPlugins + L"pa\\Settings\\"));
  ASSERT_NE(dll, nullptr);
  EXPECT_EQ(*dll, L"pa.dll");
  dll = custom.resDlls().dllFor(QvHive(kOverrides + L"oa\\Settings\\"));
  ASSERT_NE(dll, nullptr);
  EXPECT_EQ(*dll, L"oa.dll");
}

// Kept stacks: the thread's later builds of the same settings key take the first one's hives,
// priorities and resource libraries; another key, another thread, a later scope read anew.
TEST(QvPartnerCustomizationBase, KeptStacksAreTheFirstBuildOfTheirThread) {
  HklmSandbox sandbox;
  makeHive({HiveValue::Plugin, L"pa", 5, 1}, L"x");
  auto hivesNow = [](const wchar_t* settingsKey = nullptr) {
    QvPartnerCustomizationBase custom;
    EXPECT_EQ(custom.Initialize(settingsKey), S_OK);
    return custom.overlay().hives().size();
  };
  {
    QvPartnerCustomizationBase::KeptStacks kept;
    EXPECT_EQ(hivesNow(), 2u);
    makeHive({HiveValue::Override, L"oa", 3, 1}, L"x");
    QvPartnerCustomizationBase custom;
    ASSERT_EQ(custom.Initialize(), S_OK);
    EXPECT_EQ(custom.overlay().hives().size(), 2u) << "the kept stack";
    EXPECT_EQ(custom.overlay().hives()[1].priority, 5u);
    const std::wstring* dll = custom.resDlls().dllFor(QvHive(kPlugins + L"pa\\Settings\\"));
    ASSERT_NE(dll, nullptr);
    EXPECT_EQ(*dll, L"pa.dll");
    size_t onAnotherThread = 0;
    std::thread([&] { onAnotherThread = hivesNow(); }).join();
    EXPECT_EQ(onAnotherThread, 3u) << "another thread builds its own";
    ASSERT_TRUE(HklmSandbox::setDword(L"SOFTWARE\\Partner\\plugins\\p", L"priority", 4));
    EXPECT_EQ(hivesNow(L"SOFTWARE\\Partner"), 2u) << "another settings key is built";
  }
  EXPECT_EQ(hivesNow(), 3u) << "outside the scope every build reads";
  QvPartnerCustomizationBase::KeptStacks next;
  EXPECT_EQ(hivesNow(), 3u) << "a later scope reads anew";
}

TEST(QvPartnerCustomizationBase, GivenSettingsKeyHasItsOwnPluginRoot) {
  HklmSandbox sandbox;
  ASSERT_TRUE(HklmSandbox::setDword(L"SOFTWARE\\Partner\\Settings", L"CultureLookUpTimeout", 11));
  ASSERT_TRUE(HklmSandbox::setDword(L"SOFTWARE\\Partner\\plugins\\p", L"priority", 4));
  ASSERT_TRUE(HklmSandbox::setDword(L"SOFTWARE\\Partner\\plugins\\p\\Settings", L"CultureLookUpTimeout", 44));
  for (const wchar_t* given : {L"SOFTWARE\\Partner\\", L"SOFTWARE\\Partner\\settings\\", L"SOFTWARE\\Partner"}) {
    SCOPED_TRACE(given);
    QvQWKPartnerCustomization custom;
    ASSERT_EQ(custom.Initialize(given), S_OK);
    ASSERT_EQ(custom.overlay().hives().size(), 2u);
    uint32_t timeout = 0;
    EXPECT_TRUE(custom.GetCultureLookUpTimeout(timeout));
    EXPECT_EQ(timeout, 44u);
  }
  QvQWKPartnerCustomization standard;
  ASSERT_EQ(standard.Initialize(nullptr), S_OK);
  EXPECT_EQ(standard.overlay().hives().size(), 1u);
  EXPECT_EQ(standard.overlay().hives()[0].hive.path().text(), kSettings + L"\\");
}

TEST(QvRegistryPath, SetPathNormalises) {
  const struct {
    const wchar_t* before;
    const wchar_t* given;
    const wchar_t* want;
  } cases[] = {
      {L"", L"\\\\SOFTWARE\\\\Quorva", L"SOFTWARE\\Quorva\\"},
      {L"", L"SOFTWARE\\Quorva\\", L"SOFTWARE\\Quorva\\"},
      {L"", L"a\\\\\\\\b\\\\\\", L"a\\b\\"},
      {L"old", L"", L"old\\"},
      {L"", L"\\\\", L"\\"},
  };
  for (const auto& c : cases) {
    QvRegistryPath path;
    path.setPath(c.before);
    path.setPath(c.given);
    EXPECT_EQ(path.text(), c.want) << c.given;
  }
  EXPECT_EQ(QvRegistryPath(L"a").joined(L"b\\\\").text(), L"a\\b\\\\");
}

TEST(QvRegistryOverride, ReadBeforeOpenAndEmptyListOutcomes) {
  HklmSandbox sandbox;
  QvRegistryOverride overlay;
  DWORD value = 0, size = 4;
  EXPECT_EQ(overlay.ReadValue(L"x", nullptr, &value, &size), E_HANDLE);
  EXPECT_EQ(overlay.AddHive(L"SOFTWARE\\Missing", 0), S_OK);
  EXPECT_EQ(overlay.OpenKey(), E_FAIL);
  EXPECT_EQ(overlay.ReadValue(L"x", nullptr, &value, &size), E_HANDLE);
}

// A hive whose value is too large for the buffer must not change the capacity that the
// next hive is read with.
TEST(QvRegistryOverride, EveryHiveIsReadWithTheCallersCapacity) {
  HklmSandbox sandbox;
  ASSERT_TRUE(HklmSandbox::setDword(L"SOFTWARE\\Low", L"v", 7));
  ASSERT_TRUE(HklmSandbox::setText(L"SOFTWARE\\High", L"v", L"a long text value"));
  QvRegistryOverride overlay;
  ASSERT_EQ(overlay.AddHive(L"SOFTWARE\\High", 9), S_OK);
  ASSERT_EQ(overlay.AddHive(L"SOFTWARE\\Low", 1), S_OK);
  ASSERT_EQ(overlay.OpenKey(), S_OK);
  struct {
    DWORD value;
    DWORD canary;
  } buffer = {0, 0xdeadbeef};
  DWORD type = 0, size = sizeof buffer.value;
  EXPECT_EQ(overlay.ReadValue(L"v", &type, &buffer.value, &size), S_OK);
  EXPECT_EQ(buffer.value, 7u);
  EXPECT_EQ(buffer.canary, 0xdeadbeefu);
  EXPECT_EQ(size, 4u);
  ASSERT_NE(overlay.currentHive(), nullptr);
  EXPECT_EQ(overlay.currentHive()->hive.path().text(), L"SOFTWARE\\Low\\");

  // A lower hive whose text fits the size the first hive reported, but not the buffer.
  ASSERT_TRUE(HklmSandbox::setText(L"SOFTWARE\\Low", L"t", L"abcdefgh"));
  ASSERT_TRUE(HklmSandbox::setText(L"SOFTWARE\\High", L"t", L"a much longer text than that one"));
  buffer = {0, 0xdeadbeef};
  size = sizeof buffer.value;
  EXPECT_EQ(overlay.ReadValue(L"t", &type, &buffer.value, &size), E_FAIL);
  EXPECT_EQ(buffer.canary, 0xdeadbeefu);
}

// Names of every hive where the key opened, each once, in code-unit order: "A" and "a" of two
// hives are two names, "A" of two hives is one; a long name does not end the listing.
TEST(QvRegistryOverride, EnumeratesNamesAcrossHives) {
  HklmSandbox sandbox;
  QvRegistryOverride overlay;
  std::vector<std::wstring> names{L"stale"};
  {
    NorvelTest::LogCapture log;
    EXPECT_EQ(overlay.EnumerateValueNames(names), E_HANDLE);
    EXPECT_EQ(overlay.EnumerateSubkeys(names), E_HANDLE);
    EXPECT_EQ(log.count(L"No key open to enumerate", 4), 2);
  }
  EXPECT_EQ(names, std::vector<std::wstring>{L"stale"});

  ASSERT_TRUE(HklmSandbox::setDword(L"SOFTWARE\\One", L"A", 1));
  ASSERT_TRUE(HklmSandbox::setDword(L"SOFTWARE\\One", L"b", 1));
  ASSERT_TRUE(HklmSandbox::setDword(L"SOFTWARE\\Two", L"a", 2));
  ASSERT_TRUE(HklmSandbox::setDword(L"SOFTWARE\\Two", L"B", 2));
  ASSERT_TRUE(HklmSandbox::setDword(L"SOFTWARE\\Three", L"A", 3));
  // A name longer than 259 characters, first in index order: listed, and the walk goes on.
  const std::wstring longName = L"0" + std::wstring(299, L'x');
  ASSERT_TRUE(HklmSandbox::setDword(L"SOFTWARE\\Three", longName.c_str(), 3));
  ASSERT_TRUE(HklmSandbox::createKey(L"SOFTWARE\\One\\Sub"));
  ASSERT_TRUE(HklmSandbox::createKey(L"SOFTWARE\\Two\\Sub"));
  ASSERT_TRUE(HklmSandbox::createKey(L"SOFTWARE\\Three\\sub"));
  for (const wchar_t* hive : {L"SOFTWARE\\One", L"SOFTWARE\\Two", L"SOFTWARE\\Three", L"SOFTWARE\\Missing"}) {
    ASSERT_EQ(overlay.AddHive(hive, 1), S_OK);
  }
  ASSERT_EQ(overlay.OpenKey(), S_OK);
  EXPECT_EQ(overlay.EnumerateValueNames(names), S_OK);
  EXPECT_EQ(names, (std::vector<std::wstring>{longName, L"A", L"B", L"a", L"b"}));
  EXPECT_EQ(overlay.EnumerateSubkeys(names), S_OK);
  EXPECT_EQ(names, (std::vector<std::wstring>{L"Sub", L"sub"}));
}

// A key below the hives opens in every hive that has it: its values come from the highest such
// hive, its subkeys from all of them; a key no hive has fails like the hives themselves.
TEST(QvRegistryOverride, OpensAKeyBelowEveryHive) {
  HklmSandbox sandbox;
  ASSERT_TRUE(HklmSandbox::setDword(L"SOFTWARE\\Low\\protcat\\Cat", L"v", 1));
  ASSERT_TRUE(HklmSandbox::createKey(L"SOFTWARE\\Low\\protcat\\Cat\\P1"));
  ASSERT_TRUE(HklmSandbox::setDword(L"SOFTWARE\\High\\protcat\\Cat", L"v", 2));
  ASSERT_TRUE(HklmSandbox::createKey(L"SOFTWARE\\High\\protcat\\Cat\\P2"));
  ASSERT_TRUE(HklmSandbox::setDword(L"SOFTWARE\\High", L"v", 3));
  QvRegistryOverride overlay;
  ASSERT_EQ(overlay.AddHive(L"SOFTWARE\\Low", 1), S_OK);
  ASSERT_EQ(overlay.AddHive(L"SOFTWARE\\High", 2), S_OK);
  ASSERT_EQ(overlay.OpenKey(L"protcat\\Cat", KEY_READ), S_OK);
  DWORD value = 0, size = sizeof value;
  EXPECT_EQ(overlay.ReadValue(L"v", nullptr, &value, &size), S_OK);
  EXPECT_EQ(value, 2u);
  std::vector<std::wstring> names;
  EXPECT_EQ(overlay.EnumerateSubkeys(names), S_OK);
  EXPECT_EQ(names, (std::vector<std::wstring>{L"P1", L"P2"}));
  {
    NorvelTest::LogCapture log;
    EXPECT_EQ(overlay.OpenKey(L"protcat\\Missing", KEY_READ), E_FAIL);
    EXPECT_TRUE(log.has(1, L"QvRegistryOverride::OpenKey", L"Couldn't open key 'protcat\\Missing' in any hives"));
  }
  EXPECT_EQ(overlay.ReadValue(L"v", nullptr, &value, &size), E_HANDLE);
  ASSERT_EQ(overlay.OpenKey(L"", KEY_READ), S_OK);
  EXPECT_EQ(overlay.ReadValue(L"v", nullptr, &value, &size), S_OK);
  EXPECT_EQ(value, 3u);
}

// A key below every hive, the path normalised; protected values read through the overlay.
TEST(QvRegistryOverride, RelativeKeysAndProtectedValues) {
  HklmSandbox sandbox;
  ASSERT_TRUE(HklmSandbox::setDword(L"SOFTWARE\\One\\Protcat\\Cat", L"v", 1));
  ASSERT_TRUE(HklmSandbox::createKey(L"SOFTWARE\\Two\\Protcat\\Cat\\Type"));
  const DWORD secret = 42;
  ASSERT_EQ(QvRegSetValue(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Two\\Protcat\\Cat", L"p", REG_DWORD, &secret,
                          sizeof secret, QV_REG_PROTECTED),
            0u);
  QvRegistryOverride overlay;
  ASSERT_EQ(overlay.AddHive(L"SOFTWARE\\One", 1), S_OK);
  ASSERT_EQ(overlay.AddHive(L"SOFTWARE\\Two", 2), S_OK);
  {
    NorvelTest::LogCapture log;
    EXPECT_EQ(overlay.OpenKey(L"Protcat\\Missing", KEY_READ), E_FAIL);
    EXPECT_TRUE(log.has(1, L"QvRegistryOverride::OpenKey", L"Couldn't open key 'Protcat\\Missing' in any hives"));
  }
  ASSERT_EQ(overlay.OpenKey(L"\\\\Protcat\\\\Cat", KEY_READ), S_OK);
  DWORD value = 0, type = 0, size = sizeof value;
  EXPECT_EQ(overlay.ReadValue(L"v", &type, &value, &size), S_OK);
  EXPECT_EQ(value, 1u);
  size = sizeof value;
  EXPECT_EQ(overlay.ReadValue(L"p", &type, &value, &size, QV_REG_PROTECTED), S_OK);
  EXPECT_EQ(value, 42u);
  EXPECT_EQ(type, static_cast<DWORD>(REG_DWORD));
  size = sizeof value;
  EXPECT_EQ(overlay.ReadValue(L"v", &type, &value, &size, QV_REG_PROTECTED), E_FAIL) << "a plain value";
  std::vector<std::wstring> names;
  EXPECT_EQ(overlay.EnumerateSubkeys(names), S_OK);
  EXPECT_EQ(names, std::vector<std::wstring>{L"Type"});
  ASSERT_EQ(overlay.OpenKey(L"", KEY_READ), S_OK) << "the hives themselves";
  EXPECT_EQ(overlay.EnumerateSubkeys(names), S_OK);
  EXPECT_EQ(names, std::vector<std::wstring>{L"Protcat"});
}
