// The file logger writes real files under ProgramData\Quorva\QVLOGS, in a group folder of each
// test's own that the test removes again.
#include "base/file_logging.h"

#include <gtest/gtest.h>

#include <shlobj.h>

#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "base/ini_reader.h"
#include "base/wide_format.h"
#include "logging_test_support.h"
#include "telling_files.h"

namespace {

using ETWLogging::CLogging;

// Gives each test a group name of its own and a logger that is built but not yet initialized. The
// test calls Initialize itself, so it can put a log.ini or full log files in place before the
// logger looks at the folder.
class FileLoggerTest : public ::testing::Test {
 protected:
  void SetUp() override { group = logtest::uniqueName(L"NvLogTest"); }
  void TearDown() override {
    // The logger goes first, so that nothing of it can still be using the tree when the tree is
    // deleted.
    logger.reset();
    logtest::removeTree(logtest::logsRoot() + L"\\" + group);
  }
  // The running executable's file name without its extension. It names both the log folder and the
  // log files in it, so the tests work whatever the test binary is called.
  std::wstring stem() const { return ETWLogging::stripExtension(ETWLogging::moduleFileName(nullptr)); }
  std::wstring folder() const { return logtest::logsRoot() + L"\\" + group + L"\\" + stem(); }
  // Builds the path the logger is expected to use: index 0 gives the stem plus 000.log, index 12
  // the stem plus 012.log.
  std::wstring logFile(uint32_t index) const {
    wchar_t digits[8];
    swprintf(digits, 8, L"%03u", index);
    return folder() + L"\\" + stem() + digits + L".log";
  }
  // The logger's own log.ini, written before the logger is set up.
  void ownSettings(std::initializer_list<std::pair<const wchar_t*, int>> values) {
    CreateDirectoryW((logtest::logsRoot()).c_str(), nullptr);
    // Creates the missing parent folders too, so the group folder need not exist yet.
    SHCreateDirectoryExW(nullptr, folder().c_str(), nullptr);
    Tessel::CObfuscatedIniReader ini;
    ini.Load(folder() + L"\\log.ini");
    // ASSERT_TRUE needs a void function and leaves just this helper. The calling test still runs
    // on, with the failure recorded.
    for (const auto& v : values) ASSERT_TRUE(ini.SetInt(L"Config", v.first, v.second));
  }
  // Loads log.ini from disk on each call, so it shows the index the logger has saved there and not
  // one it merely holds in memory.
  int storedIndex() const {
    Tessel::CObfuscatedIniReader ini;
    ini.Load(folder() + L"\\log.ini");
    int index = -1;
    ini.GetInt(L"Config", L"LastLogIdx", index);
    return index;
  }
  // Replaces a log file behind the logger's back with filler of an exact size, which lets a test
  // reach a size limit without writing thousands of records.
  void makeFile(uint32_t index, size_t bytes) {
    SHCreateDirectoryExW(nullptr, folder().c_str(), nullptr);
    logtest::writeBytes(logFile(index), std::vector<unsigned char>(bytes, 'z'));
  }

