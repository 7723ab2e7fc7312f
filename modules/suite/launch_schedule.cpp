#include "suite/launch_schedule.h"

#include <windows.h>

#include <cwchar>
#include <vector>

#include "base/qv_registry.h"

namespace Norvel {

const wchar_t kScheduleKey[] = L"SOFTWARE\\Quorva\\QWK";
const wchar_t kScheduleStartValue[] = L"ScheduleStartTime";

namespace {

// The entries' values in order; junk counts as 0, a negative number as 0.
std::vector<uint64_t> scheduleEntries(const std::wstring& list) {
  std::vector<uint64_t> values;
  for (const std::wstring& entry : scheduleListEntries(list.substr(0, kMaxScheduleChars))) {
    const long long value = wcstoll(entry.c_str(), nullptr, 10);
    values.push_back(value < 0 ? 0 : (value > 0xFFFFFFFFll ? 0xFFFFFFFFull : static_cast<uint64_t>(value)));
  }
  return values;
}

}  // namespace

std::vector<std::wstring> scheduleListEntries(const std::wstring& list) {
  std::vector<std::wstring> entries;
  size_t at = 0;
  while (at < list.size()) {
    const size_t start = list.find_first_not_of(L";, ", at);
    if (start == std::wstring::npos) break;
    size_t end = list.find_first_of(L";, ", start);
    if (end == std::wstring::npos) end = list.size();
    entries.push_back(list.substr(start, end - start));
    at = end;
  }
  return entries;
}

uint32_t daysUntilNextLaunch(const std::wstring& list, uint32_t days, uint32_t frequency) {
  const std::vector<uint64_t> values = scheduleEntries(list);
  for (uint64_t value : values) {
    if (value >= days) return static_cast<uint32_t>(value - days);
  }
  const uint64_t last = values.empty() ? 0 : values.back();
  uint64_t period = frequency;
  if (period == 0) period = last == 0 ? 1 : last;
  // last < days here (or both 0): add the period at least once, until it reaches `days`.
  uint64_t steps = days > last ? (days - last + period - 1) / period : 0;
  if (steps == 0) steps = 1;
  const uint64_t next = last + steps * period;
  const uint64_t difference = next - days;
  return difference > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<uint32_t>(difference);
}

int64_t localMidnight(int64_t time) {
  __time64_t t = static_cast<__time64_t>(time);
  std::tm local{};
  if (_localtime64_s(&local, &t) != 0) return time - time % kSecondsPerDay;
  local.tm_hour = 0;
  local.tm_min = 0;
  local.tm_sec = 0;
  local.tm_isdst = -1;
  const __time64_t midnight = _mktime64(&local);
  return midnight == -1 ? time - time % kSecondsPerDay : static_cast<int64_t>(midnight);
}

uint32_t nextLaunchTime(const std::wstring& list, uint32_t days, uint32_t frequency, const ClockAPI& clock) {
  const uint32_t d = daysUntilNextLaunch(list, days, frequency);
  if (d > 7) return 0;
  const int64_t now = clock.now();
  if (d == 0) return static_cast<uint32_t>(now + 120);
  return static_cast<uint32_t>(localMidnight(now) + static_cast<int64_t>(d) * kSecondsPerDay);
}

uint32_t readScheduleStartTime() {
  DWORD type = 0, value = 0, size = sizeof value;
  if (QvRegQueryValue(HKEY_LOCAL_MACHINE, kScheduleKey, kScheduleStartValue, &type, &value, &size, QV_REG_PROTECTED) !=
      0) {
    return 0;
  }
  return type == REG_DWORD && size == sizeof value ? value : 0;
}

bool recordScheduleStartTime(uint32_t start) {
  const DWORD value = start;
  return QvRegSetValue(HKEY_LOCAL_MACHINE, kScheduleKey, kScheduleStartValue, REG_DWORD, &value, sizeof value,
                       QV_REG_PROTECTED) == 0;
}

uint32_t daysSinceScheduleStart(const ClockAPI& clock) {
  const uint32_t start = readScheduleStartTime();
  const int64_t now = clock.now();
  if (start == 0 || start > now) return 0;
  return static_cast<uint32_t>((now - start) / kSecondsPerDay);
}

}  // namespace Norvel
