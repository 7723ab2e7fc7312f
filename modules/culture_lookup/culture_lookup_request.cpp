/*
 * Builds the query of a culture lookup, reads the service's JSON answer and decides whether its
 * values can be used. Parsing fills a CultureLookupResult leniently, then checks the values needed
 * later and notes the first unusable one in `unreadValue`. judgeLookupResult relies on that note,
 * so it must run on a result that parseCultureLookupResult has filled. The log hook for the member
 * readers is set by a static initializer, ahead of any parsing.
 */
#include "culture_lookup_request.h"

#include <windows.h>

#include <climits>
#include <cmath>

#include "base/logging.h"
#include "runtime/json_formatter.h"

namespace Norvel {
namespace {

using WDocument = JSONFormatter::Document;
using WValue = JSONFormatter::Value;

// The member readers' reports of this module go to the process logger.
const bool kReadersReport = (Json2CppUtils::setLogHook(&Json2CppUtils::recordHook()), true);

}  // namespace

namespace Json2CppUtils {

// The result says only whether the member `name` was found; whether "Sku" inside it could be read
// is not passed on.
bool fromJsonMember(const WValue& object, const wchar_t* name, SkuInfo& field) {
  const WValue* value = findMember(object, name);
  if (value == nullptr) return false;
  fromJsonMember(*value, L"Sku", field.Sku);
  return true;
}

bool fromJsonMember(const WValue& object, const wchar_t* name, CultureInfo& field) {
  const WValue* value = findMember(object, name);
  if (value == nullptr) return false;
  fromJsonMember(*value, L"Code", field.Code);
  fromJsonMember(*value, L"Lcid", field.Lcid);
  fromJsonMember(*value, L"Language", field.Language);
  fromJsonMember(*value, L"Domain", field.Domain);
  fromJsonMember(*value, L"SiteId", field.SiteId);
  return true;
}

// Appends to `field` without clearing it, so rules already there stay. A missing member leaves the
// list as it was.
bool fromJsonMember(const WValue& object, const wchar_t* name, std::vector<BusinessRule>& field) {
  const WValue* value = findMember(object, name);
  if (value == nullptr) return false;
  if (!value->IsArray()) return wrongType(name);
  for (const auto& element : value->GetArray()) {
    // Made anew for each element, so a member missing in one rule cannot keep the text of the rule
    // before it.
    BusinessRule rule;
    fromJsonMember(element, L"Code", rule.Code);
    fromJsonMember(element, L"Information", rule.Information);
    fromJsonMember(element, L"RuleType", rule.RuleType);
    field.push_back(std::move(rule));
  }
  return true;
}

}  // namespace Json2CppUtils

// Only the values are percent-encoded. Parameter names go in as given and must already be fit for
// a query; {"Lang", "fr"} adds "&Lang=fr".
std::wstring buildLookUpQuery(const std::wstring& clientId,
                              const std::vector<std::pair<std::wstring, std::wstring>>& params) {
  std::wstring query = L"/lookup/Culturesku?Source=QWK_2&Clientip=127.0.0.1&NVBClientID=";
  query += percentEncode(clientId);
  for (const auto& param : params) query += L"&" + param.first + L"=" + percentEncode(param.second);
  return query;
}

// False means only that the text is not JSON; missing values still give true and are noted in
// `unreadValue`. Pass a fresh result, because `unreadValue` is never cleared here and the rules
// are appended.
bool parseCultureLookupResult(const std::wstring& text, CultureLookupResult& result) {
  WDocument document;
  if (!parseJsonText(text, document)) return false;
  Json2CppUtils::fromJsonMember(document, L"SkuInfo", result.skuInfo);
  Json2CppUtils::fromJsonMember(document, L"CultureInfo", result.cultureInfo);
  Json2CppUtils::fromJsonMember(document, L"SwapCultureSku", result.swapCultureSku);
  Json2CppUtils::fromJsonMember(document, L"Status", result.status);
  Json2CppUtils::fromJsonMember(document, L"StatusCode", result.statusCode);
  Json2CppUtils::fromJsonMember(document, L"BusinessRules", result.businessRules);
  // The record readers skip what they cannot read; the values to publish must all be there.
  auto member = [](const WValue& object, const wchar_t* name) { return Json2CppUtils::findMember(object, name, false); };
  // These pointers refer into `document` and are valid only while it lives.
  const WValue* culture = member(document, L"CultureInfo");
  const WValue* sku = member(document, L"SkuInfo");
  const WValue* lcid = culture ? member(*culture, L"Lcid") : nullptr;
  const WValue* language = culture ? member(*culture, L"Language") : nullptr;
  const WValue* domain = culture ? member(*culture, L"Domain") : nullptr;
  const WValue* skuText = sku ? member(*sku, L"Sku") : nullptr;
  // A missing parent object leaves its members null, so an answer without "CultureInfo" is noted
  // as "Lcid". The lcid must be a JSON integer: 1036 passes, the string "1036" does not.
  if (lcid == nullptr || !lcid->IsInt()) {
    result.unreadValue = L"Lcid";
  } else if (language == nullptr || !language->IsString()) {
    result.unreadValue = L"Language";
  } else if (domain == nullptr || !domain->IsString()) {
    result.unreadValue = L"Domain";
  } else if (skuText == nullptr || !skuText->IsString()) {
    result.unreadValue = L"Sku";
  }
  return true;
}

// The order of the checks decides the verdict: an answer that wants no swap gives SwapNotWanted
// even if its lcid is unreadable. `values` is complete only for Usable; a ServiceError leaves it
// untouched, and the other verdicts set just the culture.
LookUpVerdict judgeLookupResult(const CultureLookupResult& result, CultureValues& values) {
  if (result.status != L"Success" || result.statusCode != 200) return LookUpVerdict::ServiceError;
  values.culture = result.cultureInfo.Code;
  if (values.culture.empty()) return LookUpVerdict::EmptyCulture;
  if (!result.swapCultureSku) return LookUpVerdict::SwapNotWanted;
  if (!result.unreadValue.empty()) return LookUpVerdict::ValuesUnreadable;
  values.lcid = std::to_wstring(result.cultureInfo.Lcid);
  values.domain = result.cultureInfo.Domain;
  values.lang = result.cultureInfo.Language;
  values.sku = result.skuInfo.Sku;
  return LookUpVerdict::Usable;
}

}  // namespace Norvel
