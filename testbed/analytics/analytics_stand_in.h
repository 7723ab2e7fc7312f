// What tests know of the analytics COM stand-in: its class ids and where it records hits.
#pragma once

#include <objbase.h>

namespace AnalyticsStandIn {

// The copy signed like every binary serves the suite's analytics class id; the copy signed by
// a stranger serves this one, so a test can ask for an untrusted server.
// {5A0C94E1-3B7D-4C21-9E5F-0D8E2B6A7C13}
inline constexpr CLSID kUntrustedClsid = {
    0x5A0C94E1, 0x3B7D, 0x4C21, {0x9E, 0x5F, 0x0D, 0x8E, 0x2B, 0x6A, 0x7C, 0x13}};
// Registered nowhere: a server that is missing.
// {5A0C94E1-3B7D-4C21-9E5F-0D8E2B6A7C14}
inline constexpr CLSID kMissingClsid = {
    0x5A0C94E1, 0x3B7D, 0x4C21, {0x9E, 0x5F, 0x0D, 0x8E, 0x2B, 0x6A, 0x7C, 0x14}};

// Registered only by the test of kept class objects while it runs, so that it can take the
// registration away without disturbing the tests that use the suite's class: the copy signed
// like every binary serves it too.
// {5A0C94E1-3B7D-4C21-9E5F-0D8E2B6A7C15}
inline constexpr CLSID kKeptProbeClsid = {
    0x5A0C94E1, 0x3B7D, 0x4C21, {0x9E, 0x5F, 0x0D, 0x8E, 0x2B, 0x6A, 0x7C, 0x15}};

// Hits are appended, one JSON object per line (UTF-8), to the file that this environment
// variable names; without it, to the file named by the "HitLog" value of the class key.
inline constexpr wchar_t kHitFileVariable[] = L"NORVEL_ANALYTICS_HITS";
inline constexpr wchar_t kHitLogValue[] = L"HitLog";
inline constexpr wchar_t kDefaultHitLog[] = L"C:\\ProgramData\\Quorva\\Analytics\\hits.jsonl";

}  // namespace AnalyticsStandIn
