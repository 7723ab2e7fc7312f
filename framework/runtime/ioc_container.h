// A per-module registry of shared objects keyed by their interface type and a name.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <typeinfo>

namespace Tessel {

class IOCFactoryInterface {
 public:
  virtual ~IOCFactoryInterface() = default;
  virtual const std::type_info& registeredType() const = 0;
  virtual const std::wstring& registrationName() const = 0;
  virtual std::shared_ptr<void> resolveAny() = 0;
};

template <typename T>
class IOCBaseFactory : public IOCFactoryInterface {
 public:
  explicit IOCBaseFactory(std::wstring name) : name_(std::move(name)) {}
  const std::type_info& registeredType() const override { return typeid(T); }
  const std::wstring& registrationName() const override { return name_; }
  std::shared_ptr<void> resolveAny() override { return resolve(); }
  virtual std::shared_ptr<T> resolve() = 0;

 private:
  std::wstring name_;
};

template <typename T>
class IOCInstanceReturningFactory : public IOCBaseFactory<T> {
 public:
  IOCInstanceReturningFactory(std::wstring name, std::shared_ptr<T> instance)
      : IOCBaseFactory<T>(std::move(name)), instance_(std::move(instance)) {}
  std::shared_ptr<T> resolve() override { return instance_; }

 private:
  std::shared_ptr<T> instance_;
};

class IOCContainer {
 public:
  virtual ~IOCContainer() = default;

  // Registers the instance under (T, name), replacing an earlier registration of that pair.
  template <typename T>
  void registerInstance(const std::wstring& name, std::shared_ptr<T> instance) {
    if (isRegistered<T>(name)) unregister<T>(name);
    auto factory = std::make_shared<IOCInstanceReturningFactory<T>>(name, std::move(instance));
    factories_[typeKey<T>()][name] = std::move(factory);
  }

  template <typename T>
  bool isRegistered(const std::wstring& name) const {
    return getFactory<T>(name) != nullptr;
  }

  template <typename T>
  void unregister(const std::wstring& name) {
    auto type = factories_.find(typeKey<T>());
    if (type == factories_.end()) return;
    type->second.erase(name);
  }

  // Empty when (T, name) was never registered. resolveAny, or resolve of the typed factory,
  // gives the instance.
  template <typename T>
  std::shared_ptr<IOCFactoryInterface> getFactory(const std::wstring& name) const {
    auto type = factories_.find(typeKey<T>());
    if (type == factories_.end()) return nullptr;
    auto found = type->second.find(name);
    return found == type->second.end() ? nullptr : found->second;
  }

  // The instance registered under (T, name), or empty.
  template <typename T>
  std::shared_ptr<T> resolve(const std::wstring& name) const {
    auto factory = std::dynamic_pointer_cast<IOCBaseFactory<T>>(getFactory<T>(name));
    return factory ? factory->resolve() : nullptr;
  }

 private:
  template <typename T>
  static uint64_t typeKey() {
    return static_cast<uint64_t>(typeid(T).hash_code());
  }

  std::map<uint64_t, std::map<std::wstring, std::shared_ptr<IOCFactoryInterface>>> factories_;
};

}  // namespace Tessel
