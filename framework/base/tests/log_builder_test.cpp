// Logger selection and the core-library report channel.
#include "base/log_builder.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "base/etw_logging.h"
#include "base/file_logging.h"
#include "base/obfuscated_reg_key.h"
#include "base/reg_key.h"
#include "base/wide_format.h"
#include "logging_test_support.h"

namespace {

const wchar_t kLoggingKey[] = L"SOFTWARE\\Quorva\\Logging";

enum class Stored { None, Protected, Plain };

struct SelectionCase {
  const wchar_t* name;
  Stored stored;
  DWORD value;
  uint32_t flags;
  bool fileLogger;
};

TEST(LoggerSelection, MechanismAndFlags) {
  const SelectionCase cases[] = {
      {L"nothing stored", Stored::None, 0, 0, false},
      {L"protected 1", Stored::Protected, 1, 0, true},
      {L"protected 2", Stored::Protected, 2, 0, false},
      {L"protected 0, flags 1", Stored::Protected, 0, 1, true},
      {L"flags 1", Stored::None, 0, 1, true},
      {L"flags 2", Stored::None, 0, 2, false},
      {L"unprotected 1", Stored::Plain, 1, 0, false},
  };
  const std::wstring group = logtest::uniqueName(L"NvSelect");
  for (const SelectionCase& c : cases) {
    SCOPED_TRACE(c.name);
    logtest::HklmSandbox sandbox;
    if (c.stored == Stored::Protected) {
      Tessel::CObfuscatedRegKey key;
      ASSERT_EQ(0u, key.Create(HKEY_LOCAL_MACHINE, kLoggingKey));
      ASSERT_EQ(0u, key.SetDWORDValue(L"Logging Mechanism", c.value));
    } else if (c.stored == Stored::Plain) {
      sandbox.setDword(kLoggingKey, L"Logging Mechanism", c.value);
    }
    ETWLogging::CLoggingIf* logger = nullptr;
    ASSERT_TRUE(ETWLogging::CDefaultLogBuilder::instance()->BuildEx(nullptr, group.c_str(), nullptr, nullptr,
                                                                    c.flags, &logger, nullptr));
    std::unique_ptr<ETWLogging::CLoggingIf> owned(logger);
    EXPECT_EQ(c.fileLogger, dynamic_cast<ETWLogging::CLogging*>(logger) != nullptr);
    EXPECT_EQ(!c.fileLogger, dynamic_cast<ETWLogging::CETWLogging*>(logger) != nullptr);
  }
}

TEST(LoggerSelection, GivenKeyAndRefusals) {
  logtest::HklmSandbox sandbox;
  sandbox.setDword(L"SOFTWARE\\Own", L"Logging Mechanism", 1);
  Tessel::CRegKey key;
  ASSERT_EQ(0u, key.Open(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Own", KEY_QUERY_VALUE));
  ETWLogging::CLoggingIf* logger = nullptr;
  ASSERT_TRUE(ETWLogging::CDefaultLogBuilder::instance()->Build(L"G", nullptr, nullptr, 0, &logger, &key));
  std::unique_ptr<ETWLogging::CLoggingIf> owned(logger);
  EXPECT_NE(nullptr, dynamic_cast<ETWLogging::CLogging*>(logger));

  // An occupied out pointer, an empty group or an empty host make no logger of either kind.
  EXPECT_FALSE(ETWLogging::CDefaultLogBuilder::instance()->BuildEx(nullptr, L"G", nullptr, nullptr, 0, &logger,
                                                                   nullptr));
  for (uint32_t flags : {0u, 1u}) {
    ETWLogging::CLoggingIf* none = nullptr;
    EXPECT_FALSE(ETWLogging::CDefaultLogBuilder::instance()->BuildEx(nullptr, L"", nullptr, nullptr, flags, &none,
                                                                     nullptr));
    EXPECT_FALSE(ETWLogging::CDefaultLogBuilder::instance()->BuildEx(nullptr, L"G", nullptr, L"", flags, &none,
                                                                     nullptr));
    EXPECT_EQ(nullptr, none);
  }
}

// --- the report channel ---

struct Report {
  uint32_t type;
  std::wstring file;
  std::wstring function;
  int line;
  std::wstring text;
};

class RecordingHandler : public Tessel::ILoggingHandler {
 public:
  uint32_t HandleReport(uint32_t type, const wchar_t* file, const wchar_t* function, int line,
                        const wchar_t* text) override {
    reports.push_back(Report{type, file, function, line, text});
    return 0;
  }
  std::vector<Report> reports;
};

class ReportChannelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    previous = Tessel::CLogger::registeredHandler();
    if (previous) Tessel::CLogger::UnregisterHandler(previous);
  }
  void TearDown() override {
    if (Tessel::CLogger::registeredHandler()) Tessel::CLogger::UnregisterHandler(Tessel::CLogger::registeredHandler());
    if (previous) Tessel::CLogger::RegisterHandler(previous);
  }
  static std::wstring address(const void* p) {
    return Tessel::formatWide(L"0x%08X", static_cast<unsigned>(reinterpret_cast<uintptr_t>(p)));
  }
  Tessel::ILoggingHandler* previous = nullptr;
  RecordingHandler first, second;
};

TEST_F(ReportChannelTest, RegistrationRules) {
  const std::wstring state = Tessel::systemMessageText(ERROR_INVALID_STATE);
  // The default handler is taken when none is registered, and may be replaced.
  EXPECT_EQ(0u, Tessel::reportLoggerMessage(1, L"f", L"g", 1, L"to the debugger"));
  EXPECT_EQ(Tessel::CDefaultLoggingHandler::instance(), Tessel::CLogger::registeredHandler());
  EXPECT_EQ(0u, Tessel::CLogger::RegisterHandler(&first));
  EXPECT_EQ(0u, Tessel::CLogger::RegisterHandler(&first));

  EXPECT_EQ(static_cast<uint32_t>(ERROR_INVALID_STATE), Tessel::CLogger::RegisterHandler(&second));
  EXPECT_EQ(&first, Tessel::CLogger::registeredHandler());
  ASSERT_EQ(1u, first.reports.size());
  EXPECT_EQ(2u, first.reports[0].type);
  EXPECT_EQ(L"Logging\\internal_logging", first.reports[0].file);
  EXPECT_EQ(L"Tessel::CLogger::RegisterHandler", first.reports[0].function);
  EXPECT_EQ(72, first.reports[0].line);
  EXPECT_EQ(state + L": Registered Logging Handler " + address(&first) + L" cannot be replaced with " +
                address(&second),
            first.reports[0].text);

  EXPECT_EQ(static_cast<uint32_t>(ERROR_INVALID_PARAMETER), Tessel::CLogger::RegisterHandler(nullptr));
  ASSERT_EQ(2u, first.reports.size());
  EXPECT_EQ(62, first.reports[1].line);
  EXPECT_EQ(Tessel::systemMessageText(ERROR_INVALID_PARAMETER) + L": Cannot Register (NULL) handler",
            first.reports[1].text);

  // Unregistering another handler reports through both and keeps the registered one.
  first.reports.clear();
  EXPECT_EQ(static_cast<uint32_t>(ERROR_INVALID_STATE), Tessel::CLogger::UnregisterHandler(&second));
  EXPECT_EQ(&first, Tessel::CLogger::registeredHandler());
  const std::wstring mismatch = state + L": Failed to Unregister Logging handler (requested handler " +
                                address(&second) + L" != registered handler ";
  ASSERT_EQ(1u, first.reports.size());
  EXPECT_EQ(115, first.reports[0].line);
  EXPECT_EQ(mismatch + address(&first) + L")", first.reports[0].text);
  ASSERT_EQ(1u, second.reports.size());
  EXPECT_EQ(120, second.reports[0].line);
  EXPECT_EQ(mismatch + address(&second) + L")", second.reports[0].text);

  EXPECT_EQ(0u, Tessel::CLogger::UnregisterHandler(&first));
  EXPECT_EQ(nullptr, Tessel::CLogger::registeredHandler());
  first.reports.clear();
  EXPECT_EQ(static_cast<uint32_t>(ERROR_INVALID_STATE), Tessel::CLogger::UnregisterHandler(&first));
  EXPECT_EQ(nullptr, Tessel::CLogger::registeredHandler());
  ASSERT_EQ(1u, first.reports.size());
  EXPECT_EQ(107, first.reports[0].line);
  EXPECT_EQ(state + L": Request to Unregister Logging handler " + address(&first) + L", but none are registered",
            first.reports[0].text);
  EXPECT_EQ(static_cast<uint32_t>(ERROR_INVALID_PARAMETER), Tessel::CLogger::UnregisterHandler(nullptr));
}

TEST_F(ReportChannelTest, ReportsAreFormattedTheWindowsWay) {
  Tessel::CLogger::RegisterHandler(&first);
  EXPECT_EQ(0u, Tessel::reportLoggerMessage(7, L"file.cpp", L"A::b", 9, L"%s and %hs %d", L"wide", "narrow", 5));
  ASSERT_EQ(1u, first.reports.size());
  EXPECT_EQ(7u, first.reports[0].type);
  EXPECT_EQ(L"wide and narrow 5", first.reports[0].text);

  using Tessel::CDefaultLoggingHandler;
  EXPECT_EQ(L"", CDefaultLoggingHandler::formatReport(0, L"f.cpp", L"A::b", 3, L"t"));
  EXPECT_EQ(L"f.cpp(3): [INFO]: [A::b]: t\n", CDefaultLoggingHandler::formatReport(1, L"f.cpp", L"A::b", 3, L"t"));
  EXPECT_EQ(L"f.cpp(3): [ERROR]: [A::b]: t\n", CDefaultLoggingHandler::formatReport(2, L"f.cpp", L"A::b", 3, L"t"));
  EXPECT_EQ(L"f.cpp(3): [UNKNOWN]: [A::b]: t\n",
            CDefaultLoggingHandler::formatReport(3, L"f.cpp", L"A::b", 3, L"t"));
}

}  // namespace
