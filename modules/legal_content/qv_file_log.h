// The deliverable's own small rotating file logger, apart from the framework's logging front
// end: the library's entry point records its loading and unloading with it. Records are UTF-16
// lines in "<common application data>\Quorva\QVLOGS\<log name>\<process>\<process>NNN.log"
// (NNN the index of the current file, rotating by size over MaxEntries files); processes of one
// executable name share the folder and serialise on a named mutex. The settings (Enable,
// MaxSize, MaxEntries, Severity, Options) are protected records of section "Config" in the
// shared "QVLOGS\log.ini" and in the log folder's own "log.ini", which wins.
//
// The shared "QVLOGS\log.ini" is also read by the framework's file logger with other accepted
// ranges, so a value outside this logger's range there is only ignored (the default stays in
// force); an out-of-range value in the log folder's own file is repaired there. Folders, log
// files and log.ini files follow the suite's log-file rules (base/log_files.h), shared with the
// framework's file logger: the folders made below "QVLOGS" give write access only to SYSTEM,
// Administrators and the creating account; a folder or file that is a reparse point, a folder
// with an owner outside the suite's accounts, a log file with more than one hard link, and a
// log.ini that a standard user could have planted are refused.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <optional>
#include <string>

#include "base/logging_if.h"
#include "base/unique_handle.h"
#include "file_system_api.h"

// The logger interface the suite's small loggers share.
template <typename Logger>
class CQvLog {
 public:
  virtual ~CQvLog() = default;
  virtual uint32_t WriteRecord(const wchar_t* file, const wchar_t* function, int line, uint32_t level,
                               const wchar_t* text) = 0;
  virtual uint32_t Init(const wchar_t* logName, HMODULE module, const wchar_t* suffix) = 0;
  virtual uint32_t Uninit() = 0;
  virtual void LogNormal(const wchar_t* file, const wchar_t* function, int line, const wchar_t* format, ...) = 0;
  virtual void LogError(const wchar_t* file, const wchar_t* function, int line, const wchar_t* format, ...) = 0;
  virtual void LogWarning(const wchar_t* file, const wchar_t* function, int line, const wchar_t* format, ...) = 0;
  virtual void LogCritical(const wchar_t* file, const wchar_t* function, int line, const wchar_t* format, ...) = 0;
  virtual void LogInformation(const wchar_t* file, const wchar_t* function, int line, const wchar_t* format,
                              ...) = 0;
  virtual bool IsLevelEnabled(uint32_t level) = 0;
  virtual uint32_t AddRef() = 0;
  virtual uint32_t Release() = 0;
};

class CQvFileLog : public CQvLog<CQvFileLog> {
 public:
  enum Options : uint32_t {
    OptionDebugOutput = 0x01,
    OptionIds = 0x04,
    OptionSourceLine = 0x08,
    OptionModuleName = 0x10,
    OptionFunction = 0x20,
  };
  static constexpr uint32_t kDefaultMaxSize = 153600;
  static constexpr uint32_t kDefaultMaxEntries = 3;
  static constexpr uint32_t kDefaultSeverity = 3;
  static constexpr uint32_t kDefaultOptions = OptionModuleName;
  static constexpr DWORD kMutexWaitMs = 7000;
  static constexpr size_t kMaxTextChars = ETWLogging::kLevelWriteMaxChars;

  explicit CQvFileLog(Norvel::FileSystemAPI& files = Norvel::FileSystemAPI::system());
  ~CQvFileLog() override;
  CQvFileLog(const CQvFileLog&) = delete;
  CQvFileLog& operator=(const CQvFileLog&) = delete;

