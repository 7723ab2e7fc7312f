// The client side of the host's settings manager: every request goes over a bus client,
// either the one the caller gives or one of its own that binds the host's bus by itself.
#pragma once

#include <memory>

#include "services/settings_manager.h"

namespace Tessel {
class IOCContainer;
}

namespace Norvel {

class MessageBus;
class Message;

class SettingsManagerClient : public SettingsManager {
 public:
  // An empty bus: the client makes a bus client of its own (which loads the bus library).
  explicit SettingsManagerClient(std::shared_ptr<MessageBus> bus);
  ~SettingsManagerClient() override;
  SettingsManagerClient(const SettingsManagerClient&) = delete;
  SettingsManagerClient& operator=(const SettingsManagerClient&) = delete;

  // A client with a bus client of its own; empty when that could not be made (logged).
  static std::unique_ptr<SettingsManager> getInstance();

  // The bus client its requests and notifications go over (the module lifecycle ends the
  // notifications' deliveries with the module's own).
  MessageBus& bus() const;

  bool setProperty(const std::wstring& name, double value, uint64_t& timeout) override;
  bool setProperty(const std::wstring& name, unsigned int value, uint64_t& timeout) override;
  bool setProperty(const std::wstring& name, unsigned long long value, uint64_t& timeout) override;
  bool setProperty(const std::wstring& name, unsigned long value, uint64_t& timeout) override;
  bool setProperty(const std::wstring& name, long long value, uint64_t& timeout) override;
  bool setProperty(const std::wstring& name, int value, uint64_t& timeout) override;
  bool setProperty(const std::wstring& name, bool value, uint64_t& timeout) override;
  bool setProperty(const std::wstring& name, const wchar_t* value, uint64_t& timeout) override;
  bool setProperty(const std::wstring& name, const std::wstring& value, uint64_t& timeout) override;
  StatusMap setProperties(const ValueMap& values, uint64_t& timeout) override;

  bool setVolatileProperty(const std::wstring& name, double value, uint64_t& timeout) override;
  bool setVolatileProperty(const std::wstring& name, unsigned int value, uint64_t& timeout) override;
  bool setVolatileProperty(const std::wstring& name, unsigned long long value, uint64_t& timeout) override;
  bool setVolatileProperty(const std::wstring& name, unsigned long value, uint64_t& timeout) override;
  bool setVolatileProperty(const std::wstring& name, long long value, uint64_t& timeout) override;
  bool setVolatileProperty(const std::wstring& name, int value, uint64_t& timeout) override;
  bool setVolatileProperty(const std::wstring& name, bool value, uint64_t& timeout) override;
  bool setVolatileProperty(const std::wstring& name, const wchar_t* value, uint64_t& timeout) override;
  bool setVolatileProperty(const std::wstring& name, const std::wstring& value, uint64_t& timeout) override;
  StatusMap setVolatileProperties(const ValueMap& values, uint64_t& timeout) override;

  bool getProperty(const std::wstring& name, double& value, uint64_t& timeout) override;
  bool getProperty(const std::wstring& name, unsigned int& value, uint64_t& timeout) override;
  bool getProperty(const std::wstring& name, unsigned long long& value, uint64_t& timeout) override;
  bool getProperty(const std::wstring& name, unsigned long& value, uint64_t& timeout) override;
  bool getProperty(const std::wstring& name, long long& value, uint64_t& timeout) override;
  bool getProperty(const std::wstring& name, int& value, uint64_t& timeout) override;
  bool getProperty(const std::wstring& name, bool& value, uint64_t& timeout) override;
  bool getProperty(const std::wstring& name, std::wstring& value, uint64_t& timeout) override;
  StatusMap getProperties(const NameList& names, ValueMap& values, uint64_t& timeout) override;
  bool getPropertiesByPrefix(const NameList& prefixes, ValueMap& values, uint64_t& timeout) override;
  bool getPropertiesByPrefix(const std::wstring& prefix, ValueMap& values, uint64_t& timeout) override;

  bool removeProperty(const std::wstring& name, uint64_t& timeout) override;
  StatusMap removeProperties(const NameList& names, uint64_t& timeout) override;
  StatusMap removePropertiesByPrefix(const NameList& prefixes, uint64_t& timeout) override;
  bool removePropertiesByPrefix(const std::wstring& prefix, uint64_t& timeout) override;

  bool subscribePropertySet(NameCallback callback, const std::wstring& name) override;
  bool subscribePropertySet(NameCallback callback) override;
  bool subscribePropertySetByPrefix(NameValueCallback callback, const std::wstring& prefix) override;
  bool unsubscribePropertySetByPrefix(const std::wstring& prefix) override;
  bool subscribePropertyDeleteByPrefix(NameCallback callback, const std::wstring& prefix) override;
  bool unsubscribePropertyDeleteByPrefix(const std::wstring& prefix) override;
  bool subscribePropertyRemoved(NameCallback callback, const std::wstring& name) override;
  bool subscribePropertyRemoved(NameCallback callback) override;

  // Bus handlers of the notifications; they return a module status to the bus client.
  static uint32_t onPropertyNotify(const std::shared_ptr<Message>& message, const NameCallback& callback,
                                   const std::function<bool(const std::wstring&)>& filter);
  static uint32_t onPropertyNotifySet(const std::shared_ptr<Message>& message, const NameValueCallback& callback);
  static uint32_t onPropertyNotifyDelete(const std::shared_ptr<Message>& message, const NameCallback& callback);

  class Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// Registers one settings-manager client in the container, under both of its types.
void registerSettingsManagerClient(Tessel::IOCContainer& container);

}  // namespace Norvel
