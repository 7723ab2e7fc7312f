// The module's file logger in a folder of the test's own (the file wrapper answers a temporary
// folder for the common application-data folder): the records of the library's entry point, the
// settings of both log.ini files, rotation, the record layout, the folders it makes and what it
// refuses. Wine keeps no file access lists, reparse points or hard links the way Windows does:
// those answers come from the wrapper.
#include "qv_file_log.h"

#include <windows.h>
#include <aclapi.h>
#include <sddl.h>
#include <shlobj.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <set>
#include <regex>
#include <string>
#include <vector>

#include "base/ini_reader.h"
#include "base/unique_handle.h"
#include "module_file_log.h"
#include "norvel_test/log_file_lines.h"
#include "norvel_test/temp_folder.h"

namespace {

using Norvel::FileSystemAPI;

// A descriptor's access list: whether it is protected from inheritance, and its entries
// (allowed or denied, inheritance flags, mask, SID as text). `given` is false without one.
struct AccessList {
  bool given = false;
  bool isProtected = false;
  std::vector<std::wstring> entries;
};

AccessList accessListOf(PSECURITY_DESCRIPTOR descriptor) {
  AccessList list;
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  BOOL present = FALSE, defaulted = FALSE;
  PACL acl = nullptr;
  if (descriptor == nullptr || !GetSecurityDescriptorControl(descriptor, &control, &revision) ||
      !GetSecurityDescriptorDacl(descriptor, &present, &acl, &defaulted) || !present || acl == nullptr) {
    return list;
  }
  list.given = true;
  list.isProtected = (control & SE_DACL_PROTECTED) != 0;
  for (DWORD i = 0; i < acl->AceCount; ++i) {
    void* ace = nullptr;
    if (!GetAce(acl, i, &ace)) continue;
    auto* header = static_cast<ACE_HEADER*>(ace);
    auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);  // the denied layout is the same
    Norvel::UniqueLocalMem<wchar_t> sid;
    ConvertSidToStringSidW(reinterpret_cast<PSID>(&allowed->SidStart), sid.put());
    wchar_t text[160];
    swprintf(text, 160, L"%ls %02x %08lx %ls", header->AceType == ACCESS_ALLOWED_ACE_TYPE ? L"allow" : L"other",
             header->AceFlags, static_cast<unsigned long>(allowed->Mask), sid ? sid.get() : L"?");
    list.entries.push_back(text);
  }
  return list;
}

struct Made {
  std::wstring path;
  AccessList access;
};

// The real calls, with the common application-data folder in a temporary folder; what it is
// told to answer instead for chosen paths and handles.
class TestFiles : public FileSystemAPI {
 public:
  explicit TestFiles(std::wstring common) : common_(std::move(common)) {}
  HRESULT getCommonAppDataFolder(std::wstring& folder) override {
    folder = common_;
    return S_OK;
  }
  DWORD getFileAttributes(const wchar_t* path) override {
    DWORD attributes = FileSystemAPI::getFileAttributes(path);
    if (attributes != INVALID_FILE_ATTRIBUTES && reparseFolder == path) attributes |= FILE_ATTRIBUTE_REPARSE_POINT;
    return attributes;
  }
  BOOL createDirectory(const wchar_t* path, SECURITY_ATTRIBUTES* security) override {
    made.push_back(Made{path, security != nullptr ? accessListOf(security->lpSecurityDescriptor) : AccessList{}});
    return FileSystemAPI::createDirectory(path, security);
  }
  HANDLE createFile(const wchar_t* path, DWORD access, DWORD share, DWORD disposition, DWORD flags) override {
    HANDLE file = FileSystemAPI::createFile(path, access, share, disposition, flags);
    const DWORD error = GetLastError();
    if (file != INVALID_HANDLE_VALUE) opened[file] = path;
    SetLastError(error);
    return file;
  }
  // The extras are told of the log files' handles only.
  BOOL getFileFacts(HANDLE file, Norvel::FileFacts* facts) override {
    BOOL ok = FileSystemAPI::getFileFacts(file, facts);
    const std::wstring& path = opened[file];
    if (ok && path.size() > 4 && _wcsicmp(path.c_str() + path.size() - 4, L".log") == 0) {
      facts->links += extraLinks;
      facts->attributes |= extraFileAttributes;
    }
    return ok;
  }
  // A file past 4 GiB cannot be made here: the size of `hugeFile` is told with 1 in its high
  // part.
  BOOL getFileAttributesEx(const wchar_t* path, WIN32_FILE_ATTRIBUTE_DATA* data) override {
    BOOL ok = FileSystemAPI::getFileAttributesEx(path, data);
    if (ok && hugeFile == path) data->nFileSizeHigh = 1;
    return ok;
  }
  // Wine makes every file the process account's: another account's are told.
  DWORD getOwner(HANDLE file, std::vector<uint8_t>& sid) override {
    DWORD status = FileSystemAPI::getOwner(file, sid);
    if (status == ERROR_SUCCESS && foreignOwners.count(opened[file]) != 0) sid = foreignSid();
    return status;
  }
  // Another account's SID (a standard user of some machine).
  static std::vector<uint8_t> foreignSid() {
    PSID sid = nullptr;
    ConvertStringSidToSidW(L"S-1-5-21-1004336348-1177238915-682003330-1001", &sid);
    std::vector<uint8_t> bytes(static_cast<uint8_t*>(sid), static_cast<uint8_t*>(sid) + GetLengthSid(sid));
    LocalFree(sid);
    return bytes;
  }

