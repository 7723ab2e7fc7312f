/*
 * Lists installed application codes, asks the account manager for one application's subscription
 * and reads text properties from it. querySubscription makes the call and keeps the details of a
 * failure without logging; openSubscription adds the logging for callers that name an application.
 * SubscriptionReader picks the application itself and keeps the subscription object between calls,
 * so open() must succeed before property() can return anything. A COM success code is not enough
 * for either account manager call: the status VARIANT must also carry the success value.
 */
#include "suite/subscription_reader.h"

#include <objbase.h>

#include <cwctype>
#include <memory>
#include <utility>

#include "base/app_info_reg.h"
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
  // The array is wrapped before the result is checked, so one handed back along with a failure
  // code has an owner too. A null array gets length 0 whatever the count says.
  UniqueCoTaskStringArray list(array, array != nullptr ? count : 0);
  if (result == 0) {
    // Codes are appended to what the caller's vector already holds. A null entry becomes an empty
    // code, so positions still match the list.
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

SubscriptionAnswer querySubscription(IQvSubMgr& manager, const std::wstring& code) {
  SubscriptionAnswer answer;
  UniqueBstr appCode(SysAllocString(code.c_str()));
  UniqueVariant status;
  ComPtr<IUnknown> subObject;
  answer.result = manager.GetSubInfo(appCode.get(), 0, status.put(), subObject.put());
  answer.status = status.get().lVal;
  // infoFailed separates this case from a failed interface query below. Here the result can be a
  // success code, when only the status or the object was wrong, so callers must not judge by the
  // result alone.
  if (FAILED(answer.result) || !isSubMgrStatusOk(status.get()) || subObject.get() == nullptr) {
    answer.infoFailed = true;
    return answer;
  }
  answer.result = subObject->QueryInterface(IID_IQvSubInfo, answer.info.putVoid());
  // A success without a pointer is turned into a failure, so past this point a successful result
  // goes with a non-null info, and a failed one with an empty info.
  if (SUCCEEDED(answer.result) && answer.info.get() == nullptr) answer.result = E_NOINTERFACE;
  if (FAILED(answer.result)) answer.info.reset();
  return answer;
}

ComPtr<IQvSubInfo> openSubscription(IQvSubMgr& manager, const std::wstring& code, const wchar_t* caller) {
  SubscriptionAnswer answer = querySubscription(manager, code);
  if (answer.infoFailed) {
    NV_LOG_ERROR(caller, L"Failed on IQvSubMgr::GetSubInfo hr = %x, varRet.lVal = %x", answer.result, answer.status);
    return {};
  }
  if (!answer.info) {
    NV_LOG_ERROR(caller, L"Failed QueryInterface for IQvSubInfo %x", answer.result);
    return {};
  }
  // The move is needed because a member of a local object is not moved implicitly on return.
  return std::move(answer.info);
}

bool readSubscriptionText(IQvSubInfo& info, const wchar_t* name, std::wstring& out, HRESULT& result) {
  UniqueBstr propertyName(SysAllocString(name));
  UniqueVariant status;
  UniqueVariant value;
  result = info.GetProperty(propertyName.get(), status.put(), value.put());
  // The type is tested before bstrVal is read, as the union holds a string pointer only for
  // VT_BSTR. On failure the output text is left unchanged.
  if (FAILED(result) || !isSubMgrStatusOk(status.get()) || value.get().vt != VT_BSTR) return false;
  const BSTR text = value.get().bstrVal;
  // A null BSTR is a valid empty string, so it counts as success with empty text. Taking the
  // length from SysStringLen keeps any embedded nulls.
  out.assign(text != nullptr ? text : L"", text != nullptr ? SysStringLen(text) : 0);
  return true;
}

}  // namespace Norvel

namespace CloudEnlist {
namespace {

bool equalsNoCase(const std::wstring& a, const wchar_t* b) {
  const size_t length = wcslen(b);
  if (a.size() != length) return false;
  for (size_t i = 0; i < length; ++i) {
    if (std::towlower(a[i]) != std::towlower(b[i])) return false;
  }
  return true;
}

}  // namespace

// For the codes "", "qwk", "ABC", "DEF" the result is "ABC": the first is empty, the second
// matches QWK without regard to case, and the search stops at the third.
std::wstring pickQueryApplication(const std::vector<std::wstring>& rankedCodes) {
  for (const std::wstring& code : rankedCodes) {
    if (code.empty() || equalsNoCase(code, L"QWK") || equalsNoCase(code, L"WUX") || equalsNoCase(code, L"HVT")) {
      continue;
    }
    return code;
  }
  return std::wstring();
}

HRESULT createTrustedSubscriptionManager(Norvel::ComPtr<Norvel::IQvSubMgr>& manager) {
  return Norvel::createValidatedInstance(Norvel::CLSID_QvSubMgr, nullptr, CLSCTX_ALL, Norvel::IID_IQvSubMgr,
                                         manager.putVoid(), true);
}

SubscriptionReader::SubscriptionReader(ManagerFactory createManager)
    : createManager_(createManager ? std::move(createManager) : ManagerFactory(&createTrustedSubscriptionManager)) {}

bool SubscriptionReader::open(const wchar_t* function) {
  // The previous subscription is dropped first, so after a failed open() property() cannot answer
  // from an older one.
  subscription_.reset();
  std::vector<std::wstring> codes;
  CAppInfoReg appInfo;
  appInfo.GetAppList(codes);
  const std::wstring application = pickQueryApplication(codes);
  if (application.empty()) {
    NV_LOG_ERROR(function, L"Failed to get random installed app to do querys against SubMgr with");
    return false;
  }
  Norvel::ComPtr<Norvel::IQvSubMgr> manager;
  HRESULT hr = createManager_(manager);
  if (FAILED(hr) || !manager) {
    NV_LOG_ERROR(function, L"Failed to create sub manager object, error code: 0x%08X", static_cast<unsigned>(hr));
    return false;
  }
  // No subscription is no failure of its own here: the readers then find nothing.
  subscription_ = std::move(Norvel::querySubscription(*manager.get(), application).info);
  // False here means that both the application and the manager were found but no subscription
  // object came back; querySubscription's failure details are dropped.
  return static_cast<bool>(subscription_);
}

bool SubscriptionReader::property(const wchar_t* name, std::wstring& value, const wchar_t* function) {
  HRESULT hr = S_OK;
  // Without an open subscription this returns quietly, so a log record from this method means that
  // the property read itself failed.
  if (!subscription_) return false;
  if (!Norvel::readSubscriptionText(*subscription_.get(), name, value, hr)) {
    NV_LOG_ERROR(function, L"Failed to get property \"%s\" from SubMgr", name);
    return false;
  }
  return true;
}

}  // namespace CloudEnlist
