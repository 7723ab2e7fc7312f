#include "plan_events_impl.h"

#include <windows.h>

#include <string>
#include <vector>

#include "app_removal_commands.h"
#include "base/qv_registry.h"
#include "links/product_paths.h"
#include "links/reply_message.h"
#include "payload_readers.h"
#include "plan_events_log.h"
#include "runtime/module_status.h"
#include "runtime/trust_validator.h"

namespace Norvel {
namespace {

// Program path, parameters, out process information, flag 0; 0 for success. The caller closes
// the two handles.
using QvCreateProcess2WFn = DWORD(WINAPI*)(const wchar_t* program, const wchar_t* parameters,
                                           PROCESS_INFORMATION* process, DWORD flag);

constexpr wchar_t kUpdateManagerKey[] = L"SOFTWARE\\Quorva\\UPDMGR\\InstallSettings";
constexpr wchar_t kAgentClass[] = L"{E0EC0F2B-773D-4dd7-BE6C-7D85D6AA6269}";
constexpr DWORD kInstallDirChars = 260;
constexpr DWORD kProductFolderChars = 1024;
constexpr int kAgentPathChars = 259;

// Starts a command line as the service's own process, inheriting nothing; false with the
// system error.
bool startProcess(const std::wstring& commandLine, DWORD& error) {
  std::vector<wchar_t> line(commandLine.begin(), commandLine.end());
  line.push_back(L'\0');
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process)) {
    error = GetLastError();
    return false;
  }
  UniqueHandle processHandle(process.hProcess);
  UniqueHandle threadHandle(process.hThread);
  error = 0;
  return true;
}

}  // namespace

PlanEventsImpl::PlanEventsImpl(std::shared_ptr<SubscriptionSource> subscription)
    : BaseModule(nullptr), subscription_(std::move(subscription)) {
  buildTopicMap();
  if (utilityLoader_.Initialize() != ERROR_SUCCESS) {
    printLine(L"PlanEventsImpl failed to init qvutil");
  } else {
    utilityLoaded_ = true;
  }
  printLine(L"");
}

// Without UninitializeModule: the change workers end (or are left to end on their own,
// publishing nothing) before the module goes.
PlanEventsImpl::~PlanEventsImpl() { stopRelay(); }

void PlanEventsImpl::buildTopicMap() {
  auto bind = [this](uint32_t (PlanEventsImpl::*handler)(const std::shared_ptr<Message>&)) -> Handler {
    return [this, handler](const std::shared_ptr<Message>& message) { return (this->*handler)(message); };
  };
  topicMap_[L"Core.ETW.WriteLog"] = bind(&PlanEventsImpl::handleETWLogMessage);
  topicMap_[L"Core.Subscription.Change"] = bind(&PlanEventsImpl::handleSubscriptionChangeMessage);
  topicMap_[L"Core.Subscription.RemoveApps"] = bind(&PlanEventsImpl::handleRemoveAppsMessage);
  topicMap_[L"Core.Subscription.RunSync"] = bind(&PlanEventsImpl::handleRunAppsyncMessage);
  topicMap_[L"Core.Subscription.Sync"] = bind(&PlanEventsImpl::handleSyncCompleteMessage);
}

uint32_t PlanEventsImpl::initialize() {
  static const wchar_t kFunction[] = L"Norvel::PlanEventsImpl::initialize";
  PE_LOG(ETWLogging::LevelNormal, kFunction, L"Initializing module");
  stopRelay();  // (one of an earlier initialisation)
  startRelay();
  for (const auto& [name, handler] : topicMap_) {
    uint32_t status = subscribe(name, handler);
    if (status != MODULE_STATUS_SUCCESS) {
      printLine(L"subscribe failed. Name: %s, Error: 0x%08X", name.c_str(), status);
      printLine(L"");
      // A failed initialisation serves nothing: the topics subscribed go again.
      for (const auto& done : topicMap_) {
        if (done.first == name) break;
        unsubscribe(done.first);
      }
      stopRelay();
      return status;
    }
  }
  printLine(L"Initializing module successfully");
  printLine(L"");
  return MODULE_STATUS_SUCCESS;
}

