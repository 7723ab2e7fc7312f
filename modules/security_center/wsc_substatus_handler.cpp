#include "wsc_substatus_handler.h"

#include "base/com_owners.h"
#include "base/logging.h"
#include "runtime/json2cpp_utils.h"
#include "runtime/json_formatter.h"
#include "runtime/module_status.h"

namespace Norvel {
namespace {

// The member readers' reports of this module go to the process logger.
const bool kReadersReport = (Json2CppUtils::setLogHook(&Json2CppUtils::recordHook()), true);

const wchar_t kAvName[] = L"IWscAVStatus4::Update*Substatus(WSC_SECURITY_PRODUCT_SUBSTATUS)";
const wchar_t kFwName[] = L"IWscFWStatus2::Update*ProfileSubstatus(WSC_SECURITY_PRODUCT_SUBSTATUS)";

Wsc::IWscAVStatus4* av(IUnknown* i) { return static_cast<Wsc::IWscAVStatus4*>(i); }
Wsc::IWscFWStatus2* fw(IUnknown* i) { return static_cast<Wsc::IWscFWStatus2*>(i); }

}  // namespace

const WscSubstatusInstance kWscSubstatusInstances[6] = {
    {L"QWK.WSC.AV.UpdateScanSubstatus", &Wsc::IID_IWscAVStatus4, kAvName, 10,
     [](IUnknown* i, LONG s) { return av(i)->UpdateScanSubstatus(s); }},
    {L"QWK.WSC.AV.UpdateProtectionUpdateSubstatus", &Wsc::IID_IWscAVStatus4, kAvName, 12,
     [](IUnknown* i, LONG s) { return av(i)->UpdateProtectionUpdateSubstatus(s); }},
    {L"QWK.WSC.AV.UpdateSettingsSubstatus", &Wsc::IID_IWscAVStatus4, kAvName, 11,
     [](IUnknown* i, LONG s) { return av(i)->UpdateSettingsSubstatus(s); }},
    {L"QWK.WSC.FW.UpdateDomainProfileSubstatus", &Wsc::IID_IWscFWStatus2, kFwName, 6,
     [](IUnknown* i, LONG s) { return fw(i)->UpdateDomainProfileSubstatus(s); }},
    {L"QWK.WSC.FW.UpdatePrivateProfileSubstatus", &Wsc::IID_IWscFWStatus2, kFwName, 7,
     [](IUnknown* i, LONG s) { return fw(i)->UpdatePrivateProfileSubstatus(s); }},
    {L"QWK.WSC.FW.UpdatePublicProfileSubstatus", &Wsc::IID_IWscFWStatus2, kFwName, 8,
     [](IUnknown* i, LONG s) { return fw(i)->UpdatePublicProfileSubstatus(s); }},
};

uint32_t WSCStatusHandler(WscComAPI& api, const WscSubstatusInstance& instance,
                          const std::shared_ptr<Message>& message) {
  NV_LOG_INFO(L"WSCStatusHandler", L"executing %s", instance.name);
  const std::wstring payload = message ? message->payload() : std::wstring();
  JSONFormatter::Document document;
  if (!parseJsonText(payload, document)) {
    NV_LOG_ERROR(L"WSCStatusHandler", L"failed to parse %s for %s", instance.name, payload.c_str());
    return MODULE_STATUS_UNSUCCESSFUL;
  }
  int32_t substatus = 0;
  if (!Json2CppUtils::fromJsonMember(document, L"status", substatus)) {
    NV_LOG_ERROR(L"WSCStatusHandler", L"failed to extract status from %s for %s", payload.c_str(), instance.name);
    return MODULE_STATUS_UNSUCCESSFUL;
  }
  ScopedCoInit com(COINIT_MULTITHREADED);
  ComPtr<IUnknown> object;
  HRESULT hr = api.createStatusObject(IID_IUnknown, object.putVoid());
  if (FAILED(hr) || !object) {
    NV_LOG_ERROR(L"WSCStatusHandler", L"CoCreateInstance(%s) failed: 0x%08x", instance.name,
                 static_cast<unsigned>(FAILED(hr) ? hr : E_POINTER));
    return MODULE_STATUS_UNSUCCESSFUL;
  }
  ComPtr<IUnknown> statusInterface;
  hr = object->QueryInterface(*instance.iid, statusInterface.putVoid());
  if (FAILED(hr) || !statusInterface) {
    NV_LOG_ERROR(L"WSCStatusHandler", L"QueryInterface %s failed: 0x%08x", instance.name,
                 static_cast<unsigned>(FAILED(hr) ? hr : E_NOINTERFACE));
    return MODULE_STATUS_UNSUCCESSFUL;
  }
  hr = instance.call(statusInterface.get(), substatus);
  if (FAILED(hr)) {
    NV_LOG_ERROR(L"WSCStatusHandler", L"%s at position %d failed: 0x%08x", instance.name, instance.position,
                 static_cast<unsigned>(hr));
    return MODULE_STATUS_UNSUCCESSFUL;
  }
  return MODULE_STATUS_SUCCESS;
}

}  // namespace Norvel
