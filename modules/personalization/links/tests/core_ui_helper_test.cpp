// The UI host helper over its registry key (HKLM sandbox) and its named events, which these
// tests make the way the UI host does. Starting it, with the utility library and the trust
// check, is in machine_test.cpp.
#include "links/core_ui_helper.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include "base/unique_handle.h"
#include "norvel_test/hklm_sandbox.h"
#include "norvel_test/log_capture.h"

using NorvelTest::HklmSandbox;

namespace {

const std::wstring kKey = L"SOFTWARE\\Quorva\\CoreUI";

std::string narrow(const std::wstring& text) { return std::string(text.begin(), text.end()); }

struct Flag {
  DWORD type;  // REG_DWORD or REG_SZ
  DWORD value;
};

void setFlag(const wchar_t* name, const std::optional<Flag>& flag) {
  if (!flag) return;
  if (flag->type == REG_DWORD) {
    ASSERT_TRUE(HklmSandbox::setDword(kKey, name, flag->value));
  } else {
    ASSERT_TRUE(HklmSandbox::setText(kKey, name, std::to_wstring(flag->value)));
  }
}

void setInstallDir(DWORD type, const std::wstring& folder) {
  ASSERT_EQ(RegSetKeyValueW(HKEY_LOCAL_MACHINE, kKey.c_str(), L"Install Dir", type, folder.c_str(),
                            static_cast<DWORD>((folder.size() + 1) * sizeof(wchar_t))),
            0);
}

TEST(CoreUIHelper, InstalledAndEnabled) {
  const std::optional<Flag> none;
  const Flag on{REG_DWORD, 1}, off{REG_DWORD, 0}, textOff{REG_SZ, 0};
  struct Case {
    const char* what;
    DWORD type;  // of "Install Dir"; REG_NONE: missing
    const wchar_t* folder;
    std::optional<Flag> override_;
    std::optional<Flag> enabled;
    DWORD status;
    const wchar_t* installDir;
    bool isEnabled;
  } cases[] = {
      {"not installed", REG_NONE, L"", none, none, 2, L"", false},
      {"installed, no flags", REG_SZ, L"C:\\UI Host", none, none, 0, L"C:\\UI Host", true},
      {"one trailing backslash removed", REG_SZ, L"C:\\UI\\\\", none, none, 0, L"C:\\UI\\", true},
      {"an expandable folder does not count", REG_EXPAND_SZ, L"C:\\UI", none, none, 13, L"", false},
      {"switched off", REG_SZ, L"C:\\UI", none, off, 0, L"C:\\UI", false},
      {"the override wins", REG_SZ, L"C:\\UI", on, off, 0, L"C:\\UI", true},
      {"the override switches off", REG_SZ, L"C:\\UI", off, on, 0, L"C:\\UI", false},
      {"an override that is no number", REG_SZ, L"C:\\UI", textOff, off, 0, L"C:\\UI", false},
      {"a flag that is no number", REG_SZ, L"C:\\UI", none, textOff, 0, L"C:\\UI", true},
      {"flags without an installation", REG_NONE, L"", on, on, 2, L"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    HklmSandbox sandbox;
    ASSERT_TRUE(HklmSandbox::createKey(kKey));
    if (c.type != REG_NONE) setInstallDir(c.type, c.folder);
    setFlag(L"Enabled_Override", c.override_);
    setFlag(L"Enabled", c.enabled);
    std::wstring folder = L"untouched";
    EXPECT_EQ(CoreUIHelper::GetInstallDir(folder), c.status);
    EXPECT_EQ(folder, c.installDir);
    NorvelTest::LogCapture log;
    EXPECT_EQ(CoreUIHelper::IsInstalled(), c.status == 0);
    EXPECT_TRUE(log.has(1, L"CoreUIHelper::IsInstalled", c.status == 0 ? L"installed=1" : L"installed=0"));
    EXPECT_EQ(CoreUIHelper::IsEnabled(), c.isEnabled);
    EXPECT_TRUE(log.has(1, L"CoreUIHelper::IsEnabled", c.isEnabled ? L"CoreUI enabled=1" : L"CoreUI enabled=0"));
    if (!c.isEnabled) {
      log.clear();
      EXPECT_EQ(CoreUIHelper::Launch({L"/page=home"}), 50u);
      EXPECT_TRUE(log.has(1, L"CoreUIHelper::Launch", L"CoreUI is not enabled, don't launch."));
    }
    for (const auto& record : log.records()) EXPECT_EQ(record.file, L"CoreUIHelper");
  }
}

TEST(CoreUIHelper, PagesOfTheUIHost) {
  HklmSandbox sandbox;
  NorvelTest::LogCapture log;
  EXPECT_FALSE(CoreUIHelper::isQuasmirSecondLevelScreen(L"scanpage"));
  EXPECT_TRUE(log.has(4, L"CoreUIHelper::isQuasmirSecondLevelScreen",
                      L" failed to open key SOFTWARE\\Quorva\\CoreUI err = 0x2"));
  ASSERT_TRUE(HklmSandbox::createKey(kKey));
  log.clear();
  EXPECT_FALSE(CoreUIHelper::isQuasmirSecondLevelScreen(L"scanpage"));
  EXPECT_TRUE(log.has(4, L"CoreUIHelper::isQuasmirSecondLevelScreen", L" failed to open key CoreUIScreens err = 0x2"));

  // The page name is lower-cased, the list is not.
  ASSERT_TRUE(HklmSandbox::setText(kKey, L"CoreUIScreens", L"settings,scanpage,HistoryPage"));
  struct Case {
    const wchar_t* page;
    bool screen;
    bool page_;
  } cases[] = {
      {L"ScanPage", true, true},     {L"scanpage", true, true},      {L"HistoryPage", false, false},
      {L"settings", true, true},     {L"set", true, true},           {L"home", false, true},
      {L"Home", false, false},       {L"identity", false, true},     {L"antivirus", false, true},
      {L"account", false, true},     {L"privacy", false, true},      {L"main.anything", false, true},
      {L"Main.anything", false, false}, {L"MBPthing", false, true},  {L"HTTPS://x.example", false, true},
      {L"http://x.example", false, true}, {L"ftp://x.example", false, false}, {L"toc", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(narrow(c.page));
    EXPECT_EQ(CoreUIHelper::isQuasmirSecondLevelScreen(c.page), c.screen);
    EXPECT_EQ(CoreUIHelper::isCoreUIPage(c.page), c.page_);
  }
  log.clear();
  CoreUIHelper::isQuasmirSecondLevelScreen(L"ScanPage");
  EXPECT_TRUE(log.has(3, L"CoreUIHelper::isQuasmirSecondLevelScreen", L"find scanpage in settings,scanpage,HistoryPage"));
  EXPECT_FALSE(CoreUIHelper::isCoreUIPage(nullptr));
  EXPECT_FALSE(CoreUIHelper::isQuasmirSecondLevelScreen(nullptr));
}

TEST(CoreUIHelper, Timeouts) {
  struct Case {
    const char* what;
    std::optional<Flag> shown, running;
    DWORD wantShown, wantRunning;
  } cases[] = {
      {"defaults", std::nullopt, std::nullopt, 30000, 2000},
      {"set", Flag{REG_DWORD, 1234}, Flag{REG_DWORD, 0}, 1234, 0},
      {"texts do not count", Flag{REG_SZ, 5}, Flag{REG_SZ, 6}, 30000, 2000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    HklmSandbox sandbox;
    setFlag(L"isshown_timeout", c.shown);
    setFlag(L"running_timeout", c.running);
    EXPECT_EQ(CoreUIHelper::GetIsShownTimeout(), c.wantShown);
    EXPECT_EQ(CoreUIHelper::GetRunningTimeout(), c.wantRunning);
  }
}

size_t countOf(const NorvelTest::LogCapture& log, const wchar_t* text) { return log.count(text); }

// The UI host's events: "CoreUIIsShown" shows while signalled, "CoreUIRunningSingleton" runs
// while it exists. The waits test every 100 ms.
TEST(CoreUIHelper, ShownAndRunningEvents) {
  ASSERT_FALSE(CoreUIHelper::IsCoreUIShown()) << "a CoreUIIsShown event exists already";
  ASSERT_FALSE(CoreUIHelper::IsCoreUIRunning()) << "a CoreUIRunningSingleton event exists already";
  {
    Norvel::UniqueHandle shown(CreateEventW(nullptr, TRUE, FALSE, L"CoreUIIsShown"));
    ASSERT_TRUE(shown);
    EXPECT_FALSE(CoreUIHelper::IsCoreUIShown()) << "not signalled";
    SetEvent(shown.get());
    EXPECT_TRUE(CoreUIHelper::IsCoreUIShown());
    EXPECT_TRUE(CoreUIHelper::WaitForCoreUIShown(0));
    Norvel::UniqueHandle running(CreateEventW(nullptr, TRUE, FALSE, L"CoreUIRunningSingleton"));
    ASSERT_TRUE(running);
    EXPECT_TRUE(CoreUIHelper::IsCoreUIRunning()) << "exists, signalled or not";
  }
  EXPECT_FALSE(CoreUIHelper::IsCoreUIShown());
  EXPECT_FALSE(CoreUIHelper::IsCoreUIRunning());

  // 250 ms: tested three times, then "timeout".
  NorvelTest::LogCapture log;
  auto started = std::chrono::steady_clock::now();
  EXPECT_FALSE(CoreUIHelper::WaitForCoreUIRunning(250));
  auto elapsed = std::chrono::steady_clock::now() - started;
  EXPECT_EQ(countOf(log, L"running=0"), 3u);
  EXPECT_TRUE(log.has(4, L"CoreUIHelper::WaitForCoreUIRunning", L"timeout"));
  EXPECT_GE(elapsed, std::chrono::milliseconds(290));
  log.clear();
  EXPECT_FALSE(CoreUIHelper::WaitForCoreUIShown(99));
  EXPECT_EQ(countOf(log, L"shown=0"), 1u);

  // The UI host comes up while the helper waits.
  log.clear();
  Norvel::UniqueHandle later;
  std::thread host([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    later.reset(CreateEventW(nullptr, TRUE, TRUE, L"CoreUIRunningSingleton"));
  });
  EXPECT_TRUE(CoreUIHelper::WaitForCoreUIRunning(5000));
  host.join();
  EXPECT_GE(countOf(log, L"running=0"), 1u);
  EXPECT_EQ(countOf(log, L"running=1"), 1u);
  EXPECT_FALSE(log.has(4, L"CoreUIHelper::WaitForCoreUIRunning", L"timeout"));
}

}  // namespace
