/*
 * Reads string attributes of the product key through a COM manager and turns them into two
 * results: a pair of package names, and the decision whether to add an information alert. Both
 * entry points first get the manager from accountManager and stop when there is none.
 * GetPackageNames goes from attribute text to package number to package string, while
 * InsertTradeupNotification looks at the showeula attribute first and at a registry value only
 * after that.
 */
#include "status/tradeup_notification.h"

#include <cwchar>
#include <cwctype>

#include "base/com_owners.h"
#include "base/qv_registry.h"
#include "runtime/trust_validator.h"
#include "services/secret_mask.h"
#include "status/prot_tables.h"
#include "status/query_reads.h"
#include "status/qv_categories.h"
#include "suite/packages_infor.h"
#include "suite/suite_com.h"

namespace {

const wchar_t kSource[] = L"QWKShim\\WardkeepShim\\TradeupNotification";

#define TRADEUP_LOG(level, function, ...) NV_LOG_MASKED(level, kSource, function, __VA_ARGS__)

Norvel::ComPtr<Norvel::IQvSubMgrEx> accountManager(const wchar_t* function, HRESULT& hr) {
  Norvel::ComPtr<Norvel::IQvSubMgrEx> manager;
  // One object a query: the notice and its package names ask the same manager.
  hr = QueryReads::validatedInstance(Norvel::CLSID_QvSubMgr, CLSCTX_ALL, Norvel::IID_IQvSubMgrEx, manager.putVoid());
  // A success code with a null pointer becomes a failure here, so a caller that tests only the
  // pointer can return hr and still report an error.
  if (SUCCEEDED(hr) && !manager) hr = E_NOINTERFACE;
  if (FAILED(hr)) {
    TRADEUP_LOG(4, function, L"Failed on calling QvCreateInstanceNoAuth with IID_IQvSubMgrEx, hr = %x",
                static_cast<unsigned>(hr));
    manager.reset();
  }
  return manager;
}

// A product-key attribute as text: the call's result; `text` is set only for a string.
HRESULT attribute(Norvel::IQvSubMgrEx* manager, const wchar_t* name, std::wstring& text, VARTYPE& type) {
  Norvel::UniqueBstr attributeName = Norvel::UniqueBstr::from(name);
  Norvel::UniqueVariant value;
  HRESULT hr = manager->GetProductKeyAttribute(attributeName.get(), value.put());
  type = value.get().vt;
  // A string variant may carry a null BSTR, which means an empty string and must not be assigned
  // to std::wstring directly. For other types the text stays as the caller had it, so callers
  // check the type as well as the result.
  if (SUCCEEDED(hr) && type == VT_BSTR) text = value.get().bstrVal != nullptr ? value.get().bstrVal : L"";
  return hr;
}

// The package number of an attribute, or `fallback` when it cannot be read as a string.
uint32_t packageNumber(Norvel::IQvSubMgrEx* manager, const wchar_t* name, const wchar_t* failureFormat,
                       uint32_t fallback) {
  static const wchar_t kFunction[] = L"GetPackageNames";
  std::wstring text;
  VARTYPE type = VT_EMPTY;
  HRESULT hr = attribute(manager, name, text, type);
  if (FAILED(hr) || type != VT_BSTR) {
    TRADEUP_LOG(4, kFunction, failureFormat, static_cast<int>(hr), static_cast<int>(type));
    return fallback;
  }
  TRADEUP_LOG(1, kFunction, L"%s = %s", name, text.c_str());
  // Parsing is decimal and stops at the first other character: "123abc" gives 123. Empty or
  // non-numeric text gives 0, not the fallback.
  return static_cast<uint32_t>(wcstoul(text.c_str(), nullptr, 10));
}

void loadName(CQvVORPLocale2& locale, uint32_t package, std::wstring& name) {
  static const wchar_t kFunction[] = L"GetPackageNames";
  wchar_t buffer[1024] = L"";
  DWORD status = locale.LoadPkgString(package, 86094, buffer, 1024);
  if (status != 0) {
    TRADEUP_LOG(4, kFunction, L"Error LoadPkgString PkgId = %d.  Error = %d", static_cast<int>(package),
                static_cast<int>(status));
    return;
  }
  // Ends the text inside the buffer even if the call filled all 1024 characters.
  buffer[1023] = L'\0';
  name = buffer;
}

}  // namespace

void GetPackageNames(CQvVORPLocale2& locale, std::wstring& currentName, std::wstring& previousName) {
  HRESULT hr = S_OK;
  auto manager = accountManager(L"GetPackageNames", hr);
  if (!manager) return;
  const uint32_t current = packageNumber(manager.get(), L"package_id",
                                         L"Failed on GetProductKeyAttribute() hr = %d, vPkgId.vt = %d",
                                         GetActivePackage());
  // The current package has to be read first, because its number is the fallback here; a key
  // without a readable old_package_id loads both names from the same package.
  const uint32_t previous = packageNumber(manager.get(), L"old_package_id",
                                          L"Failed on GetProductKeyAttribute() hr = %d, vOldPkgId.vt = %d", current);
  loadName(locale, current, currentName);
  loadName(locale, previous, previousName);
}

HRESULT CQvCategories::InsertTradeupNotification() {
  static const wchar_t kFunction[] = L"InsertTradeupNotification";
  HRESULT hr = S_OK;
  auto manager = accountManager(kFunction, hr);
  if (!manager) return hr;
  std::wstring showEula;
  VARTYPE type = VT_EMPTY;
  hr = attribute(manager.get(), L"showeula", showEula, type);
  if (FAILED(hr) || type != VT_BSTR) {
    TRADEUP_LOG(4, kFunction, L"Failed on GetProductKeyAttribute() hr = %d, vValue.vt = %d", static_cast<int>(hr),
                static_cast<int>(type));
    // When the read succeeded but gave another type, hr is a success code, so the caller sees
    // success although no alert was added.
    return hr;
  }
  TRADEUP_LOG(1, kFunction, L"%s = %s", L"showeula", showEula.c_str());
  // Only the exact text "0" ends the check; "1", "00" or an empty string go on to the registry
  // value.
  if (_wcsicmp(showEula.c_str(), L"0") == 0) return S_OK;
  DWORD tradeup = 0, valueType = 0, size = sizeof tradeup;
  if (QvRegQueryValue(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Quorva\\QWK\\Alert", L"tradeup", &valueType, &tradeup, &size,
                      0) != 0) {
    // A failed read must not leave a partial value behind. A missing value thus counts as 0 and
    // the alert is added, while a stored 1 suppresses it.
    tradeup = 0;
  }
  if (tradeup == 0) {
    TRADEUP_LOG(1, kFunction, L"Trade up notification should be shown");
    return AddInformationAlert(ProtIds::kActivity, 50, GUID{});
  }
  TRADEUP_LOG(1, kFunction, L"Trade up notification should NOT be shown");
  return S_OK;
}
