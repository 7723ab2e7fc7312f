// Chooses and makes the process logger; bridges core-library reports into it.
#pragma once

#include "base/logging_if.h"
#include "base/tessel_logger.h"

namespace ETWLogging {

class CDefaultLogBuilder : public CLogBuilderIf_ex {
 public:
  bool Build(const wchar_t* group, HMODULE module, const wchar_t* host, uint32_t flags, CLoggingIf** out,
             Tessel::CRegKey* key) override;
  bool BuildEx(const wchar_t* application, const wchar_t* group, HMODULE module, const wchar_t* host,
               uint32_t flags, CLoggingIf** out, Tessel::CRegKey* key) override;
  static CDefaultLogBuilder* instance();
};

// 1 selects the file logger, anything else the event-tracing logger.
constexpr uint32_t kFileLoggerMechanism = 1;

// The protected "Logging Mechanism" of HKLM "SOFTWARE\Quorva\Logging" (0 when it cannot be read).
uint32_t readLoggingMechanism();

bool createEventTracingLogger(const wchar_t* application, const wchar_t* group, HMODULE module, const wchar_t* host,
                              CLoggingIf** out);
bool createFileLogger(const wchar_t* application, const wchar_t* group, HMODULE module, const wchar_t* host,
                      CLoggingIf** out);

// Routes core-library reports into the process logger.
class CTesselLogHandler : public Tessel::ILoggingHandler {
 public:
  uint32_t HandleReport(uint32_t type, const wchar_t* file, const wchar_t* function, int line,
                        const wchar_t* text) override;
  ~CTesselLogHandler();
  static CTesselLogHandler* instance();
};

}  // namespace ETWLogging
