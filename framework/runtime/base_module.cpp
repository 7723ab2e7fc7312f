/*
 * Holds what the host hands a module and routes the module's messages. Base initialisation stores
 * the names, properties, manager and bus; after that, the bus operations forward to the stored bus
 * and return its status unchanged, while before it they answer with an invalid-state status.
 * Direct messages and the delivery steps need the concrete bus client behind the bus interface, so
 * they find it with a dynamic cast. At shutdown the stop signal is raised before deliveries are
 * closed, and on resuming it is reset before they open again.
 */
#include "runtime/base_module.h"

#include "base/logging.h"
#include "runtime/framework_constants.h"
#include "runtime/message_bus_client.h"
#include "runtime/module_status.h"
#include "services/settings_manager_client.h"

namespace Norvel {

BaseModule::BaseModule(std::shared_ptr<Tessel::IOCContainer> containerIn) : container(std::move(containerIn)) {
  // Later code such as baseInitialize uses the container without a null test, so the constructor
  // makes sure there is one.
  if (!container) container = std::make_shared<Tessel::IOCContainer>();
}

// Members go in reverse order: the container first, then the bus, the manager, the texts.
BaseModule::~BaseModule() = default;

uint32_t BaseModule::baseInitialize(const std::wstring& name, const std::wstring& second,
                                    const ModuleProperties& props,
                                    std::shared_ptr<internal::ModuleManagerShim> manager,
                                    std::shared_ptr<MessageBus> bus) {
  // The arguments are references and may be this module's own fields; the address tests skip
  // copying a field onto itself.
  if (&name != &moduleName) moduleName = name;
  if (&second != &secondName) secondName = second;
  if (&props != &properties) properties = props;
  // The checks run in order, and each stops the rest. Without a manager neither it nor the bus is
  // stored; without a bus the manager is already kept, so unload can still reach the host.
  if (!manager) {
    NV_LOG_ERROR(L"Norvel::BaseModule::baseInitialize", L"Invalid module manager object passed to base initialize.");
    return MODULE_STATUS_INVALID_PARAMETER;
  }
  moduleManager = std::move(manager);
  if (!bus) {
    NV_LOG_ERROR(L"Norvel::BaseModule::baseInitialize", L"Invalid message bus object passed to base initialize.");
    return MODULE_STATUS_INVALID_PARAMETER;
  }
  messageBus = std::move(bus);
  // Done last, so the container receives the bus only after both checks have passed. Code that
  // resolves MessageBus under the default name then shares the module's bus.
  container->registerInstance<MessageBus>(defaultRegistrationName, messageBus);
  return MODULE_STATUS_SUCCESS;
}

uint32_t BaseModule::directMessage(const std::shared_ptr<Message>& message) {
  // A cast of a null pointer gives null, so a module with no bus yet and one whose bus is of
  // another type both take the failure path below.
  auto* client = dynamic_cast<MessageBusClient*>(messageBus.get());
  if (client == nullptr) {
    NV_LOG_ERROR(L"Norvel::BaseModule::directMessage",
                 L"Failed to process direct message. Invalid message bus client.");
    return MODULE_STATUS_INVALID_STATE;
  }
  uint32_t status = client->dispatch(message);
  // The failure is only logged here; the caller still gets dispatch's own status.
  if (status != MODULE_STATUS_SUCCESS) {
    NV_LOG_ERROR(L"Norvel::BaseModule::directMessage",
                 L"Failed to process direct message. Module: %ls. Module Status: %ls(%lu)", moduleName.c_str(),
                 moduleStatusName(status), static_cast<unsigned long>(status));
  }
  return status;
}

uint32_t BaseModule::unload() {
  if (!moduleManager) {
    // Nobody was asked to unload the module: that is a failure, not a success.
    NV_LOG_ERROR(L"Norvel::BaseModule::unload", L"Failed to unload module due to nullptr");
    return MODULE_STATUS_INVALID_STATE;
  }
  // The host may tear this module down inside the call: the manager and the name it reads
  // stay alive until the call has returned, and nothing of the module is used afterwards.
  const std::shared_ptr<internal::ModuleManagerShim> manager = moduleManager;
  const std::wstring name = moduleName;
  uint32_t status = manager->unloadModule(name);
  // From here on just the local status and fixed texts are used, because the module object may
  // already be gone.
  if (status != MODULE_STATUS_SUCCESS) {
    NV_LOG_ERROR(L"Norvel::BaseModule::unload", L"Failed to unload module. Error code: %lu.",
                 static_cast<unsigned long>(status));
  }
  return status;
}

// Collects the clients afresh on each call, the module's own first, so a settings client
// registered after initialisation is found too. The list is empty when neither is present, and the
// loops over it then do nothing.
std::vector<MessageBusClient*> BaseModule::deliveringClients() const {
  std::vector<MessageBusClient*> clients;
  if (auto* own = dynamic_cast<MessageBusClient*>(messageBus.get())) clients.push_back(own);
  std::shared_ptr<SettingsManagerClient> settings;
  try {
    settings = container ? container->resolve<SettingsManagerClient>(defaultRegistrationName) : nullptr;
  } catch (...) {
    // A resolve that throws is treated like a missing settings client, so the shutdown steps still
    // reach the module's own client.
    settings = nullptr;
  }
  if (settings) {
    auto* theirs = dynamic_cast<MessageBusClient*>(&settings->bus());
    // When the settings client works over the module's own bus, both casts give the same pointer
    // and it is listed once, so each step runs once per client.
    if (theirs != nullptr && (clients.empty() || clients[0] != theirs)) clients.push_back(theirs);
  }
  return clients;
}

void BaseModule::endDeliveries() {
  // Raised before the clients are closed: a handler that watches the signal can then finish early,
  // instead of holding up a close that waits for it.
  stop_->raise();
  for (MessageBusClient* client : deliveringClients()) client->closeDeliveries();
}

void BaseModule::removeSubscriptions() {
  for (MessageBusClient* client : deliveringClients()) client->removeSubscriptions();
}

void BaseModule::resumeDeliveries() {
  // Reset before any client reopens, or the first handler to run could still see the old stop and
  // give up.
  stop_->reset();
  for (MessageBusClient* client : deliveringClients()) client->reopenDeliveries();
}

// Bus operations before a successful base initialisation have no bus to go to.
uint32_t BaseModule::publish(const std::shared_ptr<Message>& message) { if (!messageBus) return MODULE_STATUS_INVALID_STATE;
  return messageBus->publish(message); }

uint32_t BaseModule::publishFlagged(const std::shared_ptr<Message>& message) {
  if (!messageBus) return MODULE_STATUS_INVALID_STATE;
  return messageBus->publishFlagged(message);
}

// The handler is taken by value and moved on to the bus. Without a bus it is destroyed uncalled,
// so the returned status is the caller's sole notice.
uint32_t BaseModule::request(const std::shared_ptr<Message>& message, ReplyHandler handler,
                             const uint64_t& timeoutMs) {
  if (!messageBus) return MODULE_STATUS_INVALID_STATE;
  return messageBus->request(message, std::move(handler), timeoutMs);
}

// This form hands the reply back through the reference instead of a handler; without a bus the
// reference is left as it was.
uint32_t BaseModule::request(const std::shared_ptr<Message>& message, std::shared_ptr<Reply>& reply,
                             const uint64_t& timeoutMs) {
  if (!messageBus) return MODULE_STATUS_INVALID_STATE;
  return messageBus->request(message, reply, timeoutMs);
}

uint32_t BaseModule::requestFlagged(const std::shared_ptr<Message>& message, ReplyHandler handler,
                                    const uint64_t& timeoutMs) {
  if (!messageBus) return MODULE_STATUS_INVALID_STATE;
  return messageBus->requestFlagged(message, std::move(handler), timeoutMs);
}

uint32_t BaseModule::requestFlagged(const std::shared_ptr<Message>& message, std::shared_ptr<Reply>& reply,
                                    const uint64_t& timeoutMs) {
  if (!messageBus) return MODULE_STATUS_INVALID_STATE;
  return messageBus->requestFlagged(message, reply, timeoutMs);
}

// Without a bus nothing is remembered for later: a subscription made too early must be made again
// after base initialisation.
uint32_t BaseModule::subscribe(const std::wstring& messageName, const std::wstring& alias, MessageHandler handler) {
  if (!messageBus) return MODULE_STATUS_INVALID_STATE;
  return messageBus->subscribe(messageName, alias, std::move(handler));
}

uint32_t BaseModule::subscribe(const std::wstring& messageName, MessageHandler handler) {
  if (!messageBus) return MODULE_STATUS_INVALID_STATE;
  return messageBus->subscribe(messageName, std::move(handler));
}

uint32_t BaseModule::subscribeInSession(const std::wstring& messageName, const std::wstring& alias,
                                        MessageHandler handler) {
  if (!messageBus) return MODULE_STATUS_INVALID_STATE;
  return messageBus->subscribeInSession(messageName, alias, std::move(handler));
}

uint32_t BaseModule::subscribeInSession(const std::wstring& messageName, MessageHandler handler) {
  if (!messageBus) return MODULE_STATUS_INVALID_STATE;
  return messageBus->subscribeInSession(messageName, std::move(handler));
}

// The pattern is passed on as given; its matching rules are the bus's, and nothing is checked
// here.
uint32_t BaseModule::subscribeFilter(const std::wstring& pattern, const std::wstring& alias, MessageHandler handler) {
  if (!messageBus) return MODULE_STATUS_INVALID_STATE;
  return messageBus->subscribeFilter(pattern, alias, std::move(handler));
}

uint32_t BaseModule::subscribeFilter(const std::wstring& pattern, MessageHandler handler) {
  if (!messageBus) return MODULE_STATUS_INVALID_STATE;
  return messageBus->subscribeFilter(pattern, std::move(handler));
}

uint32_t BaseModule::subscribeFilterInSession(const std::wstring& pattern, const std::wstring& alias,
                                              MessageHandler handler) {
  if (!messageBus) return MODULE_STATUS_INVALID_STATE;
  return messageBus->subscribeFilterInSession(pattern, alias, std::move(handler));
}

uint32_t BaseModule::subscribeFilterInSession(const std::wstring& pattern, MessageHandler handler) {
  if (!messageBus) return MODULE_STATUS_INVALID_STATE;
  return messageBus->subscribeFilterInSession(pattern, std::move(handler));
}

// Takes the alias, not the message name or pattern, so a caller that means to end one subscription
// by itself should keep the alias it gave.
uint32_t BaseModule::unsubscribe(const std::wstring& alias) { if (!messageBus) return MODULE_STATUS_INVALID_STATE;
  return messageBus->unsubscribe(alias); }

}  // namespace Norvel
