// The engine's product list and selection: which products of the active packages are not
// installed yet, their names, descriptions and help links, the user's selection in display
// order, and the selection saved across a restart of Windows.
#include <windows.h>
#include <oleauto.h>

#include "base/app_info_reg.h"
#include "base/com_owners.h"
#include "base/qv_registry.h"
#include "base/registry_text.h"
#include "base/unique_handle.h"
#include "links/json_parser.h"
#include "links/ui_pages.h"
#include "qv_personalization.h"
#include "qv_personalization_log.h"
#include "reply_builders.h"
#include "suite/packages_infor.h"
#include "suite/text_case.h"


namespace {

constexpr wchar_t kAppCodeKey[] = L"SOFTWARE\\Quorva\\QWK\\Packages\\AppCode\\";
constexpr wchar_t kPersonalizationKey[] = L"SOFTWARE\\Quorva\\QWK\\Personalization";
constexpr UINT kCompanyNameNeutral = 35030;  // IDS_OPALITH_COMPANY_NAME_NEUTRAL
constexpr size_t kSelectionUnits = 200;

// Looked up by app code, without regard to case, in this order.
const struct {
  const wchar_t* appCode;
  const wchar_t* helpLink;
} kHelpLinks[] = {
    {L"TQJ", L"__hlpctx.CTXH_HOMEPAGE_REALTIMESCANNING"}, {L"XRYD", L"__hlpctx.CTXH_HOMEPAGE_FIREWALL"},
    {L"XRY", L"__hlpctx.CTXH_HOMEPAGE_FIREWALL"},         {L"WEV", L"__hlpctx.CTXH_HOMEPAGE_ANTISPAM"},
    {L"PZN", L"__hlpctx.CTXH_HOMEPAGE_ANTISPAM"},         {L"TBU", L"__hlpctx.CTXH_HOMEPAGE_NETWORKMANAGER"},
    {L"HYL", L"__hlpctx.CTXH_HOMEPAGE_SWABBIX"},          {L"ZTV", L"__hlpctx.CTXH_HOMEPAGE_PARENTALCONTROLS"},
    {L"GRZT", L"__hlpctx.CTXH_HOMEPAGE_BACKUP"},          {L"JOC", L"__hlpctx.CTXH_HOMEPAGE_ANTITHEFT"},
    {L"DXK", L"__hlpctx.CTXH_HOMEPAGE_DXK"},              {L"HJX", L"__hlpctx.CTXH_HOMEPAGE_HJX"},
};

// Preferred display order of the selection (app ids).
const wchar_t* const kPreferredOrder[] = {L"TQJ", L"XRY", L"ZTV", L"PZN", L"BNE"};

std::wstring helpLinkOf(const std::wstring& appCode) {
  for (const auto& entry : kHelpLinks) {
    if (Norvel::equalNoCase(appCode, entry.appCode)) return entry.helpLink;
  }
  return L"";
}

// A 32-bit value of the app code's package data; a value of another type or size is bad data.
DWORD readResourceId(const std::wstring& appCode, const wchar_t* name, DWORD& id) {
  DWORD value = 0;
  DWORD type = REG_NONE;
  DWORD size = sizeof(value);
  DWORD status = QvRegQueryValue(HKEY_LOCAL_MACHINE, (kAppCodeKey + appCode).c_str(), name, &type, &value, &size, 0);
  if (status != ERROR_SUCCESS) return status;
  if (type != REG_DWORD || size != sizeof(value)) return ERROR_INVALID_DATA;
  id = value;
  return 0;
}

// The installed app ids, freed as CAppInfoReg::QueryAppList asks.
struct AppList {
  DWORD count = 0;
  wchar_t** ids = nullptr;
  ~AppList() {
    if (ids == nullptr) return;
    for (DWORD i = 0; i < count; ++i) {
      Norvel::UniqueCoTaskMem<wchar_t> id(ids[i]);
    }
    Norvel::UniqueCoTaskMem<wchar_t*> array(ids);
  }
  bool holds(const std::wstring& appId) const {
    for (DWORD i = 0; i < count; ++i) {
      if (ids[i] != nullptr && Norvel::equalNoCase(appId, ids[i])) return true;
    }
    return false;
  }
};

std::wstring selectionText(const std::vector<std::unique_ptr<CProduct>>& selection) {
  std::wstring text;
  for (const auto& product : selection) text += product->appCode() + L";";
  return text;
}

}  // namespace

