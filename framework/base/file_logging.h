// The file process logger: UTF-16 lines in rotating ".log" files under the ProgramData folder,
// limits and options from protected "log.ini" files. Its folders, files and log.ini files are
// opened only by the suite's log-file rules (base/log_files.h): no junction or link is
// followed, no hard-linked file written or emptied, no planted log.ini believed.
#pragma once

#include <windows.h>

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "base/file_api.h"
#include "base/logging_if.h"
#include "base/unique_handle.h"

namespace Tessel {
class CObfuscatedIniReader;
}

namespace ETWLogging {

enum FileLogOptions : uint32_t {
  OptionDebugOutput = 0x01,
  OptionThreadIds = 0x04,
  OptionSourceLine = 0x08,
  OptionProcessName = 0x10,
  OptionFunction = 0x20,
};

constexpr uint32_t kDefaultMaxSize = 0x40000;
constexpr uint32_t kLargestMaxSize = 0xA00000;
constexpr uint32_t kDefaultMaxEntries = 3;
constexpr uint32_t kDefaultOptions = OptionProcessName;

class CLogging : public CLoggingIf {
 public:
  explicit CLogging(Norvel::FileAPI& files = Norvel::FileAPI::real());
  ~CLogging() override;
  CLogging(const CLogging&) = delete;
  CLogging& operator=(const CLogging&) = delete;

  uint32_t Initialize(const wchar_t* group, HMODULE module, const wchar_t* host,
                      LoggingConfigListenerIf* listener) override;
  uint32_t Start() override { return 0; }
  void GetProviderKeyName(std::wstring&) override {}
  void GetGroupName(std::wstring&) override {}
  uint32_t Stop() override;
  void SetEnabled(bool enabled) override { enabled_ = enabled ? 1 : 0; }
  bool IsEnabled() override { return enabled_ == 1; }
  void Write(uint32_t level, const wchar_t* file, const wchar_t* function, int line, const wchar_t* format,
             ...) override;
  uint32_t WriteText(const wchar_t* file, const wchar_t* function, int line, uint32_t level,
                     const wchar_t* text) override;
  // A logger switched off by its settings passes no level (the front end filters with this).
  bool IsLevelEnabled(uint32_t level) override { return enabled_ == 1 && level >= severity_; }
  void SetMaxEntries(uint32_t count) override;
  uint32_t GetMaxEntries() override { return maxEntries_; }
  void SetMaxSize(uint32_t bytes) override;
  uint32_t GetMaxSize() override { return maxSize_; }
  uint32_t SetSeverity(uint32_t level) override;
  uint32_t GetSeverity() override { return severity_; }
  uint32_t AddRef() override;
  uint32_t Release() override;

  // The ProgramData folder into a buffer: 80 when cut, 87 when it cannot be had.
  virtual uint32_t GetProgramDataFolder(wchar_t* buffer, size_t capacity);

  uint32_t GetOptions() const { return options_; }
  void SetOptions(uint32_t options) { options_ = options; }
  const std::wstring& logFolder() const { return logFolder_; }
  const std::wstring& logSettingsFile() const { return logSettingsFile_; }
  const std::wstring& globalSettingsFile() const { return globalSettingsFile_; }
  // Path of the log file of an index.
  std::wstring logFilePath(uint32_t index) const;

  // One line as it is written to the file; empty for a level outside 1..6.
  std::wstring formatLogLine(const SYSTEMTIME& time, uint32_t threadId, const wchar_t* file,
                             const wchar_t* function, int line, uint32_t level, const wchar_t* text) const;

 private:
  using Check = bool (CLogging::*)();
  bool checkLogFolder();
  bool checkPassed() { return true; }
  bool checkFailed() { return false; }
  void resetLogger();
  uint32_t setUp(const wchar_t* group, HMODULE module, const wchar_t* host);
  uint32_t buildLogPaths();
  void readLogSettings();
  uint32_t readLastLogIndex() const;
  void writeLastLogIndex(uint32_t index) const;
  uint32_t openLogFile();
  uint32_t openFile(uint32_t index, bool fresh);
  void closeFile();
  // Whether a log.ini may be read and written (a trusted file, or none yet).
  bool settingsUsable(const std::wstring& path) const;

  Norvel::FileAPI& files_;
  std::mutex lock_;
  uint32_t initialized_ = 0;
  std::optional<std::wstring> group_;
  std::wstring logStem_;
  std::optional<std::wstring> processName_;
  std::optional<std::wstring> host_;
  uint32_t processId_ = 0;
  std::wstring logsRoot_;
  std::wstring logFolder_;
  std::wstring globalSettingsFile_;
  std::wstring logSettingsFile_;
  Norvel::UniqueFileHandle file_;
  uint32_t refCount_ = 0;
  uint32_t maxSize_ = kDefaultMaxSize;
  uint32_t maxEntries_ = kDefaultMaxEntries;
  volatile uint32_t severity_ = LevelInformation;
  uint32_t options_ = kDefaultOptions;
  volatile uint32_t enabled_ = 1;
  Check firstWriteCheck_ = &CLogging::checkLogFolder;
};

namespace internal {

// Whether a value read from a log.ini is acceptable for its key.
bool isValidSetting(const wchar_t* key, uint32_t value);

// One setting from the log's own log.ini, else the global one; invalid values are replaced
// by the default in the file that held them. False: leave the setting as it is.
bool readSetting(Tessel::CObfuscatedIniReader& first, Tessel::CObfuscatedIniReader& second, const wchar_t* key,
                 uint32_t defaultValue, uint32_t& value);

}  // namespace internal

}  // namespace ETWLogging