  std::vector<Made> made;  // folders made, with the access list they were given
  std::wstring reparseFolder;
  std::wstring hugeFile;
  DWORD extraLinks = 0;
  DWORD extraFileAttributes = 0;
  std::set<std::wstring> foreignOwners;  // paths whose owner is another account
  std::map<HANDLE, std::wstring> opened;  // the path each handle was opened with, last first

 private:
  std::wstring common_;
};

// The test's paths are ASCII.
std::string ascii(const std::wstring& text) { return std::string(text.begin(), text.end()); }

using NorvelTest::fileBytes;

bool exists(const std::wstring& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

std::wstring programName() {
  wchar_t path[MAX_PATH] = {};
  GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring name = wcsrchr(path, L'\\') + 1;
  return name.substr(0, name.rfind(L'.'));
}

class FileLog : public ::testing::Test {
 protected:
  void SetUp() override {
    root = temp.path() + L"\\Quorva\\QVLOGS";
    folder = root + L"\\VORP\\" + programName();
  }
  std::wstring logFile(int index) const {
    wchar_t name[16];
    swprintf(name, 16, L"%03d", index);
    return folder + L"\\" + programName() + name + L".log";
  }
  void makeFolders() {
    ASSERT_EQ(SHCreateDirectoryExW(nullptr, folder.c_str(), nullptr), ERROR_SUCCESS);
  }
  // A protected number written the way the suite writes it.
  void setIni(const std::wstring& file, const wchar_t* key, int value) {
    Tessel::CObfuscatedIniReader writer;
    writer.Load(file);
    ASSERT_TRUE(writer.SetInt(L"Config", key, value));
  }
  // A file of the test's fixture with these bytes.
  static void writeFixture(const std::wstring& path, const std::string& bytes) {
    std::ofstream out(ascii(path), std::ios::binary);
    out << bytes;
  }
  std::wstring folderIni() const { return folder + L"\\log.ini"; }
  std::wstring globalIni() const { return root + L"\\log.ini"; }
  std::vector<std::wstring> linesOf(const std::wstring& path) {
    std::vector<uint8_t> bytes = fileBytes(path);
    EXPECT_GE(bytes.size(), 2u);
    if (bytes.size() < 2) return {};
    EXPECT_EQ(bytes[0], 0xFF);
    EXPECT_EQ(bytes[1], 0xFE);
    bool complete = false;
    std::vector<std::wstring> lines = NorvelTest::logFileLines(bytes, &complete);
    EXPECT_TRUE(complete) << "the last line has no CR LF";
    return lines;
  }

  NorvelTest::TempFolder temp{L"filelog"};
  TestFiles files{temp.path()};
  std::wstring root;
  std::wstring folder;
};

// The library's entry point: one record when loaded and one when unloaded, only when the folder's
// log.ini asks for level 1; nothing at all (not even a folder) without it.
TEST_F(FileLog, TheEntryPointRecordsLoadingAndUnloadingAtLevelOne) {
  Norvel::attachModuleFileLog(GetModuleHandleW(nullptr), files);
  ASSERT_NE(Norvel::moduleFileLog(), nullptr);
  Norvel::detachModuleFileLog();
  EXPECT_EQ(Norvel::moduleFileLog(), nullptr);
  EXPECT_FALSE(exists(root)) << "a folder was made although nothing was written";

  makeFolders();
  setIni(folderIni(), L"Severity", 1);
  Norvel::attachModuleFileLog(GetModuleHandleW(nullptr), files);
  Norvel::detachModuleFileLog();
  auto lines = linesOf(logFile(0));
  ASSERT_EQ(lines.size(), 2u);
  const std::wstring stamp = L"(0[1-9]|1[0-2])/(0[1-9]|[12][0-9]|3[01])/20[0-9]{2} (0[1-9]|1[0-2]):[0-5][0-9]:[0-5][0-9] (AM|PM)\\$";
  const std::wstring module = L"\\[" + std::wstring(15 - std::min<size_t>(15, programName().size() + 4), L' ') +
                              (programName() + L".exe").substr(0, 15) + L"\\]\\$";
  EXPECT_TRUE(std::regex_match(lines[0], std::wregex(stamp + L" -- \\(Normal\\)\\$ " + module + L" PlanActions\\.dll loaded")))
      << std::string(lines[0].begin(), lines[0].end());
  EXPECT_TRUE(std::regex_match(lines[1], std::wregex(stamp + L" -- \\(Normal\\)\\$ " + module + L" PlanActions\\.dll unloaded")))
      << std::string(lines[1].begin(), lines[1].end());
}

// The layout of one record with every option, and the level names.
TEST_F(FileLog, RecordLayout) {
  CQvFileLog log(files);
  ASSERT_EQ(log.Init(L"VORP", nullptr, nullptr), 0u);
  const SYSTEMTIME evening{2019, 3, 4, 7, 21, 5, 41, 0};
  EXPECT_EQ(log.formatRecord(evening, 9, L"dllmain", L"DllMain", 17, 1, L"PlanActions.dll loaded"),
            L"03/07/2019 09:05:41 PM$ -- (Normal)$ [" +
                std::wstring(15 - std::min<size_t>(15, programName().size() + 4), L' ') +
                (programName() + L".exe").substr(0, 15) + L"]$ PlanActions.dll loaded\r\n");
  const SYSTEMTIME midnight{2020, 12, 1, 31, 0, 0, 9, 0};
  const SYSTEMTIME noon{2020, 1, 1, 1, 12, 30, 0, 0};
  const std::wstring first = log.formatRecord(midnight, 9, L"x", L"f", 1, 4, L"ends with LF\n");
  EXPECT_EQ(first.find(L"12/31/2020 12:00:09 AM$ -- (Error)$ ["), 0u);
  const std::wstring lineFeedOnly = L"]$ ends with LF\n";
  ASSERT_GT(first.size(), lineFeedOnly.size());
  EXPECT_EQ(first.substr(first.size() - lineFeedOnly.size()), lineFeedOnly);
  EXPECT_EQ(log.formatRecord(noon, 9, L"x", L"f", 1, 2, L"t").find(L"01/01/2020 12:30:00 PM$ -- (Warning)$ ["), 0u);
  EXPECT_EQ(log.formatRecord(noon, 9, L"x", L"f", 1, 5, L"t").find(L" -- (Critical)$ ["), 23u);
  EXPECT_EQ(log.formatRecord(noon, 9, L"x", L"f", 1, 7, L"t").find(L" -- ()$ ["), 23u);

  // Ids, source and line, function: each in its own right-aligned column.
  makeFolders();
  setIni(folderIni(), L"Options", 0x04 | 0x08 | 0x20);
  CQvFileLog all(files);
  ASSERT_EQ(all.Init(L"VORP", nullptr, nullptr), 0u);
  std::wstring text = all.formatRecord(noon, 77, L"C:\\src\\a_rather_long_source_file_name.cpp", L"Ns::f", 1234, 3, L"t");
  wchar_t ids[40];
  swprintf(ids, 40, L"[PID:%5d TID:%5d]$", static_cast<int>(GetCurrentProcessId()), 77);
  EXPECT_EQ(text, std::wstring(L"01/01/2020 12:30:00 PM$ -- (Information)$ ") + ids +
                      L" [a_rather_long_source: 1234]$ [" + std::wstring(35, L' ') + L"Ns::f()]$ t\r\n");
}

// Settings: the folder's file wins over the shared one; out-of-range values leave the default in
// force, and only the folder's own file is repaired (the shared one is the framework logger's too,
// with other ranges); damaged records are passed over.
TEST_F(FileLog, SettingsOfBothFiles) {
  makeFolders();
  setIni(globalIni(), L"MaxEntries", 5);
  setIni(globalIni(), L"Severity", 2);
  setIni(globalIni(), L"MaxSize", 0xA00000);  // the framework logger's largest size, beyond ours
  setIni(folderIni(), L"Severity", 4);
  setIni(folderIni(), L"MaxSize", 1000);
  setIni(folderIni(), L"MaxEntries", 11);
  CQvFileLog log(files);
  ASSERT_EQ(log.Init(L"VORP", nullptr, nullptr), 0u);
  EXPECT_EQ(log.severity(), 4u);
  EXPECT_EQ(log.maxSize(), CQvFileLog::kDefaultMaxSize);
  EXPECT_EQ(log.maxEntries(), 5u) << "the folder's value out of range, the shared one stays";
  EXPECT_EQ(log.options(), CQvFileLog::kDefaultOptions);
  EXPECT_EQ(log.enabled(), 1u);

  // The folder's records were rewritten with the values in force; the shared one is as it was.
  auto header = [](const std::wstring& file, const char* key) {
    uint8_t bytes[36] = {};
    std::string path = ascii(file);
    EXPECT_TRUE(GetPrivateProfileStructA("Config", (std::string("_") + key).c_str(), bytes, 36, path.c_str()));
    return std::vector<uint8_t>(bytes, bytes + 36);
  };
  auto number = [](const std::wstring& file, const wchar_t* key) {
    uint32_t type = 0, value = 0, size = 4;
    EXPECT_EQ(ReadProtectedIniRecord(file, key, &type, &value, &size), 0u);
    EXPECT_EQ(type, 4u);
    return value;
  };
  std::vector<uint8_t> rewritten = header(folderIni(), "MaxSize");
  EXPECT_EQ(std::string(rewritten.begin(), rewritten.begin() + 4), "QVRG");
  EXPECT_EQ(rewritten[12], 4u);
  EXPECT_EQ(number(folderIni(), L"MaxSize"), CQvFileLog::kDefaultMaxSize);
  EXPECT_EQ(number(folderIni(), L"MaxEntries"), 5u);
  EXPECT_EQ(number(globalIni(), L"MaxSize"), 0xA00000u);
  EXPECT_EQ(number(folderIni(), L"Severity"), 4u);
}

TEST_F(FileLog, DamagedRecordsGive13AndTheDefaultStays) {
  makeFolders();
  const std::string path = ascii(folderIni());
  const uint8_t plain[4] = {1, 0, 0, 0};
  struct Damage {
    const char* key;
    size_t byte;  // of the header: 0 magic, 8 length, 20 digest
    uint8_t value;
  } damages[] = {{"Severity", 0, 'X'}, {"MaxEntries", 8, 5}, {"Options", 20, 0}};
  for (const auto& damage : damages) {
    std::vector<uint8_t> header, scrambled;
    ASSERT_EQ(Tessel::internal::buildIniRecord(plain, 4, 4, header, scrambled), 0u);
    header[damage.byte] = damage.byte == 20 ? static_cast<uint8_t>(header[20] ^ 0xFF) : damage.value;
    ASSERT_TRUE(WritePrivateProfileStructA("Config", (std::string("_") + damage.key).c_str(), header.data(), 36,
                                           path.c_str()));
    ASSERT_TRUE(WritePrivateProfileStructA("Config", damage.key, scrambled.data(), 4, path.c_str()));
    uint32_t type = 0, value = 0xdeadbeef, size = 4;
    EXPECT_EQ(ReadProtectedIniRecord(folderIni(), std::wstring(damage.key, damage.key + strlen(damage.key)), &type,
                                     &value, &size),
              13u)
        << damage.key;
    EXPECT_EQ(value, 0xdeadbeefu);
  }
  CQvFileLog log(files);
  ASSERT_EQ(log.Init(L"VORP", nullptr, nullptr), 0u);
  EXPECT_EQ(log.severity(), CQvFileLog::kDefaultSeverity);
  EXPECT_EQ(log.maxEntries(), CQvFileLog::kDefaultMaxEntries);
  EXPECT_EQ(log.options(), CQvFileLog::kDefaultOptions);
  // A name without an ANSI form and a plain value.
  uint32_t type = 0, size = 0;
  EXPECT_EQ(ReadProtectedIniRecord(folderIni(), L"\x4e2d\x6587", &type, nullptr, &size), 1396u);
  ASSERT_TRUE(WritePrivateProfileStringA("Config", "Plain", "12", path.c_str()));
  EXPECT_EQ(ReadProtectedIniRecord(folderIni(), L"Plain", &type, nullptr, &size), 0u);
  EXPECT_EQ(type, 1u);
  EXPECT_EQ(size, 4u);
}

// With MaxEntries 3 and LastLogIdx 2, a full file 002 sends the next record to 000, emptied.
TEST_F(FileLog, RotationEmptiesTheNextFile) {
  makeFolders();
  setIni(folderIni(), L"Severity", 1);
  setIni(folderIni(), L"MaxSize", 25600);
  setIni(folderIni(), L"LastLogIdx", 2);
  writeFixture(logFile(2), std::string(25600, 'x'));
  writeFixture(logFile(0), std::string(300, 'x'));
  CQvFileLog log(files);
  ASSERT_EQ(log.Init(L"VORP", nullptr, nullptr), 0u);
  log.LogNormal(L"f", L"g", 1, L"first %d", 1);
  EXPECT_EQ(fileBytes(logFile(2)).size(), 25600u);
  auto lines = linesOf(logFile(0));
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find(L" first 1"), std::wstring::npos);
  uint32_t type = 0, index = 9, size = 4;
  EXPECT_EQ(ReadProtectedIniRecord(folderIni(), L"LastLogIdx", &type, &index, &size), 0u);
  EXPECT_EQ(index, 0u);
  // The next record goes on in 000; a level below Severity writes nothing.
  log.LogNormal(L"f", L"g", 1, L"second");
  EXPECT_EQ(linesOf(logFile(0)).size(), 2u);
}

