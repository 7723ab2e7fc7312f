#include "base/etw_logging.h"

#include <objbase.h>
#include <shlobj.h>

#include <algorithm>
#include <mutex>
#include <vector>

#include "base/logging_config_keys.h"
#include "base/reg_key.h"
#include "base/unique_handle.h"
#include "base/utf8_text.h"
#include "base/wide_format.h"
#include "runtime/file_utils.h"

namespace ETWLogging {

const GUID kEventClassGuid = {0xCD1DAAD0, 0x54CC, 0x11E0, {0xB8, 0xAF, 0x08, 0x00, 0x20, 0x0C, 0x9A, 0x66}};
const GUID kDefaultProviderGuid = {0xE16CA450, 0x55CC, 0x11E0, {0xB8, 0xAF, 0x08, 0x00, 0x20, 0x0C, 0x9A, 0x66}};

namespace {

const GUID kDefaultSessionId = {0x491FB070, 0x54CC, 0x11E0, {0xB8, 0xAF, 0x08, 0x00, 0x20, 0x0C, 0x9A, 0x66}};
const wchar_t kDefaultApplication[] = L"KYB";
const wchar_t kDefaultLogPath[] = L"\\Quorva\\QVLOGS";
const wchar_t kDefaultEtlPath[] = L"\\Quorva\\QVLOGS\\ETW";
const wchar_t kBuiltInKey[] = L"SOFTWARE\\Quorva\\Logging";

// A GUID text with or without braces.
bool parseGuidText(const std::wstring& text, GUID& out) {
  std::wstring braced = text;
  if (braced.empty()) return false;
  if (braced.front() != L'{') braced = L"{" + braced + L"}";
  GUID parsed{};
  if (FAILED(CLSIDFromString(braced.c_str(), &parsed))) return false;
  out = parsed;
  return true;
}

}  // namespace

// --- the real event-tracing calls ---

ULONG TraceAPI::RegisterTraceGuids(WMIDPREQUEST callback, void* context, const GUID* controlGuid, ULONG guidCount,
                                   TRACE_GUID_REGISTRATION* registrations, const wchar_t* mofImagePath,
                                   const wchar_t* mofResourceName, TRACEHANDLE* registrationHandle) {
  return ::RegisterTraceGuidsW(callback, context, controlGuid, guidCount, registrations, mofImagePath,
                               mofResourceName, registrationHandle);
}
ULONG TraceAPI::TraceEvent(TRACEHANDLE session, EVENT_TRACE_HEADER* header) { return ::TraceEvent(session, header); }
TRACEHANDLE TraceAPI::GetTraceLoggerHandle(void* buffer) { return ::GetTraceLoggerHandle(buffer); }
ULONG TraceAPI::GetTraceEnableFlags(TRACEHANDLE session) { return ::GetTraceEnableFlags(session); }
UCHAR TraceAPI::GetTraceEnableLevel(TRACEHANDLE session) { return ::GetTraceEnableLevel(session); }
ULONG TraceAPI::UnregisterTraceGuids(TRACEHANDLE registrationHandle) {
  return ::UnregisterTraceGuids(registrationHandle);
}

namespace internal {

// --- application properties ---

void ETWAppProperties::GetAppKeyPath(std::wstring& out, const wchar_t* subKey) {
  std::wstring base;
  GetRegistryBase(base);
  out = Tessel::formatWide(L"%s\\%s", base.c_str(), applicationName.c_str());
  if (subKey) out += Tessel::formatWide(L"\\%s", subKey);
}

uint32_t ETWAppProperties::GetProgramDataFolder(std::wstring& out) {
  Norvel::UniqueCoTaskMem<wchar_t> path;
  HRESULT hr = SHGetKnownFolderPath(FOLDERID_ProgramData, KF_FLAG_CREATE, nullptr, path.put());
  if (FAILED(hr)) return static_cast<uint32_t>(hr);
  out = path.get();
  return 0;
}

bool ETWAppProperties::Initialize(const wchar_t* application) {
  if (!applicationName.empty()) return false;
  applicationName = (application && *application) ? application : kDefaultApplication;
  bool ok = false;
  if (!programDataFolder.empty() || GetProgramDataFolder(programDataFolder) == 0) {
    std::wstring appKey;
    GetAppKeyPath(appKey, nullptr);
    Tessel::CRegKey key;
    if (key.Open(registryRoot, appKey.c_str(), KEY_QUERY_VALUE) == ERROR_SUCCESS) {
      ok = ReadRegistry(programDataFolder, key.Detach());  // takes the handle
    } else {
      ok = SetDefaults(programDataFolder);
    }
  }
  // A failed set-up leaves no application behind, so that the built-in one can be tried next.
  if (!ok) applicationName.clear();
  return ok;
}

bool ETWAppProperties::ReadRegistry(const std::wstring& programData, HKEY openedAppKey) {
  ProtectedConfigKey app;
  app.attach(openedAppKey);
  ProtectedConfigKey session, provider, controller;
  if (!session.openSubKey(app, L"Session") || !provider.openSubKey(app, L"Provider") ||
      !controller.openSubKey(app, L"Controller")) {
    return false;
  }
  GetAppKeyPath(appKeyPath, nullptr);
  GetAppKeyPath(controllerKeyPath, L"Controller");
  GetAppKeyPath(providerKeyPath, L"Provider");
  configKeyPath = appKeyPath;

  std::wstring text;
  logFolder = programData + (app.readString(L"Log Path", text) ? text : std::wstring(kDefaultLogPath));
  etlFolder = programData + (app.readString(L"ETL Path", text) ? text : std::wstring(kDefaultEtlPath));
  std::wstring etlName;
  GetEtlFileName(etlName);
  etlFile = etlFolder + L"\\" + etlName;

  if (!controller.readString(L"Controller Path", controllerPath)) return false;
  if (!controller.readString(L"Owner Mutex Name", ownerMutexName)) return false;
  if (!session.readString(L"Session ID Guid", text) || text.empty() || text.front() != L'{' ||
      !parseGuidText(text, sessionId)) {
    return false;
  }
  if (!session.readString(L"Session Name", sessionName)) return false;
  if (!provider.readString(L"Provider Guid", text) || !parseGuidText(text, providerGuid)) return false;
  return true;
}

bool ETWAppProperties::SetDefaults(const std::wstring& programData) {
  if (_wcsicmp(applicationName.c_str(), kDefaultApplication) != 0) return false;
  appKeyPath = kBuiltInKey;
  controllerKeyPath = std::wstring(kBuiltInKey) + L"\\Controller";
  providerKeyPath = std::wstring(kBuiltInKey) + L"\\Provider";
  configKeyPath = appKeyPath;
  logFolder = programData + kDefaultLogPath;
  etlFolder = programData + kDefaultEtlPath;
  std::wstring etlName;
  GetEtlFileName(etlName);
  etlFile = etlFolder + L"\\" + etlName;
  ownerMutexName = L"Global\\Quorva.{0696D115-BE52-46c3-BFEE-D73A305B6581}";
  sessionId = kDefaultSessionId;
  sessionName = L"Quorva.{E4367DA7-2B80-47f3-86D2-7626A18FC6F4}";
  providerGuid = kDefaultProviderGuid;
  controllerPath.clear();
  return true;
}

// --- module identity ---

std::wstring normalizeFileVersion(const std::wstring& stored) {
  unsigned parts[4] = {0, 0, 0, 0};
  size_t pos = 0;
  for (int i = 0; i < 4; ++i) {
    while (pos < stored.size() && stored[pos] == L' ') ++pos;
    size_t start = pos;
    unsigned long long value = 0;
    while (pos < stored.size() && stored[pos] >= L'0' && stored[pos] <= L'9') {
      value = value * 10 + static_cast<unsigned>(stored[pos] - L'0');
      if (value > 0xFFFFFFFFull) return stored;
      ++pos;
    }
    if (pos == start) return stored;
    parts[i] = static_cast<unsigned>(value);
    while (pos < stored.size() && stored[pos] == L' ') ++pos;
    if (i < 3) {
      if (pos >= stored.size() || stored[pos] != L',') return stored;
      ++pos;
    }
  }
  return Tessel::formatWide(L"%u.%u.%u.%u", parts[0], parts[1], parts[2], parts[3]);
}

namespace {

const char kModuleAnchor = 0;

ModuleVersion computeModuleVersion() {
  ModuleVersion info;
  MEMORY_BASIC_INFORMATION memory{};
  if (!VirtualQuery(&kModuleAnchor, &memory, sizeof(memory))) return info;
  HMODULE module = static_cast<HMODULE>(memory.AllocationBase);
  const std::wstring full = Norvel::getModulePath(module);
  if (full.empty()) return info;
  size_t slash = full.rfind(L'\\');
  info.fileName = slash == std::wstring::npos ? full : full.substr(slash + 1);

  DWORD ignored = 0;
  DWORD size = GetFileVersionInfoSizeW(full.c_str(), &ignored);
  if (size == 0) return info;
  std::vector<BYTE> block(size);
  if (!GetFileVersionInfoW(full.c_str(), 0, size, block.data())) return info;
  void* translation = nullptr;
  UINT translationSize = 0;
  if (!VerQueryValueW(block.data(), L"\\VarFileInfo\\Translation", &translation, &translationSize) ||
      translationSize < 4) {
    return info;
  }
  const WORD* codes = static_cast<const WORD*>(translation);
  std::wstring query = Tessel::formatWide(L"\\StringFileInfo\\%04x%04x\\FileVersion", codes[0], codes[1]);
  void* text = nullptr;
  UINT textSize = 0;
  if (!VerQueryValueW(block.data(), query.c_str(), &text, &textSize) || !text) return info;
  info.version = normalizeFileVersion(static_cast<const wchar_t*>(text));
  return info;
}

void appendU16(std::string& out, uint16_t v) {
  out.push_back(static_cast<char>(v & 0xFF));
  out.push_back(static_cast<char>(v >> 8));
}
void appendU32(std::string& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}
void appendU64(std::string& out, uint64_t v) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}
void appendCounted(std::string& out, const std::wstring& text) {
  // The count is 16 bits: a longer text is cut rather than misread.
  size_t count = std::min<size_t>(text.size(), 0xFFFF);
  appendU16(out, static_cast<uint16_t>(count));
  for (size_t i = 0; i < count; ++i) appendU16(out, static_cast<uint16_t>(text[i]));
}

}  // namespace

const ModuleVersion& moduleVersionInfo() {
  static const ModuleVersion info = computeModuleVersion();
  return info;
}

std::string buildContextBlock(const EventContext& context, uint64_t textBytes) {
  std::string block;
  block.reserve(256);
  appendU32(block, context.processId);
  appendU32(block, context.threadId);
  appendCounted(block, context.processName);
  appendCounted(block, context.file);
  appendCounted(block, context.function);
  appendU32(block, context.line);
  appendCounted(block, context.moduleFileName);
  appendCounted(block, context.moduleVersion);
  appendCounted(block, context.groupName);
  appendU64(block, textBytes);
  return block;
}

}  // namespace internal

