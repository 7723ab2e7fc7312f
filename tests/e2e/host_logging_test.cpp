// The file logger through a deliverable: the protected "Logging Mechanism" = 1 makes the
// probe's own logger (a child modhost.exe process) write UTF-16 lines into its rotating log
// files under ProgramData, with the limits and options of its protected log.ini.
//
// A child process does not see a RegOverridePredefKey sandbox, so the mechanism is set in the
// real HKLM key; its previous state is saved and restored exactly, whatever the outcome.
#include <windows.h>
#include <shlobj.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "base/ini_reader.h"
#include "base/logging.h"
#include "base/qv_registry.h"
#include "host_run.h"
#include "norvel_test/log_file_lines.h"

namespace {

using HostRun::Result;
using HostRun::runHost;

const wchar_t kLoggingKey[] = L"SOFTWARE\\Quorva\\Logging";
const wchar_t kQuorvaKey[] = L"SOFTWARE\\Quorva";
const wchar_t kMechanism[] = L"Logging Mechanism";
constexpr uint32_t kMinimumMaxSize = 0x40000;

bool keyExists(const wchar_t* subkey) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, subkey, 0, KEY_READ | KEY_WOW64_64KEY, &key) != ERROR_SUCCESS) return false;
  RegCloseKey(key);
  return true;
}

// Sets the protected mechanism value 1 with the framework's writer and puts back, on
// destruction, exactly what was there: the old value's type and bytes, or no value, and no
// key that did not exist.
class MechanismOverride {
 public:
  MechanismOverride() {
    quorvaExisted_ = keyExists(kQuorvaKey);
    loggingExisted_ = keyExists(kLoggingKey);
    HKEY key = nullptr;
    if (loggingExisted_ &&
        RegOpenKeyExW(HKEY_LOCAL_MACHINE, kLoggingKey, 0, KEY_QUERY_VALUE | KEY_WOW64_64KEY, &key) == ERROR_SUCCESS) {
      DWORD type = 0, size = 0;
      if (RegQueryValueExW(key, kMechanism, nullptr, &type, nullptr, &size) == ERROR_SUCCESS) {
        std::vector<BYTE> data(size);
        if (RegQueryValueExW(key, kMechanism, nullptr, &type, data.data(), &size) == ERROR_SUCCESS) {
          data.resize(size);
          previousType_ = type;
          previous_ = data;
        }
      }
      RegCloseKey(key);
    }
    DWORD one = 1;
    status_ = QvRegSetValue(HKEY_LOCAL_MACHINE, kLoggingKey, kMechanism, REG_DWORD, &one, sizeof(one),
                                    QV_REG_PROTECTED | QV_REG_VIEW_64);
  }
  ~MechanismOverride() {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kLoggingKey, 0, KEY_SET_VALUE | KEY_WOW64_64KEY, &key) == ERROR_SUCCESS) {
      if (previous_) {
        RegSetValueExW(key, kMechanism, 0, previousType_, previous_->data(), static_cast<DWORD>(previous_->size()));
      } else {
        RegDeleteValueW(key, kMechanism);
      }
      RegCloseKey(key);
    }
    // Keys this test made go again (a key that gained other content meanwhile stays).
    if (!loggingExisted_) RegDeleteKeyExW(HKEY_LOCAL_MACHINE, kLoggingKey, KEY_WOW64_64KEY, 0);
    if (!quorvaExisted_) RegDeleteKeyExW(HKEY_LOCAL_MACHINE, kQuorvaKey, KEY_WOW64_64KEY, 0);
  }
  DWORD status() const { return status_; }

 private:
  bool quorvaExisted_ = false;
  bool loggingExisted_ = false;
  DWORD previousType_ = 0;
  std::optional<std::vector<BYTE>> previous_;
  DWORD status_ = ERROR_GEN_FAILURE;
};

std::wstring programData() {
  wchar_t* path = nullptr;
  std::wstring result;
  if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_ProgramData, KF_FLAG_CREATE, nullptr, &path))) result = path;
  CoTaskMemFree(path);
  return result;
}

