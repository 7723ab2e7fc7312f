/*
 * Carries out the settings calls by sending JSON requests over a message bus and turning the JSON
 * replies into values and success flags. Setters convert to text and meet in Impl::setText, typed
 * getters read text first and convert it last, and list calls send one object per name and collect
 * one status per response. Each request goes through Impl::sendRequest and then Impl::readReply,
 * in that order, because the reply exists only after the first succeeds. Change notifications take
 * the other direction: a handler on the shared bus parses the message and calls the caller's
 * callback.
 */
#include "services/settings_manager_client.h"

#include <list>
#include <new>
#include <stdexcept>

#include "base/logging.h"
#include "runtime/framework_constants.h"
#include "runtime/ioc_container.h"
#include "runtime/json_formatter.h"
#include "runtime/message.h"
#include "runtime/message_bus_client.h"
#include "runtime/module_exception.h"
#include "runtime/module_status.h"
#include "runtime/reply.h"
#include "services/settings_values.h"

namespace Norvel {

namespace {

// Member names and topics of the settings protocol.
const std::wstring kName = L"name";
const std::wstring kIsPrefix = L"isPrefix";
const std::wstring kProperties = L"properties";
const std::wstring kResponses = L"responses";
const std::wstring kStatus = L"status";
const std::wstring kValue = L"value";
const std::wstring kVolatile = L"volatile";

// Single and list requests differ in the shape of the answer as well as in topic: a single answer
// holds name, status and value at its top level, a list answer holds an array of such objects
// under "responses".
const wchar_t kGetOneTopic[] = L"SETTINGS_MANAGER_GET_PROPERTY";
const wchar_t kSetOneTopic[] = L"SETTINGS_MANAGER_SET_PROPERTY";
const wchar_t kRemoveOneTopic[] = L"SETTINGS_MANAGER_REMOVE_PROPERTY";
const wchar_t kGetListTopic[] = L"SettingsManager.GetProperties.Request";
const wchar_t kSetListTopic[] = L"SettingsManager.SetProperties.Request";
const wchar_t kRemoveListTopic[] = L"SettingsManager.RemoveProperties.Request";
// These two are whole topics shared by all properties, so the handler must filter by name itself.
// The two prefixes after them are completed with a property prefix to form a pattern, which leaves
// the selection to the bus.
const wchar_t kPropertySetTopic[] = L"SETTINGS_MANAGER_PROPERTY_SET";
const wchar_t kPropertyRemovedTopic[] = L"SETTINGS_MANAGER_PROPERTY_REMOVED";
const wchar_t kNotifySetPrefix[] = L"SettingsManager.Notify.Set.";
const wchar_t kNotifyDeletePrefix[] = L"SettingsManager.Notify.Delete.";

// These texts come in pairs, one for single and one for list requests; readReply picks between
// them by its `list` argument.
const wchar_t kMsgReplyTimedOut[] = L"Property request timed out. Returning.";
const wchar_t kMsgListReplyTimedOut[] = L"Property list request timed out. Returning.";
const wchar_t kMsgReplyDataError[] = L"Property request failed with DATA_ERROR. Returning.";
const wchar_t kMsgListReplyDataError[] = L"Property list request failed with DATA_ERROR. Returning.";
const wchar_t kMsgReplyUnknown[] = L"Property request failed on wait() with unknown error.";
const wchar_t kMsgListReplyUnknown[] = L"Property list request failed on wait() with unknown error.";
const wchar_t kStatusMissing[] = L"Failed to read settings manager response status.";
const wchar_t kResponseNameMissing[] = L"Failed to read settings property response name.";

using Formatters = std::list<JSONFormatter>;
using StatusMap = SettingsManager::StatusMap;

// Subscribing and unsubscribing must both build their pattern here, as the bus is given nothing
// else to tell one prefix from another. With kNotifySetPrefix and the prefix "ui" the result is
// "^SettingsManager.Notify.Set.ui.*".
std::wstring prefixPattern(const wchar_t* topicPrefix, const std::wstring& prefix) {
  return std::wstring(L"^") + topicPrefix + prefix + L".*";
}

// One object per name: "name" alone, or "name" and "isPrefix" true.
JSONFormatter namesRequest(const SettingsManager::NameList& names, bool byPrefix) {
  JSONFormatter request;
  for (const auto& name : names) {
    JSONFormatter entry;
    entry.setString(kName, name);
    // The member is left out for exact names rather than sent as false.
    if (byPrefix) {
      entry.setBool(kIsPrefix, true);
    }
    request.appendObject(kProperties, entry);
  }
  return request;
}

// Gives every requested name an entry before anything is sent, so that an early return already
// reports each of them as failed. Duplicate names share one entry.
StatusMap allFalse(const SettingsManager::NameList& names) {
  StatusMap map;
  for (const auto& name : names) {
    map[name] = false;
  }
  return map;
}

// Exact, case-sensitive comparison by linear scan, run once for each response.
bool contains(const SettingsManager::NameList& names, const std::wstring& name) {
  for (const auto& n : names) {
    if (n == name) return true;
  }
  return false;
}

}  // namespace

// ---- Implementation ---------------------------------------------------------------------

class SettingsManagerClient::Impl {
 public:
  // A null bus means that the client makes its own. The test is evaluated before the move, so
  // `bus` is still intact when it is checked, and the explicit shared_ptr type gives both branches
  // of the conditional the same type.
  explicit Impl(std::shared_ptr<MessageBus> bus)
      : bus_(bus ? std::move(bus) : std::shared_ptr<MessageBus>(std::make_shared<MessageBusClient>())) {}