  std::wstring group;
  std::unique_ptr<CLogging> logger{new CLogging()};
};

TEST_F(FileLoggerTest, DefaultsAndPaths) {
  ASSERT_EQ(0u, logger->Initialize(group.c_str(), nullptr, nullptr, nullptr));
  // 0x40000 is 262144 bytes. The rollover tests rely on this limit and on the default of three
  // files.
  EXPECT_EQ(0x40000u, logger->GetMaxSize());
  EXPECT_EQ(3u, logger->GetMaxEntries());
  EXPECT_EQ(3u, logger->GetSeverity());
  EXPECT_EQ(0x10u, logger->GetOptions());
  EXPECT_TRUE(logger->IsEnabled());
  EXPECT_EQ(folder(), logger->logFolder());
  EXPECT_EQ(folder() + L"\\log.ini", logger->logSettingsFile());
  EXPECT_EQ(logtest::logsRoot() + L"\\log.ini", logger->globalSettingsFile());
  // A second Initialize is refused, and the severity checks after it still see the settings of the
  // first.
  EXPECT_EQ(ETWLogging::kAlreadyInitialized, logger->Initialize(group.c_str(), nullptr, nullptr, nullptr));
  EXPECT_FALSE(logger->IsLevelEnabled(2));
  EXPECT_TRUE(logger->IsLevelEnabled(3));

  EXPECT_EQ(0u, logger->Stop());
  EXPECT_EQ(ETWLogging::kNotInitialized, logger->Stop());
  // After Stop the logger may be initialized again, so these two fail for their empty strings and
  // not because of its state. A null group or a null third argument is accepted, an empty one is
  // not.
  EXPECT_EQ(ERROR_INVALID_PARAMETER, logger->Initialize(L"", nullptr, nullptr, nullptr));
  EXPECT_EQ(ERROR_INVALID_PARAMETER, logger->Initialize(group.c_str(), nullptr, L"", nullptr));

  CLogging hosted;
  // The third argument goes between stem and index as _H, so one executable can keep separate sets
  // of log files in the same folder.
  ASSERT_EQ(0u, hosted.Initialize(group.c_str(), nullptr, L"H", nullptr));
  EXPECT_EQ(folder() + L"\\" + stem() + L"_H000.log", hosted.logFilePath(0));
  EXPECT_EQ(folder() + L"\\" + stem() + L"_H012.log", hosted.logFilePath(12));

  // A module handle names the log after the module and drops the process-name prefix.
  CLogging byModule;
  // With a null group the log folder sits directly under the logs root, with no group level
  // between.
  ASSERT_EQ(0u, byModule.Initialize(nullptr, ETWLogging::ownModuleHandle(), nullptr, nullptr));
  EXPECT_EQ(logtest::logsRoot() + L"\\" + stem(), byModule.logFolder());
}

TEST_F(FileLoggerTest, WritesUtf16LinesWithTheirPrefixes) {
  ASSERT_EQ(0u, logger->Initialize(group.c_str(), nullptr, nullptr, nullptr));
  ASSERT_EQ(0u, logger->WriteText(L"src\\file.cpp", L"Cls::fn", 42, 3, L"first"));
  ASSERT_EQ(0u, logger->WriteText(L"src\\file.cpp", L"Cls::fn", 43, 4, L"second\n"));
  std::vector<unsigned char> bytes = logtest::readBytes(logFile(0));
  ASSERT_GE(bytes.size(), 2u);
  // FF FE is the byte order mark of little-endian UTF-16, expected once at the very start of the
  // file.
  EXPECT_EQ(0xFF, bytes[0]);
  EXPECT_EQ(0xFE, bytes[1]);
  std::wstring text = logtest::readLogText(logFile(0));
  // The process name is cut to 15 characters and right-aligned in them.
  std::wstring process = ETWLogging::moduleFileName(nullptr);
  // A 20-character name keeps its first 15 characters. A name of 5 gets ten blanks in front.
  std::wstring shown = process.size() >= 15 ? process.substr(0, 15) : std::wstring(15 - process.size(), L' ') + process;
  // Captures AM or PM, the level name, the process name and the text, in that order. The carriage
  // return is optional because a text that brings its own newline is stored without one.
  std::wregex line(L"\\d\\d/\\d\\d/\\d{4} \\d\\d:\\d\\d:\\d\\d (AM|PM)\\$ -- \\((\\w+)\\)\\$ \\[([^\\]]*)\\]\\$ (\\w+)\\r?\\n");
  std::wsmatch match;
  std::wstring rest = text;
  std::vector<std::wstring> levels, names, texts;
  while (std::regex_search(rest, match, line)) {
    // A match further along would mean stray characters between two records.
    EXPECT_EQ(0, match.position(0));
    levels.push_back(match[2]);
    names.push_back(match[3]);
    texts.push_back(match[4]);
    // The captures refer to positions in rest, so they are copied out before rest is overwritten.
    rest = match.suffix();
  }
  EXPECT_TRUE(rest.empty()) << std::string(rest.begin(), rest.end());
  ASSERT_EQ(2u, texts.size());
  EXPECT_EQ(L"Information", levels[0]);
  EXPECT_EQ(L"Error", levels[1]);
  EXPECT_EQ(shown, names[0]);
  EXPECT_EQ(L"first", texts[0]);
  // A text without a newline gets CR LF added. One that already ends in a newline is written as it
  // stands, with neither a CR put in nor a second line end added.
  EXPECT_NE(std::wstring::npos, text.find(L"first\r\n"));
  EXPECT_NE(std::wstring::npos, text.find(L"second\n"));
  EXPECT_EQ(std::wstring::npos, text.find(L"second\n\r\n"));
  EXPECT_EQ(std::wstring::npos, text.find(L"second\r\n"));

  EXPECT_EQ(ERROR_INVALID_PARAMETER, logger->WriteText(L"f", L"g", 1, 3, L""));
  // Levels run from 1 to 6, so 7 and 0 test both sides of the range.
  EXPECT_EQ(ERROR_INVALID_PARAMETER, logger->WriteText(L"f", L"g", 1, 7, L"bad level"));
  EXPECT_EQ(ERROR_INVALID_PARAMETER, logger->WriteText(L"f", L"g", 1, 0, L"bad level"));
}

TEST_F(FileLoggerTest, FormattedWrites) {
  ASSERT_EQ(0u, logger->Initialize(group.c_str(), nullptr, nullptr, nullptr));
  std::wstring longText(5000, L'q');
  logger->WriteCritical(L"f", L"g", 1, L"%s", longText.c_str());  // no level test, cut to 4159
  // Normal is level 1, below the default severity of 3, yet the record is expected in the file:
  // this call skips the level test as WriteCritical does. %hs takes a narrow string inside a wide
  // format.
  logger->WriteNormal(L"f", L"g", 1, L"normal %hs", "narrow");
  logger->Write(2, L"f", L"g", 1, L"below the severity");
  logger->Write(3, L"f", L"g", 1, L"at the severity %d", 3);
  std::wstring text = logtest::readLogText(logFile(0));
  EXPECT_NE(std::wstring::npos, text.find(L"(Critical)$ "));
  EXPECT_NE(std::wstring::npos, text.find(std::wstring(4159, L'q') + L"\r\n"));
  // Finding 4159 letters alone would also succeed on a longer run, so the absence of 4160 is what
  // proves the cut.
  EXPECT_EQ(std::wstring::npos, text.find(std::wstring(4160, L'q')));
  EXPECT_NE(std::wstring::npos, text.find(L"(Normal)$ "));
  EXPECT_NE(std::wstring::npos, text.find(L"normal narrow\r\n"));
  EXPECT_EQ(std::wstring::npos, text.find(L"below the severity"));
  EXPECT_NE(std::wstring::npos, text.find(L"at the severity 3\r\n"));
}

TEST_F(FileLoggerTest, RecordPrefixesAndClock) {
  // Initializing with a module handle drops the process name, which keeps the expected lines free
  // of the test binary's name.
  ASSERT_EQ(0u, logger->Initialize(group.c_str(), ETWLogging::ownModuleHandle(), nullptr, nullptr));
  SYSTEMTIME time{};
  time.wYear = 2026;
  time.wMonth = 3;
  time.wDay = 7;
  time.wMinute = 5;
  time.wSecond = 9;
  // Each row sets the hour, option bits and level for one line. Hours 0 and 12 both show as 12,
  // with AM and PM, and 13 shows as 01 PM. Bit 0x04 adds process and thread ids, 0x08 the source
  // file and line, 0x20 the function. The file name loses its directories and is padded or cut to
  // 20 characters. A chosen prefix with nothing to show still leaves one blank, so 0x28 with empty
  // names gives three blanks before the text.
  struct Case {
    WORD hour;
    uint32_t options;
    const wchar_t* file;
    const wchar_t* function;
    uint32_t level;
    const wchar_t* text;
    std::wstring expected;
  } cases[] = {
      {0, 0x10, L"a.cpp", L"F", 1, L"t", L"03/07/2026 12:05:09 AM$ -- (Normal)$  t\r\n"},
      {12, 0x00, L"a.cpp", L"F", 2, L"t", L"03/07/2026 12:05:09 PM$ -- (Warning)$ t\r\n"},
      {13, 0x08, L"..\\dir\\source.cpp", L"F", 5, L"t",
       L"03/07/2026 01:05:09 PM$ -- (Critical)$ [          source.cpp:   77]$ t\r\n"},
      {23, 0x08, L"a_very_long_source_file_name.cpp", L"F", 6, L"t",
       L"03/07/2026 11:05:09 PM$ -- (Information)$ [a_very_long_source_f:   77]$ t\r\n"},
      {9, 0x20, L"", L"Cls::method", 4, L"t",
       L"03/07/2026 09:05:09 AM$ -- (Error)$ [                             Cls::method()]$ t\r\n"},
      {9, 0x28, L"", L"", 3, L"t", L"03/07/2026 09:05:09 AM$ -- (Information)$   t\r\n"},
      {9, 0x04, L"", L"", 3, L"t\n",
       Tessel::formatWide(L"03/07/2026 09:05:09 AM$ -- (Information)$ [PID:%5lu TID:   42]$ t\n",
                          static_cast<unsigned long>(GetCurrentProcessId()))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    // The options take effect on the next line, so one logger serves every row.
    logger->SetOptions(c.options);
    time.wHour = c.hour;
    EXPECT_EQ(c.expected, logger->formatLogLine(time, 42, c.file, c.function, 77, c.level, c.text));
  }
  // All prefixes in their fixed order.
  CLogging named;
  // Initialized by group and not by module, so that bit 0x10 has a process name to show.
  ASSERT_EQ(0u, named.Initialize(group.c_str(), nullptr, nullptr, nullptr));
  named.SetOptions(0x3D);
  std::wstring full = named.formatLogLine(time, 42, L"x.cpp", L"A::b", 3, 3, L"t");
  size_t process = full.find(L"]$ [PID:");
  size_t source = full.find(L"]$ [               x.cpp:    3]$ [");
  size_t function = full.find(L"A::b()]$ t\r\n");
  // These checks must come with the order checks below: npos is the largest value, so a missing
  // function prefix would still count as coming after the source prefix.
  EXPECT_NE(std::wstring::npos, process);
  EXPECT_NE(std::wstring::npos, source);
  EXPECT_NE(std::wstring::npos, function);
  EXPECT_LT(process, source);
  EXPECT_LT(source, function);
}

TEST_F(FileLoggerTest, FilesRollOverAtTheirSize) {
  ASSERT_EQ(0u, logger->Initialize(group.c_str(), nullptr, nullptr, nullptr));
  // File 000 full: the write goes to a fresh 001.
  makeFile(0, 0x40000);
  ASSERT_EQ(0u, logger->WriteText(L"f", L"g", 1, 3, L"into one"));
  // The logger saves the index of its current file in log.ini as LastLogIdx, which is where this
  // reads it.
  EXPECT_EQ(1, storedIndex());
  EXPECT_NE(std::wstring::npos, logtest::readLogText(logFile(1)).find(L"into one"));
  // The full file is left as it was; rotation does not shorten or rename it.
  EXPECT_EQ(0x40000u, logtest::readBytes(logFile(0)).size());
  ASSERT_EQ(0u, logger->WriteText(L"f", L"g", 1, 3, L"appended"));
  std::wstring one = logtest::readLogText(logFile(1));
  EXPECT_NE(std::wstring::npos, one.find(L"into one"));
  EXPECT_NE(std::wstring::npos, one.find(L"appended"));

  // File 001 of 300000 bytes: 002 is made afresh (an old one replaced).
  makeFile(1, 300000);
  makeFile(2, 100);
  ASSERT_EQ(0u, logger->WriteText(L"f", L"g", 1, 3, L"into two"));
  EXPECT_EQ(2, storedIndex());
  std::wstring two = logtest::readLogText(logFile(2));
  EXPECT_NE(std::wstring::npos, two.find(L"into two"));
  EXPECT_EQ(std::wstring::npos, two.find(L"zz"));

  // With index 2 of 3 files the next rotation goes back to 000.
  makeFile(2, 0x40000);
  ASSERT_EQ(0u, logger->WriteText(L"f", L"g", 1, 3, L"wrapped"));
  EXPECT_EQ(0, storedIndex());
  EXPECT_NE(std::wstring::npos, logtest::readLogText(logFile(0)).find(L"wrapped"));
}

TEST_F(FileLoggerTest, StoredIndexBeyondTheFileCountStartsAgainAtZero) {
  // With the default of three files the valid indexes are 0 to 2, so a stored 5 cannot be used.
  ownSettings({{L"LastLogIdx", 5}});
  // At 1000 bytes the file is far below the size limit, so being full is not what makes the logger
  // start it again.
  makeFile(0, 1000);
  ASSERT_EQ(0u, logger->Initialize(group.c_str(), nullptr, nullptr, nullptr));
  ASSERT_EQ(0u, logger->WriteText(L"f", L"g", 1, 3, L"fresh"));
  EXPECT_EQ(0, storedIndex());
  std::wstring zero = logtest::readLogText(logFile(0));
  EXPECT_NE(std::wstring::npos, zero.find(L"fresh"));
  EXPECT_EQ(std::wstring::npos, zero.find(L"zz"));
}

TEST_F(FileLoggerTest, SettingsFromTheOwnLogIni) {
  // Enable is left out on purpose: a missing value counts as enabled.
  ownSettings({{L"MaxSize", 0x80000}, {L"MaxEntries", 1}, {L"Severity", 0}, {L"Options", 0x3D}});
  ASSERT_EQ(0u, logger->Initialize(group.c_str(), nullptr, nullptr, nullptr));
  EXPECT_EQ(0x80000u, logger->GetMaxSize());
  EXPECT_EQ(3u, logger->GetMaxEntries());  // 1 is invalid: the default, written back
  EXPECT_EQ(0u, logger->GetSeverity());
  EXPECT_TRUE(logger->IsLevelEnabled(1));
  EXPECT_EQ(0x3Du, logger->GetOptions());
  EXPECT_TRUE(logger->IsEnabled());
  // A new reader shows what is on disk, and so whether the corrected value was really written
  // back.
  Tessel::CObfuscatedIniReader ini;
  ini.Load(folder() + L"\\log.ini");
  int stored = 0;
  ASSERT_TRUE(ini.GetInt(L"Config", L"MaxEntries", stored));
  EXPECT_EQ(3, stored);
  ASSERT_EQ(0u, logger->WriteText(L"x.cpp", L"A::b", 5, 1, L"normal record"));
  EXPECT_NE(std::wstring::npos, logtest::readLogText(logFile(0)).find(L"(Normal)$ [" ));
}

// Severity 0 would let all six levels through, so their refusal here can come from Enable alone.
TEST_F(FileLoggerTest, EnableZeroInTheLogIniStopsEveryLevel) {
  ownSettings({{L"Enable", 0}, {L"Severity", 0}});
  ASSERT_EQ(0u, logger->Initialize(group.c_str(), nullptr, nullptr, nullptr));
  EXPECT_FALSE(logger->IsEnabled());
  for (uint32_t level = 1; level <= 6; ++level) EXPECT_FALSE(logger->IsLevelEnabled(level)) << level;
}

TEST(FileLoggerSettings, OwnFileFirstThenTheGlobalOne) {
  logtest::TempFolder folder;
  std::wstring ownPath = folder.path() + L"\\own.ini";
  std::wstring globalPath = folder.path() + L"\\global.ini";
  {
    Tessel::CObfuscatedIniReader own, global;
    own.Load(ownPath);
    global.Load(globalPath);
    // 1 is not a valid file count, so the lookup has to pass over the own file and take the global
    // 5.
    own.SetInt(L"Config", L"MaxEntries", 1);
    global.SetInt(L"Config", L"MaxEntries", 5);
    own.SetInt(L"Config", L"Severity", 2);
    global.SetInt(L"Config", L"Severity", 4);
    // 5 is too small for a size and the own file has none, so the lookup ends at the default.
    global.SetInt(L"Config", L"MaxSize", 5);
  }
  Tessel::CObfuscatedIniReader own, global;
  own.Load(ownPath);
  global.Load(globalPath);
  uint32_t value = 0;
  ASSERT_TRUE(ETWLogging::internal::readSetting(own, global, L"MaxEntries", 3, value));
  EXPECT_EQ(5u, value);
  ASSERT_TRUE(ETWLogging::internal::readSetting(own, global, L"Severity", 3, value));
  // Both files hold a valid severity, and the own one wins over the global 4.
  EXPECT_EQ(2u, value);
  ASSERT_TRUE(ETWLogging::internal::readSetting(own, global, L"MaxSize", 0x40000, value));
  EXPECT_EQ(0x40000u, value);
  ASSERT_TRUE(ETWLogging::internal::readSetting(own, global, L"Options", 0x10, value));
  EXPECT_EQ(0x10u, value);

  Tessel::CObfuscatedIniReader ownAgain, globalAgain;
  ownAgain.Load(ownPath);
  globalAgain.Load(globalPath);
  int stored = 0;
  ASSERT_TRUE(ownAgain.GetInt(L"Config", L"MaxEntries", stored));
  // The invalid own value is replaced by the default 3, not by the 5 that the lookup returned.
  EXPECT_EQ(3, stored);
  ASSERT_TRUE(globalAgain.GetInt(L"Config", L"MaxSize", stored));
  EXPECT_EQ(0x40000, stored);
}

TEST_F(FileLoggerTest, AFolderThatCannotBeMadeTurnsTheLoggerOff) {
  // A file where the group folder should be.
  SHCreateDirectoryExW(nullptr, logtest::logsRoot().c_str(), nullptr);
  logtest::writeAnsi(logtest::logsRoot() + L"\\" + group, "in the way");
  ASSERT_EQ(0u, logger->Initialize(group.c_str(), nullptr, nullptr, nullptr));
  // Initialize succeeds even though the folder cannot be made. The failure shows at the first
  // write, which also switches the logger off. Level 4 passes the severity test, so the level is
  // not the reason for the error.
  EXPECT_EQ(ERROR_INVALID_PARAMETER, logger->WriteText(L"f", L"g", 1, 4, L"lost"));
  EXPECT_FALSE(logger->IsEnabled());
  EXPECT_FALSE(logger->IsLevelEnabled(6));
  EXPECT_EQ(ERROR_INVALID_PARAMETER, logger->WriteText(L"f", L"g", 1, 4, L"lost"));
}

// The suite's log-file rules (shared with PlanActions' logger): a junction on the log path is
// not followed, a hard-linked log file is neither emptied nor written through, a log.ini another
// account made is not believed, a folder another account made is not written to. Wine makes no
// junctions and every file the process account's: the wrapper tells those; hard links are real.
TEST_F(FileLoggerTest, FollowsNoLinkAndBelievesNoPlantedSettings) {
  // Names what the file wrapper reports about a path that is in fact an ordinary folder or file.
  enum class Tell { Nothing, JunctionAsStemFolder, JunctionAsGroupFolder, ForeignStemFolder, ForeignLogIni };
  const struct {
    const char* name;
    Tell tell;
    // log.ini asks for severity 1 and the default is 3, so this value tells whether the file was
    // believed.
    uint32_t severity;
    uint32_t written;  // the first write's result
  } cases[] = {
      {"the suite's own folders and log.ini", Tell::Nothing, 1, 0},
      {"a junction as the log folder", Tell::JunctionAsStemFolder, 1, ERROR_INVALID_PARAMETER},
      {"a junction as the group folder", Tell::JunctionAsGroupFolder, 1, ERROR_INVALID_PARAMETER},
      {"a log folder another account made", Tell::ForeignStemFolder, 1, ERROR_INVALID_PARAMETER},
      {"a log.ini another account made", Tell::ForeignLogIni, 3, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    logtest::removeTree(logtest::logsRoot() + L"\\" + group);
    ownSettings({{L"Severity", 1}});
    // Declared before the logger that is given it, so it is destroyed after that logger.
    filetest::TellingFiles files;
    if (c.tell == Tell::JunctionAsStemFolder) files.tellReparsePoint(folder());
    if (c.tell == Tell::JunctionAsGroupFolder) files.tellReparsePoint(logtest::logsRoot() + L"\\" + group);
    if (c.tell == Tell::ForeignStemFolder) files.tellForeignOwner(folder());
    if (c.tell == Tell::ForeignLogIni) files.tellForeignOwner(folder() + L"\\log.ini");
    // Kept for the comparison at the end of the round: log.ini must stay byte for byte the same,
    // after a successful write as well as a refused one.
    const std::vector<unsigned char> ini = logtest::readBytes(folder() + L"\\log.ini");
    CLogging told(files);
    ASSERT_EQ(0u, told.Initialize(group.c_str(), nullptr, nullptr, nullptr));
    EXPECT_EQ(c.severity, told.GetSeverity());
    EXPECT_EQ(c.written, told.WriteText(L"f", L"g", 1, 3, L"record"));
    if (c.written == 0) {
      EXPECT_NE(std::wstring::npos, logtest::readLogText(logFile(0)).find(L"record"));
    } else {
      EXPECT_TRUE(logtest::readBytes(logFile(0)).empty());
      EXPECT_FALSE(told.IsEnabled());
    }
    EXPECT_EQ(ini, logtest::readBytes(folder() + L"\\log.ini"));
  }

  // File 001 full: the next record would empty 002, which is a hard link to another file.
  logtest::removeTree(logtest::logsRoot() + L"\\" + group);
  ownSettings({{L"LastLogIdx", 1}});
  makeFile(1, 0x40000);
  logtest::TempFolder elsewhere;
  const std::wstring outside = elsewhere.path() + L"\\someone_elses.txt";
  logtest::writeAnsi(outside, "precious");
  // A hard link needs both names on one volume, so the temporary folder and the logs root must
  // share one.
  ASSERT_TRUE(CreateHardLinkW(logFile(2).c_str(), outside.c_str(), nullptr));
  ASSERT_EQ(0u, logger->Initialize(group.c_str(), nullptr, nullptr, nullptr));
  EXPECT_EQ(static_cast<uint32_t>(ERROR_ACCESS_DENIED), logger->WriteText(L"f", L"g", 1, 3, L"record"));
  EXPECT_EQ("precious", logtest::readAnsi(outside));
  // The failed rotation leaves the stored index at 1, not at the file that could not be used.
  EXPECT_EQ(1, storedIndex());
}

TEST_F(FileLoggerTest, ConcurrentWritersProduceWholeLines) {
  ASSERT_EQ(0u, logger->Initialize(group.c_str(), nullptr, nullptr, nullptr));
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([this, t] {
      for (int i = 0; i < 25; ++i) {
        std::wstring text = L"thread" + std::to_wstring(t) + L"record" + std::to_wstring(i);
        // The result is not checked here; a lost record shows up in the count at the end.
        logger->WriteText(L"f", L"g", 1, 3, text.c_str());
      }
    });
  }
  // The file is read after all writers have finished, so a missing line is not just one still to
  // come.
  for (auto& thread : threads) thread.join();
  std::wstring text = logtest::readLogText(logFile(0));
  std::wregex line(L"[^\\r\\n]*\\$ -- \\(Information\\)\\$ \\[[^\\]]*\\]\\$ thread\\d+record\\d+\\r\\n");
  size_t lines = 0;
  // A record broken up by another thread does not fit the pattern and lowers the count. Four
  // threads with 25 records make 100 lines, far too little text to fill file 000, so no rotation
  // can move some of them elsewhere.
  for (std::wsregex_iterator it(text.begin(), text.end(), line), end; it != end; ++it) ++lines;
  EXPECT_EQ(100u, lines);
}

}  // namespace
