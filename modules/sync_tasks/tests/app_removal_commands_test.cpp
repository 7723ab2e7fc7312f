// Which ids of a removal request reach the updater, and how their command lines split again.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app_removal_commands.h"
#include "norvel_test/command_line.h"
#include "runtime/command_line.h"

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

// Each installed application once, in the request's order, as the installed list spells it;
// anything else only counted.
TEST(AppRemovalCommands, OnlyInstalledApplicationsOnceEach) {
  const std::vector<std::wstring> installed = {L"QWK", L"TQJ", L"Hyl", L"bad id"};
  struct Case {
    const char* name;
    std::vector<std::wstring> requested;
    std::vector<std::wstring> ids;
    size_t notInstalled, repeated;
  };
  const Case cases[] = {
      {"nothing asked", {}, {}, 0, 0},
      {"in the request's order", {L"hyl", L"TQJ"}, {L"Hyl", L"TQJ"}, 0, 0},
      {"thirty times the same", std::vector<std::wstring>(30, L"qwk"), {L"QWK"}, 0, 29},
      {"unknown and hostile ids", {L"XRY", L"bad id", L"TQJ\"", L"", L"TQJ /x", L"TQJ"}, {L"TQJ"}, 5, 0},
      {"repeats in any case", {L"TQJ", L"tqj", L"Tqj", L"QWK"}, {L"TQJ", L"QWK"}, 0, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const RemovalSelection selection = selectRemovals(c.requested, installed);
    EXPECT_EQ(selection.ids, c.ids);
    EXPECT_EQ(selection.notInstalled, c.notInstalled);
    EXPECT_EQ(selection.repeated, c.repeated);
  }
  // A large request costs its size, not its square.
  std::vector<std::wstring> many(200000, L"TQJ");
  many.push_back(L"QWK");
  const RemovalSelection selection = selectRemovals(many, installed);
  EXPECT_EQ(selection.ids, (std::vector<std::wstring>{L"TQJ", L"QWK"}));
  EXPECT_EQ(selection.repeated, 199999u);
}

TEST(AppRemovalCommands, EachArgumentComesBackWhole) {
  const std::wstring utility = L"C:\\Program Files\\Upd Mgr\\qvupdutl.exe";
  const auto snapshot = buildCommandLine(utility, installSnapshotArguments(L"A1"));
  ASSERT_TRUE(snapshot.has_value());
  EXPECT_EQ(L"\"C:\\Program Files\\Upd Mgr\\qvupdutl.exe\" /removeproduct default A1", *snapshot);
  EXPECT_EQ((std::vector<std::wstring>{utility, L"/removeproduct", L"default", L"A1"}),
            NorvelTest::commandLineArguments(*snapshot));
  const std::wstring updater = L"C:\\Agent Folder\\qvupdate.exe";
  const auto reporter = buildCommandLine(updater, statusReporterArguments(L"A1"));
  ASSERT_TRUE(reporter.has_value());
  EXPECT_EQ(L"\"C:\\Agent Folder\\qvupdate.exe\" /silentuninstallone A1", *reporter);
  EXPECT_EQ((std::vector<std::wstring>{updater, L"/silentuninstallone", L"A1"}),
            NorvelTest::commandLineArguments(*reporter));
}

}  // namespace
}  // namespace Norvel
