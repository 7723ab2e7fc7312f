#include "suite/module_conditions.h"

#include <windows.h>

#include "runtime/json2cpp_utils.h"
#include "runtime/json_formatter.h"

namespace Norvel {

std::shared_ptr<MsgCondition> makeSubscriptionCondition(int32_t period) {
  return std::make_shared<MsgCondition>(L"subscription_module_cond", L"Core.Subscription.RefreshSubscriptionState",
                                        L"Core.Subscription.SubscriptionState", period,
                                        [](const std::shared_ptr<Message>&) { return true; });
}

std::shared_ptr<MsgCondition> makeUpdateMgrCondition(int32_t period, MsgCondition::Predicate predicate) {
  return std::make_shared<MsgCondition>(L"umdate_mgr_module_cond", L"Core.Update.UpdateProgress", period,
                                        std::move(predicate));
}

bool isFinishedUpdateStatus(const std::wstring& status) {
  return status == L"completed" || status == L"no_update_available" || status == L"cancelled" || status == L"error";
}

TestUpdateMgrCondition::TestUpdateMgrCondition(int32_t period)
    : condition_(makeUpdateMgrCondition(period, [this](const std::shared_ptr<Message>& m) { return is_ready(m); })) {}

bool TestUpdateMgrCondition::wait(int32_t limitMs, const StopTest& stopped) {
  if (CoreUIHelper::IsUpdateRunning()) {
    if (!stopped) return condition_->wait(limitMs);
    return waitUnlessStopped([this](int32_t ms) { return condition_->wait(ms); }, limitMs, stopped);
  }
  NV_LOG_INFO(L"TestUpdateMgrCondition::wait", L"Update is not running");
  return true;
}

bool TestUpdateMgrCondition::is_ready(const std::shared_ptr<Message>& message) {
  const std::wstring payload = message ? message->payload() : std::wstring();
  NV_LOG_INFO(L"TestUpdateMgrCondition::is_ready", L"received message Core.Update.UpdateProgress, payload: %s",
              payload.c_str());
  JSONFormatter::Document document;
  if (!parseJsonText(payload, document)) {
    NV_LOG_ERROR(L"TestUpdateMgrCondition::is_ready", L"failed to parse %s", payload.c_str());
    return false;
  }
  std::wstring status;
  if (!Json2CppUtils::fromJsonMember(document, L"status", status)) {
    NV_LOG_ERROR(L"TestUpdateMgrCondition::is_ready", L"failed to find status %s", payload.c_str());
    return false;
  }
  if (!isFinishedUpdateStatus(status)) return false;
  NV_LOG_INFO(L"TestUpdateMgrCondition::is_ready", L"report update complete");
  return true;
}

}  // namespace Norvel