// The whole size counts: a file past 4 GiB is full, however small the low part of its size.
TEST_F(FileLog, AFileBeyondFourGiBIsFull) {
  makeFolders();
  setIni(folderIni(), L"Severity", 1);
  setIni(folderIni(), L"LastLogIdx", 0);
  writeFixture(logFile(0), std::string(300, 'x'));
  files.hugeFile = logFile(0);
  CQvFileLog log(files);
  ASSERT_EQ(log.Init(L"VORP", nullptr, nullptr), 0u);
  log.LogNormal(L"f", L"g", 1, L"after the full file");
  EXPECT_EQ(fileBytes(logFile(0)).size(), 300u);
  auto lines = linesOf(logFile(1));
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find(L" after the full file"), std::wstring::npos);
  uint32_t type = 0, index = 9, size = 4;
  EXPECT_EQ(ReadProtectedIniRecord(folderIni(), L"LastLogIdx", &type, &index, &size), 0u);
  EXPECT_EQ(index, 1u);
}

TEST_F(FileLog, InitAndUninitOnce) {
  CQvFileLog log(files);
  EXPECT_EQ(log.Uninit(), ETWLogging::kNotInitialized);
  EXPECT_EQ(log.Init(L"", nullptr, nullptr), static_cast<uint32_t>(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(log.Init(L"VORP", nullptr, L""), static_cast<uint32_t>(ERROR_INVALID_PARAMETER));
  ASSERT_EQ(log.Init(L"VORP", nullptr, L"sfx"), 0u);
  EXPECT_EQ(log.Init(L"Other", nullptr, nullptr), ETWLogging::kAlreadyInitialized);
  EXPECT_EQ(log.logFilePath(4), folder + L"\\" + programName() + L"_sfx004.log");
  EXPECT_EQ(log.Uninit(), 0u);
  EXPECT_EQ(log.Uninit(), ETWLogging::kNotInitialized);
  EXPECT_TRUE(log.logFolder().empty());
}

// The folders below the shared root are this logger's: their access list is its own (write only
// for SYSTEM, Administrators and the account that made them), while Quorva and QVLOGS keep what
// they inherit.
TEST_F(FileLog, FoldersBelowTheSharedRootGetTheirOwnAccessList) {
  CQvFileLog log(files);
  ASSERT_EQ(log.Init(L"VORP", nullptr, nullptr), 0u);
  EXPECT_EQ(log.WriteRecord(L"f", L"g", 1, 3, L"made"), 0u);
  ASSERT_EQ(files.made.size(), 4u);
  EXPECT_EQ(files.made[0].path, temp.path() + L"\\Quorva");
  EXPECT_FALSE(files.made[0].access.given) << "Quorva inherits its access";
  EXPECT_EQ(files.made[1].path, root);
  EXPECT_FALSE(files.made[1].access.given) << "QVLOGS inherits its access";
  EXPECT_EQ(files.made[2].path, root + L"\\VORP");
  EXPECT_EQ(files.made[3].path, folder);
  Norvel::UniqueHandle token;
  ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, token.put()));
  std::vector<uint8_t> user(256);
  DWORD size = 0;
  ASSERT_TRUE(GetTokenInformation(token.get(), TokenUser, user.data(), static_cast<DWORD>(user.size()), &size));
  Norvel::UniqueLocalMem<wchar_t> account;
  ASSERT_TRUE(ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid, account.put()));
  // Full control for SYSTEM, Administrators and the account, read and list for Users; inherited
  // by what is made inside; nothing from the folder above (where every user may write).
  const std::vector<std::wstring> expected = {
      L"allow 03 001f01ff S-1-5-18", L"allow 03 001f01ff S-1-5-32-544",
      std::wstring(L"allow 03 001f01ff ") + account.get(), L"allow 03 001200a9 S-1-5-32-545"};
  for (size_t i = 2; i < 4; ++i) {
    SCOPED_TRACE(std::string(files.made[i].path.begin(), files.made[i].path.end()));
    EXPECT_TRUE(files.made[i].access.given);
    EXPECT_TRUE(files.made[i].access.isProtected);
    EXPECT_EQ(files.made[i].access.entries, expected);
  }
  EXPECT_EQ(linesOf(logFile(0)).size(), 1u);
}

