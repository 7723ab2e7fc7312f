// Named text properties of the host's settings manager: read, write, remove, watch.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

namespace Norvel {

// Defines the contract for reading, writing, removing and watching settings by name, with every
// value carried as wide text or converted to and from it. Each typed overload is a separate pure
// virtual method, so an implementation must supply them all. Single calls answer with one bool,
// while most list calls answer with a map from name to success, so a batch may succeed in part.
// The timeout is a non-const reference throughout: callers must pass a variable, and an
// implementation may change it.
class SettingsManager {
 public:
  using StatusMap = std::unordered_map<std::wstring, bool>;
  using ValueMap = std::unordered_map<std::wstring, std::wstring>;
  using NameList = std::vector<std::wstring>;
  using NameCallback = std::function<void(const std::wstring& name)>;
  using NameValueCallback = std::function<void(const std::wstring& name, const std::wstring& value)>;

  // Virtual because SettingsManagerClient::getInstance hands out its object as a pointer to this
  // base, and deleting it through that pointer must run the derived destructor.
  virtual ~SettingsManager() = default;

  // Stored as they are; the settings manager keeps them across restarts.
  virtual bool setProperty(const std::wstring& name, double value, uint64_t& timeout) = 0;
  virtual bool setProperty(const std::wstring& name, unsigned int value, uint64_t& timeout) = 0;
  virtual bool setProperty(const std::wstring& name, unsigned long long value, uint64_t& timeout) = 0;
  virtual bool setProperty(const std::wstring& name, unsigned long value, uint64_t& timeout) = 0;
  virtual bool setProperty(const std::wstring& name, long long value, uint64_t& timeout) = 0;
  virtual bool setProperty(const std::wstring& name, int value, uint64_t& timeout) = 0;
  virtual bool setProperty(const std::wstring& name, bool value, uint64_t& timeout) = 0;
  // Without this overload a string literal would pick the bool one, since C++ prefers the built-in
  // pointer-to-bool conversion to the constructor of std::wstring.
  virtual bool setProperty(const std::wstring& name, const wchar_t* value, uint64_t& timeout) = 0;
  virtual bool setProperty(const std::wstring& name, const std::wstring& value, uint64_t& timeout) = 0;
  // In the client every name in `values` has an entry in the result, false unless its own response
  // reported success, so check each entry rather than the size of the map.
  virtual StatusMap setProperties(const ValueMap& values, uint64_t& timeout) = 0;

  // Marked volatile for the settings manager.
  virtual bool setVolatileProperty(const std::wstring& name, double value, uint64_t& timeout) = 0;
  virtual bool setVolatileProperty(const std::wstring& name, unsigned int value, uint64_t& timeout) = 0;
  virtual bool setVolatileProperty(const std::wstring& name, unsigned long long value, uint64_t& timeout) = 0;
  virtual bool setVolatileProperty(const std::wstring& name, unsigned long value, uint64_t& timeout) = 0;
  virtual bool setVolatileProperty(const std::wstring& name, long long value, uint64_t& timeout) = 0;
  virtual bool setVolatileProperty(const std::wstring& name, int value, uint64_t& timeout) = 0;
  virtual bool setVolatileProperty(const std::wstring& name, bool value, uint64_t& timeout) = 0;
  virtual bool setVolatileProperty(const std::wstring& name, const wchar_t* value, uint64_t& timeout) = 0;
  virtual bool setVolatileProperty(const std::wstring& name, const std::wstring& value, uint64_t& timeout) = 0;
  virtual StatusMap setVolatileProperties(const ValueMap& values, uint64_t& timeout) = 0;

  // The out value is written only when the read and the conversion succeeded.
  virtual bool getProperty(const std::wstring& name, double& value, uint64_t& timeout) = 0;
  virtual bool getProperty(const std::wstring& name, unsigned int& value, uint64_t& timeout) = 0;
  virtual bool getProperty(const std::wstring& name, unsigned long long& value, uint64_t& timeout) = 0;
  virtual bool getProperty(const std::wstring& name, unsigned long& value, uint64_t& timeout) = 0;
  virtual bool getProperty(const std::wstring& name, long long& value, uint64_t& timeout) = 0;
  virtual bool getProperty(const std::wstring& name, int& value, uint64_t& timeout) = 0;
  virtual bool getProperty(const std::wstring& name, bool& value, uint64_t& timeout) = 0;
  virtual bool getProperty(const std::wstring& name, std::wstring& value, uint64_t& timeout) = 0;
  // The client adds to `values` only the names it could read and does not clear the map first, so
  // entries from an earlier call stay.
  virtual StatusMap getProperties(const NameList& names, ValueMap& values, uint64_t& timeout) = 0;
  // The result is one bool because the caller cannot list the matching names beforehand; in the
  // client true means that the responses were read, even if none held a value.
  virtual bool getPropertiesByPrefix(const NameList& prefixes, ValueMap& values, uint64_t& timeout) = 0;
  virtual bool getPropertiesByPrefix(const std::wstring& prefix, ValueMap& values, uint64_t& timeout) = 0;

  virtual bool removeProperty(const std::wstring& name, uint64_t& timeout) = 0;
  virtual StatusMap removeProperties(const NameList& names, uint64_t& timeout) = 0;
  virtual StatusMap removePropertiesByPrefix(const NameList& prefixes, uint64_t& timeout) = 0;
  virtual bool removePropertiesByPrefix(const std::wstring& prefix, uint64_t& timeout) = 0;

  // The callback gets only the name; a watcher that needs the new value must read it or use the
  // prefix form below.
  virtual bool subscribePropertySet(NameCallback callback, const std::wstring& name) = 0;
  virtual bool subscribePropertySet(NameCallback callback) = 0;
  virtual bool subscribePropertySetByPrefix(NameValueCallback callback, const std::wstring& prefix) = 0;
  // Pass the same prefix text as at subscription, since the client finds the subscription by the
  // pattern it builds from it.
  virtual bool unsubscribePropertySetByPrefix(const std::wstring& prefix) = 0;
  virtual bool subscribePropertyDeleteByPrefix(NameCallback callback, const std::wstring& prefix) = 0;
  virtual bool unsubscribePropertyDeleteByPrefix(const std::wstring& prefix) = 0;
  virtual bool subscribePropertyRemoved(NameCallback callback, const std::wstring& name) = 0;
  virtual bool subscribePropertyRemoved(NameCallback callback) = 0;
};

}  // namespace Norvel
