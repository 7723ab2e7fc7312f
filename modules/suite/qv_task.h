// One task of the suite's scheduler as the scheduler keeps it: a key under HKLM
// "SOFTWARE\Quorva\Platform\Scheduler" (moved to "...\SchedulerDisabled" while the user has the
// task switched off) whose protected values fill the task record QVTASKINFO. The record is the
// one the utility library's task creation takes, so its layout is fixed (152 bytes).
//
// Also: whether an application id is among the suite's registered applications.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "base/clock_api.h"

// The plain task record (little-endian, 152 bytes). Strings are heap strings of UTF-16 units;
// whoever fills the record owns them (CQvTask frees the ones it read).
struct QVTASKINFO_BASE {
  uint32_t size = 0;
  uint32_t taskType = 0;         // "TaskType"
  uint32_t triggerType = 0;      // "TaskTrigType"
  uint32_t reserved0 = 0;
  wchar_t* trigger = nullptr;    // "TaskTrigger"
  wchar_t* parameters = nullptr; // "TaskParams"
  wchar_t* eventName = nullptr;  // "TaskEventName"
  uint32_t nextRun = 0;          // "NextRun", seconds since 1970
  uint32_t defaultFrequency = 0; // "DefaultFreq"
  uint32_t batteryWise = 0;      // "TaskBatteryWise"
  uint32_t meteredAccessWise = 0;  // "TaskMeteredAccessWise"
  uint32_t reserved1 = 0;
  uint32_t dayOfWeekMask = 0;    // "DayOfWeekMask"
  uint32_t interval = 0;         // "Interval"
  uint32_t runInUserContext = 0; // "RunInUserContext"
  uint32_t hour = 0;             // "Hour"
  uint32_t minute = 0;           // "Minute"
  int32_t priority = -1;         // "Priority"
  uint32_t repeat = 0;           // "RepeatTask"
  uint32_t runWhenIdle = 0;      // "RunWhenIdle"
  uint32_t reserved2 = 0;
  wchar_t* presetCategory = nullptr;  // "PresetCategory"
  uint32_t presetId = 0;         // "PresetId"
  uint32_t reserved3 = 0;
  wchar_t* user = nullptr;       // "User"
  wchar_t* domain = nullptr;     // "Domain"
  uint32_t runInRetailMode = 1;  // "RunInRetailMode"
  uint32_t reserved4 = 0;
  wchar_t* appId = nullptr;      // "Appid"
  wchar_t* ruleName = nullptr;   // "RuleName"
};

struct QVTASKINFO : QVTASKINFO_BASE {
  static constexpr uint32_t kRecordSize = 152;
  QVTASKINFO() { size = kRecordSize; }
};

static_assert(sizeof(QVTASKINFO) == QVTASKINFO::kRecordSize, "the scheduler's task record is 152 bytes");
static_assert(offsetof(QVTASKINFO_BASE, trigger) == 16 && offsetof(QVTASKINFO_BASE, nextRun) == 40 &&
                  offsetof(QVTASKINFO_BASE, dayOfWeekMask) == 60 && offsetof(QVTASKINFO_BASE, priority) == 80 &&
                  offsetof(QVTASKINFO_BASE, presetCategory) == 96 && offsetof(QVTASKINFO_BASE, presetId) == 104 &&
                  offsetof(QVTASKINFO_BASE, user) == 112 && offsetof(QVTASKINFO_BASE, runInRetailMode) == 128 &&
                  offsetof(QVTASKINFO_BASE, appId) == 136 && offsetof(QVTASKINFO_BASE, ruleName) == 144,
              "field offsets of the scheduler's task record");

class CQvTask : public QVTASKINFO {
 public:
  static const wchar_t kSchedulerKey[];          // "SOFTWARE\Quorva\Platform\Scheduler"
  static const wchar_t kSchedulerDisabledKey[];  // "SOFTWARE\Quorva\Platform\SchedulerDisabled"
  static constexpr size_t kMaxNameChars = 127;
  static constexpr DWORD kStringBytes = 2080;

  // Copies the name lower-cased (A to Z; a longer name than kMaxNameChars is cut there) and
  // builds both key paths; the normal path is active. Nothing is read.
  explicit CQvTask(const wchar_t* taskName);
  virtual ~CQvTask();
  CQvTask(const CQvTask&) = delete;
  CQvTask& operator=(const CQvTask&) = delete;

  // Makes the disabled path active when the task's key under "SchedulerDisabled" opens, else
  // the normal one; true when the task is switched off.
  bool IsDisabled();
  // Reads the task from the key IsDisabled chose; false when there is no usable task there.
  bool Read();
  // One protected value of the active key: a REG_SZ as a new heap string (the old one freed by
  // the caller), a REG_DWORD of 4 bytes.
  bool ReadString(const wchar_t* valueName, wchar_t** out);
  bool ReadDword(const wchar_t* valueName, uint32_t* out);

  // Writes the record's values (protected, 64-bit view) under the active key: the ones its task
  // type uses; tasks of type 5 and 6 get their next run computed first. False when the type is
  // 0, the program is missing or a write failed (the values written before it stay).
  bool Write(const Norvel::ClockAPI& clock = Norvel::ClockAPI::system());
  // One protected value of the active key: a REG_DWORD of 4 bytes; a REG_SZ of twice its
  // character count, without the terminator.
  bool WriteDword(const wchar_t* valueName, uint32_t value);
  bool WriteString(const wchar_t* valueName, const wchar_t* text);
  // Moves NextRun to the next day of DayOfWeekMask at Hour:Minute (local time) from `time`
  // (0: now; not before the stored NextRun), by Interval: 1 weekly, 2 every other week, 3 in the
  // first week of the month, 4 in its last week. A mask of 0 changes nothing. True.
  bool ComputeNextRun(uint32_t time, const Norvel::ClockAPI& clock = Norvel::ClockAPI::system());

  const wchar_t* name() const { return name_; }
  const wchar_t* activeKeyPath() const { return activePath_; }
  bool disabled() const { return disabled_ != 0; }

 private:
  void freeStrings();
  // Frees what `field` held, then reads the value into it (missing: left null).
  bool replaceString(const wchar_t* valueName, wchar_t*& field);

  uint8_t disabled_ = 0;
  wchar_t name_[kMaxNameChars + 1] = L"";
  const wchar_t* activePath_ = nullptr;
  wchar_t normalPath_[388] = L"";
  wchar_t disabledPath_[388] = L"";
};

// True when `appId` is among the applications registered under HKLM
// "SOFTWARE\Quorva\QWK\Settings\ApplicationInfo" (read under the application-list mutex,
// compared without regard to case).
bool IsAppInstalled(const wchar_t* appId);
// The suite's application list (CAppInfoReg::QueryAppList): false, with an empty list, when it
// cannot be read.
bool ReadAppList(std::vector<std::wstring>* appIds);
// `appId` is one of `appIds` (any case).
bool IsAppListed(const std::vector<std::wstring>& appIds, const wchar_t* appId);
