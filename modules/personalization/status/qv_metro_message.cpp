/*
 * Keeps the status message on disk as two files, a fixed-size record and a companion of event
 * records led by a 4-byte total. Reads and writes first take a leave from WaitForFileEvent and
 * give up without one. Writing stamps the record with the time and replaces the file whole;
 * reading checks sizes first, so a malformed file leaves its part of the object alone. The
 * comparisons then tell whether two messages carry the same status, whatever their save times.
 */
#include "status/qv_metro_message.h"

#include <shlobj.h>

#include <cmath>
#include <cstring>
#include <ctime>
#include <cwchar>
#include <new>

#include "base/file_replace.h"
#include "base/suite_events.h"
#include "services/secret_mask.h"

namespace Quorva::Platform::Metro {

const wchar_t kFileEventName[] = L"Global\\{65743C01-ADE5-43B0-AD9B-1FF31736A540}";
const wchar_t kCurrentFileName[] = L"qvwin32data.mtr";
const wchar_t kPreviousFileName[] = L"qvwin32dataprev.mtr";

namespace {

const wchar_t kSource[] = L"..\\..\\include\\QvMetroMessage";
// Bounds one wait, not a whole operation: ReadFromFile waits for the record and again for the
// companion, so it can block for up to 10 seconds.
constexpr DWORD kWaitMs = 5000;

// The number of decimal digits of a field (0 has none).
unsigned digits(unsigned value) {
  unsigned count = 0;
  for (; value != 0; value /= 10) ++count;
  return count;
}

bool localCalendar(int64_t seconds, tm& out) {
  __time64_t time = seconds;
  return _localtime64_s(&out, &time) == 0;
}

// The year counts from 1900 and the month from 0, which is enough for comparing. A failed
// conversion gives zeros, so two failures compare as equal.
void dateParts(uint32_t seconds, int& year, int& month, int& day) {
  tm parts{};
  if (localCalendar(seconds, parts)) {
    year = parts.tm_year;
    month = parts.tm_mon;
    day = parts.tm_mday;
  } else {
    year = month = day = 0;
  }
}

// Copies are bounded because a field read from a file may have no terminator, and _wcsicmp would
// run past its end.
bool sameText(const wchar_t* a, const wchar_t* b, size_t units) {
  std::wstring left(a, wcsnlen(a, units));
  std::wstring right(b, wcsnlen(b, units));
  return _wcsicmp(left.c_str(), right.c_str()) == 0;
}

Norvel::UniqueFileHandle openForReading(const std::wstring& path) {
  return Norvel::UniqueFileHandle(
      CreateFileW(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
}

// The whole new content in place of the file, in one step: on any failure the previous file is
// as it was (base/file_replace.h).
bool replaceWhole(const wchar_t* function, const std::wstring& path, const void* data, size_t size,
                  Norvel::FileAPI& files) {
  const Norvel::ReplaceResult written = Norvel::replaceFileContent(path, data, size, {}, files);
  if (!written.ok()) {
    NV_LOG_MASKED(4, kSource, function, L"%s is kept: its replace failed (step %d, error %u)", path.c_str(),
                  static_cast<int>(written.step), static_cast<unsigned>(written.error));
  }
  return written.ok();
}

}  // namespace

std::wstring MetroFilePath(const wchar_t* fileName) {
  wchar_t folder[MAX_PATH] = L"";
  if (FAILED(SHGetFolderPathW(nullptr, CSIDL_COMMON_APPDATA | CSIDL_FLAG_CREATE, nullptr, SHGFP_TYPE_CURRENT, folder))) {
    return L"";
  }
  wchar_t path[MAX_PATH] = L"";
  if (swprintf(path, MAX_PATH, L"%ls\\Quorva\\QWK\\%ls", folder, fileName) < 0) return L"";
  return path;
}

bool CompanionPath(const std::wstring& recordPath, std::wstring& companion) {
  // 256 units, the 3 of the suffix and the terminator make 260, which is MAX_PATH.
  if (recordPath.empty() || recordPath.size() > 256) return false;
  companion = recordPath + L".ex";
  return true;
}

DWORD FormatIso8601Time(const SYSTEMTIME* time, long standardBias, wchar_t* out) {
  if (out == nullptr || time == nullptr) return ERROR_INVALID_PARAMETER;
  // These limits make the text fit the caller's 30 units: 23 up to the milliseconds, at most 6 for
  // the zone and 1 for the terminator.
  if (digits(time->wYear) > 4 || digits(time->wMonth) > 2 || digits(time->wDay) > 2 || digits(time->wHour) > 2 ||
      digits(time->wMinute) > 2 || digits(time->wSecond) > 2 || digits(time->wMilliseconds) > 3) {
    return ERROR_INVALID_PARAMETER;
  }
  // The bias is what is added to local time to get UTC, hence the turned sign: -330 minutes gives
  // 5.5, that is 5 hours and 30 minutes.
  const float offset = -static_cast<float>(standardBias) / 60.0f;
  const int hours = static_cast<int>(offset);
  const int minutes = static_cast<int>(std::fabs(offset - static_cast<float>(hours)) * 60.0f);
  wchar_t zone[7] = L"";
  swprintf(zone, 7, L"%+02d:%02d", hours, minutes);
  swprintf(out, 30, L"%04d-%02d-%02dT%02d:%02d:%02d.%03d%ls", time->wYear, time->wMonth, time->wDay, time->wHour,
           time->wMinute, time->wSecond, time->wMilliseconds, zone);
  return 0;
}

DWORD FormatIso8601Time(const SYSTEMTIME* time, wchar_t* out) {
  TIME_ZONE_INFORMATION zone{};
  GetTimeZoneInformation(&zone);
  return FormatIso8601Time(time, zone.Bias + zone.StandardBias, out);
}

std::wstring LocalIsoText(int64_t seconds) {
  // FILETIME counts 100-nanosecond ticks from 1601, which is 11644473600 seconds before 1970, so 0
  // becomes 116444736000000000.
  const uint64_t ticks = static_cast<uint64_t>(seconds + 11644473600LL) * 10000000ULL;
  FILETIME file{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
  SYSTEMTIME utc{};
  SYSTEMTIME local{};
  if (!FileTimeToSystemTime(&file, &utc) || !SystemTimeToTzSpecificLocalTime(nullptr, &utc, &local)) return L"";
  wchar_t text[64] = L"";
  if (FormatIso8601Time(&local, text) != 0) return L"";
  text[63] = L'\0';
  return text;
}

std::wstring FormatLocalTime(int64_t seconds, const wchar_t* format) {
  if (format == nullptr) return L"";
  tm parts{};
  if (!localCalendar(seconds, parts)) return L"";
  wchar_t text[128] = L"";
  if (wcsftime(text, 128, format, &parts) == 0) return L"";
  return text;
}

// A foreign event grants without a handle, so test the leave and not its event member. The wait
// leaves a manual-reset event signalled, so closing the handle is all it takes to give the leave
// back.
FileEventLeave WaitForFileEvent() {
  FileEventLeave leave;
  Norvel::SuiteEvent event = Norvel::createSuiteEvent(kFileEventName, true, true);
  if (event.state == Norvel::SuiteEventState::Foreign) {
    NV_LOG_MASKED(2, kSource, L"Quorva::Platform::Metro::WaitForFileEvent",
                  L"the file event was made by another account: not waited for");
    leave.granted = true;
    return leave;
  }
  if (!event || WaitForSingleObject(event.handle.get(), kWaitMs) != WAIT_OBJECT_0) return leave;
  leave.event = std::move(event.handle);
  leave.granted = true;
  return leave;
}

// ---- the record ----

CQvMetroMessage::CQvMetroMessage() {
  memset(&record_, 0, sizeof(record_));
  record_.size = MetroRecord::kSize;
  // With -1, a field that was not filled in can be told from one set to 0. These eleven fields are
  // the run that IsSameRecord compares.
  for (int32_t* field : {&record_.threatMeter, &record_.topCode, &record_.topCodeState, &record_.reserved668,
                         &record_.virusCode, &record_.firewallCode, &record_.realtimeCode, &record_.reserved684,
                         &record_.virusSeverity, &record_.firewallSeverity, &record_.realtimeSeverity}) {
    *field = -1;
  }
}

void CQvMetroMessage::StampSaveTime() {
  record_.recordTime = static_cast<int64_t>(_time64(nullptr));
  std::wstring text = FormatLocalTime(record_.recordTime, L"%H:%M:%S %m-%d-%Y");
  // Clearing all 64 units keeps the rest of an older text out of the file, and copying at most 63
  // leaves a terminator.
  wmemset(record_.saveTime, L'\0', 64);
  wcsncpy(record_.saveTime, text.c_str(), 63);
}

bool CQvMetroMessage::WriteRecord(const std::wstring& path) {
  FileEventLeave leave = WaitForFileEvent();
  if (!leave) return false;
  return writeRecordWithLeave(path);
}

// Separate from WriteRecord so that WriteToFile can write both files under its single leave. The
// size is set again because record() hands out a writable reference. After a failed replace the
// new time stays in memory while the file keeps the old one.
bool CQvMetroMessage::writeRecordWithLeave(const std::wstring& path) {
  record_.size = MetroRecord::kSize;
  StampSaveTime();
  return replaceWhole(L"Quorva::Platform::Metro::CQvMetroMessage::WriteRecord", path, &record_, MetroRecord::kSize,
                      *files_);
}

bool CQvMetroMessage::ReadRecord(const std::wstring& path) {
  FileEventLeave leave = WaitForFileEvent();
  if (!leave) return false;
  Norvel::UniqueFileHandle file = openForReading(path);
  if (!file) return false;
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(file.get(), &size) || size.QuadPart == 0) return false;
  // Read into a local, so the failures below leave record_ as it was. ReadFile also succeeds with
  // fewer bytes on a short file, hence the check of the count.
  MetroRecord read{};
  DWORD got = 0;
  if (!ReadFile(file.get(), &read, MetroRecord::kSize, &got, nullptr) || got != MetroRecord::kSize ||
      read.size != MetroRecord::kSize) {
    return false;
  }
  record_ = read;
  return true;
}

// Leaves out recordTime and saveTime, which change from save to save, and nextUpdateIso, whose
// time is judged through nextUpdateRun. A field added to MetroRecord has no effect on the result
// until it is compared here.
bool CQvMetroMessage::IsSameRecord(const CQvMetroMessage& other) const {
  const MetroRecord& a = record_;
  const MetroRecord& b = other.record_;
  if (a.size != b.size || a.filled != b.filled) return false;
  // The fields from threatMeter at offset 656 to realtimeSeverity at 696 lie side by side, 44
  // bytes in all. A field put between them would shift what this covers.
  if (memcmp(&a.threatMeter, &b.threatMeter, 11 * sizeof(int32_t)) != 0) return false;
  if (a.tourTaken != b.tourTaken || a.flexSku != b.flexSku || a.tourOn != b.tourOn ||
      a.scanInProgress != b.scanInProgress || a.topCodeGroup != b.topCodeGroup || a.lastScanDate != b.lastScanDate) {
    return false;
  }
  if (!sameText(a.reservedText1, b.reservedText1, 64) || !sameText(a.reservedText2, b.reservedText2, 64) ||
      !sameText(a.nextScanIso, b.nextScanIso, 64) || !sameText(a.reservedText3, b.reservedText3, 256) ||
      !sameText(a.reservedText4, b.reservedText4, 256) || !sameText(a.codeList, b.codeList, 64)) {
    return false;
  }
  int y1, m1, d1, y2, m2, d2;
  // Runs at 08:00 and 17:00 of one local day count as equal; 23:59 and 00:01 of the next day do
  // not.
  dateParts(a.nextUpdateRun, y1, m1, d1);
  dateParts(b.nextUpdateRun, y2, m2, d2);
  return y1 == y2 && m1 == m2 && d1 == d2;
}

// ---- the record with its events ----

CQvMetroMessageEx::~CQvMetroMessageEx() { ClearEventData(); }

// The vector owns its pointers and events() lets callers add to it, so whatever is pushed there
// must come from new and must not be deleted elsewhere.
void CQvMetroMessageEx::ClearEventData() {
  for (CQvCloudEventData* event : events_) delete event;
  events_.clear();
}

bool CQvMetroMessageEx::WriteToFile(const std::wstring& path) {
  static const wchar_t kFunction[] = L"Quorva::Platform::Metro::CQvMetroMessageEx::WriteToFile";
  std::wstring companion;
  if (!CompanionPath(path, companion)) return false;
  std::vector<uint8_t> buffer;
  if (!events_.empty()) {
    // The total counts its own 4 bytes: two events give 4 + 2 * 144 = 292. The image is built
    // before the wait, so running out of memory here leaves both files untouched.
    const size_t total = 4 + MetroEventRecord::kSize * events_.size();
    try {
      buffer.assign(total, 0);
    } catch (const std::bad_alloc&) {
      return false;
    }
    const uint32_t size = static_cast<uint32_t>(total);
    memcpy(buffer.data(), &size, 4);
    for (size_t i = 0; i < events_.size(); ++i) {
      MetroEventRecord record{};
      record.size = MetroEventRecord::kSize;
      events_[i]->ExportToMetroMessageEventData(&record);
      // Set once more because the export gets the whole record and may change the field;
      // LoadSavedEventData refuses the entire companion over one wrong size.
      record.size = MetroEventRecord::kSize;
      memcpy(buffer.data() + 4 + i * MetroEventRecord::kSize, &record, MetroEventRecord::kSize);
    }
  }
  // Both files under one leave of the file event, the companion's removal too: no other process
  // of the suite uses them in between.
  FileEventLeave leave = WaitForFileEvent();
  if (!leave) return false;
  if (!writeRecordWithLeave(path)) return false;
  // An empty buffer means no events, as a single one already takes 148 bytes. A companion left
  // from an earlier message would otherwise be read as part of this one.
  if (buffer.empty()) {
    const DWORD attributes = files_->getFileAttributes(companion.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return true;
    if (!files_->deleteFile(companion.c_str())) {
      const DWORD error = files_->getLastError();
      if (error != ERROR_FILE_NOT_FOUND) {
        // Its events are no longer the record's: the message is not complete.
        NV_LOG_MASKED(4, kSource, kFunction, L"%s could not be removed (error %u)", companion.c_str(),
                      static_cast<unsigned>(error));
        return false;
      }
    }
    return true;
  }
  // A record whose companion failed is not a message to upload: the failure is reported.
  return replaceWhole(kFunction, companion, buffer.data(), buffer.size(), *files_);
}

// True once the record is read; a missing or malformed companion just adds no events. Events
// already in the object stay, so use a fresh object or call ClearEventData first.
bool CQvMetroMessageEx::ReadFromFile(const std::wstring& path) {
  if (!ReadRecord(path)) return false;
  std::wstring companion;
  if (CompanionPath(path, companion)) LoadSavedEventData(companion);
  return true;
}

bool CQvMetroMessageEx::LoadSavedEventData(const std::wstring& companionPath) {
  static const wchar_t kFunction[] = L"Quorva::Platform::Metro::CQvMetroMessageEx::LoadSavedEventData";
  FileEventLeave leave = WaitForFileEvent();
  if (!leave) return false;
  Norvel::UniqueFileHandle file = openForReading(companionPath);
  if (!file) return false;
  LARGE_INTEGER size{};
  // The smallest size accepted is 148, one event, and each further event adds 144: 292 passes, 300
  // leaves a remainder of 12 and does not. The upper limit keeps the cast to DWORD exact.
  if (!GetFileSizeEx(file.get(), &size) || size.QuadPart <= 147 || size.QuadPart % MetroEventRecord::kSize != 4 ||
      size.QuadPart > 0x7FFFFFFF) {
    return false;
  }
  const DWORD total = static_cast<DWORD>(size.QuadPart);
  std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[total]);
  if (!buffer) return false;
  DWORD got = 0;
  if (!ReadFile(file.get(), buffer.get(), total, &got, nullptr) || got != total) return false;
  uint32_t header = 0;
  memcpy(&header, buffer.get(), 4);
  if (header != total) return false;
  const size_t count = (total - 4) / MetroEventRecord::kSize;
  std::vector<MetroEventRecord> records(count);
  for (size_t i = 0; i < count; ++i) {
    memcpy(&records[i], buffer.get() + 4 + i * MetroEventRecord::kSize, MetroEventRecord::kSize);
    // All sizes are checked before the first event is made, so a malformed companion adds nothing
    // to events_.
    if (records[i].size != MetroEventRecord::kSize) return false;
  }
  for (auto& record : records) {
    record.value[63] = L'\0';
    auto* loaded = new (std::nothrow)
        CQvCloudEventData(record.key, record.aggregationType, record.forceUpload == 1 ? 1 : 0, record.value);
    // An unusable event is dropped alone and the rest still load, so true can come with fewer
    // events than the file holds.
    if (loaded == nullptr || !loaded->valid()) {
      delete loaded;
      NV_LOG_MASKED(4, kSource, kFunction, L"the order:%d is ignored, the data is invalid", record.key);
      continue;
    }
    events_.push_back(loaded);
    NV_LOG_MASKED(1, kSource, kFunction, L"the order:%d is loaded", record.key);
  }
  return true;
}

// Compares key and value just for this side's valid events with forceUpload 1; the rest matter
// through the equal count alone. With a forced key 7 and an unforced key 8, a new value for 8
// still matches. The result may therefore differ when the two sides are swapped.
bool CQvMetroMessageEx::eventsMatch(const CQvMetroMessageEx& other) const {
  if (events_.size() != other.events_.size()) return false;
  for (const CQvCloudEventData* mine : events_) {
    if (!mine->valid() || mine->forceUpload() != 1) continue;
    if (other.events_.empty()) return false;
    const CQvCloudEventData* theirs = nullptr;
    for (const CQvCloudEventData* candidate : other.events_) {
      if (candidate->eventKey() == mine->eventKey()) {
        theirs = candidate;
        break;
      }
    }
    if (theirs == nullptr || !theirs->valid()) return false;
    if (mine->value() != nullptr && theirs->value() != nullptr && wcscmp(mine->value(), theirs->value()) != 0) {
      return false;
    }
  }
  return true;
}

bool CQvMetroMessageEx::IsSameAs(const CQvMetroMessageEx& other) const {
  return IsSameRecord(other) && eventsMatch(other);
}

}  // namespace Quorva::Platform::Metro
