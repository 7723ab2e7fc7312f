/*
 * Writes text records with a level to numbered log files below the common application data folder,
 * and reads and writes the INI records that hold the logger's settings. A Log call filters by
 * level, formats its text and passes it to WriteRecord, which prepares the folder on first use,
 * picks and opens a file, writes one record and closes the file again. Init derives names, mutex,
 * folders and settings; Uninit puts the defaults back. A named mutex guards set-up, writing and
 * tear-down, but with a limited wait, after which the work goes on without it. The last file index
 * is kept in the log folder's log.ini, so it outlasts the process.
 */
#include "qv_file_log.h"

#include <windows.h>
#include <sddl.h>

#include <cwchar>
#include <cwctype>
#include <vector>

#include "base/ini_reader.h"
#include "base/log_files.h"
#include "base/logging_if.h"
#include "base/utf8_text.h"
#include "base/wide_format.h"

namespace {

const char kSection[] = "Config";
const wchar_t kMutexSuffix[] = L"CAD0E02E86CD4436B6318C111B9092AC";
const wchar_t kIniName[] = L"log.ini";
const wchar_t kLastIndexKey[] = L"LastLogIdx";
// Above every real level, so logAt's threshold test drops all records once the folder has failed.
constexpr uint32_t kSeverityOff = 10000;
constexpr uint32_t kTypeText = 1;
constexpr uint32_t kTypeNumber = 4;
constexpr uint32_t kNoAnsiForm = 1396;
constexpr uint32_t kNoCurrentDirectory = 703;

// The name in the ANSI code page; false when a character has no form there.
bool toAnsi(const std::wstring& text, std::string& out) {
  out.clear();
  if (text.empty()) return true;
  BOOL replaced = FALSE;
  // The measuring call already reports characters without an ANSI form. Best-fit replacement is
  // off, because a look-alike character would quietly name another file or key.
  int count = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, text.data(), static_cast<int>(text.size()), nullptr,
                                  0, nullptr, &replaced);
  if (count <= 0 || replaced) return false;
  out.resize(static_cast<size_t>(count));
  WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, text.data(), static_cast<int>(text.size()), &out[0], count,
                      nullptr, &replaced);
  return !replaced;
}

// Low byte first: the bytes 2C 01 00 00 give 0x12C, or 300.
uint32_t readU32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}

// The text stored under a key (its hexadecimal form for a structure); false when the key has
// none or the file cannot be read.
bool readRawText(const std::string& path, const std::string& key, size_t limit, std::string& text) {
  std::vector<char> buffer(limit + 2);
  // Cleared so that an error the caller finds after false comes from this read and is not a
  // left-over.
  SetLastError(0);
  DWORD length = GetPrivateProfileStringA(kSection, key.c_str(), "", buffer.data(), static_cast<DWORD>(buffer.size()),
                                          path.c_str());
  if (length == 0) return false;
  text.assign(buffer.data(), length);
  return true;
}

// UTF-8 bytes as UTF-16 into a buffer of `size` bytes: 0, or 234 when it does not fit.
uint32_t utf8Into(const char* bytes, size_t length, void* buffer, uint32_t* size) {
  const std::wstring text = Tessel::fromUtf8(std::string_view(bytes, length));
  if (length != 0 && text.empty()) return ERROR_INVALID_DATA;
  // Sizes are in bytes and no terminator is written: "abc" needs 6. When the text does not fit,
  // the size stays as the caller gave it.
  if (text.size() * sizeof(wchar_t) > *size) return ERROR_MORE_DATA;
  if (!text.empty()) memcpy(buffer, text.data(), text.size() * sizeof(wchar_t));
  *size = static_cast<uint32_t>(text.size() * sizeof(wchar_t));
  return 0;
}

struct SettingRange {
  const wchar_t* key;
  uint32_t defaultValue;
  uint32_t lowest;
  uint32_t highest;
};

