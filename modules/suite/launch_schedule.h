// The schedule arithmetic of the suite's toast and tour tasks: lists of day numbers counted
// from one schedule start time, the day of the next launch and its time.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/clock_api.h"

namespace Norvel {

constexpr uint32_t kSecondsPerDay = 86400;
// Longest schedule list read (characters); the rest of a longer one is ignored.
constexpr size_t kMaxScheduleChars = 259;

// The entries of a schedule or package list: separated by any of ';', ',' and blank.
std::vector<std::wstring> scheduleListEntries(const std::wstring& list);

// Days from `days` to the next listed day (entries separated by ';', ',' or blanks; an entry
// that is no number counts as 0). Past the list: `frequency` days after its last entry, again
// and again (a frequency of 0 takes the last entry's value, or 1).
uint32_t daysUntilNextLaunch(const std::wstring& list, uint32_t days, uint32_t frequency);

// The next launch: 0 when it is more than 7 days away, two minutes from now when it is today,
// else local midnight of that day.
uint32_t nextLaunchTime(const std::wstring& list, uint32_t days, uint32_t frequency,
                        const ClockAPI& clock = ClockAPI::system());

// Local midnight of the day that holds `time`.
int64_t localMidnight(int64_t time);

// The schedule start time: protected DWORD "ScheduleStartTime" under HKLM "SOFTWARE\Quorva\QWK",
// seconds since 1970; 0 stands for none.
extern const wchar_t kScheduleKey[];
extern const wchar_t kScheduleStartValue[];
// The recorded start time, 0 when none (or unreadable).
uint32_t readScheduleStartTime();
// Records `start`; false when the write failed.
bool recordScheduleStartTime(uint32_t start);
// Whole days from the start time to now: 0 without a start time (or one in the future).
uint32_t daysSinceScheduleStart(const ClockAPI& clock = ClockAPI::system());

}  // namespace Norvel
