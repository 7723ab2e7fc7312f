#include "suite/subscription_reader.h"

#include <cwctype>

#include "base/app_info_reg.h"
#include "base/logging.h"
#include "runtime/trust_validator.h"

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
  Norvel::UniqueBstr code = Norvel::UniqueBstr::from(application);
  Norvel::UniqueVariant status;
  Norvel::ComPtr<IUnknown> object;
  hr = manager->GetSubInfo(code.get(), 0, status.put(), object.put());
  if (FAILED(hr) || !Norvel::isSubMgrStatusOk(status.get()) || !object) return false;
  return SUCCEEDED(object.as(Norvel::IID_IQvSubInfo, subscription_)) && subscription_;
}

bool SubscriptionReader::property(const wchar_t* name, std::wstring& value, const wchar_t* function) {
  if (!subscription_) return false;
  Norvel::UniqueBstr property = Norvel::UniqueBstr::from(name);
  Norvel::UniqueVariant status;
  Norvel::UniqueVariant result;
  HRESULT hr = subscription_->GetProperty(property.get(), status.put(), result.put());
  if (FAILED(hr) || !Norvel::isSubMgrStatusOk(status.get()) || result.get().vt != VT_BSTR) {
    NV_LOG_ERROR(function, L"Failed to get property \"%s\" from SubMgr", name);
    return false;
  }
  BSTR text = result.get().bstrVal;
  value = text != nullptr ? std::wstring(text, SysStringLen(text)) : std::wstring();
  return true;
}

}  // namespace CloudEnlist