// The order is fixed: readSettings assigns the results by index, so a new or moved row needs the
// same change there.
const SettingRange kSettings[] = {
    {L"Enable", 1, 0, UINT32_MAX},
    {L"MaxSize", CQvFileLog::kDefaultMaxSize, 25600, 512000},
    {L"MaxEntries", CQvFileLog::kDefaultMaxEntries, 2, 10},
    {L"Severity", CQvFileLog::kDefaultSeverity, 0, 5},
    {L"Options", CQvFileLog::kDefaultOptions, 0, UINT32_MAX},
};

// A protected 32-bit number of the file, or nothing (missing, text, or damaged).
std::optional<uint32_t> readNumber(const std::wstring& file, const wchar_t* key) {
  uint32_t type = 0;
  uint32_t value = 0;
  uint32_t size = sizeof(value);
  // The type has to be tested as well as the size: the plain text "ab" also fills exactly 4 bytes
  // as UTF-16.
  if (ReadProtectedIniRecord(file, key, &type, &value, &size) != 0 || type != kTypeNumber || size != sizeof(value)) {
    return std::nullopt;
  }
  return value;
}

// The framework's names of levels 1 to 5; none for any other.
const wchar_t* levelName(uint32_t level) {
  const wchar_t* name = level <= 5 ? ETWLogging::levelName(level) : nullptr;
  return name != nullptr ? name : L"";
}

std::wstring twoDigits(unsigned short value) {
  return Tessel::formatWide(value < 10 ? L"0%hu" : L"%hu", value);
}

std::wstring afterLastBackslash(const wchar_t* path) {
  const wchar_t* slash = wcsrchr(path, L'\\');
  return slash ? slash + 1 : path;
}

// Holds the named mutex while it lives, when it got it within the wait (or it was abandoned).
class MutexHold {
 public:
  // A null mutex, as before the first Init, gives an empty hold. Callers are not told whether the
  // wait succeeded.
  MutexHold(HANDLE mutex, DWORD waitMs) : mutex_(mutex) {
    if (mutex_ == nullptr) return;
    DWORD wait = WaitForSingleObject(mutex_, waitMs);
    // An abandoned mutex does belong to the waiting thread, so it has to be released like any
    // other.
    held_ = wait == WAIT_OBJECT_0 || wait == WAIT_ABANDONED;
  }
  ~MutexHold() {
    if (held_) ReleaseMutex(mutex_);
  }
  MutexHold(const MutexHold&) = delete;
  MutexHold& operator=(const MutexHold&) = delete;

 private:
  HANDLE mutex_;
  bool held_ = false;
};

}  // namespace

// --- protected INI records ---

