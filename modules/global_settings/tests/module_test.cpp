// The module's move of a settings value into the drawers' stores, over readers of the test's own:
// which alerts are announced, with which values, and which drawers are written.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "globe_set_impl.h"
#include "runtime/framework_constants.h"
#include "services/settings_manager_client.h"
#include "variant_arrays.h"
#include "norvel_test/log_capture.h"
#include "norvel_test/null_bus.h"

using namespace Norvel;

namespace {

class FakeReader : public QvGsSettingReader {
 public:
  explicit FakeReader(std::vector<std::wstring>& journal, int position) : journal_(journal), position_(position) {}
  bool readFromConfig(QvGsSettingDrawer& drawer) override {
    journal_.push_back(L"read " + std::to_wstring(position_));
    drawer = current;
    return readable;
  }
  bool writeToConfig(const QvGsSettingDrawer& drawer) override {
    journal_.push_back(L"write " + std::to_wstring(position_) + L" (" + std::to_wstring(drawer.options.size()) + L")");
    return writable;
  }
  QvGsSettingDrawer current;
  bool readable = true;
  bool writable = true;

 private:
  std::vector<std::wstring>& journal_;
  int position_;
};

class RecordingBus : public NorvelTest::NullBus {
 public:
  explicit RecordingBus(std::vector<std::wstring>* journal = nullptr) : journal_(journal) {}
  uint32_t publish(const std::shared_ptr<Message>& message) override {
    published.push_back(message->topic() + L" " + message->sender() + L" " + message->payload());
    note(L"publish " + message->topic() + L" " + message->payload());
    return 0;
  }
  uint32_t subscribe(const std::wstring& name, const std::wstring&, MessageHandler) override {
    note(L"subscribe " + name);
    return name == refused ? 0x80000002u : 0u;
  }
  uint32_t subscribe(const std::wstring& name, MessageHandler handler) override {
    return subscribe(name, name, std::move(handler));
  }
  uint32_t subscribeFilter(const std::wstring& pattern, const std::wstring&, MessageHandler) override {
    note(L"watch " + pattern);
    return 0;
  }
  uint32_t request(const std::shared_ptr<Message>& message, std::shared_ptr<Reply>&, const uint64_t&) override {
    note(L"request " + message->topic());
    return 0;  // no answer: the caller sees a failed request at once
  }
  std::vector<std::wstring> published;
  std::wstring refused;

 private:
  void note(const std::wstring& text) {
    if (journal_ != nullptr) journal_->push_back(text);
  }
  std::vector<std::wstring>* journal_;
};

QvGsSettingOption alert(const std::wstring& uid, bool val) {
  QvGsSettingOption option;
  option.uid = uid;
  option.val = val;
  return option;
}

class ModuleState : public ::testing::Test {
 protected:
  ModuleState() {
    std::vector<std::shared_ptr<QvGsSettingReader>> readers;
    for (int i = 0; i < 5; ++i) {
      fakes.push_back(std::make_shared<FakeReader>(journal, i));
      readers.push_back(fakes.back());
    }
    module = std::make_unique<GlobeSetImpl>(nullptr, readers);
    EXPECT_EQ(module->baseInitialize(L"GlobeSet", L"", {},
                                     std::make_shared<Norvel::internal::ModuleManagerShim>(nullptr, nullptr), bus),
              0u);
  }

  // A value of `count` drawers whose information-alert drawer holds these options.
  static std::wstring value(const std::vector<QvGsSettingOption>& alerts, size_t count = 5) {
    std::vector<QvGsSettingDrawer> drawers(count);
    if (count > 1) drawers[1].options = alerts;
    std::wstring text;
    EXPECT_TRUE(GsJson::write(drawers, text));
    return text;
  }

  std::vector<std::wstring> journal;
  std::vector<std::shared_ptr<FakeReader>> fakes;
  std::shared_ptr<RecordingBus> bus = std::make_shared<RecordingBus>();
  std::unique_ptr<GlobeSetImpl> module;
  NorvelTest::LogCapture log;
};

const std::vector<std::wstring> kWroteAll = {L"read 1", L"write 0 (0)", L"write 1 (4)", L"write 2 (0)",
                                             L"write 3 (0)", L"write 4 (0)"};

}  // namespace