bool exists(const std::wstring& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

using NorvelTest::fileBytes;

// A log file's lines after its byte-order mark (UTF-16 LE, each ending in CR LF).
std::vector<std::wstring> linesOf(const std::vector<uint8_t>& bytes) {
  bool complete = false;
  std::vector<std::wstring> lines = NorvelTest::logFileLines(bytes, &complete);
  EXPECT_TRUE(complete) << "the last line has no CR LF";
  return lines;
}

std::wstring rightAligned(const std::wstring& text, size_t width) {
  std::wstring cut = text.substr(0, width);
  return std::wstring(width - cut.size(), L' ') + cut;
}

std::wstring regexEscape(const std::wstring& text) {
  std::wstring out;
  for (wchar_t c : text) {
    if (wcschr(L"\\^$.|?*+()[]{}", c)) out += L'\\';
    out += c;
  }
  return out;
}

// The group is the module name given to the host, so the files are this test's alone; the
// stem is the deliverable's file name, since the logger takes the name of its own library.
class HostLogging : public ::testing::Test {
 protected:
  void SetUp() override {
    // This program's own logger is fixed now, before the mechanism changes.
    isLogLevelEnabled(ETWLogging::LevelError);
    root_ = programData();
    ASSERT_FALSE(root_.empty());
    quorvaFolder_ = root_ + L"\\Quorva";
    logsFolder_ = quorvaFolder_ + L"\\QVLOGS";
    quorvaExisted_ = exists(quorvaFolder_);
    logsExisted_ = exists(logsFolder_);
    group_ = L"E2ELogging" + std::to_wstring(GetCurrentProcessId());
    groupFolder_ = logsFolder_ + L"\\" + group_;
    folder_ = groupFolder_ + L"\\probe";
    ASSERT_FALSE(exists(groupFolder_));
    ASSERT_EQ(SHCreateDirectoryExW(nullptr, folder_.c_str(), nullptr), ERROR_SUCCESS);
    mechanism_.emplace();
    ASSERT_EQ(mechanism_->status(), 0u);
  }
  void TearDown() override {
    mechanism_.reset();
    if (!folder_.empty()) {
      WIN32_FIND_DATAW found{};
      HANDLE search = FindFirstFileW((folder_ + L"\\*").c_str(), &found);
      if (search != INVALID_HANDLE_VALUE) {
        do {
          if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) DeleteFileW((folder_ + L"\\" + found.cFileName).c_str());
        } while (FindNextFileW(search, &found));
        FindClose(search);
      }
      RemoveDirectoryW(folder_.c_str());
      RemoveDirectoryW(groupFolder_.c_str());
      if (!logsExisted_) RemoveDirectoryW(logsFolder_.c_str());  // only when empty
      if (!quorvaExisted_) RemoveDirectoryW(quorvaFolder_.c_str());
    }
  }

  std::wstring file(unsigned index) const {
    std::wstring digits = std::to_wstring(index);
    return folder_ + L"\\probe" + std::wstring(3 - digits.size(), L'0') + digits + L".log";
  }
  std::wstring logIni() const { return folder_ + L"\\log.ini"; }

  void setConfig(const wchar_t* key, int value) {
    Tessel::CObfuscatedIniReader ini;
    ini.Load(logIni());
    ASSERT_TRUE(ini.SetInt(L"Config", key, value)) << HostRun::narrow(key);
  }
  int lastIndex() const {
    Tessel::CObfuscatedIniReader ini;
    int index = -1;
    if (!ini.Load(logIni()) || !ini.GetInt(L"Config", L"LastLogIdx", index)) return -1;
    return index;
  }

  // One run of the probe: the framework inside it logs as its bus client starts ("Found
  // session id", level Normal) and as it stops (level Warning).
  Result run() {
    Result result = runHost({L"--module", L"probe.dll", L"--name", group_, L"--prop", L"probe.ask=0", L"--timeout",
                             L"5000"});
    EXPECT_EQ(result.exitCode, 0) << result.dump();
    return result;
  }

  // A full file of an earlier run: the byte-order mark and filler lines up to `bytes`.
  void fill(unsigned index, uint32_t bytes) {
    std::vector<uint8_t> data = {0xFF, 0xFE};
    while (data.size() < bytes) {
      data.push_back(data.size() % 128 == 126 ? '\n' : 'x');
      data.push_back(0);
    }
    std::ofstream out(HostRun::narrow(file(index)), std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
  }

  std::wstring root_, quorvaFolder_, logsFolder_, group_, groupFolder_, folder_;
  bool quorvaExisted_ = true, logsExisted_ = true;
  std::optional<MechanismOverride> mechanism_;
};

TEST_F(HostLogging, ProbeWritesUtf16LinesWithEveryPrefixIntoItsLogFile) {
  setConfig(L"Severity", 1);
  setConfig(L"Options", 0x3C);  // process name, ids, source line, function
  run();
  const std::wstring path = file(0);
  ASSERT_TRUE(exists(path)) << HostRun::narrow(path);
  std::vector<uint8_t> bytes = fileBytes(path);
  ASSERT_GE(bytes.size(), 2u);
  EXPECT_EQ(bytes[0], 0xFF);
  EXPECT_EQ(bytes[1], 0xFE);
  EXPECT_EQ(bytes.size() % 2, 0u);
  EXPECT_FALSE(exists(file(1)));
  EXPECT_FALSE(exists(folder_ + L"\\probe__no_host000.log"));

  // The logger belongs to the probe's library, so the process-name field stays empty (its
  // space still written); the file name is cut to 20 characters, the function right-aligned
  // in 40.
  const std::wstring stamp = LR"((0[1-9]|1[0-2])/(0[1-9]|[12]\d|3[01])/\d{4} (0[1-9]|1[0-2]):[0-5]\d:[0-5]\d (AM|PM)\$)";
  const std::wstring ids = LR"(\[PID:( *\d+) TID:( *\d+)\]\$)";
  auto pattern = [&](const wchar_t* level, const wchar_t* source, const wchar_t* function, const std::wstring& text) {
    return std::wregex(stamp + L" -- \\(" + level + L"\\)\\$  " + ids + L" \\[" +
                       regexEscape(rightAligned(source, 20)) + L": *\\d+\\]\\$ \\[" +
                       regexEscape(rightAligned(function, 40)) + L"\\(\\)\\]\\$ " + text);
  };
  const std::wregex any(stamp + L" -- \\((Normal|Warning|Information|Error|Critical)\\)\\$  " + ids +
                        LR"( \[ *[^\]]{1,20}: *\d+\]\$ \[ *[^\]]{1,40}\(\)\]\$ \S.*)");
  const std::wregex session = pattern(L"Normal", L"message_bus_client.cpp",
                                      L"Norvel::MessageBusClient::MessageBusClient",
                                      L"Found session id \\d+ for process (\\d+)");
  const std::wregex stopping = pattern(L"Warning", L"message_bus_client.cpp", L"Norvel::MessageBusClient::unsubscribe",
                                       L"Subscription not found\\. Alias: probe\\.settings\\.set\\.");
  size_t sessions = 0, stops = 0;
  std::vector<std::wstring> lines = linesOf(bytes);
  for (const auto& line : lines) {
    SCOPED_TRACE(HostRun::narrow(line));
    EXPECT_TRUE(std::regex_match(line, any));
    std::wsmatch match;
    if (std::regex_match(line, match, session)) {
      ++sessions;
      EXPECT_GE(match.length(5), 5);
      EXPECT_GE(match.length(6), 5);
      EXPECT_EQ(std::stoul(match.str(5)), std::stoul(match.str(7)));  // the PID prefix names that process
    }
    if (std::regex_match(line, stopping)) ++stops;
  }
  std::string all;
  for (const auto& line : lines) all += HostRun::narrow(line) + "\n";
  EXPECT_GE(sessions, 1u) << all;
  EXPECT_GE(stops, 1u) << all;
}

// MaxSize and MaxEntries of the log's own log.ini: a file below the size is appended to; the
// write that finds it full starts the next file afresh and stores its index; past the last
// of MaxEntries files it starts again at 000, replacing the old file.
TEST_F(HostLogging, FilesRollOverAtMaxSizeThroughMaxEntries) {
  const uint32_t maxSize = kMinimumMaxSize + 0x10000;
  setConfig(L"MaxSize", static_cast<int>(maxSize));
  setConfig(L"MaxEntries", 2);
  setConfig(L"Severity", 1);

  // Below the size (but above the default one): appended to, no rollover.
  fill(0, maxSize - 0x8000);
  run();
  std::vector<uint8_t> first = fileBytes(file(0));
  EXPECT_GT(first.size(), maxSize - 0x8000);
  EXPECT_FALSE(exists(file(1)));
  ASSERT_GE(first.size(), 2u);
  EXPECT_EQ(first[0], 0xFF);

  // Full: the run writes into a new file 001 and stores index 1; 000 is left as it was.
  fill(0, maxSize);
  run();
  EXPECT_EQ(fileBytes(file(0)).size(), maxSize);
  std::vector<uint8_t> second = fileBytes(file(1));
  ASSERT_GE(second.size(), 4u);
  EXPECT_EQ(second[0], 0xFF);
  EXPECT_EQ(second[1], 0xFE);
  EXPECT_LT(second.size(), 0x10000u);
  EXPECT_FALSE(linesOf(second).empty());
  EXPECT_EQ(lastIndex(), 1);

  // 001 full with two files: back to 000, made anew (the filler is gone).
  fill(1, maxSize);
  run();
  std::vector<uint8_t> third = fileBytes(file(0));
  ASSERT_GE(third.size(), 4u);
  EXPECT_EQ(third[0], 0xFF);
  EXPECT_EQ(third[1], 0xFE);
  EXPECT_LT(third.size(), 0x10000u);
  EXPECT_EQ(fileBytes(file(1)).size(), maxSize);
  EXPECT_FALSE(exists(file(2)));
  EXPECT_EQ(lastIndex(), 0);
}

}  // namespace
