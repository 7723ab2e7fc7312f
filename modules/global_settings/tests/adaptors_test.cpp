// The alert settings and ignore rules adaptors over the default configuration: their COM arrays,
// flags and indexes, and the published rule changes.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "alert_settings_adaptor.h"
#include "gs_test_support.h"
#include "ignore_rules_adaptor.h"
#include "variant_arrays.h"

using namespace GsTest;
using GlobeSetCom::VariantArray;
using GlobeSetCom::VariantList;

namespace {

using Rows = std::vector<std::vector<std::wstring>>;

// Every element of an array VARIANT, as text ("T"/"F" for booleans).
std::vector<std::wstring> elements(const VARIANT& holder) {
  std::vector<std::wstring> out;
  VariantArray array(holder);
  for (LONG i = array.lower(); i <= array.upper(); ++i) {
    Norvel::UniqueVariant item = array.element(i, VT_EMPTY);
    if (V_VT(&item.get()) == VT_BOOL) {
      out.push_back(V_BOOL(&item.get()) == VARIANT_TRUE ? L"T" : L"F");
    } else {
      out.push_back(std::to_wstring(V_VT(&item.get())) + L":" + GlobeSetCom::textOf(item.get()));
    }
  }
  return out;
}

Norvel::UniqueVariant array(VariantList list) {
  Norvel::UniqueVariant holder;
  list.appendTo(holder.addressOf());
  return holder;
}

Norvel::UniqueVariant text(const std::wstring& value) {
  Norvel::UniqueVariant holder;
  V_VT(holder.addressOf()) = VT_BSTR;
  V_BSTR(holder.addressOf()) = SysAllocString(value.c_str());
  return holder;
}

}  // namespace

class Adaptors : public ConfigTest {};

// Indexes from 100, one more per alert and one more between two groups; on while the first
// value is not 1. A state set by index is written through the list the object read.
TEST_F(Adaptors, AlertListAndStates) {
  writeConfig(document("", group("G1", {alert("a", 0), alert("b", 1)}) + group("G2", {alert("c", 1), alert("d", 2)})));
  AlertSettingsAdaptor adaptor;
  Norvel::UniqueVariant none;
  EXPECT_EQ(adaptor.SetAlertStates(none.get(), none.get()), kNoAlertList);
  Norvel::UniqueVariant indexes, ids, displays, flags;
  ASSERT_EQ(adaptor.GetAlertList(indexes.addressOf(), ids.addressOf(), displays.addressOf(), flags.addressOf()), 0u);
  EXPECT_EQ(elements(indexes.get()), (std::vector<std::wstring>{L"19:100", L"19:101", L"19:103", L"19:104"}));
  EXPECT_EQ(elements(ids.get()), (std::vector<std::wstring>{L"8:a", L"8:b", L"8:c", L"8:d"}));
  EXPECT_EQ(elements(flags.get()), (std::vector<std::wstring>{L"T", L"F", L"F", L"T"}));

  VariantList which, on;
  which.appendI4(101);
  on.appendBool(true);
  which.appendI4(102);  // between the groups: no alert
  on.appendBool(false);
  which.appendI4(104);
  on.appendBool(false);
  ASSERT_EQ(adaptor.SetAlertStates(array(std::move(which)).get(), array(std::move(on)).get()), 0u);
  EXPECT_EQ(stored(L"//Alert/option", {L"value"}), (Rows{{L"0"}, {L"0"}, {L"1"}, {L"1"}}));

  // A list without alerts leaves nothing to write.
  writeConfig(document("", ""));
  Norvel::UniqueVariant i2, d2, s2, f2;
  ASSERT_EQ(adaptor.GetAlertList(i2.addressOf(), d2.addressOf(), s2.addressOf(), f2.addressOf()), 0u);
  EXPECT_TRUE(elements(i2.get()).empty());
  EXPECT_EQ(adaptor.SetAlertStates(i2.get(), f2.get()), kNoAlertList);
}

