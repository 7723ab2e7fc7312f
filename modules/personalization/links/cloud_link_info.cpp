/*
 * Asks the suite's cloud client over COM for two texts, a link's policy item and the cached cohort
 * record, and turns their JSON into plain values. The fetching and the reading are kept apart:
 * getLinkInfoFromBackendSever passes the item's text to parseLinkPolicy, and GetCohortId passes
 * the record to cohortIdFromRecord, so either reader also works on a text alone, without COM. The
 * link path reports a failure as false with a reason text, the cohort path as an empty string. The
 * functions keep no state of their own between calls.
 */
#include "links/cloud_link_info.h"

#include <windows.h>

#include <cstdio>
#include <cwchar>

#include "base/com_owners.h"
#include "links/json_parser.h"
#include "links/links_log.h"
#include "runtime/json_formatter.h"
#include "suite/cloud_client_id.h"
#include "suite/nvb_client_api_wrapper.h"
#include "suite/nvb_generic_cache_object_api.h"
#include "suite/suite_com.h"

const wchar_t kLinkPolicyApplicationId[] = L"df77019b-eb61-4417-b1a7-ad644a389fb4";

namespace {

constexpr wchar_t kLinkSource[] = L"OpenUrlBusinessLogic";
constexpr wchar_t kDeviceSource[] = L"CQvQueryParams";
constexpr wchar_t kCohortSource[] = L"GetCohortId";
constexpr wchar_t kPolicyPrefix[] = L"policy_general_settings.link_";
constexpr wchar_t kCohortService[] = L"NVB_COHORT_V1";
constexpr size_t kReasonChars = 260;
constexpr int32_t kDefaultDestination = 4;

// `format` must hold exactly one conversion for an unsigned value, as `hr` is the only argument:
// 0x80004005 with "Get Policyitem Error:%x" gives "Get Policyitem Error:80004005".
std::wstring formatReason(const wchar_t* format, HRESULT hr) {
  wchar_t text[kReasonChars] = {};
  swprintf(text, kReasonChars, format, static_cast<unsigned>(hr));
  return text;
}

}  // namespace

// The three results are written together after the last check that can fail, so a false return
// changes only `reason` and leaves the caller's values as they were. `linkName` serves the log
// records alone.
bool parseLinkPolicy(const std::wstring& linkName, const std::wstring& text, std::wstring& url, int32_t& destination,
                     bool& refreshable, std::wstring& reason) {
  const wchar_t* const kFunction = L"getLinkInfoFromBackendSever";
  Norvel::JSONFormatter::Document document;
  if (!Norvel::parseJsonText(text, document)) {
    LINKS_LOG(4, kLinkSource, kFunction, L"invalid json format string (%s) read from policy item.", text.c_str());
    reason = L"Invalid Policy Item";
    return false;
  }
  // Text can be valid JSON and still be an array or a bare number; the member lookups below need
  // an object, so this test has to come before them.
  if (!document.IsObject()) {
    LINKS_LOG(4, kLinkSource, kFunction, L"invalid or empty json object (%s) read from policy item.", text.c_str());
    reason = L"Invalid Policy Item";
    return false;
  }
  LINKS_LOG(1, kLinkSource, kFunction, L"found link node for link name:%s", linkName.c_str());
  auto member = document.FindMember(L"url");
  // The order of the tests matters: the end iterator must not be dereferenced, and a string length
  // may be asked only of a string.
  if (member == document.MemberEnd() || !member->value.IsString() || member->value.GetStringLength() == 0) {
    LINKS_LOG(4, kLinkSource, kFunction, L" link name:%s doesn't have url:%s.", linkName.c_str(), text.c_str());
    reason = L"url Not Found";
    return false;
  }
  // Copied out with its length, because the member's text belongs to `document`, which ends with
  // this function.
  const std::wstring found(member->value.GetString(), member->value.GetStringLength());
  member = document.FindMember(L"destination");
  int32_t where = kDefaultDestination;
  // A value of another type or beyond 32 bits is handled like a missing one: "2" as a string and
  // 3000000000 both give 4.
  if (member != document.MemberEnd() && member->value.IsInt()) {
    where = member->value.GetInt();
  } else {
    LINKS_LOG(1, kLinkSource, kFunction, L"no destination found, use default value 4");
  }
  member = document.FindMember(L"refreshable");
  // Only a JSON true counts; a missing member, 1 or "true" gives false.
  const bool refresh = member != document.MemberEnd() && member->value.IsBool() && member->value.GetBool();
  url = found;
  destination = where;
  refreshable = refresh;
  return true;
}

