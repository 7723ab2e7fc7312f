/*
 * Reads application codes from the registry and subscription texts from the account manager over
 * COM. A caller makes the manager, opens one application's subscription by its code, then reads
 * named properties from it. The owner types release strings, variants and interfaces on early
 * returns too.
 */
#include "suite_subscriptions.h"

#include <objbase.h>

#include <memory>
#include <utility>

#include "base/app_info_reg.h"
#include "base/com_owners.h"
#include "base/logging.h"
#include "runtime/trust_validator.h"

namespace Norvel {

uint32_t queryInstalledAppCodes(std::vector<std::wstring>& codes) {
  auto storage = std::make_unique<CQvRegStorage>();
  storage->Init(L"HKEY_LOCAL_MACHINE");
  CAppInfoReg appInfo(std::move(storage), CreateMutexW(nullptr, FALSE, kAppListMutexName));  // takes the mutex
  DWORD count = 0;
  wchar_t** array = nullptr;
  const uint32_t result = appInfo.QueryAppList(&count, &array);
  // Owned before the result is tested, so an array that comes with a failure is freed as well. A
  // null array counts as empty whatever the count says.
  UniqueCoTaskStringArray list(array, array != nullptr ? count : 0);
  if (result == 0) {
    for (size_t i = 0; i < list.size(); ++i) codes.emplace_back(list[i] != nullptr ? list[i] : L"");
  }
  return result;
}

ComPtr<IQvSubMgr> createAccountManager(const wchar_t* caller) {
  ComPtr<IQvSubMgr> manager;
  HRESULT hr =
      createInstanceViaValidatingFactory(CLSID_QvSubMgr, nullptr, CLSCTX_ALL, IID_IQvSubMgr, manager.putVoid());
  if (FAILED(hr) || manager.get() == nullptr) {
    NV_LOG_ERROR(caller, L"Failed on IQvSubMgr::QvCreateInstanceNoAuthhr = %x", hr);
    return {};
  }
  return manager;
}

ComPtr<IQvSubInfo> openSubscription(IQvSubMgr& manager, const std::wstring& code, const wchar_t* caller) {
  UniqueBstr appCode(SysAllocString(code.c_str()));
  UniqueVariant status;
  ComPtr<IUnknown> subObject;
  HRESULT hr = manager.GetSubInfo(appCode.get(), 0, status.put(), subObject.put());
  // A successful HRESULT is not enough: the reported status and the object must be good too.
  if (FAILED(hr) || !isSubMgrStatusOk(status.get()) || subObject.get() == nullptr) {
    NV_LOG_ERROR(caller, L"Failed on IQvSubMgr::GetSubInfo hr = %x, varRet.lVal = %x", hr, status.get().lVal);
    return {};
  }
  ComPtr<IQvSubInfo> info;
  hr = subObject->QueryInterface(IID_IQvSubInfo, info.putVoid());
  if (FAILED(hr) || info.get() == nullptr) {
    NV_LOG_ERROR(caller, L"Failed QueryInterface for IQvSubInfo %x", hr);
    return {};
  }
  return info;
}

bool readSubscriptionText(IQvSubInfo& info, const wchar_t* name, std::wstring& out, HRESULT& result) {
  UniqueBstr propertyName(SysAllocString(name));
  UniqueVariant status;
  UniqueVariant value;
  result = info.GetProperty(propertyName.get(), status.put(), value.put());
  // On this path the output text is left as it was, and the result may still be a success code
  // when the status or type was wrong.
  if (FAILED(result) || !isSubMgrStatusOk(status.get()) || value.get().vt != VT_BSTR) return false;
  const BSTR text = value.get().bstrVal;
  // The BSTR's own length is used, so embedded nulls survive; a null BSTR reads as empty text and
  // counts as success.
  out.assign(text != nullptr ? text : L"", text != nullptr ? SysStringLen(text) : 0);
  return true;
}

}  // namespace Norvel
