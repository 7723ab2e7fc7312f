/*
 * Loads, saves and reschedules one scheduler task held as protected values under a registry key,
 * and looks up registered application ids. The constructor builds a normal and a disabled key
 * path, and the value helpers work on whichever is active, so IsDisabled, which Read calls first,
 * decides where later reads and writes go. Task type steers which values are read or written.
 * Write runs the next-run calculation for types 5 and 6 before it stores the result; that
 * calculation works on local calendar days converted to plain day numbers.
 */
#include "suite/qv_task.h"

#include <ctime>
#include <cwchar>
#include <new>

#include "base/app_info_reg.h"
#include "base/qv_registry.h"
#include "base/unique_handle.h"

const wchar_t CQvTask::kSchedulerKey[] = L"SOFTWARE\\Quorva\\Platform\\Scheduler";
const wchar_t CQvTask::kSchedulerDisabledKey[] = L"SOFTWARE\\Quorva\\Platform\\SchedulerDisabled";

namespace {

// Used by the value reads and writes alike, so both see the same registry view and the same
// protected form.
constexpr DWORD kProtected64 = QV_REG_PROTECTED | QV_REG_VIEW_64;

void freeString(wchar_t*& text) {
  delete[] text;
  text = nullptr;
}

}  // namespace

// Only A to Z are folded; other characters are copied as they are. A null name gives an empty one.
CQvTask::CQvTask(const wchar_t* taskName) {
  size_t length = 0;
  if (taskName != nullptr) {
    for (; length < kMaxNameChars && taskName[length] != L'\0'; ++length) {
      wchar_t c = taskName[length];
      name_[length] = (c >= L'A' && c <= L'Z') ? static_cast<wchar_t>(c - L'A' + L'a') : c;
    }
  }
  name_[length] = L'\0';
  // The longer prefix has 42 characters, so with a backslash, 127 name characters and the
  // terminator a path needs at most 171 of the 388 places.
  swprintf(normalPath_, 388, L"%ls\\%ls", kSchedulerKey, name_);
  swprintf(disabledPath_, 388, L"%ls\\%ls", kSchedulerDisabledKey, name_);
  activePath_ = normalPath_;
}

CQvTask::~CQvTask() { freeStrings(); }

// These fields are released with delete[], so a string put into the record from outside must come
// from new wchar_t[] and belong to the task alone.
void CQvTask::freeStrings() {
  for (wchar_t** field : {&trigger, &parameters, &eventName, &presetCategory, &user, &domain, &appId, &ruleName}) {
    freeString(*field);
  }
}

// The key is opened just to see whether it is there. Whatever the reason for a failed open, the
// normal path becomes active, and calling this again can switch the path back.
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
  // The output is already zero at this point, so a missing or mistyped value leaves 0 and not the
  // field's earlier content. Read relies on this where it ignores the result.
  DWORD type = 0, value = 0, size = sizeof value;
  if (QvRegQueryValue(HKEY_LOCAL_MACHINE, activePath_, valueName, &type, &value, &size, kProtected64) != 0) {
    return false;
  }
  if (type != REG_DWORD || size != sizeof value) return false;
  *out = value;
  return true;
}

// On failure the output pointer is not touched, which is why replaceString clears the field first.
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
  // The stored string may lack a terminator, as those from WriteString do, so the length is
  // bounded by the byte count. A value of 6 bytes holding "abc" gives 3 characters and a new block
  // of 4.
  const size_t chars = wcsnlen(buffer, size / sizeof(wchar_t));
  wchar_t* text = new (std::nothrow) wchar_t[chars + 1];
  if (text == nullptr) return false;
  wmemcpy(text, buffer, chars);
  text[chars] = L'\0';
  *out = text;
  return true;
}

bool CQvTask::replaceString(const wchar_t* valueName, wchar_t*& field) {
  freeString(field);
  return ReadString(valueName, &field);
}