bool getLinkInfoFromBackendSever(const std::wstring& linkName, std::wstring& url, int32_t& destination,
                                 bool& refreshable, std::wstring& reason) {
  const wchar_t* const kFunction = L"getLinkInfoFromBackendSever";
  LINKS_LOG(1, kLinkSource, kFunction, L"getLinkInfoFromBackendSever for App:%s, link name:%s",
            kLinkPolicyApplicationId, linkName.c_str());
  // Declared before the client and the strings, so that it is destroyed after them and COM stays
  // initialised while they are released.
  Norvel::ScopedCoInit com(COINIT_MULTITHREADED);
  CloudEnlist::NVBClientAPIWrapper client;
  HRESULT hr = client.Initialize();
  if (FAILED(hr)) {
    reason = formatReason(L"Create NVB Object Error:%x", hr);
    LINKS_LOG(4, kLinkSource, kFunction, L"%s", reason.c_str());
    return false;
  }
  Norvel::UniqueBstr application = Norvel::UniqueBstr::from(kLinkPolicyApplicationId);
  // The link name is appended as it is: "renew" asks for the item
  // "policy_general_settings.link_renew".
  Norvel::UniqueBstr item = Norvel::UniqueBstr::from(kPolicyPrefix + linkName);
  Norvel::UniqueBstr policy;
  hr = client.GetPolicy(application.get(), item.get(), policy.put());
  if (FAILED(hr)) {
    reason = formatReason(L"Get Policyitem Error:%x", hr);
    LINKS_LOG(4, kLinkSource, kFunction, L"%s", reason.c_str());
    return false;
  }
  const bool parsed = parseLinkPolicy(linkName, policy.str(), url, destination, refreshable, reason);
  client.Release();
  return parsed;
}

std::wstring GetNVBDeviceID() { return Norvel::cloudClientId(kDeviceSource, L"GetNVBDeviceID"); }

namespace Norvel {

// The record is JSON within JSON, so two parsers run one after the other: {"new":"{\"id\":42}"}
// first yields the text {"id":42} and then "42".
std::wstring CGetCohortId::cohortIdFromRecord(const std::wstring& record) {
  JSONParser response;
  if (!response.parse(record)) return std::wstring();
  std::wstring inner;
  // "old" is consulted only when "new" cannot be read as a string. A "new" whose inner text is no
  // JSON or has no id ends in an empty result without a look at "old".
  if (!response.getString(L"new", inner) && !response.getString(L"old", inner)) return std::wstring();
  JSONParser cohort;
  int32_t id = 0;
  if (!cohort.parse(inner) || !cohort.getInt32(L"id", id)) return std::wstring();
  // An id of 0 becomes "0", which a caller can tell from the empty string of a failure.
  return std::to_wstring(id);
}

std::wstring CGetCohortId::GetCohortId() {
  const wchar_t* const kFunction = L"Norvel::CGetCohortId::GetCohortId";
  ScopedCoInit com(COINIT_MULTITHREADED);
  CloudEnlist::NVBGenericCacheObjectAPI cache;
  HRESULT hr = cache.Initialize();
  if (FAILED(hr)) {
    LINKS_LOG(4, kCohortSource, kFunction, L"InitializeCacheAPI failed error %x", static_cast<unsigned>(hr));
    return std::wstring();
  }
  LINKS_LOG(1, kCohortSource, kFunction, L"InitializeCacheAPI succeed");
  UniqueBstr owner = UniqueBstr::from(kCloudApplicationId);
  UniqueBstr service = UniqueBstr::from(kCohortService);
  UniqueBstr data;
  hr = cache.GetData(owner.get(), service.get(), data.put());
  std::wstring response = data.str();
  // A call that succeeds but brings no text counts as a failure too; the replacement text assigned
  // below goes only into the log record.
  if (FAILED(hr) || response.empty()) {
    response = L"{\"error\":\"COM failed\"}";
    LINKS_LOG(4, kCohortSource, kFunction, L"Failed to GetData from NVB, Service Name: %s response: %s", kCohortService,
              response.c_str());
    return std::wstring();
  }
  LINKS_LOG(1, kCohortSource, kFunction, L"Get data from NVB, Service Name: %s response: %s", kCohortService,
            response.c_str());
  const std::wstring id = cohortIdFromRecord(response);
  if (!id.empty()) LINKS_LOG(1, kCohortSource, kFunction, L"Got CohortId: %s", id.c_str());
  return id;
}

}  // namespace Norvel