uint32_t ReadProtectedIniRecord(const std::wstring& iniFile, const std::wstring& key, uint32_t* type, void* buffer,
                                uint32_t* size) {
  // Reads in two steps: the header under the key with a leading underscore, then the data under
  // the key itself. With a null buffer just type and size are reported; otherwise size brings the
  // capacity in bytes and takes back the length.
  if (type == nullptr || size == nullptr) return ERROR_INVALID_PARAMETER;
  std::string name, headerName, path;
  if (!toAnsi(key, name) || name.empty() || !toAnsi(L"_" + key, headerName) || !toAnsi(iniFile, path)) {
    return kNoAnsiForm;
  }
  uint8_t header[Tessel::internal::kIniRecordHeaderSize] = {};
  // The call fails for a header that is missing, of another length or with a wrong checksum; the
  // value is then read as text, which readNumber refuses.
  if (!GetPrivateProfileStructA(kSection, headerName.c_str(), header, sizeof(header), path.c_str())) {
    // No header: a plain text value.
    std::string text;
    if (!readRawText(path, name, 0x10000, text)) {
      // A missing file or key is no failure: it reads as an empty text of length 0.
      DWORD error = GetLastError();
      if (error != 0 && error != ERROR_FILE_NOT_FOUND) return error;
    }
    *type = kTypeText;
    // Twice the UTF-8 length is an upper bound, since no UTF-8 byte yields more than one UTF-16
    // unit; the text may need less.
    if (buffer == nullptr) {
      *size = static_cast<uint32_t>(2 * text.size());
      return 0;
    }
    return utf8Into(text.data(), text.size(), buffer, size);
  }
  const uint32_t length = readU32(header + 8);
  const uint32_t storedType = readU32(header + 12);
  if (buffer == nullptr) {
    *type = storedType;
    *size = storedType == kTypeText ? 2 * length : length;
    return 0;
  }
  // The stored data's own length decides, so that a header naming another length is refused.
  std::string hex;
  // Two hex digits per byte plus two for the checksum: 4 bytes are stored as 10 digits, and (10 -
  // 2) / 2 = 4. The read limit leaves room beyond that, so data longer than the header says shows
  // up as a mismatch and is not cut to fit.
  if (!readRawText(path, name, 2 * static_cast<size_t>(length) + 4, hex) || hex.size() < 4 || hex.size() % 2 != 0 ||
      (hex.size() - 2) / 2 != length) {
    return ERROR_INVALID_DATA;
  }
  if (*size < length) return ERROR_NOT_ENOUGH_MEMORY;
  std::vector<uint8_t> stored(length);
  if (length == 0 || !GetPrivateProfileStructA(kSection, name.c_str(), stored.data(), length, path.c_str())) {
    return ERROR_INVALID_DATA;
  }
  std::vector<uint8_t> plain(length);
  uint32_t opened = Tessel::internal::openIniRecord(stored.data(), stored.size(), header, plain.data(), plain.size());
  if (opened != 0) return opened;
  if (storedType == kTypeNumber) {
    if (length != sizeof(uint32_t)) return ERROR_INVALID_DATA;
    memcpy(buffer, plain.data(), sizeof(uint32_t));
    *type = kTypeNumber;
    *size = sizeof(uint32_t);
    return 0;
  }
  if (storedType == kTypeText) {
    uint32_t result = utf8Into(reinterpret_cast<const char*>(plain.data()), plain.size(), buffer, size);
    if (result == 0) *type = kTypeText;
    return result;
  }
  memcpy(buffer, plain.data(), length);
  *type = storedType;
  *size = length;
  return 0;
}

uint32_t WriteProtectedIniRecord(const std::wstring& iniFile, const std::wstring& key, uint32_t value) {
  std::string name, headerName, path;
  if (!toAnsi(key, name) || name.empty() || !toAnsi(L"_" + key, headerName) || !toAnsi(iniFile, path)) {
    return kNoAnsiForm;
  }
  // Low byte first, the order the reader's memcpy needs on Windows: 300 becomes 2C 01 00 00.
  const uint8_t plain[4] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                            static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
  std::vector<uint8_t> header, scrambled;
  uint32_t built = Tessel::internal::buildIniRecord(plain, sizeof(plain), kTypeNumber, header, scrambled);
  if (built != 0) return built;
  if (!WritePrivateProfileStructA(kSection, headerName.c_str(), header.data(), static_cast<UINT>(header.size()),
                                  path.c_str()) ||
      !WritePrivateProfileStructA(kSection, name.c_str(), scrambled.data(), static_cast<UINT>(scrambled.size()),
                                  path.c_str())) {
    return GetLastError();
  }
  return 0;
}

// --- folders ---

