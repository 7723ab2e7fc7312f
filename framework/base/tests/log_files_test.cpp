// The log-file rules of both file loggers, in a log root of the test's own: the folders made and
// their access list, what is refused (a reparse point on the path, a folder or log.ini another
// account made, a hard-linked file) and that a refused file is left as it was. Wine makes
// every file the process account's, keeps no access lists and makes no junctions: those answers
// come from the wrapper; hard links are real.
#include "base/log_files.h"

#include <windows.h>
#include <shlobj.h>
#include <winioctl.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/suite_accounts.h"
#include "base/unique_handle.h"
#include "norvel_test/log_file_lines.h"
#include "norvel_test/temp_folder.h"
#include "telling_files.h"

namespace {

using Norvel::LogFiles::SettingsFile;
using NorvelTest::fileBytes;

void writeBytes(const std::wstring& path, const std::string& bytes) {
  Norvel::UniqueFileHandle file(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
  ASSERT_TRUE(file);
  DWORD written = 0;
  ASSERT_TRUE(WriteFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr));
}

std::vector<uint8_t> bytes(const std::string& text) { return std::vector<uint8_t>(text.begin(), text.end()); }

bool isFolder(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

class LogFileRules : public ::testing::Test {
 protected:
  NorvelTest::TempFolder temp{L"logrules"};
  filetest::TellingFiles files;
  std::wstring root = temp.path() + L"\\Quorva\\QVLOGS";
  std::wstring group = root + L"\\Grp";
  std::wstring folder = group + L"\\Stem";
};

// Quorva and QVLOGS keep the access they inherit; the levels below are the loggers' own: full
// control for SYSTEM, Administrators and the process's account, read and list for Users, nothing
// inherited from the root where every user may write.
TEST_F(LogFileRules, FoldersBelowTheRootGetTheLoggersAccessList) {
  ASSERT_EQ(Norvel::LogFiles::prepareFolder(root, folder, files), 0u);
  EXPECT_TRUE(isFolder(folder));
  ASSERT_EQ(files.made.size(), 4u);
  EXPECT_EQ(files.made[0].path, temp.path() + L"\\Quorva");
  EXPECT_EQ(files.made[0].access, L"");
  EXPECT_EQ(files.made[1].path, root);
  EXPECT_EQ(files.made[1].access, L"");
  const std::wstring expected = L"D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;FA;;;" +
                                Norvel::processUserSid() + L")(A;OICI;0x1200a9;;;BU)";
  EXPECT_EQ(files.made[2].path, group);
  EXPECT_EQ(files.made[2].access, expected);
  EXPECT_EQ(files.made[3].path, folder);
  EXPECT_EQ(files.made[3].access, expected);
  // Ready folders are checked again, and made no more.
  EXPECT_EQ(Norvel::LogFiles::prepareFolder(root, folder, files), 0u);
  EXPECT_EQ(files.made.size(), 4u);
}

TEST_F(LogFileRules, APathThatIsNotTheSuitesIsRefused) {
  enum class Tell { ReparsePoint, ForeignOwner, FileInPlace };
  const struct {
    const char* name;
    Tell tell;
    std::wstring at;
    uint32_t result;
  } cases[] = {
      {"a junction as the log folder", Tell::ReparsePoint, folder, ERROR_ACCESS_DENIED},
      {"a junction as the group folder", Tell::ReparsePoint, group, ERROR_ACCESS_DENIED},
      {"a junction as the root", Tell::ReparsePoint, root, ERROR_ACCESS_DENIED},
      {"a log folder another account made", Tell::ForeignOwner, folder, ERROR_ACCESS_DENIED},
      {"a group folder another account made", Tell::ForeignOwner, group, ERROR_ACCESS_DENIED},
      {"a root another account made", Tell::ForeignOwner, root, ERROR_ACCESS_DENIED},
      {"a file in the group folder's place", Tell::FileInPlace, group, ERROR_CANNOT_MAKE},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    NorvelTest::removeTree(temp.path() + L"\\Quorva");
    files = filetest::TellingFiles();
    ASSERT_EQ(SHCreateDirectoryExW(nullptr, root.c_str(), nullptr), ERROR_SUCCESS);
    if (c.tell == Tell::FileInPlace) {
      writeBytes(c.at, "kept");
    } else {
      ASSERT_TRUE(CreateDirectoryW(group.c_str(), nullptr));
      CreateDirectoryW(folder.c_str(), nullptr);
      if (c.tell == Tell::ReparsePoint) files.tellReparsePoint(c.at);
      if (c.tell == Tell::ForeignOwner) files.tellForeignOwner(c.at);
    }
    EXPECT_EQ(Norvel::LogFiles::prepareFolder(root, folder, files), c.result);
    if (c.tell == Tell::FileInPlace) {
      EXPECT_EQ(fileBytes(c.at), bytes("kept"));
    }
    for (const auto& made : files.made) EXPECT_LT(made.path.size(), c.at.size() + 1) << "made below a refused level";
  }
  EXPECT_EQ(Norvel::LogFiles::prepareFolder(root, temp.path() + L"\\Elsewhere", files),
            static_cast<uint32_t>(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(Norvel::LogFiles::prepareFolder(root, root + L"x\\Stem", files),
            static_cast<uint32_t>(ERROR_INVALID_PARAMETER));
}

// A junction made for real where the platform makes one: it is not followed. Wine 8 answers
// FSCTL_SET_REPARSE_POINT with ERROR_NOT_SUPPORTED (50), so there the rows above tell it.
TEST_F(LogFileRules, ARealJunctionIsNotFollowed) {
  const std::wstring elsewhere = temp.path() + L"\\Elsewhere";
  ASSERT_EQ(SHCreateDirectoryExW(nullptr, group.c_str(), nullptr), ERROR_SUCCESS);
  ASSERT_TRUE(CreateDirectoryW(elsewhere.c_str(), nullptr));
  ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
  Norvel::UniqueFileHandle junction(CreateFileW(folder.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                                FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  ASSERT_TRUE(junction);
  const std::wstring target = L"\\??\\" + elsewhere;
  std::vector<uint8_t> buffer(16 + (target.size() + elsewhere.size() + 2) * sizeof(wchar_t));
  auto* header = reinterpret_cast<uint16_t*>(buffer.data() + 4);
  *reinterpret_cast<uint32_t*>(buffer.data()) = IO_REPARSE_TAG_MOUNT_POINT;
  header[0] = static_cast<uint16_t>(buffer.size() - 8);                               // data length
  header[2] = 0;                                                                       // substitute name
  header[3] = static_cast<uint16_t>(target.size() * sizeof(wchar_t));
  header[4] = static_cast<uint16_t>((target.size() + 1) * sizeof(wchar_t));            // print name
  header[5] = static_cast<uint16_t>(elsewhere.size() * sizeof(wchar_t));
  memcpy(buffer.data() + 16, target.c_str(), target.size() * sizeof(wchar_t));
  memcpy(buffer.data() + 16 + header[4], elsewhere.c_str(), elsewhere.size() * sizeof(wchar_t));
  DWORD returned = 0;
  if (!DeviceIoControl(junction.get(), FSCTL_SET_REPARSE_POINT, buffer.data(), static_cast<DWORD>(buffer.size()),
                       nullptr, 0, &returned, nullptr)) {
    const DWORD error = GetLastError();
    EXPECT_EQ(error, static_cast<DWORD>(ERROR_NOT_SUPPORTED)) << "the platform refused a junction otherwise";
    GTEST_SKIP() << "no junctions here (FSCTL_SET_REPARSE_POINT gave " << error << "); the wrapper tells them";
  }
  junction.reset();
  EXPECT_EQ(Norvel::LogFiles::prepareFolder(root, folder, files), static_cast<uint32_t>(ERROR_ACCESS_DENIED));
  Norvel::UniqueFileHandle file;
  EXPECT_NE(Norvel::LogFiles::openFile(folder + L"\\Stem000.log", true, files, file), 0u);
  EXPECT_FALSE(file);
  WIN32_FIND_DATAW found{};
  EXPECT_FALSE(Norvel::UniqueFindHandle(FindFirstFileW((elsewhere + L"\\*.log").c_str(), &found)));
}

TEST_F(LogFileRules, LogFilesAreOpenedAsThemselvesAndEmptiedOnlyAfterTheChecks) {
  ASSERT_EQ(Norvel::LogFiles::prepareFolder(root, folder, files), 0u);
  const std::wstring log = folder + L"\\Stem000.log";
  const std::wstring outside = temp.path() + L"\\someone_elses.txt";
  const std::vector<uint8_t> mark = {0xFF, 0xFE};
  struct Case {
    const char* name;
    bool hardLink;
    bool toldReparse;
    bool fresh;
    uint32_t result;
  } cases[] = {
      {"a hard link, to be emptied", true, false, true, ERROR_ACCESS_DENIED},
      {"a hard link, to be appended to", true, false, false, ERROR_ACCESS_DENIED},
      {"a reparse point", false, true, true, ERROR_ACCESS_DENIED},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DeleteFileW(log.c_str());
    files = filetest::TellingFiles();
    writeBytes(outside, "precious");
    if (c.hardLink) {
      ASSERT_TRUE(CreateHardLinkW(log.c_str(), outside.c_str(), nullptr));
    } else {
      writeBytes(log, "precious");
      files.tellReparsePoint(log);
    }
    Norvel::UniqueFileHandle file;
    EXPECT_EQ(Norvel::LogFiles::openFile(log, c.fresh, files, file), c.result);
    EXPECT_FALSE(file);
    EXPECT_EQ(fileBytes(c.hardLink ? outside : log), bytes("precious"));
  }
  // A plain file: a new one starts with the mark, a fresh one is emptied, any other appended to.
  DeleteFileW(log.c_str());
  files = filetest::TellingFiles();
  const char record[] = "r\0\n\0";
  for (bool fresh : {false, false, true}) {
    Norvel::UniqueFileHandle file;
    ASSERT_EQ(Norvel::LogFiles::openFile(log, fresh, files, file), 0u);
    DWORD written = 0;
    ASSERT_TRUE(WriteFile(file.get(), record, 4, &written, nullptr));
  }
  std::vector<uint8_t> expected = mark;
  expected.insert(expected.end(), record, record + 4);
  EXPECT_EQ(fileBytes(log), expected);
}

TEST_F(LogFileRules, ALogIniIsBelievedOnlyWhenTheSuiteMadeIt) {
  ASSERT_EQ(Norvel::LogFiles::prepareFolder(root, folder, files), 0u);
  const std::wstring ini = folder + L"\\log.ini";
  EXPECT_EQ(Norvel::LogFiles::settingsFile(ini, files), SettingsFile::Absent);
  EXPECT_EQ(Norvel::LogFiles::settingsFile(temp.path() + L"\\missing\\log.ini", files), SettingsFile::Absent);
  writeBytes(ini, "[Config]\r\n");
  EXPECT_EQ(Norvel::LogFiles::settingsFile(ini, files), SettingsFile::Trusted);
  files.tellForeignOwner(ini);
  EXPECT_EQ(Norvel::LogFiles::settingsFile(ini, files), SettingsFile::Refused) << "planted by a standard user";
  files = filetest::TellingFiles();
  files.tellReparsePoint(ini);
  EXPECT_EQ(Norvel::LogFiles::settingsFile(ini, files), SettingsFile::Refused) << "a link";
  files = filetest::TellingFiles();
  const std::wstring linked = temp.path() + L"\\linked.ini";
  ASSERT_TRUE(CreateHardLinkW(linked.c_str(), ini.c_str(), nullptr));
  EXPECT_EQ(Norvel::LogFiles::settingsFile(ini, files), SettingsFile::Refused) << "a hard link";
  ASSERT_TRUE(DeleteFileW(linked.c_str()));
  EXPECT_EQ(Norvel::LogFiles::settingsFile(folder, files), SettingsFile::Refused) << "a folder";

  // The owners believed: SYSTEM, Administrators, the process's account.
  auto sid = [](const wchar_t* text) {
    PSID value = nullptr;
    EXPECT_TRUE(ConvertStringSidToSidW(text, &value));
    std::vector<uint8_t> out(static_cast<uint8_t*>(value), static_cast<uint8_t*>(value) + GetLengthSid(value));
    LocalFree(value);
    return out;
  };
  EXPECT_TRUE(Norvel::isSuiteAccount(sid(L"S-1-5-18")));
  EXPECT_TRUE(Norvel::isSuiteAccount(sid(L"S-1-5-32-544")));
  EXPECT_TRUE(Norvel::isSuiteAccount(sid(Norvel::processUserSid().c_str())));
  EXPECT_FALSE(Norvel::isSuiteAccount(sid(L"S-1-5-32-545")));  // Users
  EXPECT_FALSE(Norvel::isSuiteAccount(filetest::TellingFiles::foreignSid()));
  EXPECT_FALSE(Norvel::isSuiteAccount({}));
}

}  // namespace
