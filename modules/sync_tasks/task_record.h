// The suite scheduler's task record as the utility library's QvCreateTask takes it (152 bytes,
// little-endian; texts are UTF-16 pointers that stay the caller's).
#pragma once

#include <cstddef>
#include <cstdint>

namespace Norvel {

struct TaskRecord {
  uint32_t size = 152;
  uint32_t taskType = 0;               // "TaskType"
  uint32_t triggerType = 0;            // "TaskTrigType"
  uint32_t padding0 = 0;
  const wchar_t* trigger = nullptr;    // "TaskTrigger": the program
  const wchar_t* parameters = nullptr; // "TaskParams"
  const wchar_t* eventName = nullptr;  // "TaskEventName"
  uint32_t nextRun = 0;                // "NextRun", seconds since 1970
  uint32_t defaultFrequency = 0;       // "DefaultFreq"
  uint32_t batteryWise = 0;            // "TaskBatteryWise"
  uint32_t meteredAccessWise = 0;      // "TaskMeteredAccessWise"
  uint32_t unnamed0 = 0;
  uint32_t dayOfWeekMask = 0;          // "DayOfWeekMask"
  uint32_t interval = 0;               // "Interval"
  uint32_t runInUserContext = 0;       // "RunInUserContext"
  uint32_t hour = 0;                   // "Hour"
  uint32_t minute = 0;                 // "Minute"
  int32_t priority = 0;                // "Priority"
  uint32_t repeatTask = 0;             // "RepeatTask"
  uint32_t runWhenIdle = 0;            // "RunWhenIdle"
  uint32_t unnamed1 = 0;
  const wchar_t* presetCategory = nullptr;  // "PresetCategory"
  uint32_t presetId = 0;               // "PresetId"
  uint32_t padding1 = 0;
  const wchar_t* user = nullptr;       // "User"
  const wchar_t* domain = nullptr;     // "Domain"
  uint32_t runInRetailMode = 0;        // "RunInRetailMode"
  uint32_t padding2 = 0;
  const wchar_t* appId = nullptr;      // "Appid"
  const wchar_t* ruleName = nullptr;   // "RuleName"
};
static_assert(sizeof(TaskRecord) == 152, "the task record is 152 bytes");
static_assert(offsetof(TaskRecord, trigger) == 16 && offsetof(TaskRecord, nextRun) == 40 &&
                  offsetof(TaskRecord, dayOfWeekMask) == 60 && offsetof(TaskRecord, priority) == 80 &&
                  offsetof(TaskRecord, presetCategory) == 96 && offsetof(TaskRecord, user) == 112 &&
                  offsetof(TaskRecord, runInRetailMode) == 128 && offsetof(TaskRecord, ruleName) == 144,
              "the task record's field offsets");

}  // namespace Norvel
