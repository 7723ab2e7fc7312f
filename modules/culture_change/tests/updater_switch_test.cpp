// The updater's command line: a quoted program path and a culture that is a plain culture
// tag, so that neither a blank in the folder nor the culture's text can change what starts.
#include <windows.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "norvel_test/command_line.h"
#include "norvel_test/hklm_sandbox.h"
#include "norvel_test/log_capture.h"
#include "updater_switch.h"

namespace Norvel {
namespace {

using NorvelTest::HklmSandbox;
using NorvelTest::LogCapture;

struct TagCase {
  std::wstring culture;
  bool plain;
};

TEST(UpdaterSwitch, PlainCultureTags) {
  const TagCase cases[] = {
      {L"fr-fr", true},  {L"EN-US", true},     {L"zh-Hant-TW", true},     {L"x1", true},      {L"", false},
      {L"fr\"x", false}, {L"fr-fr /x", false}, {L"fr fr", false},         {L"..\\x", false},  {L"fr-fr\t", false},
      {L"fr_fr", false}, {L"fr-fr\"", false},  {L"\x00e9t\x00e9", false}, {L"fr&calc", false}};
  for (const auto& c : cases)
    EXPECT_EQ(c.plain, isPlainCultureTag(c.culture)) << std::string(c.culture.begin(), c.culture.end());
}

// The text of the arguments stays as the updater knows it (two blanks after the switch); the
// program path arrives whole, blanks and all.
TEST(UpdaterSwitch, CommandLineQuotesTheProgram) {
  const std::wstring folder = L"C:\\Program Files\\Quorva\\Update Manager";
  const std::optional<std::wstring> line = updaterCommandLine(folder, L"fr-fr");
  ASSERT_TRUE(line.has_value());
  EXPECT_EQ(L"\"C:\\Program Files\\Quorva\\Update Manager\\qvupdutl.exe\" /switchculture  default fr-fr", *line);
  EXPECT_EQ((std::vector<std::wstring>{folder + L"\\qvupdutl.exe", L"/switchculture", L"default", L"fr-fr"}),
            NorvelTest::commandLineArguments(*line));
}

TEST(UpdaterSwitch, NoCommandLineWithoutFolderOrForACultureThatIsNoPlainTag) {
  EXPECT_FALSE(updaterCommandLine(L"", L"fr-fr").has_value());
  for (const wchar_t* culture : {L"fr\"x", L"fr-fr /x", L"fr-fr\" /s \"", L""}) {
    EXPECT_FALSE(updaterCommandLine(L"C:\\updater", culture).has_value());
  }
}

// Without "Install Dir" (missing or empty) nothing is started from the root of the drive:
// the refusal is logged and the launch is never tried.
TEST(UpdaterSwitch, NoFolderStartsNothing) {
  HklmSandbox sandbox;
  ASSERT_TRUE(sandbox.ok());
  for (bool empty : {false, true}) {
    if (empty) {
      ASSERT_TRUE(HklmSandbox::setText(kUpdaterKey, kUpdaterFolderValue, L""));
    }
    LogCapture log;
    setUpdateMgrInstallSnapshot(L"fr-fr");
    auto records = log.of(L"setUpdateMgrInstallSnapshot");
    ASSERT_EQ(1u, records.size()) << log.dump();
    EXPECT_EQ(4u, records[0].first);
    EXPECT_NE(std::wstring::npos, records[0].second.find(L"qvupdutl.exe not started")) << records[0].second;
    EXPECT_FALSE(log.containsText(L"updating install snapshot"));
  }
}

// A folder whose program is missing fails the trust check before any start; a culture that is
// no plain tag is refused before the trust check.
TEST(UpdaterSwitch, RefusalsBeforeTheStart) {
  HklmSandbox sandbox;
  ASSERT_TRUE(sandbox.ok());
  ASSERT_TRUE(HklmSandbox::setText(kUpdaterKey, kUpdaterFolderValue, L"C:\\no such updater folder"));
  LogCapture log;
  setUpdateMgrInstallSnapshot(L"fr\"x");
  EXPECT_TRUE(log.hasText(L"culture fr\"x is not a plain culture tag: qvupdutl.exe not started")) << log.dump();
  log.clear();
  setUpdateMgrInstallSnapshot(L"fr-fr");
  EXPECT_TRUE(log.containsText(L"C:\\no such updater folder\\qvupdutl.exe failed the trust check")) << log.dump();
  EXPECT_FALSE(log.containsText(L"updating install snapshot"));
  EXPECT_FALSE(log.containsText(L"Failed to launch"));
}

}  // namespace
}  // namespace Norvel