HRESULT CQvPersonalization::as_PrepareProductsList(std::wstring& json, bool& restored) {
  static const wchar_t kFunction[] = L"CQvPersonalization::as_PrepareProductsList";
  CQvLockGuard guard(&engineLock_);
  CQvPackagesInfor packages;

  auto storage = std::make_unique<CQvRegStorage>();
  storage->Init(L"HKEY_LOCAL_MACHINE");
  CAppInfoReg appInfo(std::move(storage), CreateMutexW(nullptr, FALSE, kAppListMutexName));
  AppList installed;
  uint32_t status = appInfo.QueryAppList(&installed.count, &installed.ids);
  if (status != 0 || installed.count == 0) {
    PERS_ERROR(kFunction, L"Failed on calling CAppInfoReg::QueryAppList, lRet = %x", status);
    Quorva::setErrorResult(L"{}", json, -1, L"Failed on calling CAppInfoReg::QueryAppList");
    return S_OK;
  }

  // Candidates by app id (ordinal order); the first package that lists an app wins.
  std::map<std::wstring, std::wstring> candidates;
  for (const std::wstring& package : packages.activePackages()) {
    auto features = packages.featuresByPackage().find(package);
    if (features == packages.featuresByPackage().end()) continue;
    for (const std::wstring& appCode : features->second) {
      std::wstring appId;
      MapAppCodeToAppId(appCode, appId);
      if (installed.holds(appId) || candidates.count(appId) != 0) continue;
      candidates.emplace(appId, appCode);
    }
  }

  available_.clear();
  names_.clear();
  descriptions_.clear();
  helpLinks_.clear();
  int32_t index = 0;
  for (const auto& candidate : candidates) {
    const std::wstring& appCode = candidate.second;
    std::wstring name;
    uint32_t result = _GetProductNameFromProductId(appCode, name);
    if (result != 0) {
      PERS_ERROR(kFunction, L"Failed on calling _GetProductNameFromProductId(%s, ), lRet = %x", appCode.c_str(), result);
      continue;
    }
    std::wstring description;
    result = _GetProductDescriptionsFromProductId(appCode, description);
    if (result != 0) {
      PERS_ERROR(kFunction, L"Failed on calling _GetProductDescriptionsFromProductId(%s, ), lRet = %x",
                 appCode.c_str(), result);
      description.clear();
    }
    available_.emplace(index, appCode);
    names_.push_back(name);
    descriptions_.push_back(description);
    helpLinks_.push_back(helpLinkOf(appCode));
    ++index;
  }

  _ReadTradeupFlag();
  std::wstring text;
  if (!m_bTradeup && _RestoreProductSelection()) {
    restored = true;
    BuildSelectedProductsJson(text);
  } else {
    BuildAvailableProductsJson(text);
  }
  Quorva::setSuccessResult(text, json, 0, L"");
  return S_OK;
}

// One object per available product in index order, appended to the array `member`; with
// `helpLinks` each carries its help link.
void CQvPersonalization::appendProducts(Norvel::JSONParser& answer, const wchar_t* member, bool helpLinks) const {
  size_t i = 0;
  for (const auto& entry : available_) {
    if (i >= names_.size()) break;
    std::wstring appId;
    MapAppCodeToAppId(entry.second, appId);
    Norvel::JSONParser product;
    product.setString(L"name", names_[i]);
    product.setString(L"description", descriptions_[i]);
    if (helpLinks) product.setString(L"help_link", helpLinks_[i]);
    product.setString(L"app_id", appId);
    answer.appendJson(member, product.toString());
    ++i;
  }
}

void CQvPersonalization::BuildAvailableProductsJson(std::wstring& json) const {
  Norvel::JSONParser answer;
  appendProducts(answer, L"available_products", true);
  answer.setBool(L"show_eula", m_bTradeup);
  answer.setBool(L"full_set", names_.empty());
  json = answer.toString();
}

void CQvPersonalization::BuildSelectedProductsJson(std::wstring& json) const {
  Norvel::JSONParser answer;
  appendProducts(answer, L"selected_products", false);
  json = answer.isEmpty() ? L"{}" : answer.toString();
}