// One alert at a time: an unknown one goes into the information-alert group, found by id in any
// letter case; the off flag of SetAlert is the opposite of the list's on flag.
TEST_F(Adaptors, OneAlertAtATime) {
  writeConfig(document("", group("G", {alert("Known", 0)})));
  AlertSettingsAdaptor adaptor;
  VariantList zero, off;
  zero.appendI4(0);
  off.appendI2(-1);
  Norvel::UniqueVariant optionIds = array(std::move(zero)), offFlags = array(std::move(off));
  ASSERT_EQ(adaptor.SetAlert(text(L"new").get(), text(L"N").get(), optionIds.get(), offFlags.get(), text(L"X").get()), 0u);
  ASSERT_EQ(adaptor.SetAlert(text(L"KNOWN").get(), text(L"K2").get(), optionIds.get(), offFlags.get(), text(L"Y").get()),
            0u);
  EXPECT_EQ(stored(L"//Group", {L"group_id", L"group_display"}),
            (Rows{{L"G", L"GD"}, {kInfoAlertGroupId, L""}}));
  EXPECT_EQ(stored(L"//Alert", {L"id", L"display", L"app_id"}), (Rows{{L"Known", L"K2", L"Y"}, {L"new", L"N", L"X"}}));
  EXPECT_EQ(stored(L"//Alert/option", {L"option_id", L"value"}), (Rows{{L"0", L"1"}, {L"0", L"1"}}));

  Norvel::UniqueVariant indexes, ids, displays, flags;
  ASSERT_EQ(adaptor.GetAlertList(indexes.addressOf(), ids.addressOf(), displays.addressOf(), flags.addressOf()), 0u);
  EXPECT_EQ(elements(flags.get()), (std::vector<std::wstring>{L"F", L"F"}));

  struct Case {
    const wchar_t* id;
    DWORD status;
    std::vector<std::wstring> display, optionId, offFlag, appId;
  };
  const Case cases[] = {
      {L"new", 0, {L"N"}, {L"19:0"}, {L"T"}, {L"X"}},
      {L"NEW", 0, {L"N"}, {L"19:0"}, {L"T"}, {L"X"}},
      {L"other", ERROR_NOT_FOUND, {L""}, {L"3:-1"}, {L"F"}, {L""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.id);
    Norvel::UniqueVariant display, gotIds, gotFlags;
    Norvel::UniqueVariant appId = text(L"in");
    DWORD status = 0xDEADBEEF;
    EXPECT_EQ(adaptor.GetAlert(text(c.id).get(), display.addressOf(), gotIds.addressOf(), gotFlags.addressOf(),
                               appId.addressOf(), &status),
              0u);
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(std::vector<std::wstring>{GlobeSetCom::textOf(display.get())}, c.display);
    EXPECT_EQ(std::vector<std::wstring>{GlobeSetCom::textOf(appId.get())}, c.appId);
    EXPECT_EQ(elements(gotIds.get()), c.optionId);
    EXPECT_EQ(elements(gotFlags.get()), c.offFlag);
  }
  // Arrays without element 0 are a COM error, and nothing is written.
  const std::string before = configBytes();
  Norvel::UniqueVariant empty = array(VariantList());
  EXPECT_THROW(adaptor.SetAlert(text(L"x").get(), text(L"").get(), empty.get(), offFlags.get(), text(L"").get()),
               GlobeSetCom::ComError);
  EXPECT_EQ(configBytes(), before);
}

// States set by index go to the alerts the list named, in the file as it is at the write: what
// another writer stored since the list was read stays, and an alert whose place moved is still
// the one written.
TEST_F(Adaptors, StatesByIndexKeepWhatOthersStoredSince) {
  writeConfig(document("", group("G", {alert("a", 0), alert("b", 0), alert("c", 0)})));
  AlertSettingsAdaptor adaptor;
  Norvel::UniqueVariant indexes, ids, displays, flags;
  ASSERT_EQ(adaptor.GetAlertList(indexes.addressOf(), ids.addressOf(), displays.addressOf(), flags.addressOf()), 0u);
  // Meanwhile another writer turns b off, and the product deletes a (its place goes to b).
  {
    AlertSettingsAdaptor other;
    VariantList zero, off;
    zero.appendI4(0);
    off.appendBool(true);
    ASSERT_EQ(other.SetAlert(text(L"b").get(), text(L"B2").get(), array(std::move(zero)).get(),
                             array(std::move(off)).get(), text(L"A").get()),
              0u);
  }
  ASSERT_TRUE(NorvelTest::HklmSandbox::setText(std::wstring(kDelInfoAlerts) + L"\\G", L"a", L""));
  {
    AlertSettingsAdaptor remover;
    Norvel::UniqueVariant i2, d2, s2, f2;
    ASSERT_EQ(remover.GetAlertList(i2.addressOf(), d2.addressOf(), s2.addressOf(), f2.addressOf()), 0u);
  }
  ASSERT_EQ(stored(L"//Alert", {L"id", L"display"}), (Rows{{L"b", L"B2"}, {L"c", L"D"}}));
  // c (index 102 of the list) off: b keeps its change.
  VariantList which, on;
  which.appendI4(102);
  on.appendBool(false);
  ASSERT_EQ(adaptor.SetAlertStates(array(std::move(which)).get(), array(std::move(on)).get()), 0u);
  EXPECT_EQ(stored(L"//Alert", {L"id", L"display"}), (Rows{{L"b", L"B2"}, {L"c", L"D"}}));
  EXPECT_EQ(stored(L"//Alert/option", {L"value"}), (Rows{{L"1"}, {L"1"}}));
  // An alert that is gone is not written, and nothing changed saves nothing.
  const std::string before = configBytes();
  VariantList gone, flag;
  gone.appendI4(100);
  flag.appendBool(false);
  EXPECT_EQ(adaptor.SetAlertStates(array(std::move(gone)).get(), array(std::move(flag)).get()), 0u);
  EXPECT_TRUE(configBytes() == before);
}

// A request's alerts with one load and one save: those the file holds and those the product
// declares are written; the others are named back, and when none is left nothing is saved.
TEST_F(Adaptors, SetAlertsWritesOnlyKnownAlerts) {
  writeConfig(document("", group("G", {alert("Known", 0)})));
  ASSERT_TRUE(NorvelTest::HklmSandbox::createKey(L"SOFTWARE\\Quorva\\QWK\\Settings\\Alerts\\declared"));
  AlertSettingsAdaptor adaptor;
  std::vector<InfoAlertSetting> alerts = {
      {L"KNOWN", L"K2", L"Y", 0, true},
      {L"Declared", L"N", L"X", 0, false},
      {L"nobody", L"N", L"X", 0, false},
      {std::wstring(260, L'i'), L"N", L"X", 0, false},
      {L"known", std::wstring(260, L'd'), L"X", 0, false},
  };
  std::vector<std::wstring> refused;
  ASSERT_EQ(adaptor.SetAlerts(alerts, refused), 0u);
  EXPECT_EQ(refused, (std::vector<std::wstring>{L"nobody", std::wstring(260, L'i'), L"known"}));
  EXPECT_EQ(stored(L"//Group", {L"group_id"}), (Rows{{L"G"}, {kInfoAlertGroupId}}));
  EXPECT_EQ(stored(L"//Alert", {L"id", L"display", L"app_id"}),
            (Rows{{L"Known", L"K2", L"Y"}, {L"Declared", L"N", L"X"}}));
  EXPECT_EQ(stored(L"//Alert/option", {L"value"}), (Rows{{L"1"}, {L"0"}}));

  const std::string before = configBytes();
  ASSERT_EQ(adaptor.SetAlerts({{L"nobody", L"", L"", 0, false}}, refused), 0u);
  EXPECT_EQ(refused, std::vector<std::wstring>{L"nobody"});
  EXPECT_TRUE(configBytes() == before);

  // Each alert as GetAlert reads it, from one read.
  std::vector<InfoAlertState> states;
  ASSERT_EQ(adaptor.GetAlerts({L"declared", L"Known", L"other"}, states), 0u);
  ASSERT_EQ(states.size(), 3u);
  EXPECT_TRUE(states[0].found && !states[0].off && states[0].display == L"N" && states[0].appId == L"X");
  EXPECT_TRUE(states[1].found && states[1].off && states[1].display == L"K2");
  EXPECT_TRUE(!states[2].found && !states[2].off && states[2].display.empty() && states[2].appId.empty());
}

// Rows: the registry's problems, ignored as the stored rule of their rule id says (active or not,
// whatever its provider), else as the registry's default.
TEST_F(Adaptors, IgnoreRuleRows) {
  problem(L"P", L"1", 0x50);  // ignored by default, no rule
  problem(L"P", L"2", 0x10);  // reported by default, no rule
  problem(L"P", L"3", 0x10);  // stored ignored under another provider
  problem(L"P", L"4", 0x50);  // un-ignored by the user
  writeConfig(document("<IgnoreRule provider_id=\"Other\" id=\"3\" active=\"1\"/>"
                       "<IgnoreRule provider_id=\"P\" id=\"4\" active=\"0\"/>",
                       ""));
  IgnoreRulesAdaptor adaptor;
  Norvel::UniqueVariant rows, texts, flags;
  ASSERT_TRUE(adaptor.GetIgnoreRules(rows.addressOf(), texts.addressOf(), flags.addressOf()));
  EXPECT_EQ(elements(rows.get()), (std::vector<std::wstring>{L"19:0", L"19:1", L"19:2", L"19:3"}));
  EXPECT_EQ(elements(texts.get()), std::vector<std::wstring>(4, L"8:Firewall is off"));
  EXPECT_EQ(elements(flags.get()), (std::vector<std::wstring>{L"T", L"F", L"T", L"F"}));
}

// No problem at all: empty arrays, not a COM error.
TEST_F(Adaptors, NoIgnorableProblemGivesEmptyArrays) {
  IgnoreRulesAdaptor adaptor;
  Norvel::UniqueVariant rows, texts, flags;
  ASSERT_TRUE(adaptor.GetIgnoreRules(rows.addressOf(), texts.addressOf(), flags.addressOf()));
  EXPECT_TRUE(elements(rows.get()).empty());
  EXPECT_TRUE(elements(texts.get()).empty());
  EXPECT_TRUE(elements(flags.get()).empty());
}

// A changed rule is kept and read back as changed, also when it cannot be published (the test's
// registry has no bus library it trusts; the publish itself is seen end to end); a row outside
// the table is refused before any publish.
TEST_F(Adaptors, RuleChangesStayWhenThePublishFails) {
  problem(L"P", L"7", 0x10);
  IgnoreRulesAdaptor adaptor;
  Norvel::UniqueVariant row, yes;
  V_VT(row.addressOf()) = VT_I4;
  V_I4(row.addressOf()) = 0;
  V_VT(yes.addressOf()) = VT_BOOL;
  V_BOOL(yes.addressOf()) = VARIANT_TRUE;
  EXPECT_EQ(adaptor.SetIgnoreRuleInfo(row.get(), yes.get()), 0u);
  size_t failures = 0;
  for (const auto& record : log_.records()) {
    if (record.function == L"IgnoreRulesAdaptor::SetIgnoreRuleInfo" && record.level == 4 &&
        record.text.find(L"Failed to publish message.") == 0 && record.text.find(L"status: 0x80000002") != std::wstring::npos) {
      ++failures;
    }
  }
  EXPECT_EQ(failures, 1u) << log_.dump();
  V_I4(row.addressOf()) = 1;
  EXPECT_EQ(adaptor.SetIgnoreRuleInfo(row.get(), yes.get()), kRowOutsideTable);
  Norvel::UniqueVariant rows, texts, flags;
  adaptor.GetIgnoreRules(rows.addressOf(), texts.addressOf(), flags.addressOf());
  EXPECT_EQ(elements(flags.get()), std::vector<std::wstring>{L"T"});
  std::vector<QVPVCFG_IGNOREDRULE> rules = adaptor.rules();
  ASSERT_EQ(rules.size(), 1u);
  EXPECT_EQ(rules[0].active, 1u);
}