// --- configuration listener ---

CETWConfigurationListener::CETWConfigurationListener(const internal::ETWAppProperties& properties)
    : properties_(properties) {}

bool CETWConfigurationListener::SetLogger(CETWLogging* logger) {
  if (logger_ || !logger) return false;
  logger_ = logger;
  return true;
}

void CETWConfigurationListener::GetProviderKey(HKEY& root, std::wstring& path) {
  root = properties_.registryRoot;
  path = properties_.providerKeyPath;
}

void CETWConfigurationListener::ReadOverrides(HKEY root, const std::wstring& path) {
  uint32_t value = 0;
  if (internal::readPlainDword(root, path, L"Enable", value)) logger_->SetEnabled(value != 0);
  if (internal::readPlainDword(root, path, L"Severity", value)) logger_->SetSeverity(value);
}

void CETWConfigurationListener::OnConfigurationChanged(bool enable, uint32_t level, uint32_t) {
  if (!logger_) return;
  logger_->SetEnabled(enable);
  logger_->SetSeverity(level);
  HKEY root = nullptr;
  std::wstring path;
  GetProviderKey(root, path);
  std::wstring group, providerKeyName;
  logger_->GetGroupName(group);
  logger_->GetProviderKeyName(providerKeyName);
  ReadOverrides(root, path);
  ReadOverrides(root, path + L"\\" + group);
  ReadOverrides(root, path + L"\\" + providerKeyName);
}

