// The event-tracing process logger: a classic (MOF) provider that writes one event per record.
#pragma once

#include <windows.h>
#include <evntrace.h>

#include <cstdint>
#include <memory>
#include <string>

#include "base/logging_if.h"

namespace ETWLogging {

// The event-tracing calls of the logger; tests replace it to see what would be traced.
class TraceAPI {
 public:
  virtual ~TraceAPI() = default;
  virtual ULONG RegisterTraceGuids(WMIDPREQUEST callback, void* context, const GUID* controlGuid, ULONG guidCount,
                                   TRACE_GUID_REGISTRATION* registrations, const wchar_t* mofImagePath,
                                   const wchar_t* mofResourceName, TRACEHANDLE* registrationHandle);
  virtual ULONG TraceEvent(TRACEHANDLE session, EVENT_TRACE_HEADER* header);
  virtual TRACEHANDLE GetTraceLoggerHandle(void* buffer);
  virtual ULONG GetTraceEnableFlags(TRACEHANDLE session);
  virtual UCHAR GetTraceEnableLevel(TRACEHANDLE session);
  virtual ULONG UnregisterTraceGuids(TRACEHANDLE registrationHandle);
};

// One event as it is handed to TraceEvent: the header and the two MOF fields.
struct TraceEventRecord {
  EVENT_TRACE_HEADER header;
  MOF_FIELD fields[2];
};
static_assert(sizeof(TraceEventRecord) == 80, "event layout");

// {CD1DAAD0-54CC-11E0-B8AF-0800200C9A66}
extern const GUID kEventClassGuid;
// {E16CA450-55CC-11E0-B8AF-0800200C9A66}
extern const GUID kDefaultProviderGuid;

constexpr size_t kEventTextChars = 2080;

namespace internal {

// Identity of the provider and the configuration of the trace session of one application.
class ETWAppProperties {
 public:
  ETWAppProperties() = default;
  ETWAppProperties(const ETWAppProperties&) = default;
  ETWAppProperties& operator=(const ETWAppProperties&) = default;
  virtual ~ETWAppProperties() = default;
  virtual bool Initialize(const wchar_t* application);
  virtual uint32_t GetProgramDataFolder(std::wstring& out);
  virtual bool ReadRegistry(const std::wstring& programData, HKEY openedAppKey);
  virtual bool SetDefaults(const std::wstring& programData);
  virtual void GetEtlFileName(std::wstring& out) { out = L"qvlogs.etl"; }
  virtual void GetRegistryBase(std::wstring& out) { out = L"SOFTWARE\\Quorva.logging"; }
  virtual void GetAppKeyPath(std::wstring& out, const wchar_t* subKey);

  std::wstring applicationName;
  std::wstring programDataFolder;
  GUID sessionId{};
  std::wstring sessionName;
  GUID providerGuid{};
  std::wstring ownerMutexName;
  std::wstring logFolder;
  std::wstring etlFolder;
  std::wstring etlFile;
  std::wstring controllerPath;
  HKEY registryRoot = HKEY_LOCAL_MACHINE;
  std::wstring appKeyPath;
  std::wstring controllerKeyPath;
  std::wstring providerKeyPath;
  std::wstring configKeyPath;
};

// Module file name and version of the library that holds this code (computed once).
struct ModuleVersion {
  std::wstring fileName;
  std::wstring version;
};
const ModuleVersion& moduleVersionInfo();
// FileVersion text as the events carry it: "a,b,c,d" becomes "a.b.c.d", anything else stays.
std::wstring normalizeFileVersion(const std::wstring& stored);

// The context block of one event (little-endian, packed, counted UTF-16 strings).
std::string buildContextBlock(const EventContext& context, uint64_t textBytes);

}  // namespace internal

class CETWLogging;

class CETWConfigurationListener : public LoggingConfigListenerIf {
 public:
  explicit CETWConfigurationListener(const internal::ETWAppProperties& properties);
  void OnConfigurationChanged(bool enable, uint32_t level, uint32_t traceFlags) override;
  ~CETWConfigurationListener() override = default;
  virtual bool SetLogger(CETWLogging* logger);
  virtual void GetProviderKey(HKEY& root, std::wstring& path);
  virtual void ReadOverrides(HKEY root, const std::wstring& path);

