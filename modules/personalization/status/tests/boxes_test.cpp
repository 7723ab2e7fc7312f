// The home page's three status boxes from the status inputs and product states, and the box
// that needs the user first.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "model_support.h"

namespace {

using namespace ModelTest;

// The tests set status inputs directly on a model, let GenerateInfovizBoxes turn them into the
// home page's boxes and compare the result. Box 0 is about scanning, box 1 about the virus
// definitions and box 2 about the firewall. Each product box is copied into this plain form so
// that the links compare as one vector, while the highlight is checked apart because it depends on
// all three boxes together. The fixture's registry values supply the active package and the
// partner's purchase link.
struct Box {
  std::wstring title, status;
  int32_t code, level;
  std::vector<std::pair<std::wstring, int32_t>> links;  // text, type
};

// Copies only the first linkCount links, so whatever lies in the slots behind them has no part in
// the comparison.
Box boxOf(const InfovizBox& box) {
  Box got{box.title, box.status, box.statusCode, box.statusLevel, {}};
  for (int32_t i = 0; i < box.linkCount; ++i) got.links.emplace_back(box.links[i].text, box.links[i].linkType);
  return got;
}

void expectBox(const InfovizBox& got, const Box& expected) {
  const Box box = boxOf(got);
  EXPECT_EQ(box.title, expected.title);
  EXPECT_EQ(box.status, expected.status);
  EXPECT_EQ(box.code, expected.code);
  EXPECT_EQ(box.level, expected.level);
  EXPECT_EQ(box.links, expected.links);
}

class Boxes : public Model {
 protected:
  // Package 10 lists "XRY" as its only feature. That is why the row with another vendor's
  // antivirus expects the purchase link, type 3, which depends on the "upsell" address set here.
  void SetUp() override {
    NorvelTest::HklmSandbox::setText(L"SOFTWARE\\Quorva\\QWK\\Packages", L"activepackages", L"10");
    NorvelTest::HklmSandbox::setText(L"SOFTWARE\\Quorva\\QWK\\Packages\\10", L"features", L"XRY");
    NorvelTest::HklmSandbox::setText(L"SOFTWARE\\Quorva\\QWK\\Settings\\Links", L"upsell", L"https://buy.example/");
  }
  // Only the locale is initialised, which the texts need. The inputs come from the rows, not from
  // configured categories.
  std::unique_ptr<TestCategories> model() {
    auto made = std::make_unique<TestCategories>();
    EXPECT_EQ(made->m_QvVORPLocale.Initialize(nullptr, 0), 0u);
    return made;
  }
};

TEST_F(Boxes, StatesLinksAndTheHighlightedBox) {
  // The boxes of a machine in order. Rows that disturb one box reuse the other two, and take over
  // the links where only the status text and level change.
  const Box realtimeOn{L"Virus and Spyware Protection", L"On", 1, 1,
                       {{L"Scan now", 1}, {L"Schedule a scan", 1}, {L"Scan settings", 1}}};
  const Box definitionsAuto{L"Virus definitions", L"Updated automatically", 1, 1,
                            {{L"Check for updates", 1}, {L"Settings", 1}}};
  const Box firewallOn{L"Firewall", L"On", 1, 1, {{L"Settings", 1}}};
  struct Case {
    const char* name;
    // Sets just the inputs that differ from a new model. What is left out counts as off or not in
    // order: without m_bAVDefinitionsOk the scan box says "Definitions out of date".
    std::function<void(TestCategories&)> inputs;
    Box scan, definitions, firewall;
    // The highlighted box has level 0 in each row that has one. When updates fail, boxes 0 and 1
    // are both at level 0 and the definitions box wins; scanning goes before the firewall. The
    // restart row, at level 2, highlights none.
    int highlighted;  // -1: none
  } cases[] = {
      {"all in order",
       [](TestCategories& m) {
         m.m_bSuiteAVPresent = m.m_nAVRealtimeState = m.m_bAVDefinitionsOk = m.m_bAVUpdateOk = 1;
         m.m_bSuiteFWPresent = m.m_bFirewallOn = 1;
       },
       realtimeOn, definitionsAuto, firewallOn, -1},
      {"definitions out of date",
       [](TestCategories& m) {
         m.m_bSuiteAVPresent = m.m_nAVRealtimeState = m.m_bAVUpdateOk = 1;
         m.m_bSuiteFWPresent = m.m_bFirewallOn = 1;
       },
       {L"Virus and Spyware Protection", L"Definitions out of date", 0, 0, realtimeOn.links}, definitionsAuto,
       firewallOn, 0},
      // The suite's update failing: the definitions box needs the user first.
      {"updates failing",
       [](TestCategories& m) {
         m.m_bSuiteAVPresent = m.m_nAVRealtimeState = 1;
         m.m_bSuiteFWPresent = m.m_bFirewallOn = 1;
       },
       {L"Virus and Spyware Protection", L"Definitions out of date", 0, 0, realtimeOn.links},
       {L"Virus definitions", L"Contact support", 0, 0, definitionsAuto.links}, firewallOn, 1},
      {"a real-time scanning problem",
       [](TestCategories& m) {
         m.m_bSuiteAVPresent = m.m_bAVDefinitionsOk = m.m_bAVUpdateOk = m.m_bRealtimeProblem = 1;
         m.m_nAVRealtimeState = 3;
         m.m_bSuiteFWPresent = m.m_bFirewallOn = 1;
       },
       {L"Virus and Spyware Protection", L"Real-time scanning needs a restart", 3, 2, {{L"Restart now", 0}}},
       definitionsAuto, firewallOn, -1},
      // Another vendor's antivirus, switched off; the antivirus is no feature of the active
      // package: the partner's purchase link. No firewall at all, the Windows firewall off.
      {"another vendor's antivirus off, the Windows firewall off",
       [](TestCategories& m) {
         m.m_thirdPartyAV.state = STAT_DISABLED;
         m.updateType = 0;
       },
       {L" real-time scanning", L"Fix", 0, 0, {{L"Get our protection", 3}}},
       {L"Automatic updates are off", L"Fix", 2, 2, definitionsAuto.links},
       {L"Windows Firewall", L"Fix", 0, 0, {{L"Open", 2}}}, 0},
      {"the suite's firewall off",
       [](TestCategories& m) {
         m.m_bSuiteAVPresent = m.m_nAVRealtimeState = m.m_bAVDefinitionsOk = m.m_bAVUpdateOk = 1;
         m.m_bSuiteFWPresent = 1;
       },
       realtimeOn, definitionsAuto, {L"Firewall", L"Fix", 0, 0, {{L"Turn the firewall on", 1}}}, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto m = model();
    c.inputs(*m);
    EXPECT_EQ(m->GenerateInfovizBoxes(), 0);
    expectBox(m->m_boxes[0], c.scan);
    expectBox(m->m_boxes[1], c.definitions);
    expectBox(m->m_boxes[2], c.firewall);
    // Checks all three boxes, so a second highlight beside the expected one fails too; with -1
    // each must be 0.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(m->m_boxes[i].highlighted, i == c.highlighted ? 1 : 0) << i;
  }
}

TEST_F(Boxes, DefinitionNotesWithoutUpdatesOrTheirTask) {
  auto m = model();
  // Type 0 means automatic updates are off, as in the row above that expects "Automatic updates
  // are off".
  m->updateType = 0;
  m->GenerateInfovizBoxes();
  const InfovizBox& box = m->m_boxes[1];
  // The notes are read by index below, so a wrong count has to end the test here.
  ASSERT_EQ(box.noteCount, 2);
  EXPECT_EQ(box.notes[0].label, L"Last check");
  EXPECT_EQ(box.notes[0].value, L"Never");
  EXPECT_EQ(box.notes[1].label, L"Next update");
  EXPECT_EQ(box.notes[1].value, L"Not scheduled");
  // Updates on, the updater's task without "NextRun": still not scheduled.
  m->updateType = 1;
  m->GenerateInfovizBoxes();
  EXPECT_EQ(m->m_boxes[1].notes[1].value, L"Not scheduled");
}

}  // namespace
