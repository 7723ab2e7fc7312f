#include "base/tessel_logger.h"

#include <windows.h>

#include <cstdarg>
#include <cstdint>
#include <new>

#include "base/wide_format.h"

namespace Tessel {

namespace {

const wchar_t kReportFile[] = L"Logging\\internal_logging";
const wchar_t kRegisterFunction[] = L"Tessel::CLogger::RegisterHandler";
const wchar_t kUnregisterFunction[] = L"Tessel::CLogger::UnregisterHandler";

// Handler addresses as the reports show them (the low 32 bits, as "0x%08X" reads them).
unsigned addressOf(const ILoggingHandler* handler) {
  return static_cast<unsigned>(reinterpret_cast<uintptr_t>(handler));
}

CDefaultLoggingHandler defaultHandler;

}  // namespace

ILoggingHandler* CLogger::handler_ = nullptr;

std::wstring systemMessageText(uint32_t code) {
  wchar_t buffer[1024];
  DWORD length = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code,
                                MAKELANGID(LANG_NEUTRAL, SUBLANG_NEUTRAL), buffer, 1024, nullptr);
  return std::wstring(buffer, length);
}

CDefaultLoggingHandler* CDefaultLoggingHandler::instance() { return &defaultHandler; }

std::wstring CDefaultLoggingHandler::formatReport(uint32_t type, const wchar_t* file, const wchar_t* function,
                                                  int line, const wchar_t* text) {
  const wchar_t* format = L"%s(%d): [UNKNOWN]: [%s]: %s\n";
  if (type == ReportHidden) return std::wstring();
  if (type == ReportInformation) format = L"%s(%d): [INFO]: [%s]: %s\n";
  if (type == ReportError) format = L"%s(%d): [ERROR]: [%s]: %s\n";
  return formatWide(format, file ? file : L"", line, function ? function : L"", text ? text : L"");
}

uint32_t CDefaultLoggingHandler::HandleReport(uint32_t type, const wchar_t* file, const wchar_t* function, int line,
                                              const wchar_t* text) {
  std::wstring report = formatReport(type, file, function, line, text);
  if (!report.empty()) OutputDebugStringW(report.c_str());
  return 0;
}

uint32_t reportLoggerMessage(uint32_t type, const wchar_t* file, const wchar_t* function, int line,
                             const wchar_t* format, ...) {
  if (!CLogger::registeredHandler()) {
    uint32_t result = CLogger::RegisterHandler(CDefaultLoggingHandler::instance());
    if (!CLogger::registeredHandler()) return result;
  }
  ILoggingHandler* handler = CLogger::registeredHandler();
  va_list args;
  va_start(args, format);
  std::wstring text;
  bool allocated = true;
  try {
    text = formatWideV(format, args);
  } catch (const std::bad_alloc&) {
    allocated = false;
  }
  va_end(args);
  if (!allocated) {
    return handler->HandleReport(ReportError, file, function, line,
                                 L"General memory-allocation failure in Tessel logger.");
  }
  handler->HandleReport(type, file, function, line, text.c_str());
  return 0;
}

uint32_t CLogger::RegisterHandler(ILoggingHandler* handler) {
  if (!handler) {
    reportLoggerMessage(ReportError, kReportFile, kRegisterFunction, 62, L"%s: Cannot Register (NULL) handler",
                        systemMessageText(ERROR_INVALID_PARAMETER).c_str());
    return ERROR_INVALID_PARAMETER;
  }
  if (!handler_ || handler_ == handler || handler_ == CDefaultLoggingHandler::instance()) {
    handler_ = handler;
    return 0;
  }
  reportLoggerMessage(ReportError, kReportFile, kRegisterFunction, 72,
                      L"%s: Registered Logging Handler 0x%08X cannot be replaced with 0x%08X",
                      systemMessageText(ERROR_INVALID_STATE).c_str(), addressOf(handler_), addressOf(handler));
  return ERROR_INVALID_STATE;
}

uint32_t CLogger::UnregisterHandler(ILoggingHandler* handler) {
  if (!handler) {
    reportLoggerMessage(ReportError, kReportFile, kUnregisterFunction, 97, L"%s: Cannot Unregister (NULL) handler",
                        systemMessageText(ERROR_INVALID_PARAMETER).c_str());
    return ERROR_INVALID_PARAMETER;
  }
  if (handler_ == handler) {
    handler_ = nullptr;
    return 0;
  }
  std::wstring stateText = systemMessageText(ERROR_INVALID_STATE);
  if (!handler_) {
    handler_ = handler;
    reportLoggerMessage(ReportError, kReportFile, kUnregisterFunction, 107,
                        L"%s: Request to Unregister Logging handler 0x%08X, but none are registered",
                        stateText.c_str(), addressOf(handler));
    handler_ = nullptr;
    return ERROR_INVALID_STATE;
  }
  ILoggingHandler* registered = handler_;
  const wchar_t* format =
      L"%s: Failed to Unregister Logging handler (requested handler 0x%08X != registered handler 0x%08X)";
  reportLoggerMessage(ReportError, kReportFile, kUnregisterFunction, 115, format, stateText.c_str(),
                      addressOf(handler), addressOf(handler_));
  handler_ = handler;
  reportLoggerMessage(ReportError, kReportFile, kUnregisterFunction, 120, format, stateText.c_str(),
                      addressOf(handler), addressOf(handler_));
  handler_ = registered;
  return ERROR_INVALID_STATE;
}

}  // namespace Tessel