 private:
  internal::ETWAppProperties properties_;
  CETWLogging* logger_ = nullptr;
};

class CETWLogging : public CLoggingIf_ex {
 public:
  explicit CETWLogging(std::shared_ptr<TraceAPI> api = nullptr);
  ~CETWLogging() override;
  CETWLogging(const CETWLogging&) = delete;
  CETWLogging& operator=(const CETWLogging&) = delete;

  uint32_t Initialize(const wchar_t* group, HMODULE module, const wchar_t* host,
                      LoggingConfigListenerIf* listener) override;
  uint32_t Start() override;
  void GetProviderKeyName(std::wstring& out) override { out = providerKeyName_; }
  void GetGroupName(std::wstring& out) override { out = groupName_; }
  uint32_t Stop() override;
  void SetEnabled(bool enabled) override { enabled_ = enabled; }
  bool IsEnabled() override { return enabled_; }
  void Write(uint32_t level, const wchar_t* file, const wchar_t* function, int line, const wchar_t* format,
             ...) override;
  uint32_t WriteText(const wchar_t* file, const wchar_t* function, int line, uint32_t level,
                     const wchar_t* text) override;
  bool IsLevelEnabled(uint32_t level) override { return level >= severity_ || level == LevelInformation; }
  void SetMaxEntries(uint32_t) override {}
  uint32_t GetMaxEntries() override { return 0; }
  void SetMaxSize(uint32_t) override {}
  uint32_t GetMaxSize() override { return 0; }
  uint32_t SetSeverity(uint32_t level) override;
  uint32_t GetSeverity() override { return severity_; }
  uint32_t AddRef() override { return 0; }
  uint32_t Release() override { return 0; }

  uint32_t InitializeEx(const wchar_t* application, const wchar_t* group, HMODULE module, const wchar_t* host,
                        LoggingConfigListenerIf* listener) override;
  uint32_t WriteTextEx(uint32_t level, const wchar_t* file, const wchar_t* function, int line,
                       const wchar_t* text) override;
  uint32_t WriteV(uint32_t level, const wchar_t* file, const wchar_t* function, int line, const wchar_t* format,
                  va_list args) override;
  uint32_t WriteEx(uint32_t level, const wchar_t* file, const wchar_t* function, int line, const wchar_t* format,
                   ...) override;
  bool IsSessionHandle(TRACEHANDLE handle) override { return handle == session_; }
  uint32_t OnTraceControl(uint32_t requestCode, void* buffer) override;
  void SetEventGuid() override { eventGuid_ = kEventClassGuid; }
  std::wstring GetModuleName(std::wstring& out, HMODULE module, bool stripExtension) override;
  void BuildProviderKeyName() override;
  uint32_t UnregisterProvider() override;
  uint32_t Shutdown() override;
  uint32_t MapLevel(uint32_t level) override { return level == kLevelInformationAlias ? LevelInformation : level; }
  void FillRecord(const wchar_t* file, const wchar_t* function, int line, EventContext& record) override;

  const internal::ETWAppProperties& properties() const { return properties_; }
  TRACEHANDLE sessionHandle() const { return session_; }
  bool started() const { return started_; }

 private:
  static ULONG WINAPI traceControlCallback(WMIDPREQUESTCODE requestCode, void* context, ULONG* bufferSize,
                                           void* buffer);

  std::shared_ptr<TraceAPI> api_;
  volatile bool started_ = false;
  CRITICAL_SECTION lock_;
  uint32_t processId_ = 0;
  GUID eventGuid_{};
  LoggingConfigListenerIf* listener_ = nullptr;
  volatile bool enabled_ = true;
  volatile uint32_t severity_ = LevelInformation;
  std::wstring groupName_;
  std::wstring hostName_;
  std::wstring processName_;
  std::wstring moduleStem_;
  std::wstring providerKeyName_;
  std::wstring moduleFileName_;
  std::wstring moduleVersion_;
  volatile TRACEHANDLE session_ = 0;
  TRACEHANDLE registration_ = 0;
  internal::ETWAppProperties properties_;
};

}  // namespace ETWLogging
