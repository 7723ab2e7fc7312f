// The core library's report channel: one registered handler receives every report.
#pragma once

#include <cstdint>
#include <string>

namespace Tessel {

enum ReportType : uint32_t {
  ReportHidden = 0,  // not shown by the default handler
  ReportInformation = 1,
  ReportError = 2,
};

class ILoggingHandler {
 public:
  virtual uint32_t HandleReport(uint32_t type, const wchar_t* file, const wchar_t* function, int line,
                                const wchar_t* text) = 0;

 protected:
  ~ILoggingHandler() = default;
};

// Sends reports to the debugger output.
class CDefaultLoggingHandler : public ILoggingHandler {
 public:
  uint32_t HandleReport(uint32_t type, const wchar_t* file, const wchar_t* function, int line,
                        const wchar_t* text) override;
  // The line the handler sends; empty for type 0.
  static std::wstring formatReport(uint32_t type, const wchar_t* file, const wchar_t* function, int line,
                                   const wchar_t* text);
  static CDefaultLoggingHandler* instance();
};

class CLogger {
 public:
  static uint32_t RegisterHandler(ILoggingHandler* handler);
  static uint32_t UnregisterHandler(ILoggingHandler* handler);
  static ILoggingHandler* registeredHandler() { return handler_; }

 private:
  static ILoggingHandler* handler_;
};

uint32_t reportLoggerMessage(uint32_t type, const wchar_t* file, const wchar_t* function, int line,
                             const wchar_t* format, ...);

// The Windows text of an error code (neutral language, at most 1024 characters).
std::wstring systemMessageText(uint32_t code);

}  // namespace Tessel