  uint32_t WriteRecord(const wchar_t* file, const wchar_t* function, int line, uint32_t level,
                       const wchar_t* text) override;
  // 0; ETWLogging::kAlreadyInitialized (20001) when initialised already.
  uint32_t Init(const wchar_t* logName, HMODULE module, const wchar_t* suffix) override;
  // 0; ETWLogging::kNotInitialized (20002) when not initialised.
  uint32_t Uninit() override;
  void LogNormal(const wchar_t* file, const wchar_t* function, int line, const wchar_t* format, ...) override;
  void LogError(const wchar_t* file, const wchar_t* function, int line, const wchar_t* format, ...) override;
  void LogWarning(const wchar_t* file, const wchar_t* function, int line, const wchar_t* format, ...) override;
  void LogCritical(const wchar_t* file, const wchar_t* function, int line, const wchar_t* format, ...) override;
  void LogInformation(const wchar_t* file, const wchar_t* function, int line, const wchar_t* format, ...) override;
  bool IsLevelEnabled(uint32_t level) override { return level >= severity_; }
  uint32_t AddRef() override;
  uint32_t Release() override;

  // What tests look at.
  uint32_t maxSize() const { return maxSize_; }
  uint32_t maxEntries() const { return maxEntries_; }
  uint32_t severity() const { return severity_; }
  uint32_t options() const { return options_; }
  uint32_t enabled() const { return enable_; }
  const std::wstring& logFolder() const { return logFolder_; }
  const std::wstring& globalIniPath() const { return globalIni_; }
  const std::wstring& folderIniPath() const { return folderIni_; }
  std::wstring logFilePath(uint32_t index) const;
  // One record as it is written (the time stamp from `time`, the ids of the process and thread).
  std::wstring formatRecord(const SYSTEMTIME& time, uint32_t threadId, const wchar_t* file, const wchar_t* function,
                            int line, uint32_t level, const wchar_t* text) const;

 private:
  using Check = bool (CQvFileLog::*)();
  uint32_t setUp(const wchar_t* logName, HMODULE module, const wchar_t* suffix);
  void reset();
  void readSettings();
  bool prepareFolder();
  bool passed() { return true; }
  bool failed() { return false; }
  uint32_t openLogFile();
  uint32_t openIndex(uint32_t index, bool empty);
  // Whether the folder's log.ini may be read and written (a trusted file, or none yet).
  bool folderIniUsable() const;
  void logAt(uint32_t level, const wchar_t* file, const wchar_t* function, int line, const wchar_t* format,
             va_list args);

  Norvel::FileSystemAPI& files_;
  uint32_t initialized_ = 0;
  std::optional<std::wstring> logName_;
  std::wstring processBaseName_;
  std::wstring moduleFileName_;
  uint32_t processId_ = 0;
  std::optional<std::wstring> suffix_;
  std::wstring root_;
  std::wstring logFolder_;
  Norvel::UniqueFileHandle file_;
  std::atomic<uint32_t> refCount_{0};
  wchar_t mutexName_[520] = {};
  Norvel::UniqueHandle mutex_;
  uint32_t maxSize_ = kDefaultMaxSize;
  uint32_t maxEntries_ = kDefaultMaxEntries;
  volatile uint32_t severity_ = kDefaultSeverity;
  uint32_t options_ = kDefaultOptions;
  std::wstring globalIni_;
  std::wstring folderIni_;
  volatile uint32_t enable_ = 1;
  Check ready_ = &CQvFileLog::prepareFolder;
};

// One protected INI record of section "Config" (narrow names through the private-profile A
// functions): the header under "_" + key, the enciphered data under the key. With a null
// buffer only the type and size are reported. 0; 1396 for a key or path without an ANSI form;
// 8 for a small buffer; 13 for a record whose magic, length or digest is wrong; 234 for a text
// that does not fit; else the system error.
uint32_t ReadProtectedIniRecord(const std::wstring& iniFile, const std::wstring& key, uint32_t* type, void* buffer,
                                uint32_t* size);
// A protected 32-bit number (type 4) written as that record; 0 or the system error.
uint32_t WriteProtectedIniRecord(const std::wstring& iniFile, const std::wstring& key, uint32_t value);

// Creates the folder and its missing parents: 0; 183 when it existed; 87 for an empty path or a
// level shorter than 4 characters; 703 without a current directory for a relative path; 82 when
// a level could not be made, also when a file stands in its place (the file is kept).
// `security` (optional) is given to every level made.
uint32_t CreateDirectoryPath(const std::wstring& path, Norvel::FileSystemAPI& files = Norvel::FileSystemAPI::system(),
                             SECURITY_ATTRIBUTES* security = nullptr);