// Refused: a log folder that is a reparse point (nothing is written, logging stops), a log file
// that is one or has another hard link (it is neither written nor emptied).
TEST_F(FileLog, ReparsePointsAndHardLinksAreRefused) {
  {
    makeFolders();
    files.reparseFolder = folder;
    CQvFileLog log(files);
    ASSERT_EQ(log.Init(L"VORP", nullptr, nullptr), 0u);
    EXPECT_EQ(log.WriteRecord(L"f", L"g", 1, 3, L"t"), static_cast<uint32_t>(ERROR_INVALID_PARAMETER));
    EXPECT_FALSE(exists(logFile(0)));
    EXPECT_EQ(log.enabled(), 0u);
    files.reparseFolder.clear();
    EXPECT_EQ(log.WriteRecord(L"f", L"g", 1, 3, L"t"), static_cast<uint32_t>(ERROR_INVALID_PARAMETER))
        << "a refused folder stays refused";
  }
  struct FileCase {
    DWORD links;
    DWORD attributes;
  } cases[] = {{1, 0}, {0, FILE_ATTRIBUTE_REPARSE_POINT}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.links);
    setIni(folderIni(), L"LastLogIdx", 1);
    writeFixture(logFile(1), std::string(300000, 'x'));  // full: the next record would empty file 002
    writeFixture(logFile(2), "someone else's");
    files.extraLinks = c.links;
    files.extraFileAttributes = c.attributes;
    CQvFileLog log(files);
    ASSERT_EQ(log.Init(L"VORP", nullptr, nullptr), 0u);
    EXPECT_EQ(log.WriteRecord(L"f", L"g", 1, 3, L"t"), static_cast<uint32_t>(ERROR_ACCESS_DENIED));
    EXPECT_EQ(fileBytes(logFile(2)).size(), 14u);
  }
}