// --- the logger ---

CETWLogging::CETWLogging(std::shared_ptr<TraceAPI> api) : api_(api ? std::move(api) : std::make_shared<TraceAPI>()) {
  InitializeCriticalSectionAndSpinCount(&lock_, 4000);
}

CETWLogging::~CETWLogging() {
  if (started_ && Shutdown() == 0) started_ = false;
  UnregisterProvider();
  delete listener_;
  listener_ = nullptr;
  DeleteCriticalSection(&lock_);
}

uint32_t CETWLogging::Initialize(const wchar_t* group, HMODULE module, const wchar_t* host,
                                 LoggingConfigListenerIf* listener) {
  return InitializeEx(nullptr, group, module, host, listener);
}

uint32_t CETWLogging::InitializeEx(const wchar_t* application, const wchar_t* group, HMODULE module,
                                   const wchar_t* host, LoggingConfigListenerIf* listener) {
  if (started_) return kAlreadyInitialized;
  if (group && !*group) return ERROR_INVALID_PARAMETER;
  groupName_ = group ? group : L"";
  if (host && !*host) return ERROR_INVALID_PARAMETER;
  hostName_ = host ? host : L"";
  if (!properties_.Initialize(application)) return ERROR_INVALID_PARAMETER;
  GetModuleName(processName_, nullptr, false);
  GetModuleName(moduleStem_, module, true);
  BuildProviderKeyName();
  delete listener_;
  listener_ = listener;
  if (!listener_) {
    auto* own = new CETWConfigurationListener(properties_);
    own->SetLogger(this);
    listener_ = own;
  }
  listener_->OnConfigurationChanged(true, LevelInformation, 0);
  processId_ = GetCurrentProcessId();
  const internal::ModuleVersion& version = internal::moduleVersionInfo();
  moduleFileName_ = version.fileName;
  moduleVersion_ = version.version;
  SetEventGuid();
  return 0;
}