HRESULT CQvPersonalization::SetSelectedProducts(const VARIANT& products) {
  static const wchar_t kFunction[] = L"CQvPersonalization::SetSelectedProducts";
  PERS_TRACE(kFunction, L"Function Entry: %S\r\n", "CQvPersonalization::SetSelectedProducts");
  Norvel::UniqueVariant copy;
  if (FAILED(VariantCopy(copy.addressOf(), const_cast<VARIANT*>(&products)))) return E_OUTOFMEMORY;
  const VARIANT& value = copy.get();
  if (value.vt != (VT_ARRAY | VT_VARIANT) || value.parray == nullptr || SafeArrayGetDim(value.parray) != 1) {
    return E_INVALIDARG;
  }
  LONG lower = 0;
  LONG upper = -1;
  SafeArrayGetLBound(value.parray, 1, &lower);
  SafeArrayGetUBound(value.parray, 1, &upper);
  if (upper < lower) {
    PERS_ERROR(kFunction, L"Empty Product IDs array.\r\n");
    return E_INVALIDARG;
  }
  // Only products the list offers, each once: a selection can never hold more than the list,
  // however many ids a request names.
  size_t passedOver = 0;
  for (LONG i = lower; i <= upper; ++i) {
    Norvel::UniqueVariant element;
    if (FAILED(SafeArrayGetElement(value.parray, &i, element.put()))) continue;
    if (element.get().vt != VT_BSTR || element.get().bstrVal == nullptr) continue;
    const std::wstring code(element.get().bstrVal, SysStringLen(element.get().bstrVal));
    int32_t index = 0;
    if (!FindProductIndex(code, index) || isSelected(code)) {
      ++passedOver;
      continue;
    }
    _SelectProduct(code);
  }
  if (passedOver != 0) {
    PERS_ERROR(kFunction, L"%u product ids passed over: not among the available products, or selected already.\r\n",
               static_cast<unsigned>(passedOver));
  }
  SortProducts();
  return S_OK;
}

bool CQvPersonalization::isSelected(const std::wstring& appCode) const {
  for (const auto& product : selection_) {
    if (Norvel::equalNoCase(product->appCode(), appCode)) return true;
  }
  return false;
}

bool CQvPersonalization::_SelectProduct(const std::wstring& appCode) {
  std::wstring appId;
  MapAppCodeToAppId(appCode, appId);
  std::wstring name = appCode;
  std::wstring found;
  if (_GetProductNameFromProductId(appCode, found) == 0) name = found;
  std::wstring description = appCode;
  found.clear();
  if (_GetProductDescriptionsFromProductId(appCode, found) == 0) description = found;
  selection_.push_back(std::make_unique<CProduct>(appId, appCode, name, description));
  return true;
}

void CQvPersonalization::SortProducts() {
  static const wchar_t kFunction[] = L"CQvPersonalization::SortProducts";
  if (selection_.size() <= 1) {
    PERS_TRACE(kFunction, L"m_saProducts size: %d\r\n", static_cast<int>(selection_.size()));
    return;
  }
  auto trace = [this] {
    PERS_TRACE(kFunction, L"Products sequence:\r\n");
    for (const auto& product : selection_) PERS_TRACE(kFunction, L"%s\r\n", product->appId().c_str());
  };
  trace();
  std::vector<std::unique_ptr<CProduct>> ordered;
  for (const wchar_t* preferred : kPreferredOrder) {
    for (auto& product : selection_) {
      if (product && Norvel::equalNoCase(product->appId(), preferred)) {
        ordered.push_back(std::move(product));
        break;
      }
    }
  }
  for (auto& product : selection_) {
    if (product) ordered.push_back(std::move(product));
  }
  selection_ = std::move(ordered);
  trace();
}

bool CQvPersonalization::FindProductIndex(const std::wstring& appCode, int32_t& index) const {
  for (const auto& entry : available_) {
    if (Norvel::equalNoCase(entry.second, appCode)) {
      index = entry.first;
      return true;
    }
  }
  return false;
}

uint32_t CQvPersonalization::_GetProductNameFromProductId(const std::wstring& appCode, std::wstring& name) {
  static const wchar_t kFunction[] = L"CQvPersonalization::_GetProductNameFromProductId";
  DWORD resourceId = 0;
  DWORD status = readResourceId(appCode, L"NameResId", resourceId);
  if (status != 0) {
    PERS_ERROR(kFunction, L"Failed to read REGVALUE_PACKAGES_NAME_RES_ID (%s) value from registry - error %d",
               appCode.c_str(), static_cast<int>(status));
    return status;
  }
  uint32_t package = GetActivePackage();
  wchar_t company[260] = L"";
  DWORD loaded = locale_.LoadString(kCompanyNameNeutral, company, 260);
  if (loaded != 0) {
    PERS_ERROR(kFunction, L"LoadString(IDS_OPALITH_COMPANY_NAME_NEUTRAL...) failed, hr = %u", loaded);
    company[0] = L'\0';
  }
  wchar_t buffer[1024] = L"";
  loaded = locale_.LoadPkgString(package, resourceId, buffer, 1024, L"%COMPANY_NAME_NEUTRAL%", company);
  if (loaded != 0) {
    PERS_ERROR(kFunction, L"Failed to call m_QvVORPLocale.LoadPkgString, ResID = %d, lRet = %d",
               static_cast<int>(resourceId), static_cast<int>(loaded));
    return loaded;
  }
  name = buffer;
  return 0;
}

