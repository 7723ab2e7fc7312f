/*
 * Picks and initialises the process logger, then carries core-library reports into it. A build
 * request ends in BuildEx, which settles on a mechanism number and passes it to one of two create
 * functions; both run the same createLogger template with a different logger class. The report
 * handler keeps no logger of its own: it looks up the shared holder at each report.
 */
#include "base/log_builder.h"

#include <new>

#include "base/etw_logging.h"
#include "base/file_logging.h"
#include "base/logging_config_keys.h"
#include "base/reg_key.h"

namespace ETWLogging {

namespace {

const wchar_t kLoggingKey[] = L"SOFTWARE\\Quorva\\Logging";
const wchar_t kMechanismValue[] = L"Logging Mechanism";

template <typename Logger>
bool createLogger(const wchar_t* application, const wchar_t* group, HMODULE module, const wchar_t* host,
                  CLoggingIf** out) {
  // The pointer behind `out` must come in null and is set only on success, so a caller can try
  // again with it after a failure.
  if (!out || *out) return false;
  if ((group && !*group) || (host && !*host)) return false;
  CLoggingIf* logger = new (std::nothrow) Logger();
  if (!logger) return false;
  // Starts as a failure so that a logger without the extended interface still reaches Initialize,
  // which is also the fallback when InitializeEx returns non-zero.
  uint32_t result = 1;
  if (auto* extended = dynamic_cast<CLoggingIf_ex*>(logger)) {
    result = extended->InitializeEx(application, group, module, host, nullptr);
  }
  if (result != 0) result = logger->Initialize(group, module, host, nullptr);
  if (result != 0) {
    delete logger;
    return false;
  }
  *out = logger;
  logger->AddRef();
  return true;
}

}  // namespace

uint32_t readLoggingMechanism() {
  internal::ProtectedConfigKey key;
  uint32_t mechanism = 0;
  if (!key.open(HKEY_LOCAL_MACHINE, kLoggingKey)) return 0;
  if (!key.readDword(kMechanismValue, mechanism)) return 0;
  return mechanism;
}

bool createEventTracingLogger(const wchar_t* application, const wchar_t* group, HMODULE module, const wchar_t* host,
                              CLoggingIf** out) {
  return createLogger<CETWLogging>(application, group, module, host, out);
}

bool createFileLogger(const wchar_t* application, const wchar_t* group, HMODULE module, const wchar_t* host,
                      CLoggingIf** out) {
  return createLogger<CLogging>(application, group, module, host, out);
}

CDefaultLogBuilder* CDefaultLogBuilder::instance() {
  static CDefaultLogBuilder* builder = new CDefaultLogBuilder();  // never freed
  return builder;
}

bool CDefaultLogBuilder::Build(const wchar_t* group, HMODULE module, const wchar_t* host, uint32_t flags,
                               CLoggingIf** out, Tessel::CRegKey* key) {
  return BuildEx(nullptr, group, module, host, flags, out, key);
}

bool CDefaultLogBuilder::BuildEx(const wchar_t* application, const wchar_t* group, HMODULE module,
                                 const wchar_t* host, uint32_t flags, CLoggingIf** out, Tessel::CRegKey* key) {
  uint32_t mechanism = 0;
  // The flag wins without a registry read; next comes a given key, and the protected key only when
  // there is none. An unreadable value leaves 0, which selects event tracing, as a stored 2 would.
  if (flags == kFileLoggerMechanism) {
    mechanism = kFileLoggerMechanism;
  } else if (key) {
    DWORD value = 0;
    if (key->QueryDWORDValue(kMechanismValue, value) == ERROR_SUCCESS) mechanism = value;
  } else {
    mechanism = readLoggingMechanism();
  }
  if (mechanism == kFileLoggerMechanism) return createFileLogger(application, group, module, host, out);
  return createEventTracingLogger(application, group, module, host, out);
}

CTesselLogHandler* CTesselLogHandler::instance() {
  static CTesselLogHandler handler;
  return &handler;
}

CTesselLogHandler::~CTesselLogHandler() {
  // Clearing the bridge after unregistering keeps the holder's destructor from unregistering this
  // handler a second time.
  LoggerHolder* holder = existingLogger();
  if (holder && holder->bridge) {
    Tessel::CLogger::UnregisterHandler(holder->bridge);
    holder->bridge = nullptr;
  }
}

uint32_t CTesselLogHandler::HandleReport(uint32_t type, const wchar_t* file, const wchar_t* function, int line,
                                         const wchar_t* text) {
  uint32_t level = LevelWarning;
  if (type == Tessel::ReportHidden || type == Tessel::ReportInformation) level = LevelNormal;
  if (type == Tessel::ReportError) level = LevelError;
  observeRecord(LogRecord{level, file ? file : L"", function ? function : L"", line, text ? text : L""});
  // Looks up the holder without building one: a report raised while the logger is being built
  // would otherwise enter the same call-once again and hang.
  LoggerHolder* holder = existingLogger();
  if (!holder) return 0;
  if (!holder->logger) return kNoLoggerResult;
  uint32_t result = holder->logger->Start();
  if (result != 0) return result;
  if (auto* extended = dynamic_cast<CLoggingIf_ex*>(holder->logger)) {
    return extended->WriteTextEx(level, file, function, line, text);
  }
  return holder->logger->WriteText(file, function, line, level, text);
}

}  // namespace ETWLogging
