// The legal-content requests of the module: each handler only queues a job on the pool; the
// job reads the registry, asks the legal-content web service (and for tracking the
// subscription state) and answers.
#include <memory>
#include <string>
#include <vector>

#include "json_parser.h"
#include "legal_content_context.h"
#include "legal_content_svc.h"
#include "plan_actions_impl.h"
#include "runtime/module_status.h"
#include "runtime/stop_signal.h"
#include "services/secret_mask.h"

namespace Norvel {

namespace {

constexpr wchar_t kSource[] = L"LegalContentMsgHandler";
constexpr wchar_t kQueryParamsKey[] = L"SOFTWARE\\Quorva\\QWK\\AppInfo\\Substitute\\QueryParams";
constexpr wchar_t kPackagesKey[] = L"SOFTWARE\\Quorva\\QWK\\Packages";
constexpr wchar_t kSubscriptionRequest[] = L"Core.Subscription.RefreshSubscriptionState";
constexpr uint64_t kSubscriptionTimeoutMs = 5000;

// Callers keep or set 3 when a value is outside 1 to 5.
bool isFunctionality(int32_t value) { return value >= 1 && value <= 5; }

// The subscription's identity from its answer: the account id (else the cloud client's id) and
// the flex package id of the first provision. False, after the record that says why, when the
// answer gives no usable provision.
bool subscriptionIdentity(BaseModule& bus, LegalContentSvc::QvSaveTrackingDataRequest& record,
                          std::wstring& flexPackageId) {
  const wchar_t* function = L"Norvel::PlanActionsImpl::saveLegalTrackingThread";
  // If no message could be created, nothing is sent and the status becomes
  // MODULE_STATUS_UNSUCCESSFUL, which the second check below turns into false.
  auto message = createMessage(kSubscriptionRequest, L"", L"");
  std::shared_ptr<Reply> reply;
  // The module's stop ends the wait for the answer.
  uint32_t status = message ? requestUnlessStopped(bus, message, kSubscriptionTimeoutMs, *bus.stopSignal(), reply)
                            : MODULE_STATUS_UNSUCCESSFUL;
  // A timeout without a reply is logged with kReplyTimedOut, as a missing response. Other
  // failures, a timeout that did leave a reply included, go to the next check.
  if (status == MODULE_STATUS_TIMEOUT && !reply) {
    NV_LOG_MASKED(4, kSource, function,
                  L"failed on getting response from Core.Subscription.RefreshSubscriptionState message. Error code:%d",
                  static_cast<int>(kReplyTimedOut));
    return false;
  }
  if (status != 0 || !reply) {
    NV_LOG_MASKED(4, kSource, function,
                  L"Error on requesting Core.Subscription.RefreshSubscriptionState message. error code:%d",
                  static_cast<int>(status));
    return false;
  }
  // The status above covers the request; this one is the responder's own. The message is fetched
  // when that is 0, and it may still be null.
  status = reply->status();
  auto answer = status == 0 ? reply->getMessage() : nullptr;
  if (status != 0 || !answer) {
    NV_LOG_MASKED(4, kSource, function,
                  L"failed on getting response from Core.Subscription.RefreshSubscriptionState message. Error code:%d",
                  static_cast<int>(status));
    return false;
  }
  // A reference into `answer`, which stays alive to the end of the function, so the log records
  // below can use it.
  const std::wstring& text = answer->payload();
  JSONParser state;
  if (!state.parse(text)) {
    NV_LOG_MASKED(4, kSource, function,
                  L"Error parsing reply from Core.Subscription.RefreshSubscriptionState message. Reply is %s",
                  text.c_str());
    return false;
  }
  std::vector<std::wstring> provisions;
  // False means that the member is missing, is no array or has an element that is not an object.
  // An empty array passes and is caught by the next check.
  if (!state.getObjectArray(L"provision_list", provisions)) {
    NV_LOG_MASKED(4, kSource, function, L"Error getting provision_list from reply. Reply is %s", text.c_str());
    return false;
  }
  if (provisions.empty()) {
    NV_LOG_MASKED(4, kSource, function, L"Provision list is empty. Reply is %s", text.c_str());
    return false;
  }
  // getObjectArray hands out elements as text, so the first provision is parsed again to read its
  // members.
  JSONParser first;
  if (!first.parse(provisions.front())) {
    NV_LOG_MASKED(4, kSource, function, L"Error parsing provision_list. Reply is %s", text.c_str());
    return false;
  }
  std::wstring account;
  // The record is first changed here, after the last failing return, so a false result leaves it
  // untouched. The identity falls back in steps: account id, then client id, then "undefined".
  if (first.getString(L"accnt_id", account) && !account.empty()) {
    record.ContextType = 1;  // AccountId
    record.ContextTypeValue = account;
  } else {
    record.ContextType = 2;  // ClientId
    record.ContextTypeValue = GetNVBID();
    if (record.ContextTypeValue.empty()) record.ContextTypeValue = L"undefined";
  }
  // A package id the caller already read from the registry wins over the provision's. If the
  // provision has none either, the id stays empty and the result is still true.
  if (flexPackageId.empty()) first.getString(L"flex_pkg_id", flexPackageId);
  return true;
}

}  // namespace

// Returns before the work is done: success says nothing about the content, which is published
// later by the job. The job uses `this`, so the object must outlive it.
uint32_t PlanActionsImpl::handleLegalContentRequest(const std::shared_ptr<Message>& message) {
  NV_LOG_MASKED(1, kSource, L"Norvel::PlanActionsImpl::handleLegalContentRequest",
                L"received legal content request message, payload:%s", message ? message->payload().c_str() : L"");
  // The job holds the message until it has answered.
  submitJob(message, [this, message]() -> unsigned long { return legalContentRequestThread(message); });
  return MODULE_STATUS_SUCCESS;
}

// Queues the tracking job in the same way; the outcome of the save is not part of the status
// returned here.
uint32_t PlanActionsImpl::handleSaveLegalTracking(const std::shared_ptr<Message>& message) {
  NV_LOG_MASKED(1, kSource, L"Norvel::PlanActionsImpl::handleSaveLegalTracking",
                L"received save legal tracking message, payload:%s", message ? message->payload().c_str() : L"");
  submitJob(message, [this, message]() -> unsigned long { return saveLegalTrackingThread(message); });
  return MODULE_STATUS_SUCCESS;
}

// Fills the result in two stages: first the registry texts, then the service's url, version and
// content. The early returns hand back what has been gathered so far, so after a failed request
// the registry fields are still set and the url and version are empty. saveLegalTrackingThread
// relies on this to record affiliate, culture and package ids without an answer from the service.
PlanActionsImpl::LegalContent PlanActionsImpl::getLegalContentHelper(int32_t legalType, int32_t contentType,
                                                                     int32_t functionality) {
  const wchar_t* function = L"Norvel::PlanActionsImpl::getLegalContentHelper";
  LegalContent out;
  const auto settings = LegalContentSvc::LegalServiceSettings::read();
  LegalContentSvc::QvLegalContentRequest request(legalType, contentType, functionality, settings);
  std::wstring affiliate = readRequestText(kQueryParamsKey, L"affid");
  // Keeps the part before the first dash: "1234-56" gives "1234". Without a dash, find returns
  // npos and substr keeps the whole text.
  out.affiliateId = affiliate.substr(0, affiliate.find(L'-'));
  out.culture = readRequestText(kQueryParamsKey, L"culture");
  out.packageId = readRequestText(kPackagesKey, L"activepackages");
  out.flexPackageId = readRequestText(kPackagesKey, L"flex_pkg_id");
  request.AffiliateId = out.affiliateId;
  request.Culture = out.culture;
  request.PackageId = out.packageId;
  request.FlexPackageId = out.flexPackageId;

  std::wstring body;
  if (request.GetRequestBody(body) != 0) {
    NV_LOG_MASKED(4, kSource, function, L"get Request body failed.");
    return out;
  }
  std::wstring answer;
  // An empty answer counts as a failure even when the post returned 0. httpCancel() is handed over
  // so that a post can be ended early.
  if (LegalContentSvc::HttpPostData(settings.endpoint(),
                                    LegalContentSvc::headerText(settings.serviceNamespace, L"GetLegalContentResponse"),
                                    body, answer, httpCancel()) != 0 ||
      answer.empty()) {
    NV_LOG_MASKED(4, kSource, function, L"HttpPostData failed. body:%s", body.c_str());
    return out;
  }
  LegalContentSvc::QvLegalContentResponse response;
  if (!response.Init(answer)) {
    NV_LOG_MASKED(4, kSource, function, L"invalid response:%s", answer.c_str());
    return out;
  }
  response.GetLegalContenUrl(legalType, out.url);
  response.GetLegalContentVersion(legalType, out.version);
  // Content type 1 leaves `content` empty, and legalContentRequestThread then omits that member
  // from its answer.
  if (contentType != 1) response.GetEulaContent(out.content);
  return out;
}

uint32_t PlanActionsImpl::legalContentRequestThread(const std::shared_ptr<Message>& message) {
  // These defaults stand when the payload does not parse or lacks a key.
  int32_t legalType = 1, contentType = 1, functionality = 3;
  JSONParser payload;
  if (message && payload.parse(message->payload())) {
    int32_t value = 0;
    // Values out of range are replaced, not refused: legal_type 7 becomes 1 and content_type 4
    // becomes 1, while functionality 9 leaves the default 3.
    if (payload.getInt32(L"legal_type", value)) legalType = value == 2 ? 2 : 1;
    if (payload.getInt32(L"content_type", value)) contentType = value == 2 || value == 3 ? value : 1;
    if (payload.getInt32(L"functionality", value) && isFunctionality(value)) functionality = value;
  }
  // A failed lookup does not stop the answer: it is still published, with an empty version and
  // url.
  const LegalContent found = getLegalContentHelper(legalType, contentType, functionality);
  JSONParser answer;
  answer.setInt32(L"legal_type", legalType);
  answer.setString(L"version", found.version);
  answer.setString(L"url", found.url);
  if (!found.content.empty()) answer.setString(L"content", found.content);
  return publishAnswer(message, L"Core.Action.GetLegalContentInfo.Response", answer.toString());
}

// Builds one tracking record from the payload, the legal content lookup, the subscription and the
// computer's address, then posts it and publishes the outcome. Missing pieces are replaced by
// fallbacks, so the record is still sent without them; a failure to build or post the body ends
// the job.
uint32_t PlanActionsImpl::saveLegalTrackingThread(const std::shared_ptr<Message>& message) {
  const wchar_t* function = L"Norvel::PlanActionsImpl::saveLegalTrackingThread";
  const auto settings = LegalContentSvc::LegalServiceSettings::read();
  LegalContentSvc::QvSaveTrackingDataRequest record(settings);
  std::wstring browser;
  JSONParser payload;
  // When the payload does not parse, the fields set in this block keep the values the record was
  // constructed with.
  if (message && payload.parse(message->payload())) {
    int32_t value = 0;
    if (payload.getInt32(L"legal_type", value)) record.TrackingType = value == 2 ? 2 : 1;
    if (!payload.getString(L"application", record.Application) || record.Application.empty()) {
      NV_LOG_MASKED(4, kSource, function, L"Application not found in payload.");
      record.Application = L"undefined";
    }
    if (payload.getInt32(L"functionality", value) && isFunctionality(value)) {
      record.Functionality = value;
    } else {
      NV_LOG_MASKED(4, kSource, function, L"functionality not found in payload.");
      record.Functionality = 3;
    }
    // An explicit false changes the record; true or a missing key leaves the constructed value.
    // The getter's result is tested first, so a false left in `flag` by one key does not count for
    // a later key that is absent.
    bool flag = true;
    if (payload.getBool(L"accepted", flag) && !flag) record.ActionType = 1;             // Rejected
    if (payload.getBool(L"implicit_accepted", flag) && !flag) record.AcceptanceType = 1;  // Explicit
    if (payload.getBool(L"viewed_in_popup", flag) && !flag) record.ViewType = 1;         // Inline
    payload.getString(L"browser", browser);
  }
  // The lookup supplies the version and the registry texts. Content type 1 is passed because the
  // legal text itself is not needed here.
  LegalContent found = getLegalContentHelper(record.TrackingType, 1, record.Functionality);
  record.Version = found.version;
  record.AffiliateId = found.affiliateId;
  record.Culture = found.culture;
  record.PackageId = found.packageId;

  // A copy, because subscriptionIdentity may fill it from the provision when the registry had no
  // id. It travels in the additional data below.
  std::wstring flexPackageId = found.flexPackageId;
  if (!subscriptionIdentity(*this, record, flexPackageId)) {
    // Without a usable subscription answer the record goes out with context type 0 and no value.
    record.ContextType = 0;
    record.ContextTypeValue.clear();
  }
  const std::wstring address = localIPv4Address(*sockets_);
  if (browser.empty()) browser = L"unknown";
  JSONParser data;
  data.setString(L"SerialNumber", L"");
  data.setString(L"OS", L"Windows");
  data.setString(L"FlexPkgId", flexPackageId);
  data.setString(L"Browser", browser);
  data.setString(L"IP", address);
  data.setString(L"ClientContext", L"myaccount, affbuildid");
  JSONParser context;
  // setJson parses the text, so "Data" becomes a nested object, {"Data":{"SerialNumber":"",...}};
  // setString would store it as one quoted string with its inner quotes escaped.
  context.setJson(L"Data", data.toString());
  record.ContextAdditionalInfo = context.toString();

  std::wstring body, answer;
  // The order matters: `||` stops at the first failure, so nothing is posted unless the body was
  // built, and `answer` is examined only after a successful post. On failure the job ends before
  // publishAnswer, whereas legalContentRequestThread answers even then.
  if (record.GetRequestBody(body) != 0 ||
      LegalContentSvc::HttpPostData(settings.endpoint(),
                                    LegalContentSvc::headerText(settings.serviceNamespace, L"SaveTrackingDetails"),
                                    body, answer, httpCancel()) != 0 ||
      answer.empty()) {
    return MODULE_STATUS_DATA_ERROR;
  }
  NV_LOG_MASKED(1, kSource, function, L"save tracking info request body:%s, response:%s", body.c_str(), answer.c_str());
  JSONParser result;
  result.setBool(L"result", LegalContentSvc::QvSaveTrackingDataResult().GetResult(answer));
  return publishAnswer(message, L"Core.Action.SaveLegalContentTracking.Result", result.toString());
}

}  // namespace Norvel