// A flip is announced with the value from before it, once per uid; a uid the configuration does
// not know is written, not announced; every drawer is written, a failing one too.
TEST_F(ModuleState, ChangedAlertsAreAnnouncedWithTheirValuesBefore) {
  fakes[1]->current.options = {alert(L"a", true), alert(L"b", false), alert(L"c", true)};
  fakes[2]->writable = false;
  EXPECT_TRUE(module->updateSetState(value({alert(L"a", false), alert(L"b", false), alert(L"x", true),
                                            alert(L"a", true)})));
  EXPECT_EQ(bus->published, std::vector<std::wstring>{L"QWK.ShowInfoAlerts.Changed GlobeSet {\n    \"a\": true\n}"});
  EXPECT_EQ(journal, kWroteAll);
  EXPECT_TRUE(log.has(4, L"failed to write QvGsSettingDrawer data to config"));
}

// Nothing changed: nothing announced, everything written.
TEST_F(ModuleState, NoChangeWritesEverything) {
  fakes[1]->current.options = {alert(L"a", true), alert(L"b", false), alert(L"c", true)};
  EXPECT_TRUE(module->updateSetState(value({alert(L"a", true), alert(L"b", false), alert(L"x", true), alert(L"c", true)})));
  EXPECT_TRUE(bus->published.empty());
  EXPECT_EQ(journal, kWroteAll);
}

