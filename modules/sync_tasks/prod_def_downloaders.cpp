/*
 * Fetches two product definitions with HTTP GET and stores them in the cloud cache. Each request
 * takes its base URL from a partner link or a machine setting, adds its encoded parameters, and
 * has its answer checked to be a JSON object before it is cached. The YQW download is held back by
 * the provisioning switch and by an expiry time kept in the registry, which it takes from the
 * definition itself through the reader class. The KYB download needs two requests, first for a
 * code and then for the definition that code names, and is skipped once a definition is cached.
 */
#include "prod_def_downloaders.h"

#include <cwchar>

#include "base/logging.h"
#include "base/partner_customization.h"
#include "base/qv_registry.h"
#include "base/unique_handle.h"
#include "nvb_yqw_cache.h"
#include "services/percent_encoding.h"
#include "services/public_api_service_helper.h"
#include "services/rest_api_caller_get.h"
#include "services/secret_mask.h"
#include "suite/qv_provisioning_helper.h"

namespace Norvel {

// A const at namespace scope has internal linkage unless an extern declaration comes first. The
// header supplies it, so its include must stay for other files to link to these three.
const wchar_t kPlanEventsSettingsKey[] = L"SOFTWARE\\Quorva\\QWK\\Settings\\PlanEvents";
const wchar_t kYQWAppId[] = L"f3d37c2d-5eaf-7838-d6ba-d8b69bba5b06";
const wchar_t kNVBAppId[] = L"e535143b-8b50-86c0-3e97-848919e0950d";

namespace {

// The size is in bytes: with two-byte characters, 2080 bytes hold 1040 characters.
constexpr DWORD kTextBytes = 2080;
constexpr wchar_t kQueryParamsKey[] = L"SOFTWARE\\Quorva\\QWK\\AppInfo\\Substitute\\QueryParams";

// Reads a string value under HKLM. A failed read gives nullopt with its code in `error`; an
// existing but empty value gives an empty string, so callers can tell the two apart.
std::optional<std::wstring> machineText(const wchar_t* key, const wchar_t* name, DWORD* error = nullptr) {
  // One character more than the read may fill, 1041 in all, so the text stays terminated even if
  // the stored value has no terminator.
  std::wstring buffer(kTextBytes / sizeof(wchar_t) + 1, L'\0');
  DWORD type = 0, size = kTextBytes;
  const DWORD status = QvRegQueryValue(HKEY_LOCAL_MACHINE, key, name, &type, &buffer[0], &size, 0);
  if (error != nullptr) *error = status;
  if (status != 0) return std::nullopt;
  if (type != REG_SZ && type != REG_EXPAND_SZ) {
    // The read itself succeeded, so `error` holds 0 here and has to be set for the caller to see a
    // failure.
    if (error != nullptr) *error = ERROR_INVALID_DATA;
    return std::nullopt;
  }
  // Cuts the buffer to the real text. "en-US" stored with its terminator is 12 bytes, so at most 6
  // characters are scanned and 5 are kept; otherwise the trailing nulls would end up in the URL.
  buffer.resize(wcsnlen(buffer.c_str(), size / sizeof(wchar_t)));
  return buffer;
}

}  // namespace

// A partner link is returned as it stands and `path` is not added, so it must already end the way
// the caller's own path does. An empty link counts as none.
std::wstring productDefinitionBaseUrl(const wchar_t* linkName, const wchar_t* serviceValue, const wchar_t* path) {
  QvPartnerCustomizationBase custom;
  if (SUCCEEDED(custom.Initialize())) {
    const auto link = Provisioning::readString(custom, L"Links", KEY_READ, linkName, kTextBytes);
    if (link && !link->empty()) return *link;
  }
  auto service = machineText(kPlanEventsSettingsKey, serviceValue);
  if (!service || service->empty()) return std::wstring();
  while (!service->empty() && service->back() == L'/') service->pop_back();
  return *service + path;
}

// Valid JSON is not enough: an array, a number or a bare string at the root is refused as well.
bool isProductDefinition(const std::wstring& body) {
  JSONFormatter::Document document;
  return !body.empty() && parseJsonText(body, document) && document.IsObject();
}

}  // namespace Norvel

namespace {

constexpr wchar_t kYQWCacheKey[] = L"YQW_ProductDefinition";
constexpr wchar_t kKYBDefinitionKey[] = L"KYB_ProductDefinition";
constexpr wchar_t kKYBCodeKey[] = L"KYB_ProductCode";
constexpr wchar_t kSuiteKey[] = L"SOFTWARE\\Quorva\\QWK";
// Holds a point in time, the definition's own "exp_epoch_time", and not a duration.
constexpr wchar_t kTtlValue[] = L"YQWProdDefTTL";

}  // namespace