uint32_t CETWLogging::Start() {
  if (started_) return 0;
  EnterCriticalSection(&lock_);
  uint32_t result = 0;
  if (!started_) {
    if (registration_) {
      api_->UnregisterTraceGuids(registration_);
      registration_ = 0;
    }
    TRACE_GUID_REGISTRATION registration{&eventGuid_, nullptr};
    TRACEHANDLE handle = 0;
    result = api_->RegisterTraceGuids(&CETWLogging::traceControlCallback, this, &properties_.providerGuid, 1,
                                      &registration, nullptr, nullptr, &handle);
    registration_ = result == 0 ? handle : 0;
    started_ = true;
  }
  LeaveCriticalSection(&lock_);
  return result;
}

uint32_t CETWLogging::Stop() {
  if (!started_) return 0;
  uint32_t result = Shutdown();
  if (result != 0) return result;
  started_ = false;
  return 0;
}

uint32_t CETWLogging::Shutdown() {
  SetEnabled(false);
  return UnregisterProvider();
}

uint32_t CETWLogging::UnregisterProvider() {
  EnterCriticalSection(&lock_);
  uint32_t result = 0;
  if (registration_) {
    result = api_->UnregisterTraceGuids(registration_);
    registration_ = 0;
    started_ = false;
  }
  LeaveCriticalSection(&lock_);
  return result;
}

uint32_t CETWLogging::SetSeverity(uint32_t level) {
  uint32_t previous = severity_;
  severity_ = clampSeverity(level);
  return previous;
}

std::wstring CETWLogging::GetModuleName(std::wstring& out, HMODULE module, bool strip) {
  out = moduleFileName(module);
  if (strip) out = stripExtension(out);
  return out;
}

void CETWLogging::BuildProviderKeyName() { providerKeyName_ = groupName_ + moduleStem_; }

void CETWLogging::FillRecord(const wchar_t* file, const wchar_t* function, int line, EventContext& record) {
  record.processId = processId_;
  record.threadId = GetCurrentThreadId();
  record.processName = processName_;
  record.file = file ? file : L"";
  record.function = function ? function : L"";
  record.line = static_cast<uint32_t>(line);
  record.groupName = groupName_;
  record.moduleVersion = moduleVersion_;
  if (record.moduleFileName.empty()) record.moduleFileName = moduleFileName_;
}

void CETWLogging::Write(uint32_t level, const wchar_t* file, const wchar_t* function, int line,
                        const wchar_t* format, ...) {
  if (!enabled_ || !IsLevelEnabled(level) || !format || !*format) return;
  va_list args;
  va_start(args, format);
  std::wstring text = Tessel::formatWideV(format, args);
  va_end(args);
  WriteTextEx(level, file, function, line, text.c_str());
}