uint32_t CreateDirectoryPath(const std::wstring& path, Norvel::FileSystemAPI& files, SECURITY_ATTRIBUTES* security) {
  if (path.empty()) return ERROR_INVALID_PARAMETER;
  DWORD attributes = files.getFileAttributes(path.c_str());
  // An existing folder is reported as 183, not 0, so callers that just need the folder must accept
  // both.
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) return ERROR_ALREADY_EXISTS;

  std::wstring full = path;
  const bool drive = path.size() >= 2 && iswalpha(path[0]) && path[1] == L':';
  if (!drive) {
    wchar_t current[MAX_PATH + 1] = {};
    DWORD length = files.getCurrentDirectory(MAX_PATH + 1, current);
    if (length == 0 || length > MAX_PATH) return kNoCurrentDirectory;
    std::wstring folder(current, length);
    // A path from the root takes just the drive: \logs with the current folder C:\work becomes
    // C:\logs, while logs becomes C:\work\logs.
    if (path[0] == L'\\') {
      full = folder.substr(0, 2) + path;
    } else {
      if (folder.back() != L'\\') folder += L'\\';
      full = folder + path;
    }
  }
  while (full.size() > 3 && full.back() == L'\\') full.pop_back();

  // Every level from the top: "C:", "C:\a", "C:\a\b" ...
  std::vector<std::wstring> levels;
  for (size_t slash = full.find(L'\\'); slash != std::wstring::npos; slash = full.find(L'\\', slash + 1)) {
    if (slash > 0) levels.push_back(full.substr(0, slash));
  }
  levels.push_back(full);

  size_t first = 0;
  // Searches upwards for the deepest level that exists. If C:\a exists and C:\a\b\c is wanted, the
  // levels are C:, C:\a, C:\a\b and C:\a\b\c; the search stops at index 1 and creation starts at
  // 2.
  for (size_t i = levels.size(); i-- > 0;) {
    DWORD levelAttributes = files.getFileAttributes(levels[i].c_str());
    if (levelAttributes == INVALID_FILE_ATTRIBUTES) continue;
    // A file where a folder is needed stays where it is: the path cannot be made.
    if (!(levelAttributes & FILE_ATTRIBUTE_DIRECTORY)) return ERROR_CANNOT_MAKE;
    first = i + 1;
    break;
  }
  for (size_t i = first; i < levels.size(); ++i) {
    // A level this short is a bare drive, which cannot be created.
    if (levels[i].size() < 4) return ERROR_INVALID_PARAMETER;
    if (files.createDirectory(levels[i].c_str(), security)) continue;
    // The error is saved before the attribute query can overwrite it. Another process may have
    // made the same folder since the search; that counts as success, a file of that name does not.
    DWORD error = files.getLastError();
    DWORD now = files.getFileAttributes(levels[i].c_str());
    if (error == ERROR_ALREADY_EXISTS && now != INVALID_FILE_ATTRIBUTES && (now & FILE_ATTRIBUTE_DIRECTORY)) continue;
    return ERROR_CANNOT_MAKE;
  }
  return 0;
}

// --- the logger ---

CQvFileLog::CQvFileLog(Norvel::FileSystemAPI& files) : files_(files) {}

CQvFileLog::~CQvFileLog() {
  {
    // The inner block releases the mutex before its handle is closed below.
    MutexHold hold(mutex_.get(), kMutexWaitMs);
    reset();
  }
  mutex_.reset();
}

// Puts settings, names and the folder state back to their defaults but leaves the mutex handle
// open, because the callers may still hold the mutex and release it through that handle. The
// reference count is not touched either.
void CQvFileLog::reset() {
  file_.reset();
  logName_.reset();
  processBaseName_.clear();
  moduleFileName_.clear();
  processId_ = 0;
  suffix_.reset();
  root_.clear();
  logFolder_.clear();
  globalIni_.clear();
  folderIni_.clear();
  maxSize_ = kDefaultMaxSize;
  maxEntries_ = kDefaultMaxEntries;
  severity_ = kDefaultSeverity;
  options_ = kDefaultOptions;
  enable_ = 1;
  ready_ = &CQvFileLog::prepareFolder;
  initialized_ = 0;
}

uint32_t CQvFileLog::Init(const wchar_t* logName, HMODULE module, const wchar_t* suffix) {
  MutexHold hold(mutex_.get(), kMutexWaitMs);
  // A second Init without Uninit changes nothing; one that fails halfway is rolled back to the
  // defaults.
  if (initialized_) return ETWLogging::kAlreadyInitialized;
  uint32_t result = setUp(logName, module, suffix);
  if (result != 0) reset();
  return result;
}

