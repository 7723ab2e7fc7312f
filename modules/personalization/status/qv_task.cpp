/*
 * Reads one scheduler task from the machine's registry into the fields of CQvTask. The constructor
 * builds two paths for the task name, one under the normal key and one under the disabled key.
 * IsDisabled picks the path that the value readers use, which is why Read calls it first. The
 * string fields are heap arrays owned by the object and freed before each new read and in the
 * destructor. IsAppInstalled stands apart and searches the registered applications.
 */
#include "status/qv_task.h"

#include <cwchar>
#include <new>

#include "base/app_info_reg.h"
#include "base/qv_registry.h"
#include "base/unique_handle.h"

const wchar_t CQvTask::kSchedulerKey[] = L"SOFTWARE\\Quorva\\Platform\\Scheduler";
const wchar_t CQvTask::kSchedulerDisabledKey[] = L"SOFTWARE\\Quorva\\Platform\\SchedulerDisabled";

namespace {

constexpr DWORD kProtected64 = QV_REG_PROTECTED | QV_REG_VIEW_64;

void freeString(wchar_t*& text) {
  delete[] text;
  text = nullptr;
}

}  // namespace

// Only A to Z are lowered, and a name is cut at kMaxNameChars. A null name is treated as empty.
CQvTask::CQvTask(const wchar_t* taskName) {
  size_t length = 0;
  if (taskName != nullptr) {
    for (; length < kMaxNameChars && taskName[length] != L'\0'; ++length) {
      wchar_t c = taskName[length];
      name_[length] = (c >= L'A' && c <= L'Z') ? static_cast<wchar_t>(c - L'A' + L'a') : c;
    }
  }
  name_[length] = L'\0';
  swprintf(normalPath_, 388, L"%ls\\%ls", kSchedulerKey, name_);
  swprintf(disabledPath_, 388, L"%ls\\%ls", kSchedulerDisabledKey, name_);
  activePath_ = normalPath_;
}

CQvTask::~CQvTask() { freeStrings(); }

void CQvTask::freeStrings() {
  for (wchar_t** field : {&trigger, &parameters, &eventName, &presetCategory, &user, &domain, &appId, &ruleName}) {
    freeString(*field);
  }
}

// The task counts as disabled when its key can be opened under the disabled branch; no value is
// read. The call also switches activePath_, so later reads follow the task's current place.
bool CQvTask::IsDisabled() {
  Norvel::UniqueHKey key;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, disabledPath_, 0, KEY_READ | KEY_WOW64_64KEY, key.put()) == ERROR_SUCCESS) {
    disabled_ = 1;
    activePath_ = disabledPath_;
  } else {
    disabled_ = 0;
    activePath_ = normalPath_;
  }
  return disabled_ != 0;
}

bool CQvTask::ReadDword(const wchar_t* valueName, uint32_t* out) {
  if (out == nullptr) return false;
  *out = 0;
  DWORD type = 0, value = 0, size = sizeof value;
  if (QvRegQueryValue(HKEY_LOCAL_MACHINE, activePath_, valueName, &type, &value, &size, kProtected64) != 0) {
    return false;
  }
  if (type != REG_DWORD || size != sizeof value) return false;
  *out = value;
  return true;
}

// On success the caller owns a new array and must release it with delete[]; on failure `out` is
// not touched. The stored size is in bytes and the text may lack a terminator, so the length is
// searched within size / 2 characters and a zero is added.
bool CQvTask::ReadString(const wchar_t* valueName, wchar_t** out) {
  if (out == nullptr) return false;
  wchar_t buffer[kStringBytes / sizeof(wchar_t)] = {};
  DWORD type = 0, size = kStringBytes;
  if (QvRegQueryValue(HKEY_LOCAL_MACHINE, activePath_, valueName, &type, buffer, &size, kProtected64) != 0) {
    return false;
  }
  if (type != REG_SZ) return false;
  if (size > kStringBytes) size = kStringBytes;
  buffer[kStringBytes / sizeof(wchar_t) - 1] = L'\0';
  const size_t chars = wcsnlen(buffer, size / sizeof(wchar_t));
  wchar_t* text = new (std::nothrow) wchar_t[chars + 1];
  if (text == nullptr) return false;
  wmemcpy(text, buffer, chars);
  text[chars] = L'\0';
  *out = text;
  return true;
}

bool CQvTask::replaceString(const wchar_t* valueName, wchar_t*& field) {
  // Freeing first also sets the field to null, so a failed read leaves null and not a dangling
  // pointer.
  freeString(field);
  return ReadString(valueName, &field);
}

bool CQvTask::Read() {
  IsDisabled();
  if (!ReadDword(L"TaskType", &taskType) || taskType == 0) return false;
  ReadDword(L"TaskTrigType", &triggerType);
  if (!replaceString(L"TaskTrigger", trigger) || trigger[0] == L'\0') return false;
  replaceString(L"User", user);
  replaceString(L"Domain", domain);
  replaceString(L"Appid", appId);
  replaceString(L"RuleName", ruleName);
  freeString(parameters);
  if (triggerType == 0) ReadString(L"TaskParams", &parameters);
  if (replaceString(L"TaskEventName", eventName) && eventName[0] == L'\0') freeString(eventName);
  const bool haveNextRun = ReadDword(L"NextRun", &nextRun);
  const bool haveFrequency = ReadDword(L"DefaultFreq", &defaultFrequency);
  // Types 1 and 2 may lack the next run or the frequency; for other types either gap makes the
  // task unreadable.
  if ((!haveNextRun || !haveFrequency) && taskType != 1 && taskType != 2) return false;
  // This admits types 2, 3, 5 and 6, and type 2 skips the day and time fields. For other types
  // these members keep their earlier values.
  if (taskType > 1 && taskType < 7 && taskType != 4) {
    ReadDword(L"TaskBatteryWise", &batteryWise);
    ReadDword(L"TaskMeteredAccessWise", &meteredAccessWise);
    if (taskType != 2) {
      ReadDword(L"DayOfWeekMask", &dayOfWeekMask);
      ReadDword(L"Interval", &interval);
      ReadDword(L"Hour", &hour);
      ReadDword(L"Minute", &minute);
    }
    ReadDword(L"RunInUserContext", &runInUserContext);
    ReadDword(L"RepeatTask", &repeat);
    ReadDword(L"RunWhenIdle", &runWhenIdle);
    uint32_t value = 0;
    priority = ReadDword(L"Priority", &value) ? static_cast<int32_t>(value) : -1;
    replaceString(L"PresetCategory", presetCategory);
    ReadDword(L"PresetId", &presetId);
    if (!ReadDword(L"RunInRetailMode", &runInRetailMode)) runInRetailMode = 1;
  }
  return true;
}

bool IsAppInstalled(const wchar_t* appId) {
  if (appId == nullptr) return false;
  CAppInfoReg apps;
  DWORD count = 0;
  wchar_t** list = nullptr;
  const bool read = apps.QueryAppList(&count, &list) == 0;
  bool found = false;
  for (DWORD i = 0; list != nullptr && i < count; ++i) {
    // Each id gets an owner that frees it, so the loop goes on after a match; stopping early would
    // leak the remaining ids.
    Norvel::UniqueCoTaskMem<wchar_t> id(list[i]);
    if (read && id.get() != nullptr && _wcsicmp(id.get(), appId) == 0) found = true;
  }
  Norvel::UniqueCoTaskMem<wchar_t*> array(list);
  return read && found;
}
