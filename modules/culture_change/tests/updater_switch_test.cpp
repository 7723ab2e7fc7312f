// The updater's start through the program starter: the program of the updater's folder only,
// the culture one argument whatever its text, and nothing asked of the starter without a folder.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "norvel_test/hklm_sandbox.h"
#include "norvel_test/log_capture.h"
#include "norvel_test/recording_program_starter.h"
#include "updater_switch.h"

namespace Norvel {
namespace {

using NorvelTest::HklmSandbox;
using NorvelTest::LogCapture;
using NorvelTest::RecordingProgramStarter;

// A folder with a blank and a trailing backslash: the program is named once, in that folder,
// and only that folder is allowed; each culture, hostile ones too, reaches the program as the
// one argument after "/switchculture default".
TEST(UpdaterSwitch, StartsTheUpdaterOfItsFolderWithTheCultureAsOneArgument) {
  HklmSandbox sandbox;
  ASSERT_TRUE(sandbox.ok());
  const std::wstring folder = L"C:\\Program Files\\Quorva\\Update Manager";
  ASSERT_TRUE(HklmSandbox::setText(kUpdaterKey, kUpdaterFolderValue, folder + L"\\"));
  RecordingProgramStarter starter;
  const std::vector<std::wstring> cultures = {L"fr-fr", L"fr-fr\t/forceupload", L"fr\" /s \"x", L"a b\\\""};
  for (const auto& culture : cultures) setUpdateMgrInstallSnapshot(culture, starter);
  const auto starts = starter.starts();
  ASSERT_EQ(starts.size(), cultures.size());
  for (size_t i = 0; i < starts.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(starts[i].program, folder + L"\\qvupdutl.exe");
    EXPECT_EQ(starts[i].allowedFolders, std::vector<std::wstring>{folder});
    EXPECT_FALSE(starts[i].rawTail.has_value());
    EXPECT_FALSE(starts[i].waitMs.has_value());
    EXPECT_EQ(starter.arguments(i),
              (std::vector<std::wstring>{folder + L"\\qvupdutl.exe", L"/switchculture", L"default", cultures[i]}));
  }
}

// Without "Install Dir" (missing or empty) nothing is started from the root of the drive; a
// start the starter refuses is logged with its error.
TEST(UpdaterSwitch, NoFolderStartsNothingAndARefusalIsLogged) {
  HklmSandbox sandbox;
  ASSERT_TRUE(sandbox.ok());
  RecordingProgramStarter starter;
  for (bool empty : {false, true}) {
    if (empty) {
      ASSERT_TRUE(HklmSandbox::setText(kUpdaterKey, kUpdaterFolderValue, L""));
    }
    LogCapture log;
    setUpdateMgrInstallSnapshot(L"fr-fr", starter);
    auto records = log.of(L"setUpdateMgrInstallSnapshot");
    ASSERT_EQ(1u, records.size()) << log.dump();
    EXPECT_EQ(4u, records[0].first);
    EXPECT_NE(std::wstring::npos, records[0].second.find(L"qvupdutl.exe not started")) << records[0].second;
  }
  EXPECT_TRUE(starter.starts().empty());

  ASSERT_TRUE(HklmSandbox::setText(kUpdaterKey, kUpdaterFolderValue, L"C:\\updater"));
  starter.answer({ERROR_ACCESS_DENIED, StartStep::Trust});
  LogCapture log;
  setUpdateMgrInstallSnapshot(L"fr-fr", starter);
  EXPECT_TRUE(log.has(4, L"setUpdateMgrInstallSnapshot", L"Failed to launch qvupdutl.exe 0x5")) << log.dump();
  EXPECT_TRUE(log.containsText(L"updating install snapshot \"C:\\updater\\qvupdutl.exe\" /switchculture default fr-fr"))
      << log.dump();
}

}  // namespace
}  // namespace Norvel