uint32_t CQvFileLog::setUp(const wchar_t* logName, HMODULE module, const wchar_t* suffix) {
  // Null means no name level or no suffix; an empty string is refused, since it would leave an
  // empty part in the path.
  if ((logName != nullptr && *logName == L'\0') || (suffix != nullptr && *suffix == L'\0')) {
    return ERROR_INVALID_PARAMETER;
  }
  if (logName != nullptr) logName_ = std::wstring(logName);

  const std::wstring executable = ETWLogging::moduleFileName(nullptr);
  if (executable.empty()) {
    DWORD error = GetLastError();
    if (error == 0) initialized_ = 1;
    return error;
  }
  processBaseName_ = ETWLogging::stripExtension(executable);

  const std::wstring mutexName = processBaseName_ + L"_" + kMutexSuffix;
  if (mutexName.size() >= sizeof(mutexName_) / sizeof(mutexName_[0])) return ERROR_INVALID_PARAMETER;
  wcsncpy(mutexName_, mutexName.c_str(), mutexName.size() + 1);
  // Created unowned. The name comes from the executable and has no Global prefix, so same-named
  // processes of one session share the mutex and take turns at the log files.
  Norvel::UniqueHandle mutex(CreateMutexW(nullptr, FALSE, mutexName_));
  if (!mutex) {
    DWORD error = GetLastError();
    if (error == 0) initialized_ = 1;
    return error;
  }
  mutex_ = std::move(mutex);

  moduleFileName_ = executable;
  if (module != nullptr) {
    std::wstring library = ETWLogging::moduleFileName(module);
    if (!library.empty()) moduleFileName_ = library;
  }
  if (suffix != nullptr) suffix_ = std::wstring(suffix);

  std::wstring common;
  if (FAILED(files_.getCommonAppDataFolder(common)) || common.empty()) return ERROR_INVALID_PARAMETER;
  root_ = common + L"\\Quorva\\" + L"QVLOGS" + L"\\";
  // With the log name Plan and the process base name host the folder is Plan\host below the root,
  // without a log name just host.
  logFolder_ = logName_ ? root_ + *logName_ + L"\\" + processBaseName_ : root_ + processBaseName_;
  globalIni_ = root_ + kIniName;
  folderIni_ = logFolder_ + L"\\" + kIniName;

  readSettings();
  if (enable_) processId_ = GetCurrentProcessId();
  initialized_ = 1;
  return 0;
}

bool CQvFileLog::folderIniUsable() const {
  // A missing file counts as usable: the first index written creates it.
  return Norvel::LogFiles::settingsFile(folderIni_, files_) != Norvel::LogFiles::SettingsFile::Refused;
}

void CQvFileLog::readSettings() {
  using Norvel::LogFiles::SettingsFile;
  const SettingsFile global = Norvel::LogFiles::settingsFile(globalIni_, files_);
  const SettingsFile own = Norvel::LogFiles::settingsFile(folderIni_, files_);
  if (global == SettingsFile::Absent && own == SettingsFile::Absent) return;
  uint32_t values[sizeof(kSettings) / sizeof(kSettings[0])];
  for (size_t i = 0; i < sizeof(kSettings) / sizeof(kSettings[0]); ++i) {
    // Worked for MaxEntries (2 to 10): shared 8 and own 4 give 4; shared 8 and own 12 give 8, and
    // 8 is written over the 12; shared 20 is passed over and leaves the default.
    const SettingRange& setting = kSettings[i];
    uint32_t value = setting.defaultValue;
    auto inRange = [&](uint32_t v) { return v >= setting.lowest && v <= setting.highest; };
    // A file a standard user could have planted, or a link, is neither read nor repaired.
    // The shared file: other loggers accept other ranges there, so an unusable value is only
    // passed over, never rewritten.
    if (global == SettingsFile::Trusted) {
      if (auto shared = readNumber(globalIni_, setting.key); shared && inRange(*shared)) value = *shared;
    }
    // The log folder's own file wins; a value out of range is repaired there.
    if (own == SettingsFile::Trusted) {
      if (auto stored = readNumber(folderIni_, setting.key)) {
        if (inRange(*stored)) {
          value = *stored;
        } else {
          WriteProtectedIniRecord(folderIni_, setting.key, value);
        }
      }
    }
    values[i] = value;
  }
  enable_ = values[0];
  maxSize_ = values[1];
  maxEntries_ = values[2];
  severity_ = values[3];
  options_ = values[4];
}