// A false result can leave the record partly filled, since fields are replaced as they are read.
bool CQvTask::Read() {
  IsDisabled();
  if (!ReadDword(L"TaskType", &taskType) || taskType == 0) return false;
  ReadDword(L"TaskTrigType", &triggerType);
  if (!replaceString(L"TaskTrigger", trigger) || trigger[0] == L'\0') return false;
  replaceString(L"User", user);
  replaceString(L"Domain", domain);
  replaceString(L"Appid", appId);
  replaceString(L"RuleName", ruleName);
  // Parameters belong to trigger type 0 only; for other types the old string is still freed so
  // that it cannot outlive a reread.
  freeString(parameters);
  if (triggerType == 0) ReadString(L"TaskParams", &parameters);
  // An empty event name becomes null, which Write takes as nothing to store.
  if (replaceString(L"TaskEventName", eventName) && eventName[0] == L'\0') freeString(eventName);
  // Both values are read before either result is tested, so a missing NextRun does not keep
  // DefaultFreq from being loaded. Types 1 and 2 may lack them.
  const bool haveNextRun = ReadDword(L"NextRun", &nextRun);
  const bool haveFrequency = ReadDword(L"DefaultFreq", &defaultFrequency);
  if ((!haveNextRun || !haveFrequency) && taskType != 1 && taskType != 2) return false;
  // This admits types 2, 3, 5 and 6. For other types the fields below keep what they held before
  // the call.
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
    // A missing priority becomes -1 rather than the 0 ReadDword leaves. A stored 0xFFFFFFFF also
    // reads back as -1, matching the cast in Write.
    priority = ReadDword(L"Priority", &value) ? static_cast<int32_t>(value) : -1;
    replaceString(L"PresetCategory", presetCategory);
    ReadDword(L"PresetId", &presetId);
    // ReadDword has zeroed the field on failure, so the default of 1 must be set again here.
    if (!ReadDword(L"RunInRetailMode", &runInRetailMode)) runInRetailMode = 1;
  }
  return true;
}

bool CQvTask::WriteDword(const wchar_t* valueName, uint32_t value) {
  const DWORD data = value;
  return QvRegSetValue(HKEY_LOCAL_MACHINE, activePath_, valueName, REG_DWORD, &data, sizeof data, kProtected64) == 0;
}

bool CQvTask::WriteString(const wchar_t* valueName, const wchar_t* text) {
  if (text == nullptr) return false;
  // Counts bytes without the terminator: "abc" is stored as 6 bytes. ReadString adds the
  // terminator back.
  const DWORD bytes = static_cast<DWORD>(wcslen(text) * sizeof(wchar_t));
  return QvRegSetValue(HKEY_LOCAL_MACHINE, activePath_, valueName, REG_SZ, text, bytes, kProtected64) == 0;
}

// Writes to the active path, which is the normal one until IsDisabled or Read has selected the
// other. Null optional strings are skipped, so a value stored earlier under such a name is not
// removed.
bool CQvTask::Write(const Norvel::ClockAPI& clock) {
  if (taskType == 0) return false;
  if (!WriteDword(L"TaskType", taskType) || !WriteDword(L"TaskTrigType", triggerType)) return false;
  if (trigger == nullptr) return false;
  if (!WriteString(L"TaskTrigger", trigger)) return false;
  if (triggerType == 0 && parameters != nullptr && !WriteString(L"TaskParams", parameters)) return false;
  if (eventName != nullptr && !WriteString(L"TaskEventName", eventName)) return false;
  // Must come before NextRun is written below, or the key would keep the old time.
  if (taskType == 5 || taskType == 6) ComputeNextRun(static_cast<uint32_t>(clock.now()), clock);
  // Type 4 and types above 6 end here with just the basic values stored.
  if (taskType < 1 || taskType > 6 || taskType == 4) return true;
  bool ok = WriteDword(L"NextRun", nextRun) && WriteDword(L"DefaultFreq", defaultFrequency) &&
            WriteDword(L"TaskBatteryWise", batteryWise) && WriteDword(L"TaskMeteredAccessWise", meteredAccessWise);
  // The weekday schedule and preset values do not apply to types 1 and 2, as in Read for type 2.
  if (ok && taskType != 1 && taskType != 2) {
    ok = WriteDword(L"DayOfWeekMask", dayOfWeekMask) && WriteDword(L"Interval", interval) &&
         WriteDword(L"Hour", hour) && WriteDword(L"Minute", minute) &&
         (presetCategory == nullptr || WriteString(L"PresetCategory", presetCategory)) &&
         WriteDword(L"PresetId", presetId);
  }
  return ok && WriteDword(L"RunInUserContext", runInUserContext) && WriteDword(L"RepeatTask", repeat) &&
         WriteDword(L"RunWhenIdle", runWhenIdle) && WriteDword(L"Priority", static_cast<uint32_t>(priority)) &&
         (user == nullptr || WriteString(L"User", user)) && (domain == nullptr || WriteString(L"Domain", domain)) &&
         WriteDword(L"RunInRetailMode", runInRetailMode) && (appId == nullptr || WriteString(L"Appid", appId)) &&
         (ruleName == nullptr || WriteString(L"RuleName", ruleName));
}

