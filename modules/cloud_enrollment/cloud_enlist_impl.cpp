#include "cloud_enlist_impl.h"

#include <algorithm>
#include <utility>

#include "base/logging.h"
#include "context_retrieval_utilities.h"
#include "data_gatherer.h"
#include "product_value_radar.h"
#include "product_value_repository.h"
#include "runtime/message.h"
#include "runtime/module_status.h"
#include "services/secret_mask.h"
#include "suite/json_parser_utility.h"

namespace Norvel {
namespace {

const wchar_t kEnrollTopic[] = L"Core.NVBEnrollment.Enroll";
const wchar_t kUpdatedTopic[] = L"Core.Subscription.SubscriptionUpdated";
const wchar_t kEnrolledTopic[] = L"Core.NVBEnrollment.Enrolled";
const wchar_t kFullSuccess[] = L"{\"NVBEnrollment\":\"Success\",\"Type\":\"Full\"}";
const wchar_t kPartialSuccess[] = L"{\"NVBEnrollment\":\"Success\",\"Type\":\"Partial\"}";
const wchar_t kFailure[] = L"{\"NVBEnrollment\":\"Failure\"}";

// Results of a partial update besides the gatherer's.
constexpr int kUpdateUnparsable = 1800;
constexpr int kUpdateNothingToSend = 1801;

// The keys a subscription update may carry, and the context key each makes the module re-gather.
const std::pair<const wchar_t*, const wchar_t*> kUpdateKeys[] = {
    {L"package_id", L"pkg_id"},
    {L"flex_pkg_id", L"flex_pkg_id"},
    {L"product_key", L"product_key"},
    {L"accnt_id", L"accnt_id"},
    {L"segmentid", L"segment_id"},
    {L"segmenttypeid", L"segment_type_id"},
    {L"segmenttypeconfigid", L"segment_type_config_id"},
    {L"installed", L"installed_date"},
    {L"applang", L"lang_id"},
    {L"affid", L"aff_id"},
};

bool isUpdateKey(const std::wstring& name) {
  return std::any_of(std::begin(kUpdateKeys), std::end(kUpdateKeys),
                     [&](const auto& key) { return name == key.first; });
}

}  // namespace

CloudEnlistImpl::CloudEnlistImpl() : BaseModule(nullptr) {}

uint32_t CloudEnlistImpl::initialize() {
  static const wchar_t kFunction[] = L"CloudEnlistImpl::initialize";
  NV_LOG_NORMAL(kFunction, L"Initializing NVB Enrollment Module");
  uint32_t result = subscribe(kEnrollTopic, kEnrollTopic,
                              [this](const std::shared_ptr<Message>& m) { return handleNVBEnrollmentMessage(m); });
  if (result != 0) {
    NV_LOG_ERROR(kFunction, L"Failed to subscribe to Core.NVBEnrollment.Enroll. Error: 0x%08X", result);
  }
  result = subscribe(kUpdatedTopic, kUpdatedTopic,
                     [this](const std::shared_ptr<Message>& m) { return handleSubscriptionUpdatedMessage(m); });
  if (result != 0) {
    NV_LOG_ERROR(kFunction, L"Failed to subscribe to Core.Subscription.SubscriptionUpdated. Error: 0x%08X", result);
  }
  CloudEnlist::QvProductValueRepository& repository = CloudEnlist::productValueRepository();
  if (repository.Initialize()) {
    CloudEnlist::productValueRadar().Initialize(repository.points());
    NV_LOG_NORMAL(kFunction, L"Successfully initialized QvProductValueRepository and QvProductValueRadar");
  } else {
    NV_LOG_ERROR(kFunction, L"QvProductValueRepository::Initialize failed");
  }
  return MODULE_STATUS_SUCCESS;
}

uint32_t CloudEnlistImpl::uninitialize() {
  static const wchar_t kFunction[] = L"CloudEnlistImpl::uninitialize";
  NV_LOG_NORMAL(kFunction, L"Uninitializing NVB Enrollment module");
  uint32_t status = MODULE_STATUS_SUCCESS;
  uint32_t result = unsubscribe(kEnrollTopic);
  if (result != 0) {
    NV_LOG_ERROR(kFunction, L"Unsubscribe failed. Name: Core.NVBEnrollment.Enroll, Error: 0x%08X", result);
    status = result;
  }
  result = unsubscribe(kUpdatedTopic);
  if (result != 0) {
    NV_LOG_ERROR(kFunction, L"Unsubscribe failed. Name: Core.Subscription.SubscriptionUpdated, Error: 0x%08X", result);
    status = result;
  }
  CloudEnlist::productValueRadar().stop();
  return status;
}

void CloudEnlistImpl::performFullEnrollment() {
  const int result = CloudEnlist::ContextRetrievalUtilities::GatherAndSendContextData(CloudEnlist::allContextKeys());
  if (result == CloudEnlist::kEnlistSent) {
    publishMessage(kEnrolledTopic, kFullSuccess);
    fullEnrollmentDone_ = true;
    return;
  }
  NV_LOG_ERROR(L"CloudEnlistImpl::handleNVBEnrollmentMessage", L"Failed to Execute GatherAndSendContextData with result %d",
               result);
  publishMessage(kEnrolledTopic, kFailure);
}

uint32_t CloudEnlistImpl::handleNVBEnrollmentMessage(const std::shared_ptr<Message>& message) {
  const std::wstring& payload = message->payload();
  if (payload.empty()) {
    performFullEnrollment();
    return MODULE_STATUS_SUCCESS;
  }
  const int result = CloudEnlist::ContextRetrievalUtilities::SendContextData(payload);
  if (result == CloudEnlist::kEnlistSent) {
    publishMessage(kEnrolledTopic, kPartialSuccess);
    return MODULE_STATUS_SUCCESS;
  }
  NV_LOG_ERROR(L"CloudEnlistImpl::handleNVBEnrollmentMessage", L"Failed to Execute SendContextData with result %d",
               result);
  publishMessage(kEnrolledTopic, kFailure);
  // A payload of the wrong shape is the sender's fault and is refused as such; a send that
  // failed is answered by the outcome alone.
  return result == CloudEnlist::kEnlistNotFlatObject ? MODULE_STATUS_UNSUCCESSFUL : MODULE_STATUS_SUCCESS;
}

uint32_t CloudEnlistImpl::handleSubscriptionUpdatedMessage(const std::shared_ptr<Message>& message) {
  static const wchar_t kFunction[] = L"CloudEnlistImpl::handleSubscriptionUpdatedMessage";
  NV_LOG_NORMAL(kFunction, L"Message SubscriptionUpdated Received. Processing");
  const std::wstring& payload = message->payload();
  if (payload.empty()) {
    NV_LOG_NORMAL(kFunction,
                  L"Empty payload in subscription updated message, no need to execute context retreival.");
    return MODULE_STATUS_SUCCESS;
  }
  if (!fullEnrollmentDone_) performFullEnrollment();
  const int result = _performSubscriptionUpdateReceived(payload);
  if (result != CloudEnlist::kEnlistSent && result != kUpdateNothingToSend) {
    NV_LOG_ERROR(kFunction, L"Failed to execute Subscription Update.");
    publishMessage(kEnrolledTopic, kFailure);
    return MODULE_STATUS_UNSUCCESSFUL;
  }
  publishMessage(kEnrolledTopic, kPartialSuccess);
  return MODULE_STATUS_SUCCESS;
}

std::vector<std::wstring> CloudEnlistImpl::filterUpdatedKeys(const CloudEnlist::ContextMap& payload) {
  std::vector<std::wstring> kept;
  for (const auto& key : kUpdateKeys) {
    auto found = payload.find(key.first);
    if (found != payload.end() && !found->second.empty()) kept.push_back(key.first);
  }
  return kept;
}

std::vector<std::wstring> CloudEnlistImpl::mapUpdateKeysToContextKeys(const std::vector<std::wstring>& updateKeys) {
  std::vector<std::wstring> contextKeys;
  for (const std::wstring& updateKey : updateKeys) {
    auto found = std::find_if(std::begin(kUpdateKeys), std::end(kUpdateKeys),
                              [&](const auto& key) { return updateKey == key.first; });
    if (found != std::end(kUpdateKeys)) contextKeys.push_back(found->second);
  }
  return contextKeys;
}

int CloudEnlistImpl::_performSubscriptionUpdateReceived(const std::wstring& payload) {
  static const wchar_t kFunction[] = L"CloudEnlistImpl::_performSubscriptionUpdateReceived";
  NV_LOG_NORMAL(kFunction, L"Data received. %s", Norvel::SecretMask::maskRecord(payload).c_str());
  // Only a JSON object with members is an update, and its keys are its members' names as the
  // JSON reader gives them: a value that holds "a,applang:b" is a value, not a key. An update
  // key whose value is no string makes the update unusable; other keys are not looked at.
  CloudEnlist::JSONParserUtility::Document document;
  if (!CloudEnlist::JSONParserUtility::InitJsonObject(payload, document) || document.MemberCount() == 0) {
    NV_LOG_ERROR(kFunction, L"failed to parse json to map.");
    return kUpdateUnparsable;
  }
  CloudEnlist::ContextMap parsed = CloudEnlist::makeContextMap();
  for (const auto& member : document.GetObject()) {
    std::wstring name(member.name.GetString(), member.name.GetStringLength());
    if (member.value.IsString()) {
      // A repeated name: the later value counts, as in the module's other maps.
      parsed[std::move(name)].assign(member.value.GetString(), member.value.GetStringLength());
    } else if (isUpdateKey(name)) {
      NV_LOG_ERROR(kFunction, L"wrong type of %s property", name.c_str());
      return kUpdateUnparsable;
    }
  }
  const std::vector<std::wstring> updated = filterUpdatedKeys(parsed);
  if (updated.empty()) {
    NV_LOG_NORMAL(kFunction, L"The required data from latest changes in QvSubDB is empty, we will not need to send new "
                             L"data context store.");
    return kUpdateNothingToSend;
  }
  const int result =
      CloudEnlist::ContextRetrievalUtilities::GatherAndSendContextData(mapUpdateKeysToContextKeys(updated));
  if (result != CloudEnlist::kEnlistSent) {
    NV_LOG_ERROR(kFunction, L"Failed to gather send context data, error is: %d", result);
  }
  return result;
}

void CloudEnlistImpl::publishMessage(const std::wstring& topic, const std::wstring& payload) {
  std::shared_ptr<Message> message = createMessage(topic, getModuleName(), payload);
  if (!message || publish(message) != 0) {
    NV_LOG_ERROR(L"CloudEnlistImpl::publishMessage", L"failed to publish: %s", topic.c_str());
  }
}

}  // namespace Norvel