uint32_t PlanEventsImpl::uninitialize() {
  PE_LOG(ETWLogging::LevelNormal, L"Norvel::PlanEventsImpl::uninitialize", L"Uninitializing module");
  uint32_t result = MODULE_STATUS_SUCCESS;
  for (const auto& entry : topicMap_) {
    uint32_t status = unsubscribe(entry.first);
    if (status != MODULE_STATUS_SUCCESS) {
      printLine(L"unsubscribe failed. Name: %s, Error: 0x%08X", entry.first.c_str(), status);
      printLine(L"");
      result = status;
    }
  }
  // The worker ends its wait at once and still publishes its pending update, for at most
  // kRelayStopWaitMs.
  stopRelay();
  return result;
}

uint32_t PlanEventsImpl::publishMessage(const std::wstring& topic, const std::wstring& payload,
                                        const std::shared_ptr<Message>& request) {
  std::shared_ptr<Message> message = request ? makeReplyMessageOrNull(request, topic, getModuleName(), payload)
                                             : createMessage(topic, getModuleName(), payload);
  uint32_t status = message ? publish(message) : MODULE_STATUS_NO_MEMORY;
  if (status != MODULE_STATUS_SUCCESS) printLine(L"failed to publish: %s", topic.c_str());
  return status;
}

uint32_t PlanEventsImpl::handleRunAppsyncMessage(const std::shared_ptr<Message>&) {
  PE_LOG(ETWLogging::LevelNormal, L"Norvel::PlanEventsImpl::handleRunAppsyncMessage", L"RunSync message is received");
  return forceQvSync() != 0 ? MODULE_STATUS_UNSUCCESSFUL : MODULE_STATUS_SUCCESS;
}

uint32_t PlanEventsImpl::forceQvSync() {
  QvUtilLoader loader;
  DWORD status = loader.Initialize();
  if (status != ERROR_SUCCESS) return status;
  wchar_t folder[kProductFolderChars] = {};
  status = QvGetQwkInstallDir(folder, kProductFolderChars);
  if (status != ERROR_SUCCESS) return status;
  const std::wstring program = std::wstring(folder) + L"qvsync.exe";
  uint32_t trust = validateFileTrust(program.c_str());
  if (trust != 0) return trust;
  auto createProcess = reinterpret_cast<QvCreateProcess2WFn>(loader.QvCreateProcess2W);
  if (createProcess == nullptr) return ERROR_CALL_NOT_IMPLEMENTED;  // 120
  PROCESS_INFORMATION process{};
  DWORD result = createProcess(program.c_str(), L"/force", &process, 0);
  UniqueHandle processHandle(process.hProcess);
  UniqueHandle threadHandle(process.hThread);
  return result;
}

uint32_t PlanEventsImpl::handleETWLogMessage(const std::shared_ptr<Message>& message) {
  static const wchar_t kFunction[] = L"Norvel::PlanEventsImpl::handleETWLogMessage";
  PE_LOG(ETWLogging::LevelInformation, kFunction, L"handleETWLogMessage message is received");
  const std::wstring& payload = message->payload();
  if (payload.empty()) {
    PE_LOG(ETWLogging::LevelError, kFunction, L"Payload is empty");
    return MODULE_STATUS_SUCCESS;
  }
  PayloadDocument document;
  unsigned error = 0;
  if (!parseJsonText(payload, document, error)) {
    logInvalidPayload(kFunction, __LINE__, error);
    return MODULE_STATUS_SUCCESS;
  }
  std::wstring text;
  if (getStringMember(document, L"MSG", text)) {
    // The sender's text is the record's text, never its format.
    PE_LOG(ETWLogging::LevelInformation, kFunction, L"%s", text.c_str());
  } else {
    PE_LOG(ETWLogging::LevelError, kFunction, L"MSG is empty");
  }
  return MODULE_STATUS_SUCCESS;
}