uint32_t CETWLogging::WriteText(const wchar_t* file, const wchar_t* function, int line, uint32_t level,
                                const wchar_t* text) {
  WriteTextEx(level, file, function, line, text);
  return 0;
}

uint32_t CETWLogging::WriteTextEx(uint32_t level, const wchar_t* file, const wchar_t* function, int line,
                                  const wchar_t* text) {
  return WriteEx(level, file, function, line, L"%s", text);
}

uint32_t CETWLogging::WriteEx(uint32_t level, const wchar_t* file, const wchar_t* function, int line,
                              const wchar_t* format, ...) {
  va_list args;
  va_start(args, format);
  uint32_t result = WriteV(level, file, function, line, format, args);
  va_end(args);
  return result;
}

uint32_t CETWLogging::WriteV(uint32_t level, const wchar_t* file, const wchar_t* function, int line,
                             const wchar_t* format, va_list args) {
  if (!format) return ERROR_INVALID_PARAMETER;
  if (!enabled_ || !IsLevelEnabled(level)) return 0;

  // A text that does not fit the 2080-character buffer keeps 2079 characters and the NUL.
  std::wstring text = Tessel::formatWideV(format, args);
  if (text.size() >= kEventTextChars) {
    text.resize(kEventTextChars - 1);
    text.push_back(L'\0');
  }
  const std::string utf8 = Tessel::toUtf8(text);

  EventContext context;
  FillRecord(file, function, line, context);
  std::string block = internal::buildContextBlock(context, utf8.size());

  uint32_t mapped = MapLevel(level);
  TraceEventRecord event;
  ZeroMemory(&event, sizeof(event));
  event.header.Size = sizeof(TraceEventRecord);
  event.header.Class.Type = 1;
  event.header.Class.Level = static_cast<UCHAR>(mapped >= 1 && mapped <= 5 ? mapped : LevelInformation);
  event.header.Class.Version = 2;
  event.header.Guid = eventGuid_;
  event.header.Flags = WNODE_FLAG_TRACED_GUID | WNODE_FLAG_USE_MOF_PTR;
  event.fields[0].DataPtr = reinterpret_cast<ULONG64>(block.data());
  event.fields[0].Length = static_cast<ULONG>(block.size());
  event.fields[1].DataPtr = reinterpret_cast<ULONG64>(utf8.data());
  event.fields[1].Length = static_cast<ULONG>(utf8.size());
  api_->TraceEvent(session_, &event.header);
  return 0;
}

uint32_t CETWLogging::OnTraceControl(uint32_t requestCode, void* buffer) {
  if (requestCode == WMI_ENABLE_EVENTS) {
    SetLastError(0);
    TRACEHANDLE handle = api_->GetTraceLoggerHandle(buffer);
    if (handle == static_cast<TRACEHANDLE>(INVALID_PROCESSTRACE_HANDLE) || handle == 0) return GetLastError();
    if (session_ == 0) {
      session_ = handle;
    } else if (session_ != handle) {
      return 0;
    }
    if (listener_) {
      UCHAR level = api_->GetTraceEnableLevel(handle);
      if (level == 0) return GetLastError();
      ULONG flags = api_->GetTraceEnableFlags(handle);
      listener_->OnConfigurationChanged(true, level, flags);
    }
    return 0;
  }
  if (requestCode == WMI_DISABLE_EVENTS) {
    if (listener_) listener_->OnConfigurationChanged(false, severity_, 0);
    TRACEHANDLE handle = api_->GetTraceLoggerHandle(buffer);
    if (handle != static_cast<TRACEHANDLE>(INVALID_PROCESSTRACE_HANDLE) && handle != 0 && handle == session_) {
      session_ = 0;
    }
    return 0;
  }
  return ERROR_INVALID_PARAMETER;
}

ULONG WINAPI CETWLogging::traceControlCallback(WMIDPREQUESTCODE requestCode, void* context, ULONG*, void* buffer) {
  if (!context) return ERROR_INVALID_PARAMETER;
  return static_cast<CETWLogging*>(context)->OnTraceControl(static_cast<uint32_t>(requestCode), buffer);
}

}  // namespace ETWLogging
