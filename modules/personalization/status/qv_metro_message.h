// The status message the updater uploads: a fixed 1928-byte record (CQvMetroMessage) and, in a
// companion file, the cloud event values that travel with it (CQvMetroMessageEx). Both files
// live in "<common application data>\Quorva\QWK\" and every access to them first waits (at most
// 5 s) for the named file event, which another process of the suite may reset to hold us off.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/file_api.h"
#include "base/unique_handle.h"
#include "status/qv_cloud_event_data.h"

namespace Quorva::Platform::Metro {

// The on-disk image of the status message (little-endian).
struct MetroRecord {
  static constexpr uint32_t kSize = 1928;
  uint8_t reserved0[8];
  uint32_t size;
  uint32_t filled;
  wchar_t reservedText1[64];
  wchar_t reservedText2[64];
  wchar_t nextScanIso[64];
  wchar_t nextUpdateIso[64];
  wchar_t saveTime[64];
  int32_t threatMeter;
  int32_t topCode;
  int32_t topCodeState;
  int32_t reserved668;
  int32_t virusCode;
  int32_t firewallCode;
  int32_t realtimeCode;
  int32_t reserved684;
  int32_t virusSeverity;
  int32_t firewallSeverity;
  int32_t realtimeSeverity;
  wchar_t reservedText3[256];
  wchar_t reservedText4[256];
  uint32_t nextUpdateRun;
  uint32_t tourTaken;
  uint32_t flexSku;
  uint32_t tourOn;
  uint32_t scanInProgress;
  uint32_t topCodeGroup;
  wchar_t codeList[64];
  uint8_t reserved1876[28];
  uint32_t lastScanDate;
  uint8_t reserved1908[12];
  int64_t recordTime;
};
static_assert(sizeof(MetroRecord) == MetroRecord::kSize, "the status message record is 1928 bytes");
static_assert(offsetof(MetroRecord, nextScanIso) == 272 && offsetof(MetroRecord, saveTime) == 528 &&
                  offsetof(MetroRecord, threatMeter) == 656 && offsetof(MetroRecord, firewallCode) == 676 &&
                  offsetof(MetroRecord, realtimeSeverity) == 696 && offsetof(MetroRecord, reservedText3) == 700 &&
                  offsetof(MetroRecord, nextUpdateRun) == 1724 && offsetof(MetroRecord, topCodeGroup) == 1744 &&
                  offsetof(MetroRecord, codeList) == 1748 && offsetof(MetroRecord, lastScanDate) == 1904 &&
                  offsetof(MetroRecord, recordTime) == 1920,
              "field offsets of the status message record");

// One record of the companion file.
struct MetroEventRecord {
  static constexpr uint32_t kSize = 144;
  uint32_t size;
  int32_t key;
  uint32_t aggregationType;
  uint32_t forceUpload;
  wchar_t value[64];
};
static_assert(sizeof(MetroEventRecord) == MetroEventRecord::kSize, "an event record is 144 bytes");

extern const wchar_t kFileEventName[];     // "Global\{65743C01-ADE5-43B0-AD9B-1FF31736A540}"
extern const wchar_t kCurrentFileName[];   // "qvwin32data.mtr"
extern const wchar_t kPreviousFileName[];  // "qvwin32dataprev.mtr"

// "<common application data>\Quorva\QWK\<name>"; empty when the folder is unknown.
std::wstring MetroFilePath(const wchar_t* fileName);
// The record path with ".ex" appended; false when the record path is longer than 256 units.
bool CompanionPath(const std::wstring& recordPath, std::wstring& companion);

// The ISO-8601 text of a time with the zone offset from `standardBias` (minutes, as the time-zone
// information gives it): 0, or 87 for a missing buffer or a field with too many digits. The
// buffer holds 30 units.
DWORD FormatIso8601Time(const SYSTEMTIME* time, long standardBias, wchar_t* out);
// The same with the current zone's standard bias.
DWORD FormatIso8601Time(const SYSTEMTIME* time, wchar_t* out);
// Seconds since 1970 as local time (the zone's daylight rules), in ISO-8601 text; empty when the
// time cannot be converted.
std::wstring LocalIsoText(int64_t seconds);
// Seconds since 1970 in local calendar time, formatted with wcsftime; empty on any failure.
std::wstring FormatLocalTime(int64_t seconds, const wchar_t* format);

// The leave to use the status files: the file event (made, signalled and manual reset, with the
// suite's access list when it is not there yet) found signalled within 5000 ms, held while the
// files are used. None when the event could not be made or the wait failed. An event another
// account made first is not believed: it neither holds the files off nor is it waited for.
struct FileEventLeave {
  Norvel::UniqueHandle event;
  bool granted = false;
  explicit operator bool() const { return granted; }
};
FileEventLeave WaitForFileEvent();

class CQvMetroMessage {
 public:
  CQvMetroMessage();
  virtual ~CQvMetroMessage() = default;

  MetroRecord& record() { return record_; }
  const MetroRecord& record() const { return record_; }

  // Replaces the file with the 1928 bytes in one step (size field and save time set first);
  // false on any failure, the previous file then as it was.
  bool WriteRecord(const std::wstring& path);
  // Reads the first 1928 bytes of an existing file whose size field is 1928.
  bool ReadRecord(const std::wstring& path);
  // The record time becomes now and the save-time text its local time.
  void StampSaveTime();
  bool IsSameRecord(const CQvMetroMessage& other) const;
  // The file calls of the writes (a test gives one that fails); the real ones by default.
  void setFileApi(Norvel::FileAPI& files) { files_ = &files; }

 protected:
  // WriteRecord while the caller holds the file event's leave.
  bool writeRecordWithLeave(const std::wstring& path);

  MetroRecord record_;
  Norvel::FileAPI* files_ = &Norvel::FileAPI::real();
};

class CQvMetroMessageEx : public CQvMetroMessage {
 public:
  CQvMetroMessageEx() = default;
  ~CQvMetroMessageEx() override;

  // The record, then its companion (or the companion's removal when there are no events), each
  // replaced in one step, both under one leave of the file event. False when any of it failed:
  // a record whose companion could not be written or removed is no message to upload.
  bool WriteToFile(const std::wstring& path);
  bool ReadFromFile(const std::wstring& path);
  bool IsSameAs(const CQvMetroMessageEx& other) const;
  void ClearEventData();
  // Appends the events of a companion file; false when it is missing or malformed.
  bool LoadSavedEventData(const std::wstring& companionPath);

  std::vector<CQvCloudEventData*>& events() { return events_; }
  const std::vector<CQvCloudEventData*>& events() const { return events_; }

 private:
  bool eventsMatch(const CQvMetroMessageEx& other) const;
  std::vector<CQvCloudEventData*> events_;  // owned
};

}  // namespace Quorva::Platform::Metro
