/*
 * Checks the conversions between settings text and C++ values, first as bare functions and then
 * through the wrapper that turns their exceptions into a false result and a log record. The
 * wrapper writes its output only on success.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "norvel_test/log_capture.h"
#include "services/settings_values.h"

using namespace Norvel::SettingsValues;
using NorvelTest::LogCapture;

namespace {
const wchar_t kInvalid[] = L"Conversion failed due to invalid arguments.";
const wchar_t kRange[] = L"Conversion failed, out of range for destination type.";
const wchar_t kTryConvert[] = L"Norvel::SettingsManagerClient::Impl::tryConvert";
}  // namespace

TEST(SettingsValues, DoublesAsTextInBothNotations) {
  struct Case {
    double value;
    const wchar_t* general;
    const wchar_t* fixed;
  };
  // The general form keeps up to 16 significant digits and changes to an exponent for very large
  // or small numbers: 0.0001 stays, 0.00001 becomes 1e-05. The fixed form always has six decimals,
  // so 1e-300 is written as zero.
  const Case cases[] = {
      {0.1, L"0.1", L"0.100000"},
      {1e20, L"1e+20", L"100000000000000000000.000000"},
      {0.00001, L"1e-05", L"0.000010"},
      {0.0001, L"0.0001", L"0.000100"},
      {-2.5, L"-2.5", L"-2.500000"},
      {1234567890123456.0, L"1234567890123456", L"1234567890123456.000000"},
      {12345678901234567.0, L"1.234567890123457e+16", L"12345678901234568.000000"},
      {3.0, L"3", L"3.000000"},
      {1e-300, L"1e-300", L"0.000000"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.general);
    EXPECT_EQ(fromDouble(c.value), c.general);
    EXPECT_EQ(fromDoubleFixed(c.value), c.fixed);
  }
  EXPECT_EQ(fromBool(true), L"1");
  EXPECT_EQ(fromBool(false), L"0");
}

TEST(SettingsValues, NumbersReadFromTheStartOfTheText) {
  EXPECT_EQ(toInt32(L"12abc"), 12);
  EXPECT_EQ(toInt32(L"  -7"), -7);
  EXPECT_EQ(toInt32(L"+7"), 7);
  EXPECT_EQ(toUint32(L"-1"), 4294967295u);
  EXPECT_EQ(toUint32(L"4294967295"), 4294967295u);
  EXPECT_EQ(toUint64(L"18446744073709551615"), 18446744073709551615ULL);
  EXPECT_EQ(toInt64(L"-9223372036854775808"), INT64_MIN);
  EXPECT_DOUBLE_EQ(toDouble(L"2.5e3x"), 2500.0);
  EXPECT_TRUE(toBool(L"1"));
  EXPECT_TRUE(toBool(L"2"));
  EXPECT_FALSE(toBool(L"0"));
}

TEST(SettingsValues, FailedConversionsAreLoggedAndLeaveTheOutputAlone) {
  struct Case {
    const wchar_t* text;
    const wchar_t* message;
  };
  const Case int32Cases[] = {{L"2147483648", kRange}, {L"-2147483649", kRange}, {L"true", kInvalid}, {L"", kInvalid}};
  for (const auto& c : int32Cases) {
    SCOPED_TRACE(c.text);
    LogCapture log;
    // A value that no conversion here yields, so any write on failure shows.
    int32_t out = 0x0badbeef;
    EXPECT_FALSE(convertInto(c.text, out, toInt32));
    EXPECT_EQ(out, 0x0badbeef);
    EXPECT_EQ(log.count(c.message, kTryConvert), 1u);
    ASSERT_EQ(log.records().size(), 1u);
    EXPECT_EQ(log.records()[0].level, 2u);
  }
  // The magnitude has to fit 32 bits before the sign is applied: -1 wraps to 4294967295, but
  // -4294967296 is out of range.
  const Case uint32Cases[] = {{L"4294967296", kRange}, {L"-4294967296", kRange}, {L"x1", kInvalid}};
  for (const auto& c : uint32Cases) {
    SCOPED_TRACE(c.text);
    LogCapture log;
    uint32_t out = 0xdeadbeef;
    EXPECT_FALSE(convertInto(c.text, out, toUint32));
    EXPECT_EQ(out, 0xdeadbeefu);
    EXPECT_EQ(log.count(c.message), 1u);
  }
  LogCapture log;
  bool flag = true;
  EXPECT_FALSE(convertInto(std::wstring(L"true"), flag, toBool));
  EXPECT_TRUE(flag);
  EXPECT_EQ(log.count(kInvalid), 1u);
  uint64_t big = 1;
  EXPECT_FALSE(convertInto(std::wstring(L"18446744073709551616"), big, toUint64));
  EXPECT_EQ(big, 1u);
  double d = 1.0;
  EXPECT_TRUE(convertInto(std::wstring(L"0.25"), d, toDouble));
  EXPECT_EQ(d, 0.25);
  // Any other exception fails silently.
  log.clear();
  // An int is thrown because it is neither of the two errors that have a message; it is still
  // caught and reported as false.
  EXPECT_FALSE(tryConvert([] { throw 5; }));
  EXPECT_TRUE(log.records().empty());
}