namespace {

// Civil dates as day numbers (days since 1970-01-01, a Thursday), for the weekday arithmetic.
int64_t dayNumber(int year, int month, int day) {
  // Years are counted from March, so the leap day falls at the end. 1970-01-01 becomes year 1969
  // with era 4, year 369 of the era and day 306, which gives 584388 + 135080 - 719468 = 0.
  year -= month <= 2;
  const int64_t era = (year >= 0 ? year : year - 399) / 400;
  const int64_t yoe = year - era * 400;
  // Gives the days before the month, with March as 0: April gives 31 and May 61.
  const int64_t doy = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

// Month runs from 1 to 12 and day from 1, unlike the zero-based month of std::tm.
struct CivilDate {
  int year, month, day;
};

// Inverse of dayNumber. Number 0 becomes 719468, so era 4, day 135080 of the era, year 369 and day
// 306, which is 1 January 1970.
CivilDate civilDate(int64_t number) {
  number += 719468;
  const int64_t era = (number >= 0 ? number : number - 146096) / 146097;
  const int64_t doe = number - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  const int day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  const int month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  return {static_cast<int>(yoe + era * 400 + (month <= 2)), month, day};
}

// Day 0 gives 11 % 7 = 4, a Thursday. Adding 11 also keeps days before 1970 in range: -1 gives 10
// % 7 = 3.
int weekdayOf(int64_t number) { return static_cast<int>(((number % 7) + 11) % 7); }  // 0 = Sunday

int daysInMonth(int year, int month) {
  // The distance between two firsts of the month takes care of leap years: February 2024 gives 29.
  const int next = month == 12 ? 1 : month + 1;
  return static_cast<int>(dayNumber(month == 12 ? year + 1 : year, next, 1) - dayNumber(year, month, 1));
}

// The first day in [from, to] whose weekday is in `mask`, else -1.
int64_t firstMaskDay(uint32_t mask, int64_t from, int64_t to) {
  // Bit 0 stands for Sunday, so a mask of 0x22 accepts Monday and Friday. A range whose start lies
  // after its end yields -1.
  for (int64_t day = from; day <= to; ++day) {
    if (mask & (1u << weekdayOf(day))) return day;
  }
  return -1;
}

// The local date that holds `time` as a day number, and its hour and minute.
bool localDay(int64_t time, int64_t* number, int* hourOut, int* minuteOut) {
  __time64_t t = static_cast<__time64_t>(time);
  std::tm local{};
  if (_localtime64_s(&local, &t) != 0) return false;
  *number = dayNumber(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
  if (hourOut) *hourOut = local.tm_hour;
  if (minuteOut) *minuteOut = local.tm_min;
  return true;
}

}  // namespace

// Works in two steps: find the first calendar day still open for a run, then let the interval pick
// a day from there on. When a time cannot be converted, nextRun stays as it was and the result is
// still true.
bool CQvTask::ComputeNextRun(uint32_t time, const Norvel::ClockAPI& clock) {
  if (dayOfWeekMask == 0) return true;
  int64_t t = time == 0 ? clock.now() : time;
  // Starting one second after a stored run that lies ahead makes the search move past that run
  // instead of finding it again.
  if (t < static_cast<int64_t>(nextRun)) t = static_cast<int64_t>(nextRun) + 1;
  int64_t date = 0;
  int nowHour = 0, nowMinute = 0;
  if (!localDay(t, &date, &nowHour, &nowMinute)) return true;
  // With a schedule of 09:30, a start at 09:29 can still use the same day, while 09:30 itself
  // counts as passed and moves to the next day.
  if (nowHour > static_cast<int>(hour) || (nowHour == static_cast<int>(hour) && nowMinute >= static_cast<int>(minute))) {
    ++date;
  }
  const int w = weekdayOf(date);
  const CivilDate civil = civilDate(date);
  int64_t chosen = date;
  switch (interval) {
    case 1: {
      // Seven days in a row hold every weekday once, so the search fails only for a mask with none
      // of bits 0 to 6.
      chosen = firstMaskDay(dayOfWeekMask, date, date + 6);
      if (chosen < 0) chosen = date + 7;
      break;
    }
    case 2: {
      // Weeks run from Sunday to Saturday. The week of the stored run fixes which weeks count, so
      // the rhythm survives recalculation.
      const int64_t sunday = date - w;
      bool onWeek = true;
      int64_t stored = 0;
      if (nextRun != 0 && localDay(nextRun, &stored, nullptr, nullptr)) {
        const int64_t storedSunday = stored - weekdayOf(stored);
        const int64_t distance = date - storedSunday;
        // The second modulo keeps the remainder between 0 and 13 even for a negative distance. If
        // the stored week starts on day S, day S+5 is in a running week; S+9 is not, and its
        // search covers S+14 to S+20.
        onWeek = ((distance % 14) + 14) % 14 < 7;
        if (onWeek) {
          chosen = firstMaskDay(dayOfWeekMask, date, sunday + 6);
          if (chosen < 0) chosen = firstMaskDay(dayOfWeekMask, sunday + 14, sunday + 20);
        } else {
          chosen = firstMaskDay(dayOfWeekMask, sunday + 7, sunday + 13);
        }
      } else {
        // Without a stored run there is no rhythm to keep, so the rest of this week is tried and
        // then the next week.
        chosen = firstMaskDay(dayOfWeekMask, date, sunday + 6);
        if (chosen < 0) chosen = firstMaskDay(dayOfWeekMask, sunday + 7, sunday + 13);
      }
      break;
    }
    case 3: {
      chosen = -1;
      // On the 5th this searches the 5th to the 7th. Later days, or no match, go to days 1 to 7 of
      // the following month, with December rolling into January.
      if (civil.day <= 7) chosen = firstMaskDay(dayOfWeekMask, date, date + (7 - civil.day));
      if (chosen < 0) {
        const int year = civil.month == 12 ? civil.year + 1 : civil.year;
        const int month = civil.month == 12 ? 1 : civil.month + 1;
        const int64_t first = dayNumber(year, month, 1);
        chosen = firstMaskDay(dayOfWeekMask, first, first + 6);
      }
      break;
    }
    case 4: {
      const int64_t monthEnd = dayNumber(civil.year, civil.month, daysInMonth(civil.year, civil.month));
      // The window is the last seven days, for example 24 to 30 April, and starts later if the
      // date is already inside it.
      chosen = firstMaskDay(dayOfWeekMask, date > monthEnd - 6 ? date : monthEnd - 6, monthEnd);
      if (chosen < 0) {
        const int year = civil.month == 12 ? civil.year + 1 : civil.year;
        const int month = civil.month == 12 ? 1 : civil.month + 1;
        const int64_t nextEnd = dayNumber(year, month, daysInMonth(year, month));
        chosen = firstMaskDay(dayOfWeekMask, nextEnd - 6, nextEnd);
      }
      break;
    }
    // Any other interval takes the first open day without looking at the mask's weekdays.
    default:
      break;
  }
  if (chosen < 0) chosen = date;  // a mask without any weekday bit that any week holds
  const CivilDate run = civilDate(chosen);
  std::tm local{};
  local.tm_year = run.year - 1900;
  local.tm_mon = run.month - 1;
  local.tm_mday = run.day;
  local.tm_hour = static_cast<int>(hour);
  local.tm_min = static_cast<int>(minute);
  // Lets the C runtime decide whether daylight saving time applies on the chosen day, so the run
  // stays at the local hour and minute.
  local.tm_isdst = -1;
  const __time64_t at = _mktime64(&local);
  if (at != -1) nextRun = static_cast<uint32_t>(at);
  return true;
}

// The output is cleared before the query, so it never keeps ids from an earlier call.
bool ReadAppList(std::vector<std::wstring>* appIds) {
  if (appIds == nullptr) return false;
  appIds->clear();
  CAppInfoReg apps;
  DWORD count = 0;
  wchar_t** list = nullptr;
  const bool read = apps.QueryAppList(&count, &list) == 0;
  // The loop also runs after a failed query, because each returned string has to be freed even
  // when it is not used.
  for (DWORD i = 0; list != nullptr && i < count; ++i) {
    Norvel::UniqueCoTaskMem<wchar_t> id(list[i]);
    if (read && id.get() != nullptr) appIds->push_back(id.get());
  }
  // Takes the array itself only after the loop, which still reads its elements.
  Norvel::UniqueCoTaskMem<wchar_t*> array(list);
  if (!read) appIds->clear();
  return read;
}

bool IsAppListed(const std::vector<std::wstring>& appIds, const wchar_t* appId) {
  if (appId == nullptr) return false;
  for (const std::wstring& id : appIds) {
    if (_wcsicmp(id.c_str(), appId) == 0) return true;
  }
  return false;
}

// An unreadable list gives false, the same answer as an id that is not registered. For several
// ids, reading once and calling IsAppListed avoids repeated queries.
bool IsAppInstalled(const wchar_t* appId) {
  if (appId == nullptr) return false;
  std::vector<std::wstring> appIds;
  return ReadAppList(&appIds) && IsAppListed(appIds, appId);
}