// valid_ depends only on the root being an object. A missing "value" or "kyb" node leaves it true
// and is merely logged, with hasKyb_ staying false.
YQWProdDefReader::YQWProdDefReader(const std::wstring& definition) {
  static const wchar_t kFunction[] = L"YQWProdDefReader::YQWProdDefReader";
  const std::wstring text = definition.empty() ? getCloudCacheValue(kYQWCacheKey) : definition;
  valid_ = Norvel::parseJsonText(text, document_) && document_.IsObject();
  if (!valid_) return;
  const auto value = document_.FindMember(L"value");
  if (value == document_.MemberEnd()) {
    NV_LOG_AS(1, L"YQWProdDefReader", kFunction, L"value node is not found");
  } else if (!value->value.IsObject()) {
    NV_LOG_AS(4, L"YQWProdDefReader", kFunction, L"Value is not a valid json object");
  } else {
    const auto kyb = value->value.FindMember(L"kyb");
    if (kyb == value->value.MemberEnd()) {
      NV_LOG_AS(1, L"YQWProdDefReader", kFunction, L"KYB node is not found");
    } else {
      // A "kyb" node that is not an object, such as null, counts as absent.
      hasKyb_ = kyb->value.IsObject();
    }
  }
}

// 0 stands for no usable expiry. A negative number, a string or anything above 4294967295 fails
// IsUint and gives 0 too.
uint32_t YQWProdDefReader::GetExpiryEpochTime() const {
  if (!valid_) return 0;
  const auto expiry = document_.FindMember(L"exp_epoch_time");
  if (expiry == document_.MemberEnd() || !expiry->value.IsUint()) return 0;
  return expiry->value.GetUint();
}

// Both values are read before `url` is touched, so on an error it is unchanged. The appended text
// starts with "?", so the base must not carry a query already.
DWORD YQWProdDefDownloader::BuildSMSCustomizeURL(std::wstring& url) {
  static const wchar_t kFunction[] = L"YQWProdDefDownloader::BuildSMSCustomizeURL";
  DWORD error = 0;
  const auto affid = Norvel::machineText(Norvel::kQueryParamsKey, L"affid", &error);
  if (!affid) {
    NV_LOG_AS(4, L"YQWProdDefDownloader", kFunction, L"Error reading AffID QvRegReadValue %d", static_cast<int>(error));
    return error;
  }
  const auto culture = Norvel::machineText(Norvel::kQueryParamsKey, L"culture", &error);
  if (!culture) {
    NV_LOG_AS(4, L"YQWProdDefDownloader", kFunction, L"Error reading language QvRegReadValue %d",
              static_cast<int>(error));
    return error;
  }
  // Each value percent-encoded: an "&", "?" or "#" in one must not change the request.
  url += std::wstring(L"?appId=") + Norvel::kYQWAppId + L"&affid=" + Norvel::percentEncode(*affid) +
         L"&culture=" + Norvel::percentEncode(*culture);
  return 0;
}

// Empty covers a missing address, a missing query value and a failed request alike; the caller
// treats them all as nothing to store.
std::wstring YQWProdDefDownloader::DownloadDefinition() {
  std::wstring url = Norvel::productDefinitionBaseUrl(L"sms_customization", L"DashboardServiceUrl",
                                                      L"/Dashboard/settings/ProductDefination");
  if (url.empty()) {
    NV_LOG_AS(4, L"YQWProdDefDownloader", L"YQWProdDefDownloader::DownloadDefinition",
              L"No dashboard service address (\"DashboardServiceUrl\") and no partner link: the product definition is "
              L"not requested");
    return std::wstring();
  }
  if (BuildSMSCustomizeURL(url) != 0) return std::wstring();
  return RestAPICallerGet(cancel_).callRESTAPIGet(url.c_str(), 0);
}

