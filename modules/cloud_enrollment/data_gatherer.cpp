#include "data_gatherer.h"

#include <algorithm>
#include <cwchar>
#include <cwctype>

#include "base/logging.h"
#include "os_version_query.h"
#include "runtime/rt_mui.h"
#include "services/secret_mask.h"
#include "suite/json_parser_utility.h"
#include "suite/sku_reader.h"

namespace CloudEnlist {
namespace {

constexpr wchar_t kQueryParamsKey[] = L"SOFTWARE\\Quorva\\QWK\\AppInfo\\Substitute\\QueryParams\\";
constexpr wchar_t kQueryParamsKeyNoSlash[] = L"SOFTWARE\\Quorva\\QWK\\AppInfo\\Substitute\\QueryParams";
constexpr wchar_t kSubstituteKeyNoSlash[] = L"SOFTWARE\\Quorva\\QWK\\AppInfo\\Substitute";
constexpr wchar_t kBxqKey[] = L"SOFTWARE\\Quorva\\BXQ";
constexpr wchar_t kIptKey[] = L"Software\\Quorva\\QWK\\Settings\\InProductTransaction\\";
constexpr wchar_t kEulaKey[] = L"software\\quorva\\qwk\\appinfo\\substitute\\queryparams";
constexpr wchar_t kCohortKey[] = L"NVB_Cohort_V1";
constexpr DWORD kMachineIdChars = 1025;

// Context keys filled from a subscription property, in the order they are read; the SKU and
// the language have readers of their own.
enum class Source { Property, Sku, Language };
struct SubscriptionKey {
  const wchar_t* contextKey;
  Source source;
  const wchar_t* property;
};
constexpr SubscriptionKey kSubscriptionKeys[] = {
    {L"pkg_id", Source::Property, L"package_id"},
    {L"flex_pkg_id", Source::Property, L"flex_pkg_id"},
    {L"sku", Source::Sku, nullptr},
    {L"product_key", Source::Property, L"product_key"},
    {L"accnt_id", Source::Property, L"accnt_id"},
    {L"segment_id", Source::Property, L"segmentid"},
    {L"segment_type_id", Source::Property, L"segmenttypeid"},
    {L"segment_type_config_id", Source::Property, L"segmenttypeconfigid"},
    {L"installed_date", Source::Property, L"installed"},
    {L"lang_id", Source::Language, L"applang"},
    {L"aff_id", Source::Property, L"affid"},
};

}  // namespace

const std::vector<std::wstring>& allContextKeys() {
  static const std::vector<std::wstring> keys = {
      L"accnt_id",  L"lang_id",         L"aff_id",         L"product_key",        L"pkg_id",
      L"flex_pkg_id", L"eula_accept_date", L"segment_id",    L"segment_type_id",    L"segment_type_config_id",
      L"hardware_id", L"software_id",    L"os_type",        L"os_ver",             L"sku",
      L"is_ipt",    L"installed_date",  L"cohort_id",      L"cohort_name",        L"ui_lcid",
      L"kyb_release_name", L"bxq_build_version", L"qwk_build_version", L"culture"};
  return keys;
}

DataGatherer::DataGatherer(std::shared_ptr<QvRegAPI> registry, std::shared_ptr<QvUtilAPI> utility,
                           std::shared_ptr<Norvel::ShlObjAPI> shell)
    : registry_(registry ? std::move(registry) : std::make_shared<QvRegAPI>()),
      utility_(utility ? std::move(utility) : std::make_shared<QvUtilAPI>()),
      shell_(shell ? std::move(shell) : std::make_shared<Norvel::ShlObjAPI>()) {}

bool DataGatherer::_getSZRegKeyValue(const wchar_t* subKey, const wchar_t* valueName, std::wstring& text) {
  return readMachineText(*registry_, subKey, valueName, text);
}

void DataGatherer::_getSubscriptionSKUData(std::wstring& sku) { SkuReader(registry_, shell_).read(sku); }

void DataGatherer::setRequestedKeys(const std::vector<std::wstring>& keys) {
  requestedKeys_ = keys;
  for (const std::wstring& key : keys) results_[key];
}

bool DataGatherer::requested(const wchar_t* key) const {
  return std::find(requestedKeys_.begin(), requestedKeys_.end(), key) != requestedKeys_.end();
}

void DataGatherer::gather() {
  if (requested(L"hardware_id") && requested(L"software_id")) _getMachineID();
  if (requested(L"os_type")) _gatherOSData();
  _gatherSubscriptionData();
  if (requested(L"cohort_id") || requested(L"cohort_name")) _getCohortData();
  if (requested(L"ui_lcid")) _getUILanguage();
  if (requested(L"kyb_release_name")) {
    _readBuildValue(L"kyb_release_name", kQueryParamsKeyNoSlash, L"rcode", L"DataGatherer::_getKYBReleaseName",
                    L"Failed to get KYB build from registry: %s\\%s");
  }
  if (requested(L"bxq_build_version")) {
    _readBuildValue(L"bxq_build_version", kBxqKey, L"Version", L"DataGatherer::_getBXQBuildVersion",
                    L"Failed to get BXQ build from registry: %s\\%s");
  }
  if (requested(L"qwk_build_version")) {
    _readBuildValue(L"qwk_build_version", kSubstituteKeyNoSlash, L"build", L"DataGatherer::_getQWKBuildVersion",
                    L"Failed to get QWK build from registry: %s\\%s");
  }
}

void DataGatherer::_reportAll(const ContextMap& results) {
  NV_LOG_NORMAL(L"DataGatherer::_reportAll", L"report all data:");
  for (const auto& pair : results) {
    const std::wstring value = Norvel::SecretMask::maskValueOf(pair.first, pair.second);
    NV_LOG_NORMAL(L"DataGatherer::_reportAll", L"data[%s] = %s", pair.first.c_str(), value.c_str());
  }
}

void DataGatherer::_getMachineID() {
  results_[L"hardware_id"].clear();
  results_[L"software_id"].clear();
  DWORD rc = utility_->Initialize();
  if (rc != 0) {
    NV_LOG_ERROR(L"DataGatherer::_getMachineID", L"Failed to initialize QvUtil, error %d", static_cast<int>(rc));
    return;
  }
  std::vector<wchar_t> hardware(kMachineIdChars, L'\0');
  std::vector<wchar_t> software(kMachineIdChars, L'\0');
  rc = utility_->GetMachineID(hardware.data(), kMachineIdChars, software.data(), kMachineIdChars);
  if (rc != 0) {
    NV_LOG_ERROR(L"DataGatherer::_getMachineID", L"Unable to get machine ID, error  %d", static_cast<int>(rc));
    return;
  }
  results_[L"hardware_id"].assign(hardware.data(), wcsnlen(hardware.data(), kMachineIdChars));
  results_[L"software_id"].assign(software.data(), wcsnlen(software.data(), kMachineIdChars));
}

void DataGatherer::_gatherOSData() {
  DWORD major = 0, minor = 0, servicePack = 0;
  bool platform = false;
  if (queryOsVersion(major, minor, servicePack, platform)) {
    results_[L"os_ver"] = formatOsVersion(major, minor, servicePack, platform);
  } else {
    NV_LOG_ERROR(L"DataGatherer::_gatherOSData", L"Failed to gather OS information");
    NV_LOG_ERROR(L"DataGatherer::_gatherOSData", L"Defaulting to empty OS version");
    results_[L"os_ver"].clear();
  }
  results_[L"os_type"] = L"windows";
}

void DataGatherer::_getIPTValue() {
  DWORD value = 0;
  DWORD type = REG_DWORD;
  DWORD size = sizeof(value);
  DWORD rc = registry_->RegReadValue(HKEY_LOCAL_MACHINE, kIptKey, L"enable", &type, &value, &size, 0);
  if (rc != ERROR_SUCCESS || type != REG_DWORD || size != sizeof(value)) {
    NV_LOG_ERROR(L"DataGatherer::_gatherSubscriptionData", L"Failed to query IPT registry value");
    NV_LOG_ERROR(L"DataGatherer::_gatherSubscriptionData", L"Defaulting to empty IPT value");
    return;
  }
  results_[L"is_ipt"] = value == 1 ? L"true" : L"false";
}

bool DataGatherer::_getCultureFromRegistry(std::wstring& culture) {
  if (!_getSZRegKeyValue(kQueryParamsKey, L"culture", culture)) {
    NV_LOG_ERROR(L"DataGatherer::_getCultureFromRegistry", L"Failed to query Culture registry value");
    NV_LOG_ERROR(L"DataGatherer::_getCultureFromRegistry", L"Defaulting to empty Culture value from Registry");
    return false;
  }
  NV_LOG_NORMAL(L"DataGatherer::_getCultureFromRegistry", L"LangID: %s", culture.c_str());
  return true;
}

HRESULT DataGatherer::createSubscriptionManager(Norvel::ComPtr<Norvel::IQvSubMgr>& manager) {
  return createTrustedSubscriptionManager(manager);
}

std::shared_ptr<NVBGenericCacheObjectAPI> DataGatherer::makeCacheObject() {
  return std::make_shared<NVBGenericCacheObjectAPI>();
}

bool DataGatherer::_getSubscriptionPropertyString(SubscriptionReader& subscription, const wchar_t* name,
                                                  std::wstring& value) {
  return subscription.property(name, value, L"DataGatherer::_getSubscriptionPropertyString");
}

void DataGatherer::_gatherSubscriptionData() {
  static const wchar_t kFunction[] = L"DataGatherer::_gatherSubscriptionData";
  if (requested(L"is_ipt")) _getIPTValue();
  if (requested(L"eula_accept_date")) {
    std::wstring date;
    if (_getSZRegKeyValue(kEulaKey, L"EulaDt", date)) results_[L"eula_accept_date"] = date;
  }

  SubscriptionReader subscription([this](Norvel::ComPtr<Norvel::IQvSubMgr>& manager) {
    return createSubscriptionManager(manager);
  });
  if (!subscription.open(kFunction)) return;

  for (const SubscriptionKey& key : kSubscriptionKeys) {
    if (!requested(key.contextKey)) continue;
    std::wstring value;
    switch (key.source) {
      case Source::Sku:
        _getSubscriptionSKUData(value);
        results_[key.contextKey] = value;
        break;
      case Source::Property:
        if (_getSubscriptionPropertyString(subscription, key.property, value)) {
          results_[key.contextKey] = value;
        } else {
          NV_LOG_ERROR(kFunction, L"Defaulting to empty for '%s'", key.contextKey);
        }
        break;
      case Source::Language:
        if (_getCultureFromRegistry(value) && !value.empty()) {
          NV_LOG_NORMAL(kFunction, L"Got Value from registry. ");
        } else if (!_getSubscriptionPropertyString(subscription, key.property, value)) {
          NV_LOG_ERROR(kFunction, L"Defaulting to empty for '%s'", key.contextKey);
          value.clear();
        }
        results_[L"lang_id"] = value;
        results_[L"culture"] = value;
        break;
    }
  }
}

void DataGatherer::_getCohortData() {
  static const wchar_t kFunction[] = L"DataGatherer::_getCohortData";
  results_[L"cohort_id"];  // both entries exist once the reader ran, even when it fails
  results_[L"cohort_name"];
  std::shared_ptr<NVBGenericCacheObjectAPI> cache = makeCacheObject();
  HRESULT hr = cache ? cache->Initialize() : E_POINTER;
  if (FAILED(hr)) {
    NV_LOG_ERROR(kFunction, L"Failed to initialize NVBGenericCacheObjectAPI, error code: 0x%08X",
                 static_cast<unsigned>(hr));
    return;
  }
  Norvel::UniqueBstr owner = Norvel::UniqueBstr::from(Norvel::kCloudApplicationId);
  Norvel::UniqueBstr key = Norvel::UniqueBstr::from(kCohortKey);
  Norvel::UniqueBstr data;
  hr = cache->GetData(owner.get(), key.get(), data.put());
  if (FAILED(hr)) {
    NV_LOG_ERROR(kFunction, L"GetData failed with result 0x%08X", static_cast<unsigned>(hr));
    return;
  }
  const std::wstring text = data.str();
  NV_LOG_NORMAL(kFunction, L"svc data returned from Get Data: %s, we will try to parse it", Norvel::SecretMask::maskRecord(text).c_str());
  if (!_parseCohortData(text)) {
    NV_LOG_ERROR(kFunction, L"Failed to parse svc data responce for cohort.");
  }
}

bool DataGatherer::_parseCohortData(const std::wstring& text) {
  static const wchar_t kFunction[] = L"DataGatherer::_parseCohortData";
  JSONParserUtility::Document document;
  if (!JSONParserUtility::InitJsonDocument(text, document)) {
    NV_LOG_ERROR(kFunction, L"Unable to parse JSON message");
    return false;
  }
  const JSONParserUtility::Document::ValueType* found = nullptr;
  for (const wchar_t* name : {L"old", L"new"}) {
    if (!document.IsObject()) break;
    auto member = document.FindMember(name);
    if (member != document.MemberEnd()) {
      found = &member->value;
      break;
    }
    NV_LOG_ERROR(kFunction, L"JSON Message improperly formatted: No \"%s\" field detected. ", name);
  }
  if (found == nullptr) {
    NV_LOG_ERROR(kFunction,
                 L"Cohort data is not properly formatted: Documengt is not aa object or couldnot find fields new/old.");
    return false;
  }
  if (!found->IsString() || found->GetStringLength() == 0) {
    NV_LOG_ERROR(kFunction, L"Cohort data is not properly formatted: it is not a string or string is empty, nothing "
                            L"to parse, returning.");
    return false;
  }
  ContextMap cohort = makeContextMap();
  if (!ParsePlaneJsonToMap(std::wstring(found->GetString(), found->GetStringLength()), cohort)) {
    NV_LOG_ERROR(kFunction, L"Failed to parse out cohort data.");
    return false;
  }
  results_[L"cohort_id"] = cohort[L"id"];
  results_[L"cohort_name"] = cohort[L"name"];
  return true;
}

void DataGatherer::_getUILanguage() { results_[L"ui_lcid"] = std::to_wstring(Norvel::rtMuiGetMappedLocale()); }

void DataGatherer::_readBuildValue(const wchar_t* contextKey, const wchar_t* subKey, const wchar_t* valueName,
                                   const wchar_t* function, const wchar_t* failure) {
  std::wstring value;
  if (!_getSZRegKeyValue(subKey, valueName, value)) {
    NV_LOG_ERROR(function, failure, subKey, valueName);
    return;
  }
  results_[contextKey] = value;
}

}  // namespace CloudEnlist