// Settings a standard user could have planted are not believed: a log.ini owned by another
// account, or one that is a link, is neither read nor written (the defaults stand, the rotation
// index is neither read from it nor stored in it); a log folder owned by another account is not
// written to. The suite's own files are read as before.
TEST_F(FileLog, PlantedSettingsAndFoldersAreNotBelieved) {
  makeFolders();
  setIni(globalIni(), L"Severity", 1);
  setIni(folderIni(), L"Options", 0x04);
  setIni(folderIni(), L"LastLogIdx", 2);
  const std::vector<uint8_t> folderBefore = fileBytes(folderIni());
  struct Case {
    const char* name;
    std::set<std::wstring> foreign;
    DWORD extraIniLinks;
    uint32_t severity;
    uint32_t options;
    int logIndex;  // the file the first record goes to; -1: none is written
  } cases[] = {
      {"the suite's own files", {}, 0, 1, 0x04, 2},
      {"a planted shared log.ini", {globalIni()}, 0, CQvFileLog::kDefaultSeverity, 0x04, 2},
      {"a planted folder log.ini", {folderIni()}, 0, 1, CQvFileLog::kDefaultOptions, 0},
      {"both planted", {globalIni(), folderIni()}, 0, CQvFileLog::kDefaultSeverity, CQvFileLog::kDefaultOptions, 0},
      {"a log folder made by another account", {folder}, 0, 1, 0x04, -1},
      {"a log root made by another account", {root}, 0, 1, 0x04, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (int i = 0; i < 3; ++i) DeleteFileW(logFile(i).c_str());
    files.foreignOwners = c.foreign;
    CQvFileLog log(files);
    ASSERT_EQ(log.Init(L"VORP", nullptr, nullptr), 0u);
    EXPECT_EQ(log.severity(), c.severity);
    EXPECT_EQ(log.options(), c.options);
    const uint32_t written = log.WriteRecord(L"f", L"g", 1, 3, L"record");
    if (c.logIndex < 0) {
      EXPECT_EQ(written, static_cast<uint32_t>(ERROR_INVALID_PARAMETER));
      EXPECT_EQ(log.enabled(), 0u);
    } else {
      EXPECT_EQ(written, 0u);
      EXPECT_EQ(linesOf(logFile(c.logIndex)).size(), 1u);
    }
    EXPECT_EQ(fileBytes(folderIni()), folderBefore) << "the folder's log.ini was rewritten";
  }
  // A folder log.ini that is a hard link to another file is not written through either: a
  // full file 000 makes the logger go on in 001, whose index it would store.
  files.foreignOwners.clear();
  std::ofstream(ascii(logFile(0)), std::ios::binary) << std::string(200000, 'x');
  const std::wstring elsewhere = temp.path() + L"\\elsewhere.ini";
  ASSERT_TRUE(MoveFileW(folderIni().c_str(), elsewhere.c_str()));
  ASSERT_TRUE(CreateHardLinkW(folderIni().c_str(), elsewhere.c_str(), nullptr));
  const std::vector<uint8_t> linkedBefore = fileBytes(elsewhere);
  CQvFileLog log(files);
  ASSERT_EQ(log.Init(L"VORP", nullptr, nullptr), 0u);
  EXPECT_EQ(log.options(), CQvFileLog::kDefaultOptions);
  EXPECT_EQ(log.WriteRecord(L"f", L"g", 1, 3, L"record"), 0u);
  EXPECT_EQ(linesOf(logFile(1)).size(), 1u);
  EXPECT_EQ(fileBytes(elsewhere), linkedBefore);
}

// A log file that another name links to (a hard link made in the log folder) is neither written
// nor emptied: measured with a real hard link.
TEST_F(FileLog, AHardLinkedLogFileIsNotWrittenThrough) {
  makeFolders();
  setIni(folderIni(), L"LastLogIdx", 0);
  const std::wstring outside = temp.path() + L"\\someone_elses.txt";
  std::ofstream(ascii(outside), std::ios::binary) << "precious";
  ASSERT_TRUE(CreateHardLinkW(logFile(0).c_str(), outside.c_str(), nullptr));
  CQvFileLog log(files);
  ASSERT_EQ(log.Init(L"VORP", nullptr, nullptr), 0u);
  EXPECT_EQ(log.WriteRecord(L"f", L"g", 1, 3, L"record"), static_cast<uint32_t>(ERROR_ACCESS_DENIED));
  EXPECT_EQ(fileBytes(outside), std::vector<uint8_t>({'p', 'r', 'e', 'c', 'i', 'o', 'u', 's'}));
}

// A file standing where the log folder belongs is kept; nothing is logged.
TEST_F(FileLog, AFileInTheFoldersPlaceIsKept) {
  ASSERT_EQ(SHCreateDirectoryExW(nullptr, (root + L"\\VORP").c_str(), nullptr), ERROR_SUCCESS);
  {
    std::ofstream out(ascii(folder), std::ios::binary);
    out << "kept";
  }
  CQvFileLog log(files);
  ASSERT_EQ(log.Init(L"VORP", nullptr, nullptr), 0u);
  EXPECT_EQ(log.WriteRecord(L"f", L"g", 1, 4, L"t"), static_cast<uint32_t>(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(fileBytes(folder).size(), 4u);
  EXPECT_EQ(GetFileAttributesW(folder.c_str()) & FILE_ATTRIBUTE_DIRECTORY, 0u);
}

TEST_F(FileLog, CreateDirectoryPathCases) {
  const std::wstring base = temp.path();
  wchar_t current[MAX_PATH] = {};
  GetCurrentDirectoryW(MAX_PATH, current);
  ASSERT_TRUE(SetCurrentDirectoryW(base.c_str()));
  struct Case {
    const char* name;
    std::wstring path;
    const wchar_t* file;  // below the base, made first
    uint32_t result;
    std::wstring made;    // what must be a folder afterwards
  } cases[] = {
      {"Empty", L"", nullptr, 87, L""},
      {"Existing", base, nullptr, 183, base},
      {"Deep", base + L"\\a\\b\\c", nullptr, 0, base + L"\\a\\b\\c"},
      {"TrailingBackslash", base + L"\\t\\", nullptr, 0, base + L"\\t"},
      {"Relative", L"r\\s", nullptr, 0, base + L"\\r\\s"},
      {"FromTheDriveRoot", base.substr(2) + L"\\d", nullptr, 0, base + L"\\d"},
      {"AFileInALevelsPlace", base + L"\\f\\g", L"f", 82, L""},
      {"AFileInTheLastLevelsPlace", base + L"\\h", L"h", 82, L""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.file != nullptr) {
      std::ofstream out(ascii(base + L"\\" + c.file));
      out << "file";
    }
    EXPECT_EQ(CreateDirectoryPath(c.path, files), c.result);
    if (!c.made.empty()) {
      EXPECT_NE(GetFileAttributesW(c.made.c_str()) & FILE_ATTRIBUTE_DIRECTORY, 0u);
    }
    if (c.file != nullptr) {
      EXPECT_EQ(fileBytes(base + L"\\" + c.file).size(), 4u) << "the file was not kept";
    }
  }
  SetCurrentDirectoryW(current);
}

}  // namespace
