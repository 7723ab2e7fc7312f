#include "base/file_logging.h"

#include <shlobj.h>

#include <cwchar>

#include "base/ini_reader.h"
#include "base/log_files.h"
#include "base/wide_format.h"

namespace ETWLogging {

namespace {

const wchar_t kLogsFolder[] = L"QVLOGS";
const wchar_t kSettingsFile[] = L"log.ini";
const wchar_t kSection[] = L"Config";
const wchar_t kLastIndexKey[] = L"LastLogIdx";
const uint32_t kSeverityOff = 10000;

std::wstring afterLastBackslash(const wchar_t* path) {
  const wchar_t* slash = wcsrchr(path, L'\\');
  return slash ? slash + 1 : path;
}

}  // namespace

namespace internal {

bool isValidSetting(const wchar_t* key, uint32_t value) {
  if (wcscmp(key, L"MaxSize") == 0) return value >= kDefaultMaxSize && value <= kLargestMaxSize;
  if (wcscmp(key, L"MaxEntries") == 0) return value >= 2 && value <= 100;
  if (wcscmp(key, L"Severity") == 0) return value < 7;
  return true;
}

bool readSetting(Tessel::CObfuscatedIniReader& first, Tessel::CObfuscatedIniReader& second, const wchar_t* key,
                 uint32_t defaultValue, uint32_t& value) {
  int read = 0;
  if (first.GetInt(kSection, key, read)) {
    if (isValidSetting(key, static_cast<uint32_t>(read))) {
      value = static_cast<uint32_t>(read);
      return true;
    }
    if (!first.SetInt(kSection, key, static_cast<int>(defaultValue))) return false;
  }
  if (second.GetInt(kSection, key, read)) {
    if (isValidSetting(key, static_cast<uint32_t>(read))) {
      value = static_cast<uint32_t>(read);
      return true;
    }
    if (!second.SetInt(kSection, key, static_cast<int>(defaultValue))) return false;
  }
  value = defaultValue;
  return true;
}

}  // namespace internal

CLogging::CLogging(Norvel::FileAPI& files) : files_(files) {}

CLogging::~CLogging() {
  std::lock_guard<std::mutex> guard(lock_);
  resetLogger();
}

void CLogging::resetLogger() {
  closeFile();
  group_.reset();
  logStem_.clear();
  processName_.reset();
  host_.reset();
  logsRoot_.clear();
  logFolder_.clear();
  globalSettingsFile_.clear();
  logSettingsFile_.clear();
  initialized_ = 0;
  refCount_ = 0;
  maxSize_ = kDefaultMaxSize;
  maxEntries_ = kDefaultMaxEntries;
  severity_ = LevelInformation;
  options_ = kDefaultOptions;
  enabled_ = 1;
  firstWriteCheck_ = &CLogging::checkLogFolder;
}

uint32_t CLogging::Initialize(const wchar_t* group, HMODULE module, const wchar_t* host, LoggingConfigListenerIf*) {
  std::lock_guard<std::mutex> guard(lock_);
  if (initialized_) return kAlreadyInitialized;
  uint32_t result = setUp(group, module, host);
  if (result != 0) resetLogger();
  return result;
}

uint32_t CLogging::setUp(const wchar_t* group, HMODULE module, const wchar_t* host) {
  initialized_ = 0;
  if ((group && !*group) || (host && !*host)) return ERROR_INVALID_PARAMETER;
  if (group) group_ = std::wstring(group);
  std::wstring executable = moduleFileName(nullptr);
  if (executable.empty()) return ERROR_OUTOFMEMORY;
  processName_ = executable;
  logStem_ = stripExtension(executable);
  if (module) {
    std::wstring library = moduleFileName(module);
    if (!library.empty()) {
      processName_.reset();
      logStem_ = stripExtension(library);
    }
  }
  if (host) host_ = std::wstring(host);
  uint32_t result = buildLogPaths();
  if (result != 0) return result;
  readLogSettings();
  processId_ = GetCurrentProcessId();
  initialized_ = 1;
  return 0;
}

uint32_t CLogging::GetProgramDataFolder(wchar_t* buffer, size_t capacity) {
  if (!buffer || capacity == 0) return ERROR_INVALID_PARAMETER;
  Norvel::UniqueCoTaskMem<wchar_t> folder;
  if (FAILED(SHGetKnownFolderPath(FOLDERID_ProgramData, KF_FLAG_CREATE, nullptr, folder.put()))) {
    return ERROR_INVALID_PARAMETER;
  }
  const wchar_t* path = folder.get();
  size_t length = wcslen(path);
  uint32_t result = 0;
  if (length >= capacity) {
    length = capacity - 1;
    result = 80;  // STRUNCATE
  }
  wmemcpy(buffer, path, length);
  buffer[length] = L'\0';
  return result;
}

uint32_t CLogging::buildLogPaths() {
  if ((group_ && group_->empty()) || logStem_.empty()) return ERROR_INVALID_PARAMETER;
  wchar_t buffer[MAX_PATH];
  uint32_t result = GetProgramDataFolder(buffer, MAX_PATH);
  if (result != 0) return result;
  std::wstring programData = buffer;
  std::wstring base = programData + L"\\Quorva\\" + kLogsFolder + L"\\";
  if (base.size() >= MAX_PATH) return ERROR_INVALID_PARAMETER;
  logsRoot_ = base.substr(0, base.size() - 1);
  logFolder_ = group_ ? Tessel::formatWide(L"%s%s\\%s", base.c_str(), group_->c_str(), logStem_.c_str())
                      : Tessel::formatWide(L"%s%s", base.c_str(), logStem_.c_str());
  logSettingsFile_ = logFolder_ + L"\\" + kSettingsFile;
  globalSettingsFile_ = programData + L"\\Quorva\\" + kLogsFolder + L"\\" + kSettingsFile;
  return 0;
}

bool CLogging::settingsUsable(const std::wstring& path) const {
  return !path.empty() && Norvel::LogFiles::settingsFile(path, files_) != Norvel::LogFiles::SettingsFile::Refused;
}

void CLogging::readLogSettings() {
  using Norvel::LogFiles::SettingsFile;
  const SettingsFile ownState = Norvel::LogFiles::settingsFile(logSettingsFile_, files_);
  const SettingsFile globalState = Norvel::LogFiles::settingsFile(globalSettingsFile_, files_);
  if (ownState == SettingsFile::Absent && globalState == SettingsFile::Absent) return;
  // A log.ini that a standard user could have planted (or a link) is neither read nor repaired:
  // its reader stays empty and writes nothing.
  Tessel::CObfuscatedIniReader own, global;
  if (ownState == SettingsFile::Trusted) own.Load(logSettingsFile_);
  if (globalState == SettingsFile::Trusted) global.Load(globalSettingsFile_);
  uint32_t value = 0;
  if (internal::readSetting(own, global, L"Enable", 1, value)) enabled_ = value != 0 ? 1 : 0;
  if (internal::readSetting(own, global, L"MaxSize", kDefaultMaxSize, value)) SetMaxSize(value);
  if (internal::readSetting(own, global, L"MaxEntries", kDefaultMaxEntries, value)) SetMaxEntries(value);
  if (internal::readSetting(own, global, L"Severity", LevelInformation, value)) severity_ = value;
  if (internal::readSetting(own, global, L"Options", kDefaultOptions, value)) options_ = value;
}

uint32_t CLogging::readLastLogIndex() const {
  if (!settingsUsable(logSettingsFile_)) return 0;
  Tessel::CObfuscatedIniReader reader;
  reader.Load(logSettingsFile_);
  int index = 0;
  if (!reader.GetInt(kSection, kLastIndexKey, index)) return 0;
  return static_cast<uint32_t>(index);
}

void CLogging::writeLastLogIndex(uint32_t index) const {
  if (!settingsUsable(logSettingsFile_)) return;
  Tessel::CObfuscatedIniReader reader;
  reader.Load(logSettingsFile_);
  reader.SetInt(kSection, kLastIndexKey, static_cast<int>(index));
}

uint32_t CLogging::Stop() {
  std::lock_guard<std::mutex> guard(lock_);
  if (!initialized_) return kNotInitialized;
  resetLogger();
  return 0;
}

void CLogging::SetMaxEntries(uint32_t count) {
  maxEntries_ = count < 2 ? 2 : (count > 100 ? 100 : count);
}

void CLogging::SetMaxSize(uint32_t bytes) {
  maxSize_ = bytes < kDefaultMaxSize ? kDefaultMaxSize : (bytes > kLargestMaxSize ? kLargestMaxSize : bytes);
}

uint32_t CLogging::SetSeverity(uint32_t level) {
  uint32_t previous = severity_;
  severity_ = clampSeverity(level);
  return previous;
}

uint32_t CLogging::AddRef() { return ++refCount_; }

uint32_t CLogging::Release() {
  uint32_t count = refCount_ == 0 ? 0 : --refCount_;
  if (count == 0) delete this;
  return count;
}

void CLogging::Write(uint32_t level, const wchar_t* file, const wchar_t* function, int line, const wchar_t* format,
                     ...) {
  if (!IsEnabled() || level < severity_) return;
  va_list args;
  va_start(args, format);
  std::wstring text = Tessel::formatWideBounded(kLevelWriteMaxChars, format, args);
  va_end(args);
  WriteText(file, function, line, level, text.c_str());
}

bool CLogging::checkLogFolder() {
  if (!logFolder_.empty()) {
    if (Norvel::LogFiles::prepareFolder(logsRoot_, logFolder_, files_) == 0) {
      firstWriteCheck_ = &CLogging::checkPassed;
      return true;
    }
  }
  enabled_ = 0;
  severity_ = kSeverityOff;
  firstWriteCheck_ = &CLogging::checkFailed;
  return false;
}

std::wstring CLogging::logFilePath(uint32_t index) const {
  std::wstring path = logFolder_ + L"\\" + logStem_;
  if (host_) path += L"_" + *host_;
  return path + Tessel::formatWide(L"%0.3lu%s", static_cast<unsigned long>(index), L".log");
}

void CLogging::closeFile() {
  file_.reset();
}

uint32_t CLogging::openFile(uint32_t index, bool fresh) {
  return Norvel::LogFiles::openFile(logFilePath(index), fresh, files_, file_);
}

uint32_t CLogging::openLogFile() {
  if (logFolder_.empty() || logStem_.empty() || (host_ && host_->empty())) return ERROR_INVALID_PARAMETER;
  if (file_) return ERROR_ALREADY_EXISTS;
  const Norvel::LogFiles::NextFile next = Norvel::LogFiles::nextFile(
      readLastLogIndex(), maxEntries_, maxSize_, [this](uint32_t index) { return logFilePath(index); }, files_);
  const uint32_t result = openFile(next.index, next.fresh);
  if (result == 0 && next.store) writeLastLogIndex(next.index);
  return result;
}

std::wstring CLogging::formatLogLine(const SYSTEMTIME& time, uint32_t threadId, const wchar_t* file,
                                     const wchar_t* function, int line, uint32_t level, const wchar_t* text) const {
  const wchar_t* name = levelName(level);
  if (!name) return std::wstring();
  unsigned short hour = time.wHour % 12 == 0 ? 12 : time.wHour % 12;
  std::wstring stamp = Tessel::formatWide(L"%02hu/%02hu/%hu %02hu:%02hu:%02hu %s$", time.wMonth, time.wDay,
                                          time.wYear, hour, time.wMinute, time.wSecond,
                                          time.wHour < 12 ? L"AM" : L"PM");
  std::wstring out = Tessel::formatWide(L"%s -- (%s)$", stamp.c_str(), name);
  if (options_ & OptionProcessName) {
    out += L" ";
    if (processName_ && !processName_->empty()) out += Tessel::formatWide(L"[%15.15s]$", processName_->c_str());
  }
  if (options_ & OptionThreadIds) {
    out += L" ";
    out += Tessel::formatWide(L"[PID:%5lu TID:%5lu]$", static_cast<unsigned long>(processId_),
                              static_cast<unsigned long>(threadId));
  }
  if (options_ & OptionSourceLine) {
    out += L" ";
    if (file && *file) out += Tessel::formatWide(L"[%20.20s:%5d]$", afterLastBackslash(file).c_str(), line);
  }
  if (options_ & OptionFunction) {
    out += L" ";
    if (function && *function) out += Tessel::formatWide(L"[%40.40s()]$", function);
  }
  out += L" ";
  out += text;
  size_t length = wcslen(text);
  if (length == 0 || text[length - 1] != L'\n') out += L"\r\n";
  return out;
}

uint32_t CLogging::WriteText(const wchar_t* file, const wchar_t* function, int line, uint32_t level,
                             const wchar_t* text) {
  std::lock_guard<std::mutex> guard(lock_);
  if (!(this->*firstWriteCheck_)()) return ERROR_INVALID_PARAMETER;
  if (!text || !*text) return ERROR_INVALID_PARAMETER;
  uint32_t result = openLogFile();
  if (result != 0 && result != ERROR_ALREADY_EXISTS) return result;
  SYSTEMTIME now;
  GetLocalTime(&now);
  std::wstring formatted = formatLogLine(now, GetCurrentThreadId(), file, function, line, level, text);
  if (formatted.empty()) {
    closeFile();
    return ERROR_INVALID_PARAMETER;
  }
  DWORD written = 0;
  BOOL ok = WriteFile(file_.get(), formatted.data(), static_cast<DWORD>(formatted.size() * sizeof(wchar_t)), &written,
                      nullptr);
  result = ok ? 0 : GetLastError();
  if (options_ & OptionDebugOutput) OutputDebugStringW(formatted.c_str());
  closeFile();
  return result;
}

}  // namespace ETWLogging
