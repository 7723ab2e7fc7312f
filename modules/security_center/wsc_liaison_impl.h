// The security-center interaction module: keeps Windows Security Center informed about the
// suite's products (state, substates, registration) and the suite informed about the security
// center (its service's state and the firewall, antivirus and antispyware products it knows).
//
// A dedicated event thread makes one pass over the security center at start and one after
// every burst of change notifications: the security center's callback only counts and
// signals, and one pass serves every notification counted before it.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

#include "base/os_info_proxy.h"
#include "l3_policy_cacher.h"
#include "qv_detect_retail_mode.h"
#include "runtime/base_module.h"
#include "runtime/module_threads.h"
#include "wsc_platform_api.h"
#include "wsc_security_provider.h"

namespace Norvel {

// What the module asks of the platform; empty members get the real ones. The policy cacher's
// bus and settings clients stay empty in the product, so that it makes its own.
struct WscLiaisonPlatform {
  std::shared_ptr<WscComAPI> com;
  std::shared_ptr<ServiceControlAPI> services;
  std::shared_ptr<WscChangeAPI> changes;
  std::shared_ptr<RetailInfoAPI> retail;
  std::shared_ptr<Tessel::OSInfo> os;
  std::shared_ptr<MessageBus> policyBus;
  std::shared_ptr<SettingsManager> policySettings;
};

class WscLiaisonImpl : public BaseModule {
 public:
  explicit WscLiaisonImpl(std::shared_ptr<Tessel::IOCContainer> container, WscLiaisonPlatform platform = {});
  // Stops and joins the event thread and removes the change callback when uninitialize did not.
  ~WscLiaisonImpl() override;

  uint32_t initialize() override;
  uint32_t start() override;
  uint32_t stop() override;
  uint32_t uninitialize() override;

  uint32_t onReportWscStatus(const std::shared_ptr<Message>& message);
  uint32_t handle_UpdateProductState(const std::shared_ptr<Message>& message);
  uint32_t handle_WSCUnregister(const std::shared_ptr<Message>& message);

  // The security center's change callback (context: the module); counts and signals only.
  static DWORD WINAPI onWscChangeCallback(void* context);

  // Registration with the security center's change notifications through "Wscapi.dll":
  // 2 when the library or its entry is missing, else the entry's result.
  HRESULT QwkWscRegisterForChanges(HANDLE* registration, void* context);
  HRESULT QwkWscUnRegisterChanges(HANDLE registration);

 private:
  void eventThreadBody();
  void onWscStatusChanged();
  void raisePendingEvents();
  // Checks the service and publishes "QWK.WSC_Started" or "QWK.WSC_Stopped" on a change.
  bool checkRunningState();
  void publishTo(const std::wstring& topic, const std::wstring& payload);
  // The WscApiResult answer of a request, sent by "QWK".
  uint32_t answerRequest(const std::shared_ptr<Message>& message, const wchar_t* topic, int32_t result,
                         const wchar_t* function);
  // An entry of "Wscapi.dll", or null (logged).
  FARPROC bindWscapi(const char* exportName, const wchar_t* function, const wchar_t* missing);
  // Unregisters the change callback, stops and joins the thread (once).
  void stopEvents();

  WscLiaisonPlatform platform_;
  std::map<uint32_t, ProviderGroup> providerGroups_;
  bool lastRunningState_ = false;
  HANDLE changeRegistration_ = nullptr;
  bool eventsStopped_ = false;
  std::unique_ptr<RZU::L3PolicyCacher> policyCacher_;
  // Held by a pass and by a report, so that a list is never read while a pass replaces it.
  std::mutex passMutex_;
  // Guards the wake-up: a raise that falls between the thread's test and its wait still ends it.
  std::mutex wakeMutex_;
  std::condition_variable wakeCondition_;
  LibraryThread eventThread_;
  std::atomic<int32_t> pendingEvents_{0};
  std::atomic<bool> stopFlag_{false};
};

}  // namespace Norvel
