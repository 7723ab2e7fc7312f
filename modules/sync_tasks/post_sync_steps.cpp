#include "post_sync_steps.h"

#include "base/logging.h"
#include "handler/qv_qvkn_api_wrapper.h"
#include "plan_events_log.h"
#include "nvb_yqw_initializer.h"
#include "prod_def_downloaders.h"

namespace Norvel {

void runPostSyncSteps(const std::wstring& account, const std::wstring& productKey,
                      const std::function<std::unique_ptr<TaskScheduler>()>& makeScheduler) {
  static const wchar_t kFunction[] = L"Norvel::PlanEventsImpl::_ShouldINotify";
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
  YQWProdDefDownloader().DownloadProdDef();
  const bool haveBoth = !account.empty() && !productKey.empty();
  if (CQvQvknAPIWrapper::showQvknButton() && haveBoth) {
    KYBCatProdDefDownloader().DownloadProdDef(account, productKey);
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
}

}  // namespace Norvel
