// Interfaces that both process loggers implement, the logger builder interface, and the
// process-wide holder of the logger behind the front end of base/logging.h.
#pragma once

#include <windows.h>
#include <evntrace.h>

#include <cstdarg>
#include <cstdint>
#include <string>

#include "base/logging.h"

namespace Tessel {
class CRegKey;
}

namespace ETWLogging {

constexpr uint32_t kLevelInformationAlias = 6;  // accepted, treated as Information
constexpr uint32_t kNoLoggerResult = ERROR_FUNCTION_FAILED;  // 1627
constexpr uint32_t kAlreadyInitialized = 20001;
constexpr uint32_t kNotInitialized = 20002;
constexpr size_t kLevelWriteMaxChars = 4159;  // formatted level-named writes are cut to this

// Name of a level as the file logger writes it; null outside 1..6.
const wchar_t* levelName(uint32_t level);

// Clamps a severity to 1..6.
uint32_t clampSeverity(uint32_t level);

class LoggingConfigListenerIf;

// Context fields of one event-tracing record.
struct EventContext {
  uint32_t processId = 0;
  uint32_t threadId = 0;
  std::wstring processName;
  std::wstring file;
  std::wstring function;
  uint32_t line = 0;
  std::wstring moduleFileName;
  std::wstring moduleVersion;
  std::wstring groupName;
};

class CLoggingIf {
 public:
  virtual ~CLoggingIf() = default;
  virtual uint32_t Initialize(const wchar_t* group, HMODULE module, const wchar_t* host,
                              LoggingConfigListenerIf* listener) = 0;
  virtual uint32_t Start() = 0;
  virtual void GetProviderKeyName(std::wstring& out) = 0;
  virtual void GetGroupName(std::wstring& out) = 0;
  virtual uint32_t Stop() = 0;
  virtual void SetEnabled(bool enabled) = 0;
  virtual bool IsEnabled() = 0;
  virtual void Write(uint32_t level, const wchar_t* file, const wchar_t* function, int line, const wchar_t* format,
                     ...) = 0;
  virtual uint32_t WriteText(const wchar_t* file, const wchar_t* function, int line, uint32_t level,
                             const wchar_t* text) = 0;
  virtual bool IsLevelEnabled(uint32_t level) = 0;
  virtual void SetMaxEntries(uint32_t count) = 0;
  virtual uint32_t GetMaxEntries() = 0;
  virtual void SetMaxSize(uint32_t bytes) = 0;
  virtual uint32_t GetMaxSize() = 0;
  virtual uint32_t SetSeverity(uint32_t level) = 0;
  virtual uint32_t GetSeverity() = 0;
  virtual uint32_t AddRef() = 0;
  virtual uint32_t Release() = 0;
  // Level-named writes: no level or enabled test; the text is cut to 4159 characters.
  void WriteNormal(const wchar_t* file, const wchar_t* function, int line, const wchar_t* format, ...);
  void WriteError(const wchar_t* file, const wchar_t* function, int line, const wchar_t* format, ...);
  void WriteWarning(const wchar_t* file, const wchar_t* function, int line, const wchar_t* format, ...);
  void WriteCritical(const wchar_t* file, const wchar_t* function, int line, const wchar_t* format, ...);
  void WriteInformation(const wchar_t* file, const wchar_t* function, int line, const wchar_t* format, ...);

 protected:
  void writeLevelV(uint32_t level, const wchar_t* file, const wchar_t* function, int line, const wchar_t* format,
                   va_list args);
};

class CLoggingIf_ex : public CLoggingIf {
 public:
  virtual uint32_t InitializeEx(const wchar_t* application, const wchar_t* group, HMODULE module,
                                const wchar_t* host, LoggingConfigListenerIf* listener) = 0;
  virtual uint32_t WriteTextEx(uint32_t level, const wchar_t* file, const wchar_t* function, int line,
                               const wchar_t* text) = 0;
  virtual uint32_t WriteV(uint32_t level, const wchar_t* file, const wchar_t* function, int line,
                          const wchar_t* format, va_list args) = 0;
  virtual uint32_t WriteEx(uint32_t level, const wchar_t* file, const wchar_t* function, int line,
                           const wchar_t* format, ...) = 0;
  virtual bool IsSessionHandle(TRACEHANDLE handle) = 0;
  virtual uint32_t OnTraceControl(uint32_t requestCode, void* buffer) = 0;
  virtual void SetEventGuid() = 0;
  virtual std::wstring GetModuleName(std::wstring& out, HMODULE module, bool stripExtension) = 0;
  virtual void BuildProviderKeyName() = 0;
  virtual uint32_t UnregisterProvider() = 0;
  virtual uint32_t Shutdown() = 0;
  virtual uint32_t MapLevel(uint32_t level) = 0;
  virtual void FillRecord(const wchar_t* file, const wchar_t* function, int line, EventContext& record) = 0;
};

// Told when a trace session (or the registry) changes the enabled flag and the severity.
class LoggingConfigListenerIf {
 public:
  virtual void OnConfigurationChanged(bool enable, uint32_t level, uint32_t traceFlags) = 0;
  virtual ~LoggingConfigListenerIf() = default;
};

class CLogBuilderIf {
 public:
  virtual bool Build(const wchar_t* group, HMODULE module, const wchar_t* host, uint32_t flags, CLoggingIf** out,
                     Tessel::CRegKey* key) = 0;

 protected:
  ~CLogBuilderIf() = default;
};

class CLogBuilderIf_ex : public CLogBuilderIf {
 public:
  virtual bool BuildEx(const wchar_t* application, const wchar_t* group, HMODULE module, const wchar_t* host,
                       uint32_t flags, CLoggingIf** out, Tessel::CRegKey* key) = 0;

 protected:
  ~CLogBuilderIf_ex() = default;
};

class CTesselLogHandler;

// The process logger and the bridge registered for it with Tessel::CLogger.
struct LoggerHolder {
  CLoggingIf* logger = nullptr;
  CTesselLogHandler* bridge = nullptr;
  ~LoggerHolder();
};

// First call builds the holder and its logger with the given context; later calls return it.
LoggerHolder* getLogger(const wchar_t* application, const wchar_t* group, HMODULE module, const wchar_t* host,
                        uint32_t flags);
// getLogger with the stored log context.
LoggerHolder* currentLogger();
// The holder when it was built, else null (never builds one).
LoggerHolder* existingLogger();

// Writes through a logger as the front end does (Start, then the extended or plain path).
uint32_t writeLogEntry(LoggerHolder* holder, uint32_t level, const wchar_t* file, const wchar_t* function, int line,
                       const wchar_t* format, va_list args);

// Hands a ready record to the log observer, when one is installed.
void observeRecord(const LogRecord& record);

// File name of a module (null: the process executable), the part after the last backslash;
// empty when the path cannot be read or holds no backslash.
std::wstring moduleFileName(HMODULE module);
// The name without its extension (up to the last "."; the whole name when there is none).
std::wstring stripExtension(const std::wstring& name);

}  // namespace ETWLogging
