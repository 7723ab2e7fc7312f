// The alert wrapper over recording entry points: the record it gives, one alert at a time,
// the callback from the library's own thread, the width rules.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "alert_wrapper.h"

namespace {

// What the fake library saw.
struct Library {
  std::vector<std::wstring> calls;
  QvVorpAlertRecord record{};
  std::wstring id, language, title, message, details, recommendation;
  LONG reserved = 0;
  DWORD answer = 0;
  DWORD nextHandle = 40;
  void* context = nullptr;
  QvVorpAlertCallback callback = nullptr;
  // When set, show calls back from a thread of its own at once and returns only later.
  bool callBackDuringShow = false;
  std::thread caller;
};
Library* g_library = nullptr;

std::wstring text(const wchar_t* value) { return value ? value : L"(null)"; }

DWORD WINAPI fakeShow(const QvVorpAlertRecord* record, QvVorpAlertCallback callback, void* context, LONG reserved,
                      DWORD* alert) {
  Library& library = *g_library;
  library.calls.push_back(L"show");
  library.record = *record;
  library.id = text(record->alertId);
  library.language = text(record->language);
  library.title = text(record->title);
  library.message = text(record->message);
  library.details = text(record->details);
  library.recommendation = text(record->recommendation);
  library.reserved = reserved;
  library.callback = callback;
  library.context = context;
  if (library.answer != 0) return library.answer;
  if (library.callBackDuringShow) {
    library.caller = std::thread([callback, context] {
      QvVorpAlertEvent event{0, 9, 0, 0, nullptr};
      callback(0, 0, &event, context);
    });
    Sleep(200);  // the callback thread runs meanwhile
  }
  *alert = library.nextHandle++;
  return 0;
}

DWORD WINAPI fakeClose(DWORD alert) {
  g_library->calls.push_back(L"close " + std::to_wstring(alert));
  return 0;
}

class AlertWrapperTest : public ::testing::Test {
 protected:
  void SetUp() override { g_library = &library_; }
  void TearDown() override {
    if (library_.caller.joinable()) library_.caller.join();
    g_library = nullptr;
  }
  static AlertLibraryEntries entries() {
    AlertLibraryEntries entries;
    entries.show = &fakeShow;
    entries.close = &fakeClose;
    return entries;
  }
  Library library_;
};

TEST_F(AlertWrapperTest, TheRecordCarriesTheAlertAsSet) {
  CAlertWrapper wrapper(entries(), 1024);
  wrapper.SetLanguage(L"de");
  wrapper.SetWidth(700);
  wrapper.SetAlert(3, 1, L"Title", L"Message", L"", L"Do this", L"86E7F4CD-9AA2-4757-AC75-B3A2B836D464");
  ASSERT_EQ(0u, wrapper.ShowAlert());
  EXPECT_EQ(40u, wrapper.alertHandle());
  EXPECT_EQ(L"86E7F4CD-9AA2-4757-AC75-B3A2B836D464", library_.id);
  EXPECT_EQ(L"de", library_.language);
  EXPECT_EQ(3u, library_.record.kind);
  EXPECT_EQ(1u, library_.record.variant);
  EXPECT_EQ(700, library_.record.width);
  EXPECT_EQ(L"Title", library_.title);
  EXPECT_EQ(L"Message", library_.message);
  EXPECT_EQ(L"", library_.details);
  EXPECT_EQ(L"Do this", library_.recommendation);
  EXPECT_EQ(-1, library_.reserved);
  EXPECT_EQ(0u, library_.record.optionCount);
  EXPECT_EQ(0u, library_.record.checkBoxCount);
  EXPECT_EQ(nullptr, library_.record.reserved0);
  EXPECT_EQ(nullptr, library_.record.reserved1);
  EXPECT_EQ(&wrapper, library_.context);
  // An empty id keeps the one before.
  wrapper.Reset();
  wrapper.SetAlert(2, 2, L"T", L"M", L"", L"R", L"");
  ASSERT_EQ(0u, wrapper.ShowAlert());
  EXPECT_EQ(L"86E7F4CD-9AA2-4757-AC75-B3A2B836D464", library_.id);
}

TEST_F(AlertWrapperTest, OneAlertAtATime) {
  CAlertWrapper wrapper(entries(), 1024);
  wrapper.SetAlert(3, 1, L"T", L"M", L"", L"R", L"A");
  ASSERT_EQ(0u, wrapper.ShowAlert());
  EXPECT_EQ(21u, wrapper.ShowAlert()) << "shown already";
  EXPECT_EQ(std::vector<std::wstring>{L"show"}, library_.calls);
  // The reset closes it; then the next one shows.
  wrapper.Reset();
  EXPECT_EQ(0u, wrapper.alertHandle());
  ASSERT_EQ(0u, wrapper.ShowAlert());
  EXPECT_EQ((std::vector<std::wstring>{L"show", L"close 40", L"show"}), library_.calls);
  // Its end, reported by the library, lets the next one show without a close.
  QvVorpAlertEvent event{0, 1, 0, 0, nullptr};
  CAlertWrapper::AlertCallback(41, 0, &event, &wrapper);
  EXPECT_EQ(0u, wrapper.alertHandle());
  ASSERT_EQ(0u, wrapper.ShowAlert());
  wrapper.Reset();
  wrapper.Reset();  // nothing shown: nothing to close
  EXPECT_EQ((std::vector<std::wstring>{L"show", L"close 40", L"show", L"show", L"close 42"}), library_.calls);
}

TEST_F(AlertWrapperTest, AFailedShowLeavesNoAlert) {
  library_.answer = 1460;
  CAlertWrapper wrapper(entries(), 1024);
  EXPECT_EQ(1460u, wrapper.ShowAlert());
  EXPECT_EQ(0u, wrapper.alertHandle());
  CAlertWrapper unbound(AlertLibraryEntries{}, 1024);
  EXPECT_EQ(120u, unbound.ShowAlert());
  EXPECT_EQ(0u, unbound.alertHandle());
}

// The library reports from its own thread while the show has not returned yet: the report
// waits for the wrapper, so the alert it ends is not taken for one still shown.
TEST_F(AlertWrapperTest, ACallbackDuringTheShowEndsThatAlert) {
  library_.callBackDuringShow = true;
  CAlertWrapper wrapper(entries(), 1024);
  ASSERT_EQ(0u, wrapper.ShowAlert());
  library_.caller.join();
  EXPECT_EQ(0u, wrapper.alertHandle()) << "the ended alert's handle stayed";
  EXPECT_EQ(9u, wrapper.selectedResult());
  library_.callBackDuringShow = false;
  EXPECT_EQ(0u, wrapper.ShowAlert()) << "the next alert was refused";
}

class CountingWrapper : public CAlertWrapper {
 public:
  using CAlertWrapper::CAlertWrapper;
  void OnAlertEvent() override { ++events; }
  void OnAlertResult() override { ++results; }
  void OnAlertAction() override { ++actions; }
  int events = 0, results = 0, actions = 0;
};

TEST_F(AlertWrapperTest, TheCallbackTakesTheResultAndTheCheckBoxStates) {
  CountingWrapper wrapper(entries(), 1024);
  auto shown = [&] {
    wrapper.Reset();
    ASSERT_EQ(0u, wrapper.ShowAlert());
    ASSERT_NE(0u, wrapper.alertHandle());
  };
  // No context, or a failure status: nothing happens.
  shown();
  QvVorpAlertEvent result{0, 5, 0, 0, nullptr};
  CAlertWrapper::AlertCallback(0, 0, &result, nullptr);
  CAlertWrapper::AlertCallback(0, 1, &result, &wrapper);
  EXPECT_NE(0u, wrapper.alertHandle());
  EXPECT_EQ(0u, wrapper.selectedResult());
  // No event: the alert is gone, nothing else changes.
  CAlertWrapper::AlertCallback(0, 0, nullptr, &wrapper);
  EXPECT_EQ(0u, wrapper.alertHandle());
  EXPECT_EQ(0u, wrapper.selectedResult());
  EXPECT_EQ(1, wrapper.results);
  // A result: kept, and each reported check box's state copied by id.
  shown();
  wrapper.setCheckBoxes({{1, 0, 0}, {2, 0, 0}});
  const QvVorpAlertCheckBox reported[] = {{2, 0, 1}, {7, 0, 1}};
  QvVorpAlertEvent withBoxes{0, 5, 2, 0, reported};
  CAlertWrapper::AlertCallback(0, 0, &withBoxes, &wrapper);
  EXPECT_EQ(5u, wrapper.selectedResult());
  auto boxes = wrapper.checkBoxes();
  ASSERT_EQ(2u, boxes.size());
  EXPECT_EQ(0u, boxes[0].state);
  EXPECT_EQ(1u, boxes[1].state);
  // A count without entries reads nothing.
  QvVorpAlertEvent noEntries{0, 6, 3, 0, nullptr};
  CAlertWrapper::AlertCallback(0, 0, &noEntries, &wrapper);
  EXPECT_EQ(6u, wrapper.selectedResult());
  // An action, another event.
  shown();
  QvVorpAlertEvent action{2, 0, 0, 0, nullptr};
  CAlertWrapper::AlertCallback(0, 0, &action, &wrapper);
  EXPECT_EQ(0u, wrapper.alertHandle());
  QvVorpAlertEvent other{1, 0, 0, 0, nullptr};
  CAlertWrapper::AlertCallback(0, 0, &other, &wrapper);
  EXPECT_EQ(1, wrapper.actions);
  EXPECT_EQ(1, wrapper.events);
  EXPECT_EQ(3, wrapper.results);
}

TEST(AlertWidth, ThePercentagesOfTheScreenAndTheQuarter) {
  struct Case {
    int screen;
    int32_t value;
    uint16_t width;
  };
  const Case cases[] = {
      {1920, -50, 960}, {1920, -150, 480}, {1920, 0, 480},   {1920, 700, 700}, {1024, -50, 512},
      {1024, -150, 256}, {1024, 0, 256},   {1024, 700, 700}, {1024, -100, 1024}, {1024, -101, 256},
      {1024, -1, 10},    {1024, -33, 338}, {1024, 1, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.screen << " " << c.value);
    CAlertWrapper wrapper(AlertLibraryEntries{}, c.screen);
    EXPECT_EQ(c.screen / 4, wrapper.width()) << "before any width is set";
    wrapper.SetWidth(c.value);
    EXPECT_EQ(c.width, wrapper.width());
  }
}

}  // namespace