uint32_t CQvFileLog::Uninit() {
  MutexHold hold(mutex_.get(), kMutexWaitMs);
  if (!initialized_) return ETWLogging::kNotInitialized;
  reset();
  return 0;
}

uint32_t CQvFileLog::AddRef() { return ++refCount_; }

uint32_t CQvFileLog::Release() {
  uint32_t current = refCount_.load();
  // On a lost race the exchange reloads current and the loop tries again; a count of 0 is not
  // lowered further.
  while (current != 0 && !refCount_.compare_exchange_weak(current, current - 1)) {
  }
  uint32_t count = current == 0 ? 0 : current - 1;
  // The logger has to come from new. The count is kept in a local because no member may be touched
  // after this.
  if (count == 0) delete this;
  return count;
}

bool CQvFileLog::prepareFolder() {
  // The shared root keeps the access it inherits (the framework's logger makes folders there
  // too); the levels below it are this logger's own, made by the suite's log-file rules.
  const bool ready = !logFolder_.empty() && root_.size() > 1 &&
                     Norvel::LogFiles::prepareFolder(root_.substr(0, root_.size() - 1), logFolder_, files_) == 0;
  // Either way ready_ is replaced, so the folder is prepared once per set-up. A failure also turns
  // logging off until reset.
  if (ready) {
    ready_ = &CQvFileLog::passed;
    return true;
  }
  enable_ = 0;
  severity_ = kSeverityOff;
  ready_ = &CQvFileLog::failed;
  return false;
}

std::wstring CQvFileLog::logFilePath(uint32_t index) const {
  std::wstring path = logFolder_ + L"\\" + processBaseName_;
  if (suffix_) path += L"_" + *suffix_;
  // Process host with suffix x and index 7 gives host_x007.log; indexes are padded to three
  // digits.
  return path + Tessel::formatWide(L"%03u", index) + L".log";
}

uint32_t CQvFileLog::openIndex(uint32_t index, bool empty) {
  return Norvel::LogFiles::openFile(logFilePath(index), empty, files_, file_);
}

uint32_t CQvFileLog::openLogFile() {
  if (logFolder_.empty() || processBaseName_.empty() || (suffix_ && suffix_->empty())) return ERROR_INVALID_PARAMETER;
  if (file_) return ERROR_ALREADY_EXISTS;
  const bool indexUsable = folderIniUsable();
  const uint32_t stored = indexUsable ? readNumber(folderIni_, kLastIndexKey).value_or(0) : 0;
  const Norvel::LogFiles::NextFile next = Norvel::LogFiles::nextFile(
      stored, maxEntries_, maxSize_, [this](uint32_t index) { return logFilePath(index); }, files_);
  const uint32_t result = openIndex(next.index, next.fresh);
  // The index is stored after the file has opened, so a failed open leaves the old one in place.
  if (result == 0 && next.store && indexUsable) WriteProtectedIniRecord(folderIni_, kLastIndexKey, next.index);
  return result;
}

