// The category model's rules as tables of cases: the provider flags, the overall status and its
// record, the effect of a problem on its type, the orders and category flags, the tree's
// insertions, and the protection state on the bus.
#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "model_support.h"
#include "norvel_test/log_capture.h"
#include "signalmesh_loader.h"
#include "status/prot_tables.h"
#include "status/wmi_security_status.h"

namespace {

using namespace ModelTest;

// ---- provider flags ----

struct Flags {
  // The table rows fill these fields by position, so their order must match the brace lists below.
  // All are 0 or 1 except realtime, which runs from 0 to 3 in the cases.
  int av, realtime, definitions, update, support, fw, firewallOn, any262;
  bool operator==(const Flags& o) const {
    return std::tie(av, realtime, definitions, update, support, fw, firewallOn, any262) ==
           std::tie(o.av, o.realtime, o.definitions, o.update, o.support, o.fw, o.firewallOn, o.any262);
  }
};

std::ostream& operator<<(std::ostream& out, const Flags& f) {
  return out << "{av " << f.av << ", realtime " << f.realtime << ", definitions " << f.definitions << ", update "
             << f.update << ", support " << f.support << ", fw " << f.fw << ", on " << f.firewallOn << ", 262 "
             << f.any262 << "}";
}

// Each row gives one provider "P" its types and problems, lets the model derive its flags and
// compares all of them at once. The rows for 256, 265, 266 and 267 show the real-time state: 0 for
// 256, 2 for 265 or 266, 3 for 267, and 1 with none of them. When several are present the highest
// problem id decides, so 256 with 265 gives 2.
TEST(ProviderFlags, FromTheProvidersTypesAndProblems) {
  // The flags when no type is reported: both presence flags are 0, yet real-time state,
  // definitions, update and firewall-on are 1, so an absent product does not count as a fault
  // here.
  const Flags clean{0, 1, 1, 1, 0, 0, 1, 0};
  struct Case {
    const char* name;
    std::vector<TypeSpec> types;
    Flags expected;
  } cases[] = {
      {"no provider", {}, clean},
      {"antivirus without problems", {{kAv, {}}}, {1, 1, 1, 1, 0, 0, 1, 0}},
      {"antivirus type in lower case", {{L"0f167695-3f7c-421c-89e8-40544ce9d1a0", {{256, 2}}}}, {1, 0, 1, 1, 0, 0, 1, 0}},
      {"256", {{kAv, {{256, 2}}}}, {1, 0, 1, 1, 0, 0, 1, 0}},
      {"265", {{kAv, {{265, 1}}}}, {1, 2, 1, 1, 0, 0, 1, 0}},
      {"266", {{kAv, {{266, 1}}}}, {1, 2, 1, 1, 0, 0, 1, 0}},
      {"267", {{kAv, {{267, 1}}}}, {1, 3, 1, 1, 0, 0, 1, 0}},
      {"256 and 267: the highest decides", {{kAv, {{267, 1}, {256, 2}}}}, {1, 3, 1, 1, 0, 0, 1, 0}},
      {"256 and 265", {{kAv, {{256, 2}, {265, 1}}}}, {1, 2, 1, 1, 0, 0, 1, 0}},
      {"257", {{kAv, {{257, 2}}}}, {1, 1, 0, 1, 0, 0, 1, 0}},
      {"258", {{kAv, {{258, 2}}}}, {1, 1, 1, 0, 0, 0, 1, 0}},
      {"262", {{kAv, {{262, 2}}}}, {1, 1, 1, 0, 0, 0, 1, 1}},
      {"263", {{kAv, {{263, 2}}}}, {1, 1, 1, 0, 1, 0, 1, 0}},
      {"firewall 512", {{kFw, {{512, 2}}}}, {0, 1, 1, 1, 0, 1, 0, 0}},
      {"512 of the antivirus", {{kAv, {{512, 2}}}}, {1, 1, 1, 1, 0, 0, 1, 0}},
      {"262 of another type", {{TYPE("A3"), {{262, 2}}}}, {0, 1, 1, 1, 0, 0, 1, 1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestCategories model;
    // An empty type list still gives a provider "P" with no types, so the first row covers that
    // and not an empty provider map.
    model.m_providers = providers({provider(L"P", c.types)});
    model.SetProviderFlags();
    const Flags got{model.m_bSuiteAVPresent, model.m_nAVRealtimeState, model.m_bAVDefinitionsOk, model.m_bAVUpdateOk,
                    model.m_bAVSupportProblem, model.m_bSuiteFWPresent, model.m_bFirewallOn, model.m_bAnyProblem262};
    EXPECT_EQ(got, c.expected);
    EXPECT_EQ(model.m_bAVSupportProblem2, model.m_bAVSupportProblem);
  }
}

TEST(ProviderFlags, DuplicateDefinitionsProblemAndRemovingAProblem) {
  struct Case {
    const char* name;
    std::vector<TypeSpec> types;
    bool keeps257;
  } cases[] = {
      {"real-time in order keeps 257", {{kAv, {{257, 2}}}}, true},
      {"real-time off drops 257", {{kAv, {{256, 2}, {257, 2}}}}, false},
      {"real-time state 2 drops 257", {{kAv, {{257, 2}, {266, 1}}}}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestCategories model;
    // Provider B reports 257 in each row, so the duplicate exists throughout. The rows differ just
    // in A's problems and the real-time state they lead to: 1 for the first, 0 with 256, 2 with
    // 266.
    model.m_providers = providers({provider(L"A", c.types), provider(L"B", {{kAv, {{257, 2}}}})});
    model.SetProviderFlags();
    model.RemoveDuplicateAVProblem();
    EXPECT_EQ(model.m_providers.at(L"A").types.at(kAv).problems.count(257), c.keeps257 ? 1u : 0u);
    EXPECT_EQ(model.m_providers.at(L"B").types.at(kAv).problems.count(257), 1u) << "only the first one";
  }
  TestCategories model;
  // A has the firewall type without problems and B has the 512, so the removal must look past the
  // first provider that has the type.
  model.m_providers = providers({provider(L"A", {{kFw, {}}}), provider(L"B", {{kFw, {{512, 2}}}})});
  // The id is the firewall type in lower case while the provider was built with kFw, so the lookup
  // must ignore case.
  EXPECT_EQ(model.RemoveProtProblem(L"0f167695-3f7c-421c-89e8-40544ce9d1a1", 512), 0);
  EXPECT_TRUE(model.m_providers.at(L"B").types.at(kFw).problems.empty());
  // A removal that changes something calls the refresh hook once. The second call below also
  // returns 0 but finds nothing, so the count stays at 1.
  EXPECT_EQ(model.refreshes, 1);
  EXPECT_EQ(model.RemoveProtProblem(kFw, 512), 0) << "nothing left to remove";
  EXPECT_EQ(model.refreshes, 1);
  EXPECT_EQ(model.HoldCount(), 0) << "the lock is left";
}

// ---- the overall status, its text and its record ----

struct StatusCase {
  const char* name;
  std::vector<TypeSpec> types;  // of one provider "P" (none: no provider)
  bool task;                    // the scheduled scan's task exists
  ProductStatusRecord antivirus, firewall, windows;
  // The codes in the rows go with the texts: 0 with red, 1 with green, 2 and 5 with gray.
  int32_t status;
  uint32_t maxSeverity;
  int32_t realtimeFlag;
  std::vector<std::pair<uint32_t, uint32_t>> entries;  // (problem id, affinity) of the record
  const wchar_t* text;
};

class OverallStatus : public Model {};

TEST_F(OverallStatus, RulesCodesTextsAndRecord) {
  const ProductStatusRecord unknown{STAT_UNKNOWN, UPTODATE_UNKNOWN};
  const ProductStatusRecord enabled{STAT_ENABLED, UPTODATE_YES};
  const ProductStatusRecord disabled{STAT_DISABLED, UPTODATE_YES};
  const wchar_t* green = L"The computer is protected. Nothing to do.";
  const wchar_t* red = L"The computer is at risk.";
  const wchar_t* gray = L"Real-time scanning needs attention.";
  // The affinities are easier to follow in hexadecimal: 1194 is 0x4AA, 298 is 0x12A and 1082 is
  // 0x43A, all with bit 0x8, which makes a problem count. 1024 is 0x400 without that bit, so 22
  // stays in the record while the status remains 1. 265 has the bit (1032 is 0x408), but with
  // severity 1 it sets just the real-time flag.
  const StatusCase cases[] = {
      {"no problem at all", {{kAv, {}}, {kFw, {}}}, true, unknown, unknown, unknown, 1, 0, 0, {}, green},
      {"no scheduled scan: problem 22 does not count", {{kAv, {}}, {kFw, {}}}, false, unknown, unknown, unknown, 1, 0,
       0, {{22, 1024}}, green},
      {"one counted problem of severity 2", {{kAv, {{257, 2}}}, {kFw, {}}}, true, unknown, unknown, unknown, 0, 2, 0,
       {{257, 298}}, red},
      {"only 266 of severity 1", {{kAv, {{266, 1}}}, {kFw, {}}}, true, unknown, unknown, unknown, 2, 1, 1,
       {{266, 1032}}, gray},
      {"only 267 of severity 1", {{kAv, {{267, 1}}}, {kFw, {}}}, true, unknown, unknown, unknown, 5, 1, 1,
       {{267, 1034}}, gray},
      {"only 265 of severity 1: green, the flag set", {{kAv, {{265, 1}}}, {kFw, {}}}, true, unknown, unknown, unknown, 1,
       0, 1, {{265, 1032}}, green},
      {"firewall 512 counts", {{kAv, {}}, {kFw, {{512, 2}}}}, true, unknown, unknown, unknown, 0, 2, 0, {{512, 1082}},
       red},
      {"another vendor's antivirus disabled: 17, not 16", {{kFw, {}}}, false, disabled, unknown, unknown, 0, 2, 0,
       {{17, 1194}}, red},
      {"another vendor's antivirus enabled", {{kFw, {}}}, false, enabled, unknown, unknown, 1, 0, 0, {}, green},
      {"other firewall unknown, Windows firewall on: no firewall problem", {{kAv, {}}}, true, unknown, unknown, enabled,
       1, 0, 0, {}, green},
      {"other firewall disabled: 18", {{kAv, {}}}, true, unknown, disabled, enabled, 0, 2, 0, {{18, 1194}}, red},
      {"no firewall at all: 19", {{kAv, {}}}, true, unknown, unknown, disabled, 0, 2, 0, {{19, 1194}}, red},
      {"no provider: 16 and 19", {}, false, unknown, unknown, disabled, 0, 2, 0, {{16, 1194}, {19, 1194}}, red},
      {"a dropped problem (its text does not load) does not count", {{kAv, {{261, 2}}}, {kFw, {}}}, true, unknown,
       unknown, unknown, 1, 0, 0, {}, green},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Removes the scheduled task that an earlier row may have written below this key; otherwise
    // the row that expects problem 22 would still find a task.
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Quorva\\Platform");
    if (c.task) writeScheduledScanTask();
    states->antivirus = c.antivirus;
    states->antivirus.setName(L"Other AV");
    states->firewall = c.firewall;
    states->windows = c.windows;
    // A row without types gets an empty provider map instead of a provider with no types, so that
    // nothing of the suite is present.
    auto model = query(c.types.empty() ? ProtProviderMap() : providers({provider(L"P", c.types)}));
    EXPECT_EQ(model->m_nOverallStatus, c.status);
    EXPECT_EQ(model->m_nMaxSeverity, c.maxSeverity);
    EXPECT_EQ(model->m_bRealtimeProblem, c.realtimeFlag);
    EXPECT_EQ(model->m_szOverallStatus, c.text);
    EXPECT_EQ(recordProblems(), c.entries);
    // A cache built after the query shows what the query left in the stored record, not what the
    // model holds in memory.
    CQvProtStatusRegCache cache;
    EXPECT_EQ(cache.record().statusCode, static_cast<uint32_t>(c.status));
    EXPECT_EQ(cache.record().maxSeverity, c.maxSeverity);
  }
}

// The product states through the WMI wrapper: scripted security-center objects.
class ScriptedQuery : public WmiProductQuery {
 public:
  explicit ScriptedQuery(std::vector<LONG> states) : states_(std::move(states)) {}
  // The position starts at -1, so Next must come before the first Get. An empty list fails at the
  // first call, since 0 is not below 0.
  bool Next() override { return ++at_ < static_cast<int>(states_.size()); }
  HRESULT Get(const wchar_t* property, VARIANT* value) override {
    VariantInit(value);
    if (std::wstring(property) != L"productState") return WBEM_E_NOT_FOUND;
    value->vt = VT_I4;
    value->lVal = states_[at_];
    return S_OK;
  }

 private:
  std::vector<LONG> states_;
  int at_ = -1;
};

// Takes the role of the security center for both classes, with one list of product states for
// antivirus products and one for firewalls. Reporting the new namespace makes the wrapper read
// productState, the one property the scripted query has.
class ScriptedCenter : public WmiProductSource {
 public:
  std::vector<LONG> antivirus, firewall;
  bool NewNamespace() const override { return true; }
  WmiProductQuery* Query(const wchar_t* className) override {
    query_ = std::make_unique<ScriptedQuery>(std::wstring(className) == L"AntiVirusProduct" ? antivirus : firewall);
    return query_.get();
  }
  void CloseQuery(WmiProductQuery*) override {}

 private:
  std::unique_ptr<ScriptedQuery> query_;
};

// Feeds the model through the real GetWMIStatus with scripted products, whereas ScriptedStates
// hands over finished records. The Windows firewall is off unless a test changes it.
class ThroughWmi : public ProductStateReader {
 public:
  ScriptedCenter center;
  ProductStatusRecord windows{STAT_DISABLED, UPTODATE_UNKNOWN};
  ProductStatusRecord wmiStatus(const wchar_t* c, const wchar_t* e, const wchar_t* u) override {
    return GetWMIStatus(center, c, e, u);
  }
  ProductStatusRecord windowsFirewall() override { return windows; }
};

// No provider is given, so the result rests on the scripted products. State 0x1000 reads as
// enabled and up to date, 0x0 as disabled. An antivirus switched off therefore gives 17 instead of
// the 16 of a missing one, and without a firewall product the Windows firewall, being off, leads
// to 19.
TEST_F(OverallStatus, ProductStatesThroughTheWmiWrapper) {
  struct Case {
    const char* name;
    std::vector<LONG> antivirus, firewall;
    int32_t status;
    std::vector<std::pair<uint32_t, uint32_t>> entries;
  } cases[] = {
      {"an enabled, up-to-date antivirus and an enabled firewall", {0x1000}, {0x1000}, 1, {}},
      {"no product, the Windows firewall off", {}, {}, 0, {{16, 1194}, {19, 1194}}},
      {"an antivirus switched off", {0x0}, {0x1000}, 0, {{17, 1194}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto reader = std::make_shared<ThroughWmi>();
    reader->center.antivirus = c.antivirus;
    reader->center.firewall = c.firewall;
    TestCategories model;
    model.m_bLoadResources = 1;
    model.setProductStateReader(reader);
    model.CalculateProtectionStatus();
    EXPECT_EQ(model.m_nOverallStatus, c.status);
    EXPECT_EQ(recordProblems(), c.entries);
  }
}

// ---- a problem's effect on its type and on the overall status ----

TEST(ApplyProblem, AffinityBits) {
  // Each row applies one problem to a fresh type and lists the model's flags and the type's texts
  // afterwards. Bit 0x8 feeds the overall flags and the maximum severity, 0x100 puts the summary
  // in the status, 0x200 adds a problem text and 0x400 replaces status, description and link.
  struct Case {
    const char* name;
    const wchar_t* typeId;
    int32_t problemId;
    uint32_t severity;
    int32_t affinity;
    bool overriddenBefore;
    // after
    int32_t urgent, realtime, problem267;
    // Severity 2 reaches the type with affinity 0, 0x8 or 0x400, but not with 0x1, 0x100 or 0x200:
    // 0x500 has both 0x100 and 0x400 and leaves it at 0. The overall maximum follows 0x8 instead,
    // and even there 265 with severity 1 leaves it at 0.
    uint32_t maxSeverity, typeSeverity;
    const wchar_t* status;
    const wchar_t* description;
    const wchar_t* link;
    int32_t overridden;
    size_t problemTexts;
  } cases[] = {
      {"nothing set", kAv, 257, 2, 0, false, 0, 0, 0, 0, 2, L"status", L"description", L"type link", 0, 0},
      {"0x8 severity 2", kAv, 257, 2, 0x8, false, 1, 0, 0, 2, 2, L"status", L"description", L"type link", 0, 0},
      {"0x8 firewall 512", kFw, 512, 2, 0x8, false, 0, 0, 0, 2, 2, L"status", L"description", L"type link", 0, 0},
      {"0x8 265 severity 1", kAv, 265, 1, 0x8, false, 0, 1, 0, 0, 1, L"status", L"description", L"type link", 0, 0},
      {"0x8 266 severity 1", kAv, 266, 1, 0x8, false, 0, 1, 0, 1, 1, L"status", L"description", L"type link", 0, 0},
      {"0x8 267 severity 1", kAv, 267, 1, 0x8, false, 0, 1, 1, 1, 1, L"status", L"description", L"type link", 0, 0},
      {"0x8 266 of another type", kFw, 266, 1, 0x8, false, 0, 0, 0, 1, 1, L"status", L"description", L"type link", 0, 0},
      {"0x1 keeps the type's severity", kAv, 257, 2, 0x1, false, 0, 0, 0, 0, 0, L"status", L"description",
       L"type link", 0, 0},
      {"0x100 summary as status", kAv, 257, 2, 0x100, false, 0, 0, 0, 0, 0, L"summary", L"description", L"type link",
       0, 0},
      {"0x100 after a replacement", kAv, 257, 2, 0x100, true, 0, 0, 0, 0, 0, L"status", L"description", L"type link",
       1, 0},
      {"0x200 problem text", kAv, 257, 2, 0x200, false, 0, 0, 0, 0, 0, L"status", L"description", L"type link", 0, 1},
      {"0x400 replaces the texts", kAv, 257, 2, 0x400, false, 0, 0, 0, 0, 2, L"right", L"problem description",
       L"problem link", 1, 0},
      {"0x100 and 0x400: the right text wins", kAv, 257, 2, 0x500, false, 0, 0, 0, 0, 0, L"right",
       L"problem description", L"problem link", 1, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestCategories model;
    ProtTypeDisplay type;
    type.statusText = L"status";
    type.description = L"description";
    type.linkContext = L"type link";
    // Marks the texts as replaced already, as an earlier 0x400 problem would have left them; 0x100
    // must then leave the status alone.
    type.statusOverridden = c.overriddenBefore ? 1 : 0;
    ProtProblemDisplay problem;
    problem.typeId = c.typeId;
    problem.problemId = c.problemId;
    problem.severity = c.severity;
    problem.affinity = c.affinity;
    problem.titleRightText = L"right";
    problem.description = L"problem description";
    problem.summaryText = L"summary";
    problem.linkContext = L"problem link";
    problem.linkType = 7;
    model.ApplyProblemToType(type, problem, GUID{});
    EXPECT_EQ(model.m_bUrgentProblem, c.urgent);
    EXPECT_EQ(model.m_bRealtimeProblem, c.realtime);
    EXPECT_EQ(model.m_bProblem267, c.problem267);
    EXPECT_EQ(model.m_nMaxSeverity, c.maxSeverity);
    EXPECT_EQ(type.severity, c.typeSeverity);
    EXPECT_EQ(type.statusText, c.status);
    EXPECT_EQ(type.description, c.description);
    EXPECT_EQ(type.linkContext, c.link);
    // The problem's link type is expected just when this call did the replacing. A type marked
    // beforehand has overridden 1 too, but keeps 0.
    EXPECT_EQ(type.linkType, c.overridden && !c.overriddenBefore ? 7 : 0);
    EXPECT_EQ(type.statusOverridden, c.overridden);
    EXPECT_EQ(type.problemTexts.size(), c.problemTexts);
  }
}

// ---- orders and category flags ----

TEST(SortCategories, OrdersAndFlags) {
  struct TypeRow {
    const wchar_t* id;
    int32_t priority;
    int32_t visible;
    int32_t notInstalled;
  };
  // The rows stand in the order C, B, A, D, E, F, so the expected order has to come from sorting.
  // Each row also isolates one reason for the visible and complete flags.
  struct CategoryRow {
    const wchar_t* id;
    int32_t priority;
    int32_t visible;
    std::vector<TypeRow> types;
    // A 0x400 problem with a severity above 0 shows a category whose types are all hidden and
    // makes it incomplete, as D does. With severity 0, as in E, it has no such effect.
    int32_t urgentProblemAffinity;  // 0: no problem
    uint32_t problemSeverity;
    // A type in the not-installed view makes a category incomplete (B), and with no visible type
    // it is hidden (A). A category that starts hidden stays so although its type is visible (F).
    int32_t expectVisible, expectComplete;
    // Types are sorted by priority, ties by id: t1 before t2 at 5, then t0 at 9. Hidden types keep
    // their place in the order.
    std::vector<std::wstring> expectTypeOrder;
  } categories[] = {
      {L"C", 2, 1, {{L"t2", 5, 1, 0}, {L"t1", 5, 1, 0}, {L"t0", 9, 1, 0}}, 0, 0, 1, 1, {L"t1", L"t2", L"t0"}},
      {L"B", 2, 1, {{L"n", 1, 1, 1}}, 0, 0, 1, 0, {L"n"}},
      {L"A", 3, 1, {{L"hidden", 1, 0, 0}}, 0, 0, 0, 1, {L"hidden"}},
      {L"D", 1, 1, {{L"hidden", 1, 0, 0}}, 0x400, 2, 1, 0, {L"hidden"}},
      {L"E", 0, 1, {{L"hidden", 1, 0, 0}}, 0x400, 0, 0, 1, {L"hidden"}},  // a 0x400 problem of severity 0
      {L"F", 4, 0, {{L"shown", 1, 1, 0}}, 0, 0, 0, 1, {L"shown"}},
  };
  TestCategories model;
  for (const auto& row : categories) {
    ProtCategoryDisplay& category = model.m_categories[row.id];
    category.categoryId = row.id;
    category.priority = row.priority;
    category.visible = row.visible;
    for (const auto& type : row.types) {
      ProtTypeDisplay& display = category.types[type.id];
      display.typeId = type.id;
      display.priority = type.priority;
      display.visible = type.visible;
      display.notInstalledView = type.notInstalled;
    }
    if (row.urgentProblemAffinity != 0) {
      ProtProblemDisplay& problem = category.problems[L"x_1"];
      problem.affinity = row.urgentProblemAffinity;
      problem.severity = row.problemSeverity;
    }
  }
  model.SortCategoriesAndTypes();
  std::vector<std::wstring> order;
  for (const auto& entry : model.m_categoryOrder) order.push_back(entry.second);
  // Hidden categories such as A and F are in the order too; visibility is a separate flag. B and C
  // share priority 2.
  EXPECT_EQ(order, (std::vector<std::wstring>{L"E", L"D", L"B", L"C", L"A", L"F"})) << "ties in category-id order";
  for (const auto& row : categories) {
    SCOPED_TRACE(std::string(row.id, row.id + wcslen(row.id)));
    const ProtCategoryDisplay& category = model.m_categories.at(row.id);
    EXPECT_EQ(category.visible, row.expectVisible);
    EXPECT_EQ(category.complete, row.expectComplete);
    std::vector<std::wstring> types;
    for (const auto& entry : category.typeOrder) types.push_back(entry.second);
    EXPECT_EQ(types, row.expectTypeOrder);
  }
}

// ---- the tree's insertions ----

class DisplayTree : public Model {};

// Provider A's type is inserted before B's unknown id ends the step, so the antivirus type is in
// the tree while the firewall type that would follow is not.
TEST_F(DisplayTree, ATypeWithoutCategoryStopsTheTypeStep) {
  NorvelTest::LogCapture log;
  auto model = prepared(providers({provider(L"A", {{kAv, {}}}), provider(L"B", {{L"0000-unknown-type", {}}})}));
  // Types are put into existing categories, so this step has to run before the type step.
  model->CalculateProtCategoryDisplayProperties();
  EXPECT_EQ(model->CalculateProtTypeDisplayProperties(), E_FAIL);
  ASSERT_EQ(model->m_categories.count(CATEGORY("20")), 1u);
  const auto& types = model->m_categories.at(CATEGORY("20")).types;
  EXPECT_EQ(types.count(kAv), 1u);
  EXPECT_EQ(types.count(kFw), 0u) << "no firewall type of another vendor after the stop";
  // The number is E_FAIL (0x80004005) printed as a signed decimal.
  EXPECT_EQ(log.count(L"Failed to call GetProtCategoryFromProtType, lRet = -2147467259"), 2u) << log.dump();
}

// With an antivirus provider but no firewall provider, the tree still gets a firewall type. In
// these rows it is named after the other vendor's product just when that is enabled; otherwise it
// stands for the Windows firewall.
TEST_F(DisplayTree, TheFirewallTypeWithoutTheSuitesFirewall) {
  struct Case {
    const char* name;
    ProductStatusRecord firewall;
    const wchar_t* expectedName;
  } cases[] = {
      {"no other vendor's firewall known", {STAT_UNKNOWN, UPTODATE_UNKNOWN}, L"Windows Firewall"},
      {"another vendor's firewall enabled", {STAT_ENABLED, UPTODATE_UNKNOWN}, L"Other FW"},
      {"another vendor's firewall only installed", {STAT_INST, UPTODATE_UNKNOWN}, L"Windows Firewall"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    states->firewall = c.firewall;
    states->firewall.setName(L"Other FW");
    auto model = prepared(providers({provider(L"A", {{kAv, {}}})}));
    model->CalculateProtCategoryDisplayProperties();
    ASSERT_EQ(model->CalculateProtTypeDisplayProperties(), S_OK);
    const ProtTypeDisplay& firewall = model->m_categories.at(CATEGORY("20")).types.at(kFw);
    EXPECT_EQ(firewall.name, c.expectedName);
    EXPECT_TRUE(IsEqualGUID(firewall.providerClass, ProtIds::kThirdPartyMarker));
    EXPECT_EQ(firewall.linkContext, L"");
    EXPECT_EQ(firewall.linkType, 0);
    EXPECT_EQ(firewall.severity, 0u);
  }
}

TEST_F(DisplayTree, ProblemsWithoutIdOrSeverityAreNotShown) {
  auto model = prepared(providers({provider(L"A", {{kAv, {{0, 2}, {257, 0}, {258, 2}}}})}));
  model->CalculateProtCategoryDisplayProperties();
  model->CalculateProtTypeDisplayProperties();
  EXPECT_EQ(model->CalculateProtProblemDisplayProperties(), S_OK);
  const ProtCategoryDisplay& category = model->m_categories.at(CATEGORY("20"));
  ASSERT_EQ(category.problems.size(), 1u);
  EXPECT_EQ(category.problems.begin()->first, std::wstring(kAv) + L"_258");
  EXPECT_EQ(category.problemOrder.size(), 1u);
  // 43 is 0x2B, that is 0x20 + 0x8 + 0x2 + 0x1.
  EXPECT_EQ(category.types.at(kAv).severity, 0u) << "258's affinity 43 has bit 0x1: no severity for the type";
}

// Each row first inserts the type as installed with a given class, then asks for the row's view.
// Replacement takes the not-installed view and an existing class that is null or the marker for
// other vendors; a provider's own class keeps its entry.
TEST_F(DisplayTree, WhichExistingTypesTheNotInstalledViewReplaces) {
  const GUID someClass = {0x11111111, 0x2222, 0x3333, {4, 4, 4, 4, 4, 4, 4, 4}};
  struct Case {
    const char* name;
    GUID existing;
    int32_t view;
    bool replaced;
  } cases[] = {
      {"shown from a provider", someClass, 1, false},
      {"shown with no class", GUID{}, 1, true},
      {"shown as another vendor's product", ProtIds::kThirdPartyMarker, 1, true},
      {"the installed view never replaces", GUID{}, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto model = prepared({});
    ASSERT_EQ(model->InsertInstalledNotInstalledProtType(TYPE("A3"), 0, c.existing), S_OK);
    ASSERT_EQ(model->InsertInstalledNotInstalledProtType(TYPE("A3"), c.view, GUID{}), S_OK);
    const ProtTypeDisplay& type = model->m_categories.at(CATEGORY("21")).types.at(TYPE("A3"));
    EXPECT_EQ(type.notInstalledView, c.replaced ? 1 : 0);
    EXPECT_TRUE(IsEqualGUID(type.providerClass, c.replaced ? GUID{} : c.existing));
    if (c.replaced) {
      EXPECT_EQ(type.linkContext, L"personalization?appid=pzn");
      EXPECT_EQ(type.linkType, 1);
      EXPECT_EQ(type.statusText, L"Not installed");
      EXPECT_EQ(type.description, L"Get anti-spam.");
    }
  }
}

// ---- the protection state on the bus ----

class ProtectionState : public Model {
 protected:
  void SetUp() override {
    ASSERT_NE(bus.control, nullptr) << "Signalmesh.dll beside the test program";
    bus.control->clearRecords();
  }
  void TearDown() override { bus.control->reset(); }

  // (sender, payload) of every state message since the last call.
  std::vector<std::pair<std::wstring, std::wstring>> published() {
    std::vector<std::pair<std::wstring, std::wstring>> messages;
    for (uint64_t i = 0; i < bus.control->recordCount(); ++i) {
      Signalmesh::Record record{};
      // The short circuit keeps the kind from being judged after a failed read; records of other
      // kinds are skipped as well.
      if (!bus.control->readRecord(i, &record) || record.kind != Signalmesh::RecordKind::Message) continue;
      if (std::wstring(record.topic) != L"Core.Internal.Protection.State") continue;
      messages.emplace_back(record.sender, record.payload);
    }
    bus.control->clearRecords();
    return messages;
  }

  // One query with (green) or without (red) the suite's protection.
  void run(bool protectedComputer) {
    // The task is present either way, so the two runs differ just in the providers. Without any,
    // the default states (antivirus unknown, Windows firewall disabled) lead to problems 16 and 19
    // and thus to red.
    writeScheduledScanTask();
    query(protectedComputer ? providers({provider(L"P", {{kAv, {}}, {kFw, {}}})}) : ProtProviderMap());
  }

  Signalmesh::Library bus = Signalmesh::loadLibrary();
};

// The last published state belongs to the class, not to a model, so it outlives the models that
// run() creates and drops. The test relies on that to follow changes from one query to the next: 2
// stands for green, 1 for red.
TEST_F(ProtectionState, PublishedOnChangeAndAgainAfterAFailedPublish) {
  using Messages = std::vector<std::pair<std::wstring, std::wstring>>;
  // Start from green, whatever an earlier test of this process published.
  run(true);
  // Discards the message the first run may have sent; whether it sends one depends on the state
  // left before.
  published();
  ASSERT_EQ(CQvCategories::lastPublishedState(), 2);
  run(true);
  EXPECT_EQ(published(), Messages{}) << "the same state twice: published once";
  run(false);
  EXPECT_EQ(published(), (Messages{{L"QWK", L"{\"state\":\"red\"}"}}));
  EXPECT_EQ(CQvCategories::lastPublishedState(), 1);
  run(true);
  EXPECT_EQ(published(), (Messages{{L"QWK", L"{\"state\":\"green\"}"}}));
  // The bus refuses the next publish: the state is not remembered, the next query sends it.
  NorvelTest::LogCapture log;
  bus.control->failEntry(2, 0x80000002, 1);
  run(false);
  EXPECT_EQ(published(), Messages{});
  // Still green: because red was not delivered, the next red query counts as a change again.
  EXPECT_EQ(CQvCategories::lastPublishedState(), 2);
  EXPECT_TRUE(log.containsText(L"status: 0x80000002")) << log.dump();
  run(false);
  EXPECT_EQ(published(), (Messages{{L"QWK", L"{\"state\":\"red\"}"}}));
  EXPECT_EQ(CQvCategories::lastPublishedState(), 1);
}

}  // namespace