uint32_t PlanEventsImpl::handleRemoveAppsMessage(const std::shared_ptr<Message>& message) {
  std::map<std::wstring, std::vector<std::wstring>> lists;
  if (!parsePayloadLists(message->payload(), lists)) {
    printLine(L"failed to get payload from json %s", message->payload().c_str());
    return MODULE_STATUS_UNSUCCESSFUL;
  }
  auto apps = lists.find(L"apps");
  if (apps == lists.end()) {
    printLine(L"can't find apps parameter in json pyload");
    return MODULE_STATUS_UNSUCCESSFUL;
  }
  for (const auto& appId : apps->second) {
    // The id goes onto command lines started with the service's rights.
    if (!isPassableAppId(appId)) continue;
    if (!RemoveFromInstallSnapshot(appId)) {
      printLine(L"Failed to remove %s from install snapshot", appId.c_str());
      continue;
    }
    if (!LaunchApplicationStatusReporter(appId)) printLine(L"Failed to launch uninstall for %s", appId.c_str());
  }
  if (forceQvSync() == 0) return MODULE_STATUS_SUCCESS;
  printLine(L"forceQvSync failed");
  return MODULE_STATUS_UNSUCCESSFUL;
}

bool PlanEventsImpl::RemoveFromInstallSnapshot(const std::wstring& appId) {
  wchar_t folder[kInstallDirChars] = {};
  DWORD type = REG_NONE;
  DWORD bytes = (kInstallDirChars - 1) * sizeof(wchar_t);
  DWORD status = QvRegQueryValue(HKEY_LOCAL_MACHINE, kUpdateManagerKey, L"Install Dir", &type, folder, &bytes, 0);
  if (status != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ)) folder[0] = L'\0';
  if (folder[0] == L'\0') {
    // Without the updater's folder there is no program to start (not one from the drive root).
    printLine(L"Failed to launch qvupdutl.exe 0x%x", status != ERROR_SUCCESS ? status : ERROR_PATH_NOT_FOUND);
    return false;
  }
  const std::wstring commandLine = installSnapshotCommandLine(folder, appId);
  printLine(L"updating install snapshot %s", commandLine.c_str());
  uint32_t trust = validateFileTrust((std::wstring(folder) + L"\\qvupdutl.exe").c_str());
  if (trust != 0) {
    printLine(L"Failed to launch qvupdutl.exe 0x%x", trust);
    return false;
  }
  DWORD error = 0;
  if (!startProcess(commandLine, error)) {
    printLine(L"Failed to launch qvupdutl.exe 0x%x", error);
    return false;
  }
  return true;
}

bool PlanEventsImpl::LaunchApplicationStatusReporter(const std::wstring& appId) {
  if (appId.empty()) {
    printLine(L"passed in appID is NULL or empty");
    return false;
  }
  wchar_t agent[kAgentPathChars + 1] = {};
  if (!QvGetModulePathFromClsid(kAgentClass, agent, kAgentPathChars)) {
    printLine(L"LaunchApplicationStatusReporter: Failed to get qvagent path from its clsid");
    return false;
  }
  const wchar_t* lastSlash = wcsrchr(agent, L'\\');
  if (lastSlash == nullptr) {
    printLine(L"LaunchApplicationStatusReporter: Invalid qvagent path: %s", agent);
    return false;
  }
  const std::wstring agentFolder(agent, static_cast<size_t>(lastSlash + 1 - agent));
  const std::wstring commandLine = statusReporterCommandLine(agentFolder, appId);
  DWORD error = 0;
  if (validateFileTrust((agentFolder + L"qvupdate.exe").c_str()) != 0 || !startProcess(commandLine, error)) {
    printLine(L"Failed to launch qvupdate.exe");
    return false;
  }
  printLine(L"%s has been launched successfully", commandLine.c_str());
  return true;
}

}  // namespace Norvel