// The checks run from cheap to costly: provisioning switch, stored expiry, then the request. Each
// path returns 0, so the result says nothing about whether a definition was stored.
uint32_t YQWProdDefDownloader::DownloadProdDef() {
  static const wchar_t kFunction[] = L"YQWProdDefDownloader::DownloadProdDef";
  CQvProvisioningHelper provisioning(clock_);
  if (provisioning.IsProvisioningOff() == 1) {
    NV_LOG_AS(1, L"YQWProdDefDownloader", kFunction, L"Provision disabled, don't need to download YQW production");
    return 0;
  }
  Norvel::UniqueHKey suite;
  // Failing to open the key does not end the work: the definition is then downloaded without an
  // expiry check, and no new expiry is written.
  const bool open = RegOpenKeyExW(HKEY_LOCAL_MACHINE, kSuiteKey, 0, KEY_READ | KEY_CREATE_SUB_KEY | KEY_SET_VALUE,
                                  suite.put()) == ERROR_SUCCESS;
  if (open) {
    DWORD type = 0, ttl = 0, size = sizeof ttl;
    // Type and size are checked so that a value of another kind is not taken for a time. The
    // comparison is strict: with 1700000000 stored, a clock at 1699999999 skips the download and
    // one at 1700000000 makes it.
    if (RegQueryValueExW(suite.get(), kTtlValue, nullptr, &type, reinterpret_cast<BYTE*>(&ttl), &size) ==
            ERROR_SUCCESS &&
        type == REG_DWORD && size == sizeof ttl && static_cast<int64_t>(ttl) > clock_.now()) {
      NV_LOG_AS(1, L"YQWProdDefDownloader", kFunction, L"TTL is not expired yet, do not download product definition");
      return 0;
    }
  }
  const std::wstring body = DownloadDefinition();
  if (body.empty()) return 0;
  // An answer that is no definition (an error page, a text) keeps the cached one and its expiry.
  if (!Norvel::isProductDefinition(body)) {
    NV_LOG_AS(4, L"YQWProdDefDownloader", kFunction,
              L"The answer is no product definition (no JSON object): the cached definition is kept.");
    return 0;
  }
  // The expiry is written only after the definition is cached. The other way round, a failed cache
  // write would hold back the next download although nothing new was stored.
  if (SUCCEEDED(setCloudCacheValue(kYQWCacheKey, body)) && open) {
    const DWORD expiry = YQWProdDefReader(body).GetExpiryEpochTime();
    // A definition without an expiry stores 0, which no longer holds back the download at the next
    // sync.
    RegSetValueExW(suite.get(), kTtlValue, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&expiry), sizeof expiry);
  }
  return 0;
}

// Expects both arguments to be non-empty, which remoteSteps checks before calling. Failures are
// not returned; with no definition cached, the next call starts again from the code request.
void KYBCatProdDefDownloader::DownloadProdDef(const std::wstring& account, const std::wstring& productKey) {
  static const wchar_t kSource[] = L"KYBCatProdDefDownloader";
  static const wchar_t kFunction[] = L"KYBCatProdDefDownloader::DownloadProdDef";
  if (!getCloudCacheValue(kKYBDefinitionKey).empty()) return;
  // This path ends in "?", so the parameters below are added without one, and a partner link has
  // to end the same way.
  std::wstring codeUrl = Norvel::productDefinitionBaseUrl(L"kybprodcode", L"ProvisioningServiceUrl",
                                                          L"/v2/productdefinitioncode/QueryByProductKey?");
  if (codeUrl.empty()) {
    NV_LOG_AS(4, kSource, kFunction,
              L"No provisioning service address (\"ProvisioningServiceUrl\") and no partner link: the product "
              L"definition code is not requested");
    return;
  }
  codeUrl += L"acctid=" + Norvel::percentEncode(account) + L"&productkey=" + Norvel::percentEncode(productKey) +
             L"&nvbAppId=" + Norvel::kNVBAppId;
  // The product key is a licence key: the record shows its last four characters only.
  NV_LOG_AS(1, kSource, kFunction, L"  Get product key code url is %s",
            Norvel::SecretMask::maskRecord(codeUrl).c_str());
  const std::wstring code = RestAPICallerGet(cancel_).callRESTAPIGet(codeUrl.c_str(), 1);
  if (code.empty()) {
    NV_LOG_AS(4, kSource, kFunction, L"Error on getting proddefcode.");
    return;
  }
  {
    NVBYQWCache::ComponentPlace place;
    // A failed save is only logged, because the second request uses the code held in memory.
    const HRESULT hr = NVBYQWCache::CQvNVBYQWAPIWrapper::SetData(place, kKYBCodeKey, code.c_str());
    if (FAILED(hr)) {
      NV_LOG_AS(4, kSource, kFunction, L"save PDC code into NVB failed. error:%x", static_cast<unsigned>(hr));
    }
  }
  const std::wstring definitionBase =
      Norvel::productDefinitionBaseUrl(L"kybproddef", L"ProvisioningServiceUrl", L"/v2/productdefinition/");
  // The two requests have separate partner links. With only "kybprodcode" set and no service
  // address, the code is fetched and saved, and the work ends here.
  if (definitionBase.empty()) return;
  // The code becomes the last path segment, which is why the default path ends in a slash.
  const std::wstring definitionUrl = definitionBase + Norvel::percentEncode(code);
  const std::wstring definition = RestAPICallerGet(cancel_).callRESTAPIGet(definitionUrl.c_str(), 1);
  if (definition.empty()) return;
  // Once cached, a definition is never asked again: only a definition is cached.
  if (!Norvel::isProductDefinition(definition)) {
    NV_LOG_AS(4, kSource, kFunction,
              L"The answer is no product definition (no JSON object): nothing is cached, the next sync asks again.");
    return;
  }
  const HRESULT hr = setCloudCacheValue(kKYBDefinitionKey, definition);
  if (FAILED(hr)) {
    NV_LOG_AS(4, kSource, kFunction, L"Save PRD json string to NVB failed. Error:%x", static_cast<unsigned>(hr));
  }
}