  // Sends one request; true with the reply to wait on, false after logging `failure`.
  bool sendRequest(const wchar_t* function, const wchar_t* topic, const JSONFormatter& request,
                   const wchar_t* failure, std::shared_ptr<Reply>& reply, uint64_t& timeout);
  // Turns a reply into a parsed answer; false covers a timeout, invalid data, any other non-zero
  // status and an unparsable payload, each with its own log record. `list` changes only the
  // wording of those records.
  bool readReply(const wchar_t* function, const std::shared_ptr<Reply>& reply, JSONFormatter& answer, bool list);
  bool getSettingPropertyResponse(const std::shared_ptr<Reply>& reply, JSONFormatter& answer) {
    return readReply(L"Norvel::SettingsManagerClient::Impl::getSettingPropertyResponse", reply, answer, false);
  }
  bool getSettingPropertyResponseList(const std::shared_ptr<Reply>& reply, JSONFormatter& answer) {
    return readReply(L"Norvel::SettingsManagerClient::Impl::getSettingPropertyResponseList", reply, answer, true);
  }
  // Writes `value` only when the status is true and the value could be read. It works on a whole
  // single answer or on one element of a list answer, since both use the same member names.
  bool getPropertyValue(const wchar_t* function, const JSONFormatter& answer, std::wstring& value);
  bool verifyPropertyName(const wchar_t* function, const std::wstring& expected, const JSONFormatter& answer);

  bool setProperty(const JSONFormatter& request, uint64_t& timeout);
  StatusMap setProperties(const ValueMap& values, bool isVolatile, uint64_t& timeout);
  bool sendSetPropertiesRequest(const JSONFormatter& request, JSONFormatter& answer, uint64_t& timeout);
  StatusMap removeList(const NameList& names, bool byPrefix, uint64_t& timeout);

  // The common end of all single setters, stored and volatile; they differ only in the flag sent
  // with the request.
  bool setText(const std::wstring& name, const std::wstring& value, bool isVolatile, uint64_t& timeout) {
    JSONFormatter request;
    request.setString(kName, name);
    request.setString(kValue, value);
    request.setBool(kVolatile, isVolatile);
    return setProperty(request, timeout);
  }

