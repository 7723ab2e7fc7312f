// The base of every module class: what the host gives at initialisation, the module's bus
// operations (forwarded to its bus client), direct messages and the unload request.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "runtime/ioc_container.h"
#include "runtime/message_bus.h"
#include "runtime/module.h"
#include "runtime/module_manager_shim.h"
#include "runtime/stop_signal.h"

namespace Norvel {

class MessageBusClient;

using ModuleProperties = std::unordered_map<std::wstring, std::wstring>;

class BaseModule : public Module, public MessageBus {
 public:
  // An empty container is replaced by a new one.
  explicit BaseModule(std::shared_ptr<Tessel::IOCContainer> container = nullptr);
  ~BaseModule() override;

  uint32_t initialize() override { return 0; }
  uint32_t start() override { return 0; }
  uint32_t stop() override { return 0; }
  uint32_t uninitialize() override { return 0; }

  // Stores the names and properties (also on failure), then the manager and the bus, and
  // registers the bus in the container under defaultRegistrationName.
  virtual uint32_t baseInitialize(const std::wstring& moduleName, const std::wstring& secondName,
                                  const ModuleProperties& properties,
                                  std::shared_ptr<internal::ModuleManagerShim> moduleManager,
                                  std::shared_ptr<MessageBus> messageBus);

  // Delivers a directly given message through the bus client's dispatch.
  uint32_t directMessage(const std::shared_ptr<Message>& message);
  // Asks the host's module manager to unload this module.
  uint32_t unload();

  const std::wstring& getModuleName() const { return moduleName; }

  // The module's stop: raised when the host uninitialises or destroys the module (and by a
  // module whose own stop ends its work), reset when the module is initialised. Whatever the
  // module runs watches it; shared, so that work left to end on its own may keep it.
  const std::shared_ptr<StopSignal>& stopSignal() const { return stop_; }

  // The module lifecycle's steps around the module's own operations (the entry functions call
  // them; a module need not):
  // - endDeliveries: raises the stop, then no handler of the module's bus client or of the
  //   settings-manager client in its container starts any more, and none runs once it returns
  //   (but one on the calling thread), so nothing a handler uses is released under it;
  // - removeSubscriptions: every subscription of those clients ends;
  // - resumeDeliveries: the stop is reset and handlers run again (before `initialize`).
  void endDeliveries();
  void removeSubscriptions();
  void resumeDeliveries();

  uint32_t publish(const std::shared_ptr<Message>& message) override;
  uint32_t publishFlagged(const std::shared_ptr<Message>& message) override;
  uint32_t request(const std::shared_ptr<Message>& message, ReplyHandler handler, const uint64_t& timeoutMs) override;
  uint32_t request(const std::shared_ptr<Message>& message, std::shared_ptr<Reply>& reply,
                   const uint64_t& timeoutMs) override;
  uint32_t requestFlagged(const std::shared_ptr<Message>& message, ReplyHandler handler,
                          const uint64_t& timeoutMs) override;
  uint32_t requestFlagged(const std::shared_ptr<Message>& message, std::shared_ptr<Reply>& reply,
                          const uint64_t& timeoutMs) override;
  uint32_t subscribe(const std::wstring& messageName, const std::wstring& alias, MessageHandler handler) override;
  uint32_t subscribe(const std::wstring& messageName, MessageHandler handler) override;
  uint32_t subscribeInSession(const std::wstring& messageName, const std::wstring& alias,
                              MessageHandler handler) override;
  uint32_t subscribeInSession(const std::wstring& messageName, MessageHandler handler) override;
  uint32_t subscribeFilter(const std::wstring& pattern, const std::wstring& alias, MessageHandler handler) override;
  uint32_t subscribeFilter(const std::wstring& pattern, MessageHandler handler) override;
  uint32_t subscribeFilterInSession(const std::wstring& pattern, const std::wstring& alias,
                                    MessageHandler handler) override;
  uint32_t subscribeFilterInSession(const std::wstring& pattern, MessageHandler handler) override;
  uint32_t unsubscribe(const std::wstring& alias) override;

 protected:
  std::wstring moduleName;
  std::wstring secondName;
  ModuleProperties properties;
  std::shared_ptr<internal::ModuleManagerShim> moduleManager;
  std::shared_ptr<MessageBus> messageBus;
  std::shared_ptr<Tessel::IOCContainer> container;

 private:
  // The bus clients whose handlers are the module's: its own and its settings client's.
  std::vector<MessageBusClient*> deliveringClients() const;

  std::shared_ptr<StopSignal> stop_ = std::make_shared<StopSignal>();
};

}  // namespace Norvel
