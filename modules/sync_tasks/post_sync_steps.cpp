#include "post_sync_steps.h"

#include "base/com_owners.h"
#include "base/logging.h"
#include "nvb_yqw_initializer.h"
#include "plan_events_log.h"
#include "prod_def_downloaders.h"
#include "suite/qv_qvkn_api_wrapper.h"

namespace Norvel {

namespace {

constexpr wchar_t kFunction[] = L"Norvel::PlanEventsImpl::_ShouldINotify";

// The steps that meet outside servers, in their order; false when cut by the stop.
bool remoteSteps(const std::wstring& account, const std::wstring& productKey, const std::shared_ptr<HttpCancel>& cancel) {
  YQWProdDefDownloader(ClockAPI::system(), cancel).DownloadProdDef();
  if (cancel->cancelled()) return false;
  const bool haveBoth = !account.empty() && !productKey.empty();
  if (CQvQvknAPIWrapper::showQvknButton() && haveBoth) {
    KYBCatProdDefDownloader(cancel).DownloadProdDef(account, productKey);
    if (cancel->cancelled()) return false;
  } else {
    PE_LOG(ETWLogging::LevelInformation, kFunction,
           L"Either account or product key is empty. account length: %u product key length:%u",
           static_cast<unsigned>(account.size()), static_cast<unsigned>(productKey.size()));
  }
  if (haveBoth) {
    NVBYQWInitializer().InitNVBYQW(account.c_str(), productKey.c_str());
  } else {
    PE_LOG(ETWLogging::LevelInformation, kFunction,
           L"NVBYQWInitializer INIT Either account or product key is empty. account length: %u  product key length:%u",
           static_cast<unsigned>(account.size()), static_cast<unsigned>(productKey.size()));
  }
  return !cancel->cancelled();
}

}  // namespace

bool runPostSyncSteps(const std::wstring& account, const std::wstring& productKey,
                      const std::function<std::unique_ptr<TaskScheduler>()>& makeScheduler,
                      std::shared_ptr<HttpCancel> cancel, const StopTest& stopped) {
  if (!cancel) cancel = std::make_shared<HttpCancel>();
  auto stop = [&stopped] { return stopped && stopped(); };
  {
    auto scheduler = makeScheduler();
    AddDeviceTaskMgr(*scheduler).UpdateTask();
  }
  {
    auto scheduler = makeScheduler();
    ZDQTourTaskMgr(*scheduler).UpdateZDQTourTasks();
  }
  {
    auto scheduler = makeScheduler();
    SetupCheckListTaskMgr(*scheduler).UpdateTask();
  }
  // The tasks are the machine's own records, made at once; what meets outside servers is not
  // begun once the module stops.
  if (stop()) {
    PE_LOG(ETWLogging::LevelError, kFunction,
           L"The module stops: the product definitions and the device discovery are not brought up to date.");
    return false;
  }
  // Everything the attempt uses is its own (copies, the shared cancel): an abandoned attempt
  // touches nothing of the module.
  std::optional<bool> done = runAbandonableAttempt<bool>(
      [account, productKey, cancel]() {
        ScopedCoInit apartment(COINIT_APARTMENTTHREADED);
        return remoteSteps(account, productKey, cancel);
      },
      stop);
  if (!done) {
    PE_LOG(ETWLogging::LevelError, kFunction,
           L"The module stops: the product definitions and the device discovery end on their own.");
    return false;
  }
  return *done;
}

}  // namespace Norvel