  // Also used directly by the outer class for subscriptions. The constructor always fills it, so
  // the methods dereference it without a check.
  std::shared_ptr<MessageBus> bus_;
};

bool SettingsManagerClient::Impl::sendRequest(const wchar_t* function, const wchar_t* topic,
                                              const JSONFormatter& request, const wchar_t* failure,
                                              std::shared_ptr<Reply>& reply, uint64_t& timeout) {
  // Starts as the out-of-memory status so that a message that could not be created is logged with
  // that code, without the bus being called.
  uint32_t status = MODULE_STATUS_NO_MEMORY;
  auto message = createMessage(topic, L"", request.toString());
  if (message) {
    status = bus_->request(message, reply, timeout);
  }
  // A success status without a reply counts as failure too, which is why callers may use `reply`
  // without a null check once this returns true.
  if (status != MODULE_STATUS_SUCCESS || !reply) {
    // `failure` is a format and must hold %ls and then %lu, in that order, for the name and the
    // number of the status. The cast makes the argument match %lu, as uint32_t need not be an
    // unsigned long.
    NV_LOG_WARNING(function, failure, moduleStatusName(status), static_cast<unsigned long>(status));
    return false;
  }
  return true;
}

bool SettingsManagerClient::Impl::readReply(const wchar_t* function, const std::shared_ptr<Reply>& reply,
                                            JSONFormatter& answer, bool list) {
  // The status is examined before the message is fetched, so a reply that failed is never parsed.
  const uint32_t status = reply->status();
  if (status == kReplyTimedOut) {
    NV_LOG_WARNING(function, list ? kMsgListReplyTimedOut : kMsgReplyTimedOut);
    return false;
  }
  if (status == kReplyInvalid) {
    NV_LOG_WARNING(function, list ? kMsgListReplyDataError : kMsgReplyDataError);
    return false;
  }
  // Zero is the only status that lets the payload be read; the two known failures were handled
  // above to get clearer records.
  if (status != 0) {
    NV_LOG_WARNING(function, list ? kMsgListReplyUnknown : kMsgReplyUnknown);
    return false;
  }
  auto message = reply->getMessage();
  // The null test comes first so that payload() is not called on a missing message.
  if (!message || !answer.parse(message->payload())) {
    NV_LOG_WARNING(function, L"Failed to parse settings manager response message. Returning.");
    return false;
  }
  return true;
}

// The caller's function name is ignored; records are written under this method's own name.
bool SettingsManagerClient::Impl::getPropertyValue(const wchar_t*, const JSONFormatter& answer, std::wstring& value) {
  const wchar_t* function = L"Norvel::SettingsManagerClient::Impl::getPropertyValue";
  bool status = false;
  if (!answer.getBool(kStatus, status)) {
    NV_LOG_WARNING(function, kStatusMissing);
    return false;
  }
  // A status of false returns without a record, unlike a status or value that is missing, so
  // asking for a property the settings manager reports as failed does not fill the log.
  if (!status) {
    return false;
  }
  // Read into a local first, so `value` keeps its old content if the read fails.
  std::wstring text;
  if (!answer.getString(kValue, text)) {
    NV_LOG_WARNING(function, L"Failed to read settings manager response value.");
    return false;
  }
  value = text;
  return true;
}

// Guards single requests against an answer that speaks of another property. The comparison is
// exact, so a name returned in different case is refused as well. As above, the caller's function
// name is not used.
bool SettingsManagerClient::Impl::verifyPropertyName(const wchar_t*, const std::wstring& expected,
                                                     const JSONFormatter& answer) {
  const wchar_t* function = L"Norvel::SettingsManagerClient::Impl::verifyPropertyName";
  std::wstring name;
  if (!answer.getString(kName, name)) {
    NV_LOG_WARNING(function, L"Failed to read settings manager response property name.");
    return false;
  }
  if (name != expected) {
    NV_LOG_WARNING(function, L"Response property name (%ls) does not match expected property name (%ls).",
                   name.c_str(), expected.c_str());
    return false;
  }
  return true;
}

// Sends a request already filled by setText and reports success only when the answer names the
// same property and carries a true status.
bool SettingsManagerClient::Impl::setProperty(const JSONFormatter& request, uint64_t& timeout) {
  const wchar_t* function = L"Norvel::SettingsManagerClient::Impl::setProperty";
  std::shared_ptr<Reply> reply;
  if (!sendRequest(function, kSetOneTopic, request, L"Failed to make set property request. Error code: %ls(%lu)",
                   reply, timeout)) {
    return false;
  }
  JSONFormatter answer;
  if (!getSettingPropertyResponse(reply, answer)) {
    return false;
  }
  std::wstring name;
  // The name is taken back out of the request, which saves a separate parameter that could
  // disagree with what was sent. A request without a name would leave it empty here.
  request.getString(kName, name);
  if (!verifyPropertyName(function, name, answer)) {
    return false;
  }
  // Three cases are kept apart for the log: a status that cannot be read, a status of false, and
  // success.
  bool status = false;
  if (!answer.getBool(kStatus, status)) {
    NV_LOG_WARNING(function, kStatusMissing);
    return false;
  }
  if (!status) {
    NV_LOG_WARNING(function, L"Settings Manager failed to set property value.");
    return false;
  }
  return true;
}

// True means only that an answer arrived and was parsed. Whether each property was set is decided
// by the caller from the responses inside it.
bool SettingsManagerClient::Impl::sendSetPropertiesRequest(const JSONFormatter& request, JSONFormatter& answer,
                                                           uint64_t& timeout) {
  std::shared_ptr<Reply> reply;
  if (!sendRequest(L"Norvel::SettingsManagerClient::Impl::sendSetPropertiesRequest", kSetListTopic, request,
                   L"Failed to make set properties request. Error code: %ls(%lu)", reply, timeout)) {
    return false;
  }
  return getSettingPropertyResponseList(reply, answer);
}

// Sets many properties in one request, all with the same volatile flag. The result always has
// exactly the keys of `values`. For example, with "a" and "b" requested and true responses for "a"
// and "c", the result is "a" true and "b" false, and "c" is logged and dropped.
StatusMap SettingsManagerClient::Impl::setProperties(const ValueMap& values, bool isVolatile, uint64_t& timeout) {
  const wchar_t* function = L"Norvel::SettingsManagerClient::Impl::setProperties";
  StatusMap result;
  JSONFormatter request;
  for (const auto& [name, value] : values) {
    // Set before the request goes out, so the early returns below, and names the answer does not
    // mention, come out as failed.
    result[name] = false;
    JSONFormatter entry;
    entry.setString(kName, name);
    entry.setString(kValue, value);
    entry.setBool(kVolatile, isVolatile);
    request.appendObject(kProperties, entry);
  }
  JSONFormatter answer;
  if (!sendSetPropertiesRequest(request, answer, timeout)) {
    NV_LOG_ERROR(function, L"Failed to set properties. Unable to make request.");
    return result;
  }
  Formatters responses;
  if (!answer.getObjectArray(kResponses, responses)) {
    NV_LOG_ERROR(function, L"Failed to set properties. Unable to parse responses.");
    return result;
  }
  // A response that is malformed or refused is skipped without ending the loop, so it does not
  // cost the other properties their result.
  for (const auto& response : responses) {
    std::wstring name;
    if (!response.getString(kName, name)) {
      NV_LOG_WARNING(function, kResponseNameMissing);
      continue;
    }
    // Keeps names that were not asked for out of the result map.
    if (values.find(name) == values.end()) {
      NV_LOG_WARNING(function, L"Received unexpected setting property response. Name: %ls.", name.c_str());
      continue;
    }
    bool status = false;
    if (!response.getBool(kStatus, status)) {
      NV_LOG_WARNING(function, L"Failed to read settings manager response status. Property Name: %ls", name.c_str());
      continue;
    }
    if (!status) {
      NV_LOG_WARNING(function, L"Settings Manager failed to set property value. Property Name: %ls", name.c_str());
      continue;
    }
    // Nothing sets an entry back to false, so if a name occurs twice in the responses one true
    // status is enough.
    result[name] = true;
  }
  return result;
}

// Serves both removal by name and removal by prefix, which share the topic and the answer format.
// `byPrefix` sets the flag in the request, chooses the log texts and decides whether response
// names are checked against the list.
StatusMap SettingsManagerClient::Impl::removeList(const NameList& names, bool byPrefix, uint64_t& timeout) {
  const wchar_t* function = byPrefix ? L"Norvel::SettingsManagerClient::removePropertiesByPrefix"
                                     : L"Norvel::SettingsManagerClient::removeProperties";
  // The early returns below hand this map back unchanged, with every requested name or prefix
  // false.
  StatusMap result = allFalse(names);
  std::shared_ptr<Reply> reply;
  if (!sendRequest(function, kRemoveListTopic, namesRequest(names, byPrefix),
                   byPrefix ? L"Failed to make remove properties by prefix request. Error code: %ls(%lu)"
                            : L"Failed to make remove properties request. Error code: %ls(%lu)",
                   reply, timeout)) {
    return result;
  }
  JSONFormatter answer;
  if (!getSettingPropertyResponseList(reply, answer)) {
    NV_LOG_WARNING(function, L"Failed to parse remove properties response. Error code: %ls(%lu)",
                   moduleStatusName(MODULE_STATUS_SUCCESS), 0UL);
    return result;
  }
  Formatters responses;
  if (!answer.getObjectArray(kResponses, responses)) {
    NV_LOG_ERROR(function, L"Failed to parse statuses from remove properties response.");
    return result;
  }
  for (const auto& response : responses) {
    std::wstring name;
    if (!response.getString(kName, name)) {
      NV_LOG_WARNING(function, kResponseNameMissing);
      continue;
    }
    // Only exact removals can be checked this way, because a response to a prefix request may name
    // a property that is not itself in the list. The map for a prefix request can therefore gain
    // keys: the prefix "ui" with a true response for "uiColor" gives "ui" false and "uiColor"
    // true.
    if (!byPrefix && !contains(names, name)) {
      NV_LOG_WARNING(function, L"Received unexpected setting property. Name: %ls.", name.c_str());
      continue;
    }
    bool status = false;
    if (!response.getBool(kStatus, status)) {
      NV_LOG_WARNING(function, L"Failed to read settings manager response status. Property Name: %ls", name.c_str());
      continue;
    }
    if (!status) {
      NV_LOG_WARNING(function, L"Settings Manager failed to remove property. Property Name: %ls", name.c_str());
      continue;
    }
    result[name] = true;
  }
  return result;
}

// ---- Creation and registration ----------------------------------------------------------

SettingsManagerClient::SettingsManagerClient(std::shared_ptr<MessageBus> bus) : impl_(new Impl(std::move(bus))) {}
// Defined here, after the body of Impl, because a smart pointer such as std::unique_ptr can
// destroy its object only where the type is complete.
SettingsManagerClient::~SettingsManagerClient() = default;

// Despite its name this builds a new client, with its own bus client, on every call. Exceptions do
// not leave it: they are logged and the caller gets a null pointer, which it must be ready for.
std::unique_ptr<SettingsManager> SettingsManagerClient::getInstance() {
  const wchar_t* function = L"Norvel::SettingsManagerClient::getInstance";
  try {
    // The null bus makes Impl create its own. The handlers are tried in order, so the specific
    // ones must stay ahead of std::exception, from which std::bad_alloc derives.
    return std::unique_ptr<SettingsManager>(new SettingsManagerClient(nullptr));
  } catch (const ModuleException& e) {
    // The format is wide but what() returns narrow text, hence %hs and not %ls.
    NV_LOG_ERROR(function, L"Failed to create settings manager client. Caught ModuleException - what: %hs.", e.what());
  } catch (const std::bad_alloc&) {
    NV_LOG_ERROR(function, L"Failed to create settings manager client. Caught bad_alloc - Failed to alllocate resources.");
  } catch (const std::exception& e) {
    NV_LOG_ERROR(function, L"Faield to create setting smanager client. Caught standard exception - what: %hs.", e.what());
  } catch (...) {
    NV_LOG_ERROR(function, L"Failed to create settings manager client. Caught unexpected exception.");
  }
  return nullptr;
}

// Registers one client under both its interface and its concrete type, so that either lookup leads
// to the same object and the same bus.
void registerSettingsManagerClient(Tessel::IOCContainer& container) {
  std::shared_ptr<SettingsManager> client(SettingsManagerClient::getInstance());
  container.registerInstance<SettingsManager>(defaultRegistrationName, client);
  // The static cast is valid because getInstance creates nothing but a SettingsManagerClient. It
  // yields a pointer that shares ownership with `client`, so the object lives until both
  // registrations are gone.
  container.registerInstance<SettingsManagerClient>(defaultRegistrationName,
                                                    std::static_pointer_cast<SettingsManagerClient>(client));
}

// ---- Setters ----------------------------------------------------------------------------

bool SettingsManagerClient::setProperty(const std::wstring& name, double value, uint64_t& timeout) {
  // The converted text is a std::wstring, so this call resolves to the text overload and does not
  // recurse; the other typed setters rely on the same rule.
  return setProperty(name, SettingsValues::fromDouble(value), timeout);
}
bool SettingsManagerClient::setProperty(const std::wstring& name, unsigned int value, uint64_t& timeout) {
  // Numbers travel as plain decimal text, so 42 is sent as "42".
  return setProperty(name, std::to_wstring(value), timeout);
}
bool SettingsManagerClient::setProperty(const std::wstring& name, unsigned long long value, uint64_t& timeout) {
  return setProperty(name, std::to_wstring(value), timeout);
}
bool SettingsManagerClient::setProperty(const std::wstring& name, unsigned long value, uint64_t& timeout) {
  return setProperty(name, std::to_wstring(value), timeout);
}
bool SettingsManagerClient::setProperty(const std::wstring& name, long long value, uint64_t& timeout) {
  return setProperty(name, std::to_wstring(value), timeout);
}
bool SettingsManagerClient::setProperty(const std::wstring& name, int value, uint64_t& timeout) {
  return setProperty(name, std::to_wstring(value), timeout);
}
bool SettingsManagerClient::setProperty(const std::wstring& name, bool value, uint64_t& timeout) {
  return setProperty(name, SettingsValues::fromBool(value), timeout);
}
bool SettingsManagerClient::setProperty(const std::wstring& name, const wchar_t* value, uint64_t& timeout) {
  // Constructing a std::wstring from a null pointer is undefined, so null is sent as empty text.
  // It does not remove the property.
  return setProperty(name, std::wstring(value ? value : L""), timeout);
}
bool SettingsManagerClient::setProperty(const std::wstring& name, const std::wstring& value, uint64_t& timeout) {
  // The last step of all non-volatile single setters; false is the volatile flag.
  return impl_->setText(name, value, false, timeout);
}
StatusMap SettingsManagerClient::setProperties(const ValueMap& values, uint64_t& timeout) {
  return impl_->setProperties(values, false, timeout);
}

bool SettingsManagerClient::setVolatileProperty(const std::wstring& name, double value, uint64_t& timeout) {
  // Uses a different converter from the double overload of setProperty, so do not expect the same
  // number to have the same text in both.
  return setVolatileProperty(name, SettingsValues::fromDoubleFixed(value), timeout);
}
bool SettingsManagerClient::setVolatileProperty(const std::wstring& name, unsigned int value, uint64_t& timeout) {
  return setVolatileProperty(name, std::to_wstring(value), timeout);
}
bool SettingsManagerClient::setVolatileProperty(const std::wstring& name, unsigned long long value,
                                                uint64_t& timeout) {
  return setVolatileProperty(name, std::to_wstring(value), timeout);
}
bool SettingsManagerClient::setVolatileProperty(const std::wstring& name, unsigned long value, uint64_t& timeout) {
  return setVolatileProperty(name, std::to_wstring(value), timeout);
}
bool SettingsManagerClient::setVolatileProperty(const std::wstring& name, long long value, uint64_t& timeout) {
  return setVolatileProperty(name, std::to_wstring(value), timeout);
}
bool SettingsManagerClient::setVolatileProperty(const std::wstring& name, int value, uint64_t& timeout) {
  return setVolatileProperty(name, std::to_wstring(value), timeout);
}
bool SettingsManagerClient::setVolatileProperty(const std::wstring& name, bool value, uint64_t& timeout) {
  return setVolatileProperty(name, SettingsValues::fromBool(value), timeout);
}
bool SettingsManagerClient::setVolatileProperty(const std::wstring& name, const wchar_t* value, uint64_t& timeout) {
  // Null becomes empty text here too, for the same reason as in setProperty.
  return setVolatileProperty(name, std::wstring(value ? value : L""), timeout);
}
bool SettingsManagerClient::setVolatileProperty(const std::wstring& name, const std::wstring& value,
                                                uint64_t& timeout) {
  // The same path as setProperty, with the volatile flag true.
  return impl_->setText(name, value, true, timeout);
}
StatusMap SettingsManagerClient::setVolatileProperties(const ValueMap& values, uint64_t& timeout) {
  return impl_->setProperties(values, true, timeout);
}

// ---- Getters ----------------------------------------------------------------------------

namespace {

// Shared body of the typed getters: reads the property as text, then lets `convert` turn it into
// T. A false result does not tell whether the read or the conversion failed.
template <class T, class Convert>
bool getConverted(SettingsManagerClient& client, const std::wstring& name, T& value, uint64_t& timeout,
                  Convert convert) {
  std::wstring text;
  // `text` is a std::wstring, so this picks the text overload, the only one that sends a request;
  // with a T here the typed getters would call themselves.
  if (!client.getProperty(name, text, timeout)) {
    return false;
  }
  return SettingsValues::convertInto(text, value, convert);
}

}  // namespace

bool SettingsManagerClient::getProperty(const std::wstring& name, double& value, uint64_t& timeout) {
  return getConverted(*this, name, value, timeout, SettingsValues::toDouble);
}
bool SettingsManagerClient::getProperty(const std::wstring& name, unsigned int& value, uint64_t& timeout) {
  return getConverted(*this, name, value, timeout, SettingsValues::toUint32);
}
bool SettingsManagerClient::getProperty(const std::wstring& name, unsigned long long& value, uint64_t& timeout) {
  return getConverted(*this, name, value, timeout, SettingsValues::toUint64);
}
bool SettingsManagerClient::getProperty(const std::wstring& name, unsigned long& value, uint64_t& timeout) {
  // Goes through the same 32-bit converter as unsigned int, which fits platforms such as Windows
  // where unsigned long is 32 bits wide. Values that need more belong in the unsigned long long
  // overload.
  return getConverted(*this, name, value, timeout, SettingsValues::toUint32);
}
bool SettingsManagerClient::getProperty(const std::wstring& name, long long& value, uint64_t& timeout) {
  return getConverted(*this, name, value, timeout, SettingsValues::toInt64);
}
bool SettingsManagerClient::getProperty(const std::wstring& name, int& value, uint64_t& timeout) {
  return getConverted(*this, name, value, timeout, SettingsValues::toInt32);
}
bool SettingsManagerClient::getProperty(const std::wstring& name, bool& value, uint64_t& timeout) {
  return getConverted(*this, name, value, timeout, SettingsValues::toBool);
}

// The getter all the typed ones rest on. `value` is assigned at the very end, so every failure
// leaves the caller's text as it was.
bool SettingsManagerClient::getProperty(const std::wstring& name, std::wstring& value, uint64_t& timeout) {
  const wchar_t* function = L"Norvel::SettingsManagerClient::getProperty";
  JSONFormatter request;
  request.setString(kName, name);
  std::shared_ptr<Reply> reply;
  if (!impl_->sendRequest(function, kGetOneTopic, request,
                          L"Failed to make get property request. Error code: %ls(%lu)", reply, timeout)) {
    return false;
  }
  JSONFormatter answer;
  std::wstring text;
  // The order matters: the answer must be parsed before its name can be compared, and the name
  // must match before its value is believed. The first failure stops the chain, and each step
  // writes its own log records.
  if (!impl_->getSettingPropertyResponse(reply, answer) || !impl_->verifyPropertyName(function, name, answer) ||
      !impl_->getPropertyValue(function, answer, text)) {
    return false;
  }
  value = text;
  return true;
}

// Reads several properties in one request. For "a" and "b" with a true response for "a" holding
// "1" and a false one for "b", the result is "a" true and "b" false, and `values` gains only "a"
// with "1".
StatusMap SettingsManagerClient::getProperties(const NameList& names, ValueMap& values, uint64_t& timeout) {
  const wchar_t* function = L"Norvel::SettingsManagerClient::getProperties";
  StatusMap result = allFalse(names);
  std::shared_ptr<Reply> reply;
  if (!impl_->sendRequest(function, kGetListTopic, namesRequest(names, false),
                          L"Failed to make get properties request. Error code: %ls(%lu)", reply, timeout)) {
    return result;
  }
  JSONFormatter answer;
  Formatters responses;
  // A failed reply or a missing array ends the call with every name still false and `values`
  // untouched.
  if (!impl_->getSettingPropertyResponseList(reply, answer) || !answer.getObjectArray(kResponses, responses)) {
    return result;
  }
  for (const auto& response : responses) {
    std::wstring name;
    if (!response.getString(kName, name)) {
      NV_LOG_WARNING(function, kResponseNameMissing);
      continue;
    }
    // Without this check an unrequested property would appear in both the result and `values`.
    if (!contains(names, name)) {
      NV_LOG_WARNING(function, L"Received an unexpected setting property. Name: %ls.", name.c_str());
      continue;
    }
    bool status = false;
    // Only a status that was read and is false is skipped here. A missing one goes on to
    // getPropertyValue, which logs it and refuses the entry.
    if (response.getBool(kStatus, status) && !status) {
      continue;
    }
    std::wstring value;
    if (impl_->getPropertyValue(function, response, value)) {
      // The flag and the value are written together, so a name marked true has its value from this
      // call in `values`.
      result[name] = true;
      values[name] = value;
    }
  }
  return result;
}

// Collects whatever the settings manager returns for the prefixes. Names are not compared with the
// prefixes here, and entries already in `values` stay unless a response has the same name.
bool SettingsManagerClient::getPropertiesByPrefix(const NameList& prefixes, ValueMap& values, uint64_t& timeout) {
  const wchar_t* function = L"Norvel::SettingsManagerClient::getPropertiesByPrefix";
  std::shared_ptr<Reply> reply;
  if (!impl_->sendRequest(function, kGetListTopic, namesRequest(prefixes, true),
                          L"Failed to make get properties request. Error code: %ls(%lu)", reply, timeout)) {
    return false;
  }
  JSONFormatter answer;
  Formatters responses;
  if (!impl_->getSettingPropertyResponseList(reply, answer) || !answer.getObjectArray(kResponses, responses)) {
    return false;
  }
  for (const auto& response : responses) {
    std::wstring name;
    if (!response.getString(kName, name)) {
      NV_LOG_WARNING(function, L"Failed to read settings property response name. Skipping");
      continue;
    }
    std::wstring value;
    // An entry without a usable value is left out and does not change the final true, so callers
    // should look for the names they need in `values`.
    if (impl_->getPropertyValue(function, response, value)) {
      values[name] = value;
    }
  }
  return true;
}

bool SettingsManagerClient::getPropertiesByPrefix(const std::wstring& prefix, ValueMap& values, uint64_t& timeout) {
  return getPropertiesByPrefix(NameList{prefix}, values, timeout);
}

// ---- Removal ----------------------------------------------------------------------------

bool SettingsManagerClient::removeProperty(const std::wstring& name, uint64_t& timeout) {
  // Follows the path of a single set: send, parse, compare the name, then read the status. False
  // therefore covers a failure of transport as well as a refusal, and only the log tells them
  // apart.
  const wchar_t* function = L"Norvel::SettingsManagerClient::removeProperty";
  JSONFormatter request;
  request.setString(kName, name);
  std::shared_ptr<Reply> reply;
  if (!impl_->sendRequest(function, kRemoveOneTopic, request,
                          L"Failed to make remove property request. Error code: %ls(%lu)", reply, timeout)) {
    return false;
  }
  JSONFormatter answer;
  // The status below is read only once the answer is known to concern this property.
  if (!impl_->getSettingPropertyResponse(reply, answer) || !impl_->verifyPropertyName(function, name, answer)) {
    return false;
  }
  bool status = false;
  if (!answer.getBool(kStatus, status)) {
    NV_LOG_WARNING(function, kStatusMissing);
    return false;
  }
  if (!status) {
    NV_LOG_WARNING(function, L"Settings Manager failed to remove property.");
    return false;
  }
  return true;
}

StatusMap SettingsManagerClient::removeProperties(const NameList& names, uint64_t& timeout) {
  return impl_->removeList(names, false, timeout);
}

StatusMap SettingsManagerClient::removePropertiesByPrefix(const NameList& prefixes, uint64_t& timeout) {
  return impl_->removeList(prefixes, true, timeout);
}

bool SettingsManagerClient::removePropertiesByPrefix(const std::wstring& prefix, uint64_t& timeout) {
  // Wraps the single prefix in a list and reduces the map to one bool. Since removeList starts the
  // prefix at false, the result is true only if a response names the prefix itself with a true
  // status.
  const StatusMap result = removePropertiesByPrefix(NameList{prefix}, timeout);
  auto it = result.find(prefix);
  return it != result.end() && it->second;
}

// ---- Change notifications ---------------------------------------------------------------

namespace {

// Common start of the notification handlers. The parsed `data` is handed back along with the name,
// so that a handler needing more members, such as the value, does not parse the payload again.
bool readNotification(const wchar_t* function, const std::shared_ptr<Message>& message, JSONFormatter& data,
                      std::wstring& name) {
  if (!message || !data.parse(message->payload())) {
    NV_LOG_WARNING(function, L"Failed to parse setting property data.");
    return false;
  }
  if (!data.getString(kName, name)) {
    NV_LOG_WARNING(function, L"Failed to read setting property name.");
    return false;
  }
  return true;
}

}  // namespace

// Handler body for the two topics shared by all properties. It returns a module status to the bus:
// data error for a message that cannot be read, success otherwise, including when the filter turns
// the name away.
uint32_t SettingsManagerClient::onPropertyNotify(const std::shared_ptr<Message>& message, const NameCallback& callback,
                                                 const std::function<bool(const std::wstring&)>& filter) {
  // Checked before parsing, so with an empty callback even a malformed message counts as success
  // and nothing is logged.
  if (!callback) {
    return MODULE_STATUS_SUCCESS;
  }
  JSONFormatter data;
  std::wstring name;
  if (!readNotification(L"Norvel::SettingsManagerClient::onPropertyNotify", message, data, name)) {
    return MODULE_STATUS_DATA_ERROR;
  }
  // `filter` is called without a check and an empty std::function would throw, so callers must
  // supply one; the subscriptions in this class that take every name pass a lambda that returns
  // true.
  if (filter(name)) {
    callback(name);
  }
  return MODULE_STATUS_SUCCESS;
}

// Unlike the other two handlers this one needs the value as well: a message with a name but no
// readable value is a data error, and the callback is not called.
uint32_t SettingsManagerClient::onPropertyNotifySet(const std::shared_ptr<Message>& message,
                                                    const NameValueCallback& callback) {
  const wchar_t* function = L"Norvel::SettingsManagerClient::onPropertyNotifySet";
  if (!callback) {
    return MODULE_STATUS_SUCCESS;
  }
  JSONFormatter data;
  std::wstring name;
  if (!readNotification(function, message, data, name)) {
    return MODULE_STATUS_DATA_ERROR;
  }
  std::wstring value;
  if (!data.getString(kValue, value)) {
    NV_LOG_WARNING(function, L"Failed to read setting value.");
    return MODULE_STATUS_DATA_ERROR;
  }
  // Runs directly inside the handler, so the bus gets its status only after the callback returns.
  // An exception from the callback passes through to the bus.
  callback(name, value);
  return MODULE_STATUS_SUCCESS;
}

// A delete message needs only a name. No filter is applied, because the subscription pattern has
// already made the choice by prefix.
uint32_t SettingsManagerClient::onPropertyNotifyDelete(const std::shared_ptr<Message>& message,
                                                       const NameCallback& callback) {
  if (!callback) {
    return MODULE_STATUS_SUCCESS;
  }
  JSONFormatter data;
  std::wstring name;
  if (!readNotification(L"Norvel::SettingsManagerClient::onPropertyNotifyDelete", message, data, name)) {
    return MODULE_STATUS_DATA_ERROR;
  }
  callback(name);
  return MODULE_STATUS_SUCCESS;
}

namespace {

// Joins a callback and a name filter into one bus handler. The filter is needed because the topic
// carries notifications for every property.
bool subscribeNamed(MessageBus& bus, const wchar_t* topic, SettingsManager::NameCallback callback,
                    std::function<bool(const std::wstring&)> filter) {
  // Both functions are moved into the lambda, so the handler owns them and does not depend on the
  // arguments of this call. It captures no client either, as onPropertyNotify is static; whatever
  // the callback itself refers to must stay valid for as long as the bus may call it.
  auto handler = [callback = std::move(callback), filter = std::move(filter)](const std::shared_ptr<Message>& m) {
    return SettingsManagerClient::onPropertyNotify(m, callback, filter);
  };
  return bus.subscribe(topic, topic, handler) == MODULE_STATUS_SUCCESS;
}

}  // namespace

// Gives out a reference without ownership, so do not keep it beyond the life of this client.
MessageBus& SettingsManagerClient::bus() const { return *impl_->bus_; }

bool SettingsManagerClient::subscribePropertySet(NameCallback callback, const std::wstring& name) {
  // The filter keeps its own copy of the name, since the handler runs long after the caller's
  // string may be gone. The comparison is exact: a watcher of "color" is not called for "Color" or
  // "colors".
  return subscribeNamed(*impl_->bus_, kPropertySetTopic, std::move(callback),
                        [name](const std::wstring& notified) { return notified == name; });
}

bool SettingsManagerClient::subscribePropertySet(NameCallback callback) {
  // The filter accepts every name, so the callback runs for each property set notification that
  // can be read.
  return subscribeNamed(*impl_->bus_, kPropertySetTopic, std::move(callback), [](const std::wstring&) { return true; });
}

bool SettingsManagerClient::subscribePropertyRemoved(NameCallback callback, const std::wstring& name) {
  // Differs from subscribePropertySet by name only in the topic, and copies the name for the same
  // reason.
  return subscribeNamed(*impl_->bus_, kPropertyRemovedTopic, std::move(callback),
                        [name](const std::wstring& notified) { return notified == name; });
}

bool SettingsManagerClient::subscribePropertyRemoved(NameCallback callback) {
  return subscribeNamed(*impl_->bus_, kPropertyRemovedTopic, std::move(callback),
                        [](const std::wstring&) { return true; });
}

bool SettingsManagerClient::subscribePropertySetByPrefix(NameValueCallback callback, const std::wstring& prefix) {
  // An empty prefix is reported as success but nothing is subscribed, so the callback will not
  // run. Without this test the pattern would match the set notifications of all properties.
  if (prefix.empty()) {
    return true;
  }
  const std::wstring pattern = prefixPattern(kNotifySetPrefix, prefix);
  // Captures the callback but not `this`, so the handler does not point back into the client after
  // it is destroyed.
  auto handler = [callback = std::move(callback)](const std::shared_ptr<Message>& m) {
    return onPropertyNotifySet(m, callback);
  };
  // The pattern is also what unsubscribePropertySetByPrefix passes to the bus, so the two must
  // stay identical.
  return impl_->bus_->subscribeFilter(pattern, pattern, handler) == MODULE_STATUS_SUCCESS;
}

// The counterpart for deletions: same treatment of an empty prefix, but its own topic prefix, so a
// set and a delete subscription for one prefix have different patterns and can be ended
// separately.
bool SettingsManagerClient::subscribePropertyDeleteByPrefix(NameCallback callback, const std::wstring& prefix) {
  if (prefix.empty()) {
    return true;
  }
  const std::wstring pattern = prefixPattern(kNotifyDeletePrefix, prefix);
  auto handler = [callback = std::move(callback)](const std::shared_ptr<Message>& m) {
    return onPropertyNotifyDelete(m, callback);
  };
  return impl_->bus_->subscribeFilter(pattern, pattern, handler) == MODULE_STATUS_SUCCESS;
}

bool SettingsManagerClient::unsubscribePropertySetByPrefix(const std::wstring& prefix) {
  // Matches the subscribing side, where an empty prefix registers nothing, so there is nothing to
  // undo.
  if (prefix.empty()) {
    return true;
  }
  // Rebuilds the pattern from the prefix instead of remembering it; a shorter or longer prefix
  // than the one subscribed gives another pattern.
  return impl_->bus_->unsubscribe(prefixPattern(kNotifySetPrefix, prefix)) == MODULE_STATUS_SUCCESS;
}

bool SettingsManagerClient::unsubscribePropertyDeleteByPrefix(const std::wstring& prefix) {
  if (prefix.empty()) {
    return true;
  }
  // Must use the delete prefix, as the set prefix would name the other subscription.
  return impl_->bus_->unsubscribe(prefixPattern(kNotifyDeletePrefix, prefix)) == MODULE_STATUS_SUCCESS;
}

}  // namespace Norvel