// What is not five drawers, does not parse, or meets an unreadable alert drawer writes nothing.
TEST_F(ModuleState, ValuesThatWriteNothing) {
  struct Case {
    const char* what;
    std::wstring value;
    bool readable;
    std::vector<std::wstring> journal;
    const wchar_t* record;
  };
  const Case cases[] = {
      {"four drawers", value({alert(L"a", false)}, 4), true, {}, L"drawers count don't match readers 4 != 5"},
      {"six drawers", value({}, 6), true, {}, L"drawers count don't match readers 6 != 5"},
      {"no JSON", L"{\"drawers\":", true, {}, nullptr},
      {"unreadable alerts", value({alert(L"a", false)}), false, {L"read 1"}, L"failed to read into QvGsSettingDrawer"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    journal.clear();
    log.clear();
    fakes[1]->current.options = {alert(L"a", true)};
    fakes[1]->readable = c.readable;
    EXPECT_TRUE(module->updateSetState(c.value));
    EXPECT_EQ(journal, c.journal);
    EXPECT_TRUE(bus->published.empty());
    if (c.record != nullptr) {
      EXPECT_TRUE(log.has(4, c.record)) << log.dump();
    }
  }
}

// Without settings manager nothing starts and nothing is set.
TEST_F(ModuleState, NoSettingsManager) {
  EXPECT_EQ(module->start(), 0x80000002u);
  EXPECT_FALSE(module->updateGsSettings());
  EXPECT_TRUE(log.has(4, L"Error getting the settings Mgr"));
  EXPECT_TRUE(journal.empty());
}

// --- start -----------------------------------------------------------------------------------

namespace {

// A reader whose store raises a COM error.
class ThrowingReader : public QvGsSettingReader {
 public:
  bool readFromConfig(QvGsSettingDrawer&) override { GlobeSetCom::raise(E_INVALIDARG); }
  bool writeToConfig(const QvGsSettingDrawer&) override { GlobeSetCom::raise(E_INVALIDARG); }
};

class ModuleStart : public ::testing::Test {
 protected:
  void make(std::shared_ptr<QvGsSettingReader> second = nullptr) {
    auto container = std::make_shared<Tessel::IOCContainer>();
    container->registerInstance<SettingsManager>(defaultRegistrationName,
                                                 std::make_shared<SettingsManagerClient>(settingsBus));
    std::vector<std::shared_ptr<QvGsSettingReader>> readers;
    for (int i = 0; i < 5; ++i) readers.push_back(std::make_shared<FakeReader>(journal, i));
    if (second) readers[1] = second;
    module = std::make_unique<GlobeSetImpl>(container, readers);
    ASSERT_EQ(module->baseInitialize(L"GlobeSet", L"", {},
                                     std::make_shared<Norvel::internal::ModuleManagerShim>(nullptr, nullptr), bus),
              0u);
  }

  std::vector<std::wstring> journal;
  std::shared_ptr<RecordingBus> bus = std::make_shared<RecordingBus>(&journal);
  std::shared_ptr<RecordingBus> settingsBus = std::make_shared<RecordingBus>(&journal);
  std::unique_ptr<GlobeSetImpl> module;
  NorvelTest::LogCapture log;
};

const std::vector<std::wstring> kTopics = {
    L"subscribe QWK.ShowInfoAlerts.Set",    L"subscribe QWK.ShowInfoAlerts.Refresh",
    L"subscribe QWK.Tasks.RefreshInfo",     L"subscribe QWK.ProductInfo.Request",
    L"subscribe QWK.ComponentInfo.Request", L"subscribe PDMgr.PDSettings.Response",
    L"subscribe PDMgr.PDString.Refresh"};

}  // namespace

// Both callbacks, the drawers into the property, the seven topics, then the bare request.
TEST_F(ModuleStart, InOrder) {
  make();
  EXPECT_EQ(module->start(), 0u);
  std::vector<std::wstring> expected = {L"watch ^SettingsManager.Notify.Set.QWK.GenSettings.*",
                                        L"watch ^SettingsManager.Notify.Delete.QWK.GenSettings.*",
                                        L"read 0", L"read 1", L"read 2", L"read 3", L"read 4",
                                        L"request SETTINGS_MANAGER_SET_PROPERTY"};
  expected.insert(expected.end(), kTopics.begin(), kTopics.end());
  expected.push_back(L"publish PDMgr.PDSettings.Request core_ui_screens_pd");
  EXPECT_EQ(journal, expected);
}

// The settings manager's notification of a value the module set changes nothing, once per value
// set, however late it comes; a value set more than eight values ago is forgotten, so that its
// notification is taken as a change; any other value is one.
TEST_F(ModuleStart, TheEchoOfItsOwnValueChangesNothing) {
  make();
  ASSERT_EQ(module->start(), 0u);
  for (int i = 0; i < 8; ++i) module->updateGsSettings();  // nine values set, all the same text
  std::wstring own;
  ASSERT_TRUE(GsJson::write(std::vector<QvGsSettingDrawer>(5), own));
  journal.clear();
  for (int i = 0; i < 8; ++i) EXPECT_TRUE(module->updateSetState(own));
  EXPECT_TRUE(journal.empty());
  EXPECT_TRUE(log.has(3, L"the value set by this module came back: nothing to write")) << log.dump();
  const std::vector<std::wstring> wroteAll = {L"read 1",      L"write 0 (0)", L"write 1 (0)",
                                              L"write 2 (0)", L"write 3 (0)", L"write 4 (0)"};
  EXPECT_TRUE(module->updateSetState(own));
  EXPECT_EQ(journal, wroteAll);
  journal.clear();
  std::vector<QvGsSettingDrawer> other(5);
  other[0].id = 7;
  std::wstring changed;
  ASSERT_TRUE(GsJson::write(other, changed));
  EXPECT_TRUE(module->updateSetState(changed));
  EXPECT_EQ(journal, wroteAll);
}

// A COM error of a store ends the drawers' update, not the start.
TEST_F(ModuleStart, AComErrorOfAStoreDoesNotEndTheStart) {
  make(std::make_shared<ThrowingReader>());
  EXPECT_EQ(module->start(), 0u);
  EXPECT_TRUE(log.has(4, L"COM error 0x80070057")) << log.dump();
  EXPECT_EQ(std::count(journal.begin(), journal.end(), L"request SETTINGS_MANAGER_SET_PROPERTY"), 0);
  EXPECT_EQ(journal.back(), L"publish PDMgr.PDSettings.Request core_ui_screens_pd");
}

// The first refused topic ends the start: the ones before it stay, the rest are not tried.
TEST_F(ModuleStart, ARefusedTopicEndsTheStart) {
  make();
  bus->refused = L"QWK.ProductInfo.Request";
  EXPECT_EQ(module->start(), 0x80000002u);
  std::vector<std::wstring> topics;
  for (const auto& entry : journal) {
    if (entry.rfind(L"subscribe ", 0) == 0) topics.push_back(entry);
  }
  EXPECT_EQ(topics, std::vector<std::wstring>(kTopics.begin(), kTopics.begin() + 4));
  EXPECT_TRUE(bus->published.empty());
  EXPECT_TRUE(log.has(4, L"BaseModule::subscribe QWK.ProductInfo.Request failed. Error: 0x80000002"));
}

// The product definition's screen codes become the UI's screen names: each code of the table,
// in the table's order, at its first occurrence only, on the text the codes before it left.
TEST(UiScreens, FirstOccurrenceOfEachCodeIsReplaced) {
  struct Row {
    const wchar_t* value;
    const wchar_t* screens;
  };
  for (const Row& row : {
           Row{L"features lam about_info", L"personalization start_quick_scan run_a_scan start_full_scan about.html"},
           Row{L"features features", L"personalization features"},
           Row{L"customer_support tzb", L"help_support swabbix shredder"},
           Row{L"home settings", L"home settings"},
           Row{L"", L""},
           Row{L"Features LAM", L"Features LAM"},          // codes are case-sensitive
           Row{L"xfeaturesx", L"xpersonalizationx"},      // found inside a word too
           Row{L"about_infolam", L"about.htmlstart_quick_scan run_a_scan start_full_scan"},
       }) {
    EXPECT_EQ(uiScreensFromProductDefinition(row.value), row.screens);
  }
}
