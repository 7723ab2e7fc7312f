#include <gtest/gtest.h>

#include "base/logging.h"
#include "base/wide_format.h"

// Log formats use the Windows meaning of the conversions: %s wide, %hs narrow.
TEST(WideFormat, KeepsWindowsConversions) {
  struct Case {
    std::wstring got;
    const wchar_t* want;
  } cases[] = {
      {Tessel::formatWide(L"[%s]$", L"wide"), L"[wide]$"},
      {Tessel::formatWide(L"%ls|%hs", L"a", "b"), L"a|b"},
      {Tessel::formatWide(L"[PID:%5lu TID:%5lu]$", 42ul, 7ul), L"[PID:   42 TID:    7]$"},
      {Tessel::formatWide(L"[%s:%5d]$", L"file.cpp", 12), L"[file.cpp:   12]$"},
      {Tessel::formatWide(L"%ls(%lu)", L"MODULE_STATUS_TIMEOUT", 0x8000000Dul),
       L"MODULE_STATUS_TIMEOUT(2147483661)"},
      {Tessel::formatWide(L"%llu", 18446744073709551615ull), L"18446744073709551615"},
      {Tessel::formatWide(L"no conversions"), L"no conversions"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(WideFormat, LongTextIsWhole) {
  std::wstring big(10000, L'x');
  EXPECT_EQ(Tessel::formatWide(L"%s", big.c_str()), big);
}

TEST(Logging, ObserverSeesFormattedRecord) {
  std::vector<ETWLogging::LogRecord> seen;
  ETWLogging::setLogObserver([&](const ETWLogging::LogRecord& r) { seen.push_back(r); });
  NV_LOG_ERROR(L"Test::run", L"Failed to publish message. Error code %lu.", 5ul);
  ETWLogging::setLogObserver(nullptr);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].level, 4u);
  EXPECT_EQ(seen[0].file, L"wide_format_test.cpp");
  EXPECT_EQ(seen[0].function, L"Test::run");
  EXPECT_EQ(seen[0].text, L"Failed to publish message. Error code 5.");
}
