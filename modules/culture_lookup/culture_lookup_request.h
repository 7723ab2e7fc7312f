// The culture and SKU look-up: the request query built from the suite's QueryParams values,
// the service's JSON answer and the decision whether that answer is usable.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "runtime/json2cpp_utils.h"
#include "runtime/json_formatter.h"
#include "services/percent_encoding.h"

namespace Norvel {

struct SkuInfo {
  std::wstring Sku;
};

struct CultureInfo {
  std::wstring Code;
  int32_t Lcid = 0;
  std::wstring Language;
  std::wstring Domain;
  int32_t SiteId = 0;
};

struct BusinessRule {
  std::wstring Code;
  std::wstring Information;
  int32_t RuleType = 0;
};

struct CultureLookupResult {
  SkuInfo skuInfo;
  CultureInfo cultureInfo;
  bool swapCultureSku = false;
  std::wstring status;
  int32_t statusCode = 0;
  std::vector<BusinessRule> businessRules;
  // The first of the published members ("Lcid", "Language", "Domain", "Sku") that the answer
  // lacks or gives with another type; empty when all four were read.
  std::wstring unreadValue;
};

// The five values handed from a look-up to the provision-list publish.
struct CultureValues {
  std::wstring culture;
  std::wstring lcid;
  std::wstring domain;
  std::wstring lang;
  std::wstring sku;
};

// Path and query of the look-up request. params: (query key, value) in request order.
std::wstring buildLookUpQuery(const std::wstring& clientId,
                              const std::vector<std::pair<std::wstring, std::wstring>>& params);

// Parses the service's answer. False only when the text is not JSON; members that are
// missing or of the wrong type are logged and leave their field at its initial value (and
// the first published one of them is named in `unreadValue`).
bool parseCultureLookupResult(const std::wstring& text, CultureLookupResult& result);

// What an answer that parsed means.
enum class LookUpVerdict {
  Usable,          // values filled
  ServiceError,    // status is not "Success" or code not 200
  EmptyCulture,    // no culture code
  SwapNotWanted,   // the service does not want the culture or SKU changed
  ValuesUnreadable,  // a value to publish is missing or of another type
};

LookUpVerdict judgeLookupResult(const CultureLookupResult& result, CultureValues& values);

// Record readers beside the framework's member readers (runtime/json2cpp_utils.h): false, with
// a record, for a member that is missing or of another type; a value that is not an object
// counts as having no members. This module's readers report through the process logger.
namespace Json2CppUtils {
bool fromJsonMember(const JSONFormatter::Value& object, const wchar_t* name, SkuInfo& field);
bool fromJsonMember(const JSONFormatter::Value& object, const wchar_t* name, CultureInfo& field);
bool fromJsonMember(const JSONFormatter::Value& object, const wchar_t* name, std::vector<BusinessRule>& field);
}  // namespace Json2CppUtils

}  // namespace Norvel