uint32_t CQvPersonalization::_GetProductDescriptionsFromProductId(const std::wstring& appCode,
                                                                   std::wstring& description) {
  static const wchar_t kFunction[] = L"CQvPersonalization::_GetProductDescriptionsFromProductId";
  DWORD resourceId = 0;
  DWORD status = readResourceId(appCode, L"DescriptionResId", resourceId);
  if (status != 0) {
    PERS_WARNING(kFunction, L"Failed to read REGVALUE_PACKAGES_DESC_RES_ID (%s) value from registry - error %d",
                 appCode.c_str(), static_cast<int>(status));
    return status;
  }
  wchar_t buffer[1024] = L"";
  DWORD loaded = locale_.LoadPkgString(GetActivePackage(), resourceId, buffer, 1024);
  if (loaded != 0) {
    PERS_ERROR(kFunction, L"Failed to call m_QvVORPLocale.LoadPkgString, ResID = %d, lRet = %d",
               static_cast<int>(resourceId), static_cast<int>(loaded));
    return loaded;
  }
  description = buffer;
  return 0;
}

bool CQvPersonalization::_SaveProductSelection() {
  static const wchar_t kFunction[] = L"CQvPersonalization::_SaveProductSelection";
  PERS_TRACE(kFunction, L"Save product selection");
  Norvel::UniqueHKey key;
  LONG status = RegCreateKeyExW(HKEY_LOCAL_MACHINE, kPersonalizationKey, 0, nullptr, REG_OPTION_NON_VOLATILE,
                                KEY_READ | KEY_WRITE, nullptr, key.put(), nullptr);
  if (status != ERROR_SUCCESS) {
    PERS_ERROR(kFunction, L"regKey.Create %s failed, errorcode = %d", kPersonalizationKey, static_cast<int>(status));
    return false;
  }
  Norvel::UniqueHKey marker;
  status = RegCreateKeyExW(key.get(), L"Volatile", 0, nullptr, REG_OPTION_VOLATILE, KEY_READ | KEY_WRITE, nullptr,
                           marker.put(), nullptr);
  if (status != ERROR_SUCCESS) {
    PERS_ERROR(kFunction, L"regKey.Create %s failed, errorcode = %d", L"Volatile", static_cast<int>(status));
    return false;
  }
  std::wstring text = selectionText(selection_);
  status = RegSetValueExW(key.get(), L"ProductSelection", 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                          static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
  if (status != ERROR_SUCCESS) {
    PERS_ERROR(kFunction, L"regKey.SetValue %s failed, errorcode = %d", L"ProductSelection", static_cast<int>(status));
    return false;
  }
  SetStartPageForUI();
  return true;
}

bool CQvPersonalization::_RestoreProductSelection() {
  static const wchar_t kFunction[] = L"CQvPersonalization::_RestoreProductSelection";
  if (!_IsUserAdmin()) return false;
  PERS_TRACE(kFunction, L"Try to restore product selection");
  Norvel::UniqueHKey key;
  LONG status = RegOpenKeyExW(HKEY_LOCAL_MACHINE, kPersonalizationKey, 0, KEY_READ | KEY_WRITE, key.put());
  if (status != ERROR_SUCCESS) {
    PERS_ERROR(kFunction, L"regKey.Open %s failed, errorcode = %d", kPersonalizationKey, static_cast<int>(status));
    return false;
  }
  std::wstring saved;
  DWORD read = Tessel::readRegistryText(key.get(), L"ProductSelection", kSelectionUnits, true, saved);
  if (read != ERROR_SUCCESS) {
    PERS_ERROR(kFunction, L"regKey.Query %s failed, errorcode = %d", L"ProductSelection", static_cast<int>(read));
    return false;
  }
  PERS_TRACE(kFunction, L"Restored product list: %s", saved.c_str());
  {
    Norvel::UniqueHKey marker;
    if (RegOpenKeyExW(key.get(), L"Volatile", 0, KEY_READ, marker.put()) == ERROR_SUCCESS) {
      SetStartPageForUI();
      PERS_INFO(kFunction, L"Volatile key exists, not rebooted yet");
      return false;
    }
  }
  size_t start = 0;
  while (start <= saved.size()) {
    size_t end = saved.find(L';', start);
    if (end == std::wstring::npos) end = saved.size();
    std::wstring piece = saved.substr(start, end - start);
    start = end + 1;
    if (piece.empty()) continue;
    int32_t index = -1;
    if (!FindProductIndex(piece, index)) {
      PERS_INFO(kFunction, L"%s is not available", piece.c_str());
      continue;
    }
    if (isSelected(piece)) continue;
    _SelectProduct(piece);
  }
  if (selection_.empty()) return false;
  RegDeleteValueW(key.get(), L"ProductSelection");
  SortProducts();
  currentState_ = 1;
  return true;
}