std::wstring CQvFileLog::formatRecord(const SYSTEMTIME& time, uint32_t threadId, const wchar_t* file,
                                      const wchar_t* function, int line, uint32_t level, const wchar_t* text) const {
  // Twelve-hour clock: hour 0 gives 12 AM, 12 gives 12 PM, 13 gives 01 PM.
  const unsigned short hour = time.wHour % 12 == 0 ? 12 : time.wHour % 12;
  std::wstring stamp = Tessel::formatWide(L"%s/%s/%s %s:%s:%s %s$", twoDigits(time.wMonth).c_str(),
                                          twoDigits(time.wDay).c_str(), Tessel::formatWide(L"%hu", time.wYear).c_str(),
                                          twoDigits(hour).c_str(), twoDigits(time.wMinute).c_str(),
                                          twoDigits(time.wSecond).c_str(), time.wHour < 12 ? L"AM" : L"PM");
  std::wstring out = Tessel::formatWide(L"%s -- (%s)$", stamp.c_str(), levelName(level));
  // Width and precision are equal, so the columns line up: shorter names are padded on the left,
  // longer ones cut to their first 15 characters.
  if (options_ & OptionModuleName) out += L" " + Tessel::formatWide(L"[%15.15s]$", moduleFileName_.c_str());
  if (options_ & OptionIds) {
    out += L" " + Tessel::formatWide(L"[PID:%5d TID:%5d]$", static_cast<int>(processId_), static_cast<int>(threadId));
  }
  if (options_ & OptionSourceLine) {
    out += L" " + Tessel::formatWide(L"[%20.20s:%5d]$", afterLastBackslash(file ? file : L"").c_str(), line);
  }
  if (options_ & OptionFunction) out += L" " + Tessel::formatWide(L"[%40.40s()]$", function ? function : L"");
  out += L" ";
  out += text;
  const size_t length = wcslen(text);
  // Text that already ends in a line feed gets no second line end; the length test guards the
  // index length - 1.
  if (length == 0 || text[length - 1] != L'\n') out += L"\r\n";
  return out;
}

uint32_t CQvFileLog::WriteRecord(const wchar_t* file, const wchar_t* function, int line, uint32_t level,
                                 const wchar_t* text) {
  MutexHold hold(mutex_.get(), kMutexWaitMs);  // after a time-out the record is written all the same
  // ready_ runs first: the first record prepares the folder, or turns logging off, even when its
  // text turns out empty.
  if (!(this->*ready_)() || text == nullptr || *text == L'\0') return ERROR_INVALID_PARAMETER;
  uint32_t result = openLogFile();
  if (result == 0 || result == ERROR_ALREADY_EXISTS) {
    SYSTEMTIME now;
    GetLocalTime(&now);
    const std::wstring record = formatRecord(now, GetCurrentThreadId(), file, function, line, level, text);
    DWORD written = 0;
    result = WriteFile(file_.get(), record.data(), static_cast<DWORD>(record.size() * sizeof(wchar_t)), &written,
                       nullptr)
                 ? 0
                 : GetLastError();
    if (options_ & OptionDebugOutput) OutputDebugStringW(record.c_str());
  }
  // Closed after each record, so that the next one chooses its file afresh.
  file_.reset();
  return result;
}

void CQvFileLog::logAt(uint32_t level, const wchar_t* file, const wchar_t* function, int line, const wchar_t* format,
                       va_list args) {
  // The cheap tests come before formatting. A severity of 3 lets levels 3, 4 and 5 through and
  // drops 1 and 2.
  if (!enable_ || severity_ > level || format == nullptr) return;
  const std::wstring text = Tessel::formatWideBounded(kMaxTextChars, format, args);
  WriteRecord(file, function, line, level, text.c_str());
}

// A variadic call cannot pass its arguments on directly, so each method generated here opens a
// va_list and hands it to logAt.
#define QV_FILE_LOG_LEVEL(name, level)                                                                   \
  void CQvFileLog::name(const wchar_t* file, const wchar_t* function, int line, const wchar_t* format, ...) { \
    va_list args;                                                                                        \
    va_start(args, format);                                                                              \
    logAt(level, file, function, line, format, args);                                                    \
    va_end(args);                                                                                        \
  }
QV_FILE_LOG_LEVEL(LogNormal, 1)
QV_FILE_LOG_LEVEL(LogWarning, 2)
QV_FILE_LOG_LEVEL(LogInformation, 3)
QV_FILE_LOG_LEVEL(LogError, 4)
QV_FILE_LOG_LEVEL(LogCritical, 5)
#undef QV_FILE_LOG_LEVEL
