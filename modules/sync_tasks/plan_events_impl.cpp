#include "plan_events_impl.h"

#include <windows.h>

#include <optional>
#include <string>
#include <vector>

#include "app_removal_commands.h"
#include "base/app_info_reg.h"
#include "base/com_owners.h"
#include "links/product_paths.h"
#include "links/reply_message.h"
#include "payload_readers.h"
#include "plan_events_log.h"
#include "runtime/command_line.h"
#include "runtime/module_status.h"
#include "suite/suite_programs.h"
#include "suite/updater_path.h"

namespace Norvel {
namespace {

constexpr DWORD kProductFolderChars = 1024;

// The suite's installed applications (its application list, read under the suite's list
// mutex, which is waited for at most 7000 ms); nullopt when the list cannot be read or the
// module stops first (the read then ends on its own thread).
std::optional<std::vector<std::wstring>> readInstalledApplications(const StopTest& stopped) {
  using List = std::optional<std::vector<std::wstring>>;
  std::optional<List> read = runAbandonableAttempt<List>(
      []() -> List {
        CAppInfoReg applications;
        DWORD count = 0;
        wchar_t** list = nullptr;
        const bool listed = applications.QueryAppList(&count, &list) == 0;
        std::vector<std::wstring> ids;
        for (DWORD i = 0; list != nullptr && i < count; ++i) {
          UniqueCoTaskMem<wchar_t> id(list[i]);
          if (listed && id.get() != nullptr) ids.emplace_back(id.get());
        }
        UniqueCoTaskMem<wchar_t*> array(list);
        if (!listed) return std::nullopt;
        return ids;
      },
      stopped);
  if (!read || !*read) return std::nullopt;
  return **read;
}

}  // namespace

PlanEventsImpl::PlanEventsImpl(std::shared_ptr<SubscriptionSource> subscription,
                               std::shared_ptr<ProgramStarter> starter)
    : BaseModule(nullptr),
      subscription_(std::move(subscription)),
      starter_(starter ? std::move(starter) : defaultProgramStarter()) {
  buildTopicMap();
  armHttpCancel();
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
  armHttpCancel();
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

void PlanEventsImpl::armHttpCancel() {
  // A cancel is final: each initialisation has its own, cut the moment the module stops.
  auto cancel = std::make_shared<HttpCancel>();
  httpStop_ = stopSignal()->onRaise([cancel] { cancel->cancel(); });
  httpCancel_ = std::move(cancel);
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
  // Held, trust-checked and started as one file, from the suite's folders only; not waited for.
  StartOptions options;
  options.program = std::wstring(folder) + L"qvsync.exe";
  options.arguments = {L"/force"};
  options.allowedFolders = suiteInstallFolders();
  const StartResult started = starter_->start(options);
  return started.started() ? ERROR_SUCCESS : started.error;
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
  static const wchar_t kFunction[] = L"Norvel::PlanEventsImpl::handleRemoveAppsMessage";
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
  // Only installed applications are removed, each once, as the suite's own list spells it:
  // the request chooses among them, its text never reaches a command line.
  RemovalSelection selection;
  if (!apps->second.empty()) {
    const auto installed = readInstalledApplications([this] { return stopping(); });
    if (!installed) {
      PE_LOG(ETWLogging::LevelError, kFunction,
             L"The list of installed applications could not be read: nothing is removed.");
      return MODULE_STATUS_UNSUCCESSFUL;
    }
    selection = selectRemovals(apps->second, *installed);
  }
  if (selection.notInstalled != 0 || selection.repeated != 0) {
    PE_LOG(ETWLogging::LevelError, kFunction,
           L"%u application ids are skipped: %u name no installed application, %u are repeated.",
           static_cast<unsigned>(selection.notInstalled + selection.repeated),
           static_cast<unsigned>(selection.notInstalled), static_cast<unsigned>(selection.repeated));
  }
  // One removal at a time: each program is waited for before the next starts.
  bool unfinished = false;
  for (const auto& appId : selection.ids) {
    if (stopping()) break;
    const Removal snapshot = RemoveFromInstallSnapshot(appId);
    if (snapshot == Removal::Unfinished) {
      unfinished = true;
      break;
    }
    if (snapshot == Removal::Failed) {
      printLine(L"Failed to remove %s from install snapshot", appId.c_str());
      continue;
    }
    const Removal uninstall = LaunchApplicationStatusReporter(appId);
    if (uninstall == Removal::Unfinished) {
      unfinished = true;
      break;
    }
    if (uninstall == Removal::Failed) printLine(L"Failed to launch uninstall for %s", appId.c_str());
  }
  if (stopping()) {
    PE_LOG(ETWLogging::LevelError, kFunction, L"The module stops: the removals left and the sync run are not started.");
    return MODULE_STATUS_UNSUCCESSFUL;
  }
  if (unfinished) {
    PE_LOG(ETWLogging::LevelError, kFunction, L"A removal has not ended in time: the removals left are not started.");
  }
  if (forceQvSync() == 0) return unfinished ? MODULE_STATUS_UNSUCCESSFUL : MODULE_STATUS_SUCCESS;
  printLine(L"forceQvSync failed");
  return MODULE_STATUS_UNSUCCESSFUL;
}

StartResult PlanEventsImpl::startRemovalProgram(const std::wstring& program, const std::vector<std::wstring>& arguments,
                                                DWORD waitMs) {
  StartOptions options;
  options.program = program;
  options.arguments = arguments;
  options.allowedFolders = suiteInstallFolders();
  options.waitMs = waitMs;
  options.stopEvent = stopSignal()->event();
  return starter_->start(options);
}

PlanEventsImpl::Removal PlanEventsImpl::RemoveFromInstallSnapshot(const std::wstring& appId) {
  static const wchar_t kFunction[] = L"Norvel::PlanEventsImpl::RemoveFromInstallSnapshot";
  std::wstring updaterFolder;
  const DWORD status = updaterUtilityFolder(updaterFolder);
  if (status != ERROR_SUCCESS) {
    // Without the updater's folder there is no program to start (not one from the drive root).
    printLine(L"Failed to launch qvupdutl.exe 0x%x", status);
    return Removal::Failed;
  }
  StartOptions options = updaterUtilityStart(updaterFolder, installSnapshotArguments(appId));
  printLine(L"updating install snapshot %s",
            buildCommandLine(options.program, options.arguments).value_or(options.program).c_str());
  options.waitMs = kSnapshotWaitMs;
  options.stopEvent = stopSignal()->event();
  const StartResult started = starter_->start(options);
  if (!started.started()) {
    printLine(L"Failed to launch qvupdutl.exe 0x%x", started.error);
    return Removal::Failed;
  }
  if (!started.ended) {
    PE_LOG(ETWLogging::LevelError, kFunction, L"qvupdutl.exe for %s has not ended (error %lu).", appId.c_str(),
           static_cast<unsigned long>(started.error));
    return Removal::Unfinished;
  }
  return Removal::Done;
}

PlanEventsImpl::Removal PlanEventsImpl::LaunchApplicationStatusReporter(const std::wstring& appId) {
  static const wchar_t kFunction[] = L"Norvel::PlanEventsImpl::LaunchApplicationStatusReporter";
  if (appId.empty()) {
    printLine(L"passed in appID is NULL or empty");
    return Removal::Failed;
  }
  // The updater beside the agent that the machine's classes register (never a user's).
  std::wstring updater;
  if (productUpdaterPath(updater, L"qvupdate.exe") != ERROR_SUCCESS) {
    printLine(L"LaunchApplicationStatusReporter: Failed to get qvagent path from its clsid");
    return Removal::Failed;
  }
  const StartResult started = startRemovalProgram(updater, statusReporterArguments(appId), kUninstallWaitMs);
  if (!started.started()) {
    printLine(L"Failed to launch qvupdate.exe");
    return Removal::Failed;
  }
  printLine(L"%s has been launched successfully", started.commandLine.c_str());
  if (!started.ended) {
    PE_LOG(ETWLogging::LevelError, kFunction, L"qvupdate.exe for %s has not ended (error %lu).", appId.c_str(),
           static_cast<unsigned long>(started.error));
    return Removal::Unfinished;
  }
  return Removal::Done;
}

}  // namespace Norvel
