// The ids that reach the updater's command lines, and how those lines split again.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app_removal_commands.h"
#include "norvel_test/command_line.h"

namespace Norvel {
namespace {

TEST(AppRemovalCommands, OnlyIdsOfLettersAndDigitsPass) {
  for (const wchar_t* id : {L"A1", L"TQJ", L"x", L"0123456789abcdefABCDEF"}) {
    EXPECT_TRUE(isPassableAppId(id)) << id;
  }
  for (const wchar_t* id : {L"", L"bad id", L"a&b", L"a\"b", L"a\tb", L"a|b", L"a^b", L"..\\x", L"a/b", L"-x",
                            L"a%PATH%", L"a\nb", L"\u00e9t\u00e9", L"a\x0661"}) {
    EXPECT_FALSE(isPassableAppId(id)) << id;
  }
}

TEST(AppRemovalCommands, LinesQuoteTheProgramAndKeepTheSwitches) {
  const std::wstring snapshot = installSnapshotCommandLine(L"C:\\Program Files\\Upd Mgr", L"A1");
  EXPECT_EQ(L"\"C:\\Program Files\\Upd Mgr\\qvupdutl.exe\" /removeproduct   default A1", snapshot);
  EXPECT_EQ((std::vector<std::wstring>{L"C:\\Program Files\\Upd Mgr\\qvupdutl.exe", L"/removeproduct", L"default",
                                       L"A1"}),
            NorvelTest::commandLineArguments(snapshot));
  const std::wstring reporter = statusReporterCommandLine(L"C:\\Agent Folder\\", L"A1");
  EXPECT_EQ(L"\"C:\\Agent Folder\\qvupdate.exe\" /silentuninstallone A1", reporter);
  EXPECT_EQ((std::vector<std::wstring>{L"C:\\Agent Folder\\qvupdate.exe", L"/silentuninstallone", L"A1"}),
            NorvelTest::commandLineArguments(reporter));
}

}  // namespace
}  // namespace Norvel
