#include "wsc_liaison_impl.h"

#include <functional>
#include <utility>

#include "base/logging.h"
#include "links/reply_message.h"
#include "runtime/framework_constants.h"
#include "runtime/module_status.h"
#include "wsc_product_request.h"
#include "wsc_status_api.h"
#include "wsc_substatus_handler.h"

namespace Norvel {
namespace {

const wchar_t kStartedTopic[] = L"QWK.WSC_Started";
const wchar_t kStoppedTopic[] = L"QWK.WSC_Stopped";
const wchar_t kUpdateReplyTopic[] = L"QWK.UpdateProductState.Reply";
const wchar_t kUnregisterReplyTopic[] = L"Qwk.WSC_WSCUnregister.Reply";
const wchar_t kCollectLogsTopic[] = L"sustainability.collect.logs";
const wchar_t kReplySender[] = L"QWK";
const wchar_t kRetailProperty[] = L"QWK.RetailDemoMode";
constexpr uint64_t kRetailSetTimeoutMs = 5000;
constexpr int32_t kFailuresBeforeLogRequest = 5;

// Failed state writes since load or since the last log request, for the whole process. The
// handlers run one at a time under the bus client's subscription lock.
int32_t g_failedStateWrites = 0;

const WscProviderBuild* buildFor(const std::wstring& name) {
  if (name == L"AV") return &kAntivirusBuild;
  if (name == L"FW") return &kFirewallBuild;
  if (name == L"AS") return &kAntispywareBuild;
  return nullptr;
}

template <typename T>
std::shared_ptr<T> orDefault(std::shared_ptr<T> given) {
  return given ? std::move(given) : std::make_shared<T>();
}

}  // namespace

WscLiaisonImpl::WscLiaisonImpl(std::shared_ptr<Tessel::IOCContainer> container, WscLiaisonPlatform platform)
    : BaseModule(std::move(container)), platform_(std::move(platform)) {
  platform_.com = orDefault(std::move(platform_.com));
  platform_.services = orDefault(std::move(platform_.services));
  platform_.changes = orDefault(std::move(platform_.changes));
  platform_.retail = orDefault(std::move(platform_.retail));
  platform_.os = orDefault(std::move(platform_.os));
  providerGroups_[Wsc::kProviderFirewall] = {Wsc::kProviderFirewall, L"QWK.Wsc_FW_Provider_Changed", {}};
  providerGroups_[Wsc::kProviderAntivirus] = {Wsc::kProviderAntivirus, L"QWK.Wsc_AV_Provider_Changed", {}};
  providerGroups_[Wsc::kProviderAntispyware] = {Wsc::kProviderAntispyware, L"QWK.Wsc_AS_Provider_Changed", {}};
  policyCacher_ = std::make_unique<RZU::L3PolicyCacher>(platform_.policyBus, platform_.policySettings);
}

WscLiaisonImpl::~WscLiaisonImpl() {
  // Without uninitialize the thread would outlive the module, and the security center would
  // call back into a module that is gone.
  if (eventThread_.joinable() || changeRegistration_ != nullptr) stopEvents();
  policyCacher_.reset();
}

uint32_t WscLiaisonImpl::initialize() {
  NV_LOG_NORMAL(L"Norvel::WscLiaisonImpl::initialize", L"Initializing module");
  struct Row {
    const wchar_t* topic;
    MessageHandler handler;
    const wchar_t* failure;
  };
  std::vector<Row> rows = {
      {L"QWK.WSC.ReportStatus", [this](const std::shared_ptr<Message>& m) { return onReportWscStatus(m); },
       L"BaseModule::subscribe Report_AV_State failed. Error: 0x%08X"},
      {L"QWK.WSC.UpdateProductState",
       [this](const std::shared_ptr<Message>& m) { return handle_UpdateProductState(m); },
       L"BaseModule::subscribe QWK.WSC.UpdateProductState failed. Error: 0x%08X"},
      {L"QWK.WSC.WSCUnregister", [this](const std::shared_ptr<Message>& m) { return handle_WSCUnregister(m); },
       L"BaseModule::subscribe QWK.WSC.WSCUnregister failed. Error: 0x%08X"},
  };
  static const wchar_t* const kSubstatusFailures[6] = {
      L"BaseModule::subscribe UpdateScanSubstatus failed. Error: 0x%08X",
      L"BaseModule::subscribe UpdateProtectionUpdateSubstatus failed. Error: 0x%08X",
      L"BaseModule::subscribe UpdateSettingsSubstatus failed. Error: 0x%08X",
      L"BaseModule::subscribe UpdateDomainProfileSubstatus failed. Error: 0x%08X",
      L"BaseModule::subscribe UpdatePrivateProfileSubstatus failed. Error: 0x%08X",
      L"BaseModule::subscribe UpdatePublicProfileSubstatus failed. Error: 0x%08X",
  };
  std::shared_ptr<WscComAPI> com = platform_.com;
  for (size_t i = 0; i < 6; ++i) {
    const WscSubstatusInstance* instance = &kWscSubstatusInstances[i];
    rows.push_back({instance->topic,
                    [com, instance](const std::shared_ptr<Message>& m) { return WSCStatusHandler(*com, *instance, m); },
                    kSubstatusFailures[i]});
  }
  for (size_t i = 0; i < rows.size(); ++i) {
    const uint32_t status = subscribe(rows[i].topic, rows[i].topic, rows[i].handler);
    if (status != 0) {
      NV_LOG_ERROR(L"Norvel::WscLiaisonImpl::initialize", rows[i].failure, status);
      // A failed initialisation serves nothing: the topics subscribed go again.
      for (size_t done = 0; done < i; ++done) unsubscribe(rows[done].topic);
      return status;
    }
  }
  return MODULE_STATUS_SUCCESS;
}

uint32_t WscLiaisonImpl::start() {
  NV_LOG_INFO(L"Norvel::WscLiaisonImpl::start", L"WscLiaisonImpl started");
  std::shared_ptr<SettingsManager> settings;
  try {
    if (container) settings = container->resolve<SettingsManager>(defaultRegistrationName);
  } catch (...) {
    settings.reset();
  }
  if (!settings) {
    NV_LOG_ERROR(L"Norvel::WscLiaisonImpl::start", L"Error getting the settings Mgr");
    return MODULE_STATUS_UNSUCCESSFUL;
  }
  const bool demoMode = checkForRetailDemoMode(platform_.os->getOSVersion(), *platform_.retail);
  uint64_t timeout = kRetailSetTimeoutMs;
  settings->setVolatileProperty(kRetailProperty, std::wstring(demoMode ? L"{ \"mode\":true}" : L"{ \"mode\":false}"),
                                timeout);
  if (!eventThread_.joinable() && !eventsStopped_ && !eventThread_.start([this] { eventThreadBody(); })) {
    NV_LOG_ERROR(L"Norvel::WscLiaisonImpl::start", L"Failed to start the event thread. Error %lu", GetLastError());
  }
  raisePendingEvents();
  const HRESULT hr = QwkWscRegisterForChanges(&changeRegistration_, this);
  if (FAILED(hr)) NV_LOG_ERROR(L"Norvel::WscLiaisonImpl::start", L"Failed to register WSC change callback");
  return MODULE_STATUS_SUCCESS;
}

uint32_t WscLiaisonImpl::stop() {
  NV_LOG_INFO(L"Norvel::WscLiaisonImpl::stop", L"WscLiaisonImpl stopped");
  return MODULE_STATUS_SUCCESS;
}

uint32_t WscLiaisonImpl::uninitialize() {
  NV_LOG_INFO(L"Norvel::WscLiaisonImpl::uninitialize", L"WscUnRegisterChanges ...");
  stopEvents();
  NV_LOG_INFO(L"Norvel::WscLiaisonImpl::uninitialize", L"WscUnRegisterChanges done");
  return MODULE_STATUS_SUCCESS;
}

void WscLiaisonImpl::stopEvents() {
  if (eventsStopped_) return;
  eventsStopped_ = true;
  QwkWscUnRegisterChanges(changeRegistration_);
  changeRegistration_ = nullptr;
  stopFlag_.store(true);
  raisePendingEvents();
  // Called on the event thread itself, the thread ends on its own after this pass.
  if (eventThread_.isCurrent()) {
    NV_LOG_ERROR(L"Norvel::WscLiaisonImpl::uninitialize", L"uninitialize on the event thread: it ends on its own");
  }
  eventThread_.joinOrDetach();
}

void WscLiaisonImpl::raisePendingEvents() {
  {
    std::lock_guard<std::mutex> lock(wakeMutex_);
    pendingEvents_.fetch_add(1);
  }
  wakeCondition_.notify_one();
}

DWORD WINAPI WscLiaisonImpl::onWscChangeCallback(void* context) {
  if (context != nullptr) static_cast<WscLiaisonImpl*>(context)->raisePendingEvents();
  return 0;
}

void WscLiaisonImpl::eventThreadBody() {
  while (!stopFlag_.load()) {
    {
      std::unique_lock<std::mutex> wake(wakeMutex_);
      NV_LOG_INFO(L"Norvel::WscLiaisonImpl::eventThreadBody", L"waiting for next event");
      wakeCondition_.wait(wake, [this] { return pendingEvents_.load() >= 1; });
      NV_LOG_INFO(L"Norvel::WscLiaisonImpl::eventThreadBody", L"query status requests=%d ...",
                  pendingEvents_.load());
      // Every notification counted so far is served by this one pass.
      pendingEvents_.exchange(0);
    }
    std::lock_guard<std::mutex> pass(passMutex_);
    if (!stopFlag_.load()) {
      try {
        onWscStatusChanged();
      } catch (const std::exception& e) {
        NV_LOG_ERROR(L"Norvel::WscLiaisonImpl::onWscStatusChanged", L"pass failed: %hs", e.what());
      }
    }
  }
  NV_LOG_INFO(L"Norvel::WscLiaisonImpl::eventThreadBody", L"wsc thread exiting ...");
}

void WscLiaisonImpl::publishTo(const std::wstring& topic, const std::wstring& payload) {
  auto message = createMessage(topic, getModuleName(), payload);
  const uint32_t status = message ? publish(message) : MODULE_STATUS_UNSUCCESSFUL;
  if (status != 0) NV_LOG_ERROR(L"Norvel::WscLiaisonImpl::onWscStatusChanged", L"failed to publish: %s", topic.c_str());
}

bool WscLiaisonImpl::checkRunningState() {
  const bool running = isWSCRunnning(*platform_.services);
  if (running != lastRunningState_) publishTo(running ? kStartedTopic : kStoppedTopic, L"");
  lastRunningState_ = running;
  return running;
}

void WscLiaisonImpl::onWscStatusChanged() {
  const wchar_t* function = L"Norvel::WscLiaisonImpl::onWscStatusChanged";
  if (platform_.os->getOSVersion() <= Tessel::OSWin8) {
    NV_LOG_INFO(function, L"onWscStatusChanged exit IWSCProductList not supported");
    return;
  }
  NV_LOG_INFO(function, L"onWscStatusChanged start");
  if (!checkRunningState()) {
    NV_LOG_INFO(function, L" wsc is not running exits");
    return;
  }
  NV_LOG_INFO(function, L" wsc is running");
  for (auto& [type, group] : providerGroups_) {
    if (!refreshProviderGroup(*platform_.com, group)) continue;
    std::wstring list;
    providersToJson(group.providers, list);
    publishTo(group.changeTopic, list);
  }
  NV_LOG_INFO(function, L"onWscStatusChanged exits");
}

uint32_t WscLiaisonImpl::onReportWscStatus(const std::shared_ptr<Message>& message) {
  const wchar_t* function = L"Norvel::WscLiaisonImpl::onReportWscStatus";
  NV_LOG_INFO(function, L"onReportWscStatus start");
  std::lock_guard<std::mutex> pass(passMutex_);
  if (!checkRunningState()) {
    NV_LOG_INFO(function, L" wsc is not running exits");
    return MODULE_STATUS_UNSUCCESSFUL;
  }
  NV_LOG_INFO(function, L" wsc is running");
  bool first = true;
  for (const auto& [type, group] : providerGroups_) {
    std::wstring list;
    providersToJson(group.providers, list);
    std::shared_ptr<Message> out = first ? makeReplyMessageOrNull(message, group.changeTopic, getModuleName(), list)
                                         : createMessage(group.changeTopic, getModuleName(), list);
    first = false;
    const uint32_t status = out ? publish(out) : MODULE_STATUS_UNSUCCESSFUL;
    if (status != 0) NV_LOG_ERROR(function, L"failed to publish: %s", group.changeTopic.c_str());
  }
  NV_LOG_INFO(function, L"onReportWscStatus exits");
  return MODULE_STATUS_SUCCESS;
}

uint32_t WscLiaisonImpl::handle_UpdateProductState(const std::shared_ptr<Message>& message) {
  const wchar_t* function = L"Norvel::WscLiaisonImpl::handle_UpdateProductState";
  const std::wstring payload = message ? message->payload() : std::wstring();
  WscProductRequest request;
  if (!parseWscProductRequest(payload, request)) {
    NV_LOG_ERROR(function, L"failed to convert wsc_providers to json");
    return MODULE_STATUS_SUCCESS;
  }
  int32_t result = -1;
  if (const WscProviderBuild* build = buildFor(request.name)) {
    result = WriteWscProductStatus(*platform_.com, *build, request.remediation.c_str(), request.display.c_str(),
                                   request.state, request.sign_up_to_date);
  } else {
    NV_LOG_ERROR(function, L"unknown provider %s", request.name.c_str());
  }
  if (result != 0) {
    if (g_failedStateWrites < kFailuresBeforeLogRequest) {
      ++g_failedStateWrites;
    } else {
      publishTo(kCollectLogsTopic, collectLogsPayload(request.name));
      g_failedStateWrites = 0;
    }
  }
  return answerRequest(message, kUpdateReplyTopic, result, function);
}

uint32_t WscLiaisonImpl::handle_WSCUnregister(const std::shared_ptr<Message>& message) {
  const wchar_t* function = L"Norvel::WscLiaisonImpl::handle_WSCUnregister";
  const std::wstring payload = message ? message->payload() : std::wstring();
  WscProductRequest request;
  if (!parseWscProductRequest(payload, request)) {
    NV_LOG_ERROR(function, L"handle_WSCUnregister failed to convert wsc_providers to json");
    return MODULE_STATUS_SUCCESS;
  }
  NV_LOG_INFO(function, L"handle_WSCUnregister %s", request.name.c_str());
  int32_t result = -1;
  if (const WscProviderBuild* build = buildFor(request.name)) {
    const HRESULT off = WriteWscProductStatus(*platform_.com, *build, request.remediation.c_str(),
                                              request.display.c_str(), Wsc::kProductStateOff, false);
    if (off != 0) {
      NV_LOG_ERROR(function, L"Failed to switch of the %s status err=%x", build->shortName,
                   static_cast<unsigned>(off));
    }
    result = VistaSP1WSCUnregisterAPI(*platform_.com, *build);
  } else {
    NV_LOG_ERROR(function, L"handle_WSCUnregister unknown provider %s", request.name.c_str());
  }
  return answerRequest(message, kUnregisterReplyTopic, result, function);
}

uint32_t WscLiaisonImpl::answerRequest(const std::shared_ptr<Message>& message, const wchar_t* topic, int32_t result,
                                       const wchar_t* function) {
  std::wstring answer;
  resultToJson(result, answer);
  NV_LOG_INFO(function, L"reply ...");
  auto reply = makeReplyMessageOrNull(message, topic, kReplySender, answer);
  if (reply && publish(reply) == 0) return MODULE_STATUS_SUCCESS;
  NV_LOG_ERROR(function, L"Failed to send failed response.");
  return MODULE_STATUS_UNSUCCESSFUL;
}

FARPROC WscLiaisonImpl::bindWscapi(const char* exportName, const wchar_t* function, const wchar_t* missing) {
  HMODULE library = nullptr;
  DWORD error = 0;
  if (!platform_.changes->loadLibrary(library, error)) {
    NV_LOG_ERROR(function, L"Failed to load dll:%s, error:%d", L"Wscapi.dll", static_cast<int>(error));
    return nullptr;
  }
  FARPROC entry = platform_.changes->getProcAddress(library, exportName);
  if (entry == nullptr) NV_LOG_ERROR(function, missing, L"Wscapi.dll");
  return entry;
}

HRESULT WscLiaisonImpl::QwkWscRegisterForChanges(HANDLE* registration, void* context) {
  const wchar_t* function = L"QwkWscRegisterForChanges";
  auto entry = reinterpret_cast<Wsc::WscRegisterForChangesFunction>(
      bindWscapi("WscRegisterForChanges", function, L"Failed to find WscRegisterForChanges in dll:%s"));
  if (entry == nullptr) return 2;
  const HRESULT hr = entry(nullptr, registration, &WscLiaisonImpl::onWscChangeCallback, context);
  NV_LOG_INFO(function, L"wscRegisterForChanges return %d", static_cast<int>(hr));
  return hr;
}

HRESULT WscLiaisonImpl::QwkWscUnRegisterChanges(HANDLE registration) {
  const wchar_t* function = L"QwkWscUnRegisterChanges";
  auto entry = reinterpret_cast<Wsc::WscUnRegisterChangesFunction>(
      bindWscapi("WscUnRegisterChanges", function, L"Failed to find WscUnRegisterForChanges in dll:%s"));
  if (entry == nullptr) return 2;
  const HRESULT hr = entry(registration);
  NV_LOG_INFO(function, L"wscUnRegisterForChanges return %d", static_cast<int>(hr));
  return hr;
}

}  // namespace Norvel
