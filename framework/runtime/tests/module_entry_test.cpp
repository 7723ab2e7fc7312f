// The four exports and the module table, driven as the host's module manager drives them.
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>

#include "fake_host_bus.h"
#include "runtime/base_module.h"
#include "runtime/framework_constants.h"
#include "runtime/message_bus_client.h"
#include "runtime/module_entry.h"
#include "runtime/module_status.h"

using namespace Norvel;
using testing_bus::FakeHostBus;

namespace {

enum class Factory { BaseModule, PlainModule, Throws, Fails, NoObject };
Factory factoryMode = Factory::BaseModule;
int modulesDestroyed = 0;

class EntryModule : public BaseModule {
 public:
  ~EntryModule() override { ++modulesDestroyed; }
  uint32_t initialize() override {
    ++initialized;
    subscribe(L"Direct.Topic", [this](const std::shared_ptr<Message>& message) -> uint32_t {
      delivered.push_back(message);
      if (throwOnDelivery) throw std::runtime_error("handler failed");
      return 0x80000002;  // ignored by the delivery
    });
    return initializeResult;
  }
  uint32_t baseInitialize(const std::wstring& name, const std::wstring& second, const ModuleProperties& props,
                          std::shared_ptr<internal::ModuleManagerShim> manager,
                          std::shared_ptr<MessageBus> bus) override {
    if (baseFailure != 0) return baseFailure;
    return BaseModule::baseInitialize(name, second, props, std::move(manager), std::move(bus));
  }
  uint32_t start() override { return 0x80000011; }
  uint32_t stop() override { return 0x80000004; }
  uint32_t uninitialize() override {
    if (onUninitialize) onUninitialize();
    return 0x8000000B;
  }
  const ModuleProperties& props() const { return properties; }
  const std::wstring& second() const { return secondName; }
  const std::shared_ptr<Tessel::IOCContainer>& objects() const { return container; }
  const std::shared_ptr<MessageBus>& bus() const { return messageBus; }

  int initialized = 0;
  uint32_t initializeResult = 0;
  bool throwOnDelivery = false;
  uint32_t baseFailure = 0;
  std::vector<std::shared_ptr<Message>> delivered;
  std::function<void()> onUninitialize;
};

class PlainModule : public Module {
 public:
  ~PlainModule() override { ++modulesDestroyed; }
  uint32_t initialize() override { return 0x80000011; }
  uint32_t start() override { return 0; }
  uint32_t stop() override { return 0; }
  uint32_t uninitialize() override { return 0; }
};

const ModuleFunctionTable& table() { return *CreateObject(); }

EntryModule* entryModule(ModuleHandle* handle) { return dynamic_cast<EntryModule*>(handle->module); }

ModuleHandle* const kPoison = reinterpret_cast<ModuleHandle*>(0xdeadbeef);

uint32_t noUnload(void*, const wchar_t*, uint32_t) { return 0; }

}  // namespace

namespace Norvel {

uint32_t createModule(Module** place) {
  if (place == nullptr) return MODULE_STATUS_INVALID_PARAMETER;
  switch (factoryMode) {
    case Factory::BaseModule: *place = new EntryModule(); return 0;
    case Factory::PlainModule: *place = new PlainModule(); return 0;
    case Factory::Throws: throw std::runtime_error("factory failed");
    case Factory::Fails: return MODULE_STATUS_UNSUCCESSFUL;
    case Factory::NoObject: return 0;
  }
  return MODULE_STATUS_UNSUCCESSFUL;
}

void destroyModule(Module* module) { delete module; }

}  // namespace Norvel

class EntryTest : public ::testing::Test {
 protected:
  EntryTest() : scope_(host_) { factoryMode = Factory::BaseModule; }
  ~EntryTest() override {
    if (handle_ != nullptr && handle_ != kPoison) table().DestroyModule(handle_);
  }

  uint32_t initializeV2(uint32_t count, const wchar_t* const* keys, const wchar_t* const* values) {
    return table().InitializeModuleV2(handle_, L"EntryModule", L"Second", count, keys, values, nullptr, &noUnload,
                                      FakeHostBus::handle(), FakeHostBus::table());
  }

  FakeHostBus host_;
  testing_bus::ScopedFakeHostBus scope_;
  testing_bus::LogRecorder log_;
  ModuleHandle* handle_ = kPoison;
};

TEST_F(EntryTest, Exports) {
  EXPECT_EQ(CreateObject(), CreateObject());
  EXPECT_EQ(2001000u, GetVersionNum());
  EXPECT_STREQ("2.1.0", GetVersionStr());
  ReleaseObject(nullptr);
  const ModuleFunctionTable* functions = CreateObject();
  EXPECT_NE(nullptr, functions->NewModule);
  EXPECT_NE(nullptr, functions->InitializeModuleV2);
}

TEST_F(EntryTest, NewModuleByFactoryOutcome) {
  EXPECT_EQ(0x80000008u, table().NewModule(nullptr, L"M"));
  EXPECT_TRUE(log_.has(4, L"NewModule", L"Invalid handle address."));

  const struct {
    Factory mode;
    uint32_t status;
  } failures[] = {{Factory::Throws, 0x8000000F}, {Factory::Fails, 0x80000002}};
  for (const auto& c : failures) {
    SCOPED_TRACE(static_cast<int>(c.mode));
    factoryMode = c.mode;
    EXPECT_EQ(c.status, table().NewModule(&handle_, L"M"));
    EXPECT_EQ(kPoison, handle_);  // the place is not written
  }

  factoryMode = Factory::BaseModule;
  modulesDestroyed = 0;
  ASSERT_EQ(0u, table().NewModule(&handle_, L""));
  ASSERT_NE(kPoison, handle_);
  ASSERT_TRUE(entryModule(handle_));
  EXPECT_EQ(&destroyModule, handle_->deleter);
  EXPECT_EQ(0u, table().DestroyModule(handle_));
  EXPECT_EQ(1, modulesDestroyed);
  handle_ = kPoison;

  // Success without an object: a handle without a module, which the other entries refuse.
  factoryMode = Factory::NoObject;
  ASSERT_EQ(0u, table().NewModule(&handle_, L"M"));
  ASSERT_NE(kPoison, handle_);
  EXPECT_EQ(nullptr, handle_->module);
  EXPECT_EQ(0x80000008u, table().StartModule(handle_));
  EXPECT_TRUE(log_.has(4, L"StartModule", L"Invalid handle."));
}

TEST_F(EntryTest, HandleTests) {
  ModuleHandle empty{&destroyModule, nullptr};
  const struct {
    const wchar_t* entry;
    std::function<uint32_t(ModuleHandle*)> call;
  } entries[] = {
      {L"InitializeModule", [](ModuleHandle* h) {
         return table().InitializeModule(h, L"M", L"", 0, nullptr, nullptr, nullptr, &noUnload);
       }},
      {L"StartModule", [](ModuleHandle* h) { return table().StartModule(h); }},
      {L"StopModule", [](ModuleHandle* h) { return table().StopModule(h); }},
      {L"UninitializeModule", [](ModuleHandle* h) { return table().UninitializeModule(h); }},
      {L"DirectMessage", [](ModuleHandle* h) { return table().DirectMessage(h, nullptr, L"T", L"S", L"P"); }},
      {L"InitializeModuleV2", [](ModuleHandle* h) {
         return table().InitializeModuleV2(h, L"M", L"", 0, nullptr, nullptr, nullptr, &noUnload,
                                           FakeHostBus::handle(), FakeHostBus::table());
       }},
  };
  for (const auto& e : entries) {
    SCOPED_TRACE(testing::Message() << std::wstring(e.entry).size());
    for (ModuleHandle* handle : {static_cast<ModuleHandle*>(nullptr), &empty}) {
      testing_bus::LogRecorder log;
      EXPECT_EQ(0x80000008u, e.call(handle));
      EXPECT_TRUE(log.has(4, e.entry, L"Invalid handle."));
    }
  }
  testing_bus::LogRecorder log;
  EXPECT_EQ(0x80000008u, table().DestroyModule(nullptr));
  EXPECT_TRUE(log.has(4, L"DestroyModule", L"Invalid handle."));
  // A handle NewModule gave out without a module is destroyed without calling the deleter.
  factoryMode = Factory::NoObject;
  ModuleHandle* withoutModule = nullptr;
  ASSERT_EQ(0u, table().NewModule(&withoutModule, L"M"));
  EXPECT_EQ(0u, table().DestroyModule(withoutModule));
  factoryMode = Factory::BaseModule;
  // Only what NewModule gave out, and only until it is destroyed, is a handle: a foreign value or
  // one destroyed already is refused before anything is read through it.
  log.clear();
  EXPECT_EQ(0x80000008u, table().DestroyModule(&empty));
  ModuleHandle* destroyed = nullptr;
  ASSERT_EQ(0u, table().NewModule(&destroyed, L"M"));
  ASSERT_EQ(0u, table().DestroyModule(destroyed));
  EXPECT_EQ(0x80000008u, table().StartModule(destroyed));
  EXPECT_EQ(0x80000008u, table().DestroyModule(destroyed));
  EXPECT_TRUE(log.has(4, L"StartModule", L"Invalid handle."));
  EXPECT_TRUE(log.has(4, L"DestroyModule", L"Invalid handle."));
}

TEST_F(EntryTest, InitializeV2BuildsPropertiesAndTheBus) {
  ASSERT_EQ(0u, table().NewModule(&handle_, L"EntryModule"));
  const wchar_t* keys[] = {L"Mode", L"Level", L"Mode", L"mode"};
  const wchar_t* values[] = {L"first", L"3", L"second", L"lower"};
  ASSERT_EQ(0u, initializeV2(4, keys, values));
  EntryModule* module = entryModule(handle_);
  EXPECT_EQ(1, module->initialized);
  EXPECT_EQ(L"EntryModule", module->getModuleName());
  EXPECT_EQ(L"Second", module->second());
  EXPECT_EQ((ModuleProperties{{L"Mode", L"first"}, {L"Level", L"3"}, {L"mode", L"lower"}}), module->props());
  ASSERT_TRUE(dynamic_cast<MessageBusClient*>(module->bus().get()));
  EXPECT_EQ(module->bus(), module->objects()->resolve<MessageBus>(defaultRegistrationName));
  ASSERT_EQ(1u, host_.subscriptions.size());
  EXPECT_EQ(L"Direct.Topic", host_.subscriptions[0].name);

  EXPECT_EQ(0x80000011u, table().StartModule(handle_));
  EXPECT_EQ(0x80000004u, table().StopModule(handle_));
  EXPECT_EQ(0x8000000Bu, table().UninitializeModule(handle_));
  EXPECT_EQ(0u, table().DestroyModule(handle_));
  handle_ = kPoison;
  EXPECT_EQ(1u, host_.unsubscribed.size());  // the client went with the module
}

TEST_F(EntryTest, InitializeWithNoPropertiesAndModuleResult) {
  ASSERT_EQ(0u, table().NewModule(&handle_, L"EntryModule"));
  entryModule(handle_)->initializeResult = 0x80000006;
  EXPECT_EQ(0x80000006u, initializeV2(0, nullptr, nullptr));
  EXPECT_TRUE(entryModule(handle_)->props().empty());
}

TEST_F(EntryTest, FailedBaseInitializationSkipsTheModule) {
  ASSERT_EQ(0u, table().NewModule(&handle_, L"EntryModule"));
  entryModule(handle_)->baseFailure = 0x80000008;
  EXPECT_EQ(0x80000008u, initializeV2(0, nullptr, nullptr));
  EXPECT_EQ(0, entryModule(handle_)->initialized);
  EXPECT_TRUE(log_.has(4, L"InitializeModuleV2", L"Failed to initialize base module. Error code 2147483656."));
}

TEST_F(EntryTest, NullBusIsAnException) {
  ASSERT_EQ(0u, table().NewModule(&handle_, L"EntryModule"));
  EXPECT_EQ(0x8000000Fu, table().InitializeModuleV2(handle_, L"M", L"", 0, nullptr, nullptr, nullptr, &noUnload,
                                                     nullptr, FakeHostBus::table()));
  EXPECT_EQ(0x8000000Fu, table().InitializeModuleV2(handle_, L"M", L"", 0, nullptr, nullptr, nullptr, &noUnload,
                                                     FakeHostBus::handle(), nullptr));
  EXPECT_EQ(0, entryModule(handle_)->initialized);
}

TEST_F(EntryTest, InitializeWithoutBusLibrary) {
  if (testing_bus::busLibraryBesideProgram()) GTEST_SKIP() << "a bus library sits beside the test program";
  ASSERT_EQ(0u, table().NewModule(&handle_, L"EntryModule"));
  EXPECT_EQ(0x8000000Fu, table().InitializeModule(handle_, L"M", L"", 0, nullptr, nullptr, nullptr, &noUnload));
  EXPECT_EQ(0, entryModule(handle_)->initialized);
}

TEST_F(EntryTest, DirectMessageReachesTheModulesSubscriptions) {
  ASSERT_EQ(0u, table().NewModule(&handle_, L"EntryModule"));
  ASSERT_EQ(0u, initializeV2(0, nullptr, nullptr));
  EntryModule* module = entryModule(handle_);
  MessageHeader header = headerTemplate();
  header.messageId = 31;
  EXPECT_EQ(0u, table().DirectMessage(handle_, &header, L"Direct.Topic", L"", L"{\"a\":1}"));
  EXPECT_EQ(0u, table().DirectMessage(handle_, nullptr, L"Other.Topic", L"Peer", L"{}"));
  ASSERT_EQ(1u, module->delivered.size());
  EXPECT_EQ(L"runtime_entry_tests.exe", module->delivered[0]->sender());
  EXPECT_EQ(31u, module->delivered[0]->header()->messageId);
  EXPECT_EQ(L"{\"a\":1}", module->delivered[0]->payload());

  module->throwOnDelivery = true;
  EXPECT_EQ(0x8000000Fu, table().DirectMessage(handle_, nullptr, L"Direct.Topic", L"Peer", L"{}"));
  module->throwOnDelivery = false;
  EXPECT_EQ(0u, table().DirectMessage(handle_, nullptr, L"Direct.Topic", L"Peer", L"{}"));
  EXPECT_EQ(3u, module->delivered.size());
}

// The lifecycle ends the module's deliveries before the module releases what its handlers use:
// in UninitializeModule no handler runs any more and the stop is raised; after it, and after a
// failed initialisation, the module's subscriptions are gone; a new initialisation resets it.
TEST_F(EntryTest, DeliveriesEndBeforeUninitializeAndWithAFailedInitialization) {
  ASSERT_EQ(0u, table().NewModule(&handle_, L"EntryModule"));
  ASSERT_EQ(0u, initializeV2(0, nullptr, nullptr));
  EntryModule* module = entryModule(handle_);
  EXPECT_FALSE(module->stopSignal()->raised());
  const auto subscription = host_.subscriptions.at(0);
  EXPECT_EQ(0x80000002u, subscription.messageEntry(subscription.context, nullptr, L"Direct.Topic", L"Peer", L"{}"));
  bool stoppedInside = false;
  size_t handledInside = 99;
  uint32_t statusInside = 99;
  module->onUninitialize = [&] {
    stoppedInside = module->stopSignal()->raised();
    statusInside = subscription.messageEntry(subscription.context, nullptr, L"Direct.Topic", L"Peer", L"{}");
    handledInside = module->delivered.size();
    EXPECT_TRUE(host_.unsubscribed.empty()) << "removed before the module's own uninitialize";
  };
  EXPECT_EQ(0x8000000Bu, table().UninitializeModule(handle_));
  EXPECT_TRUE(stoppedInside);
  EXPECT_EQ(0u, statusInside) << "a delivery in UninitializeModule is answered 0";
  EXPECT_EQ(1u, handledInside) << "the handler ran inside UninitializeModule";
  EXPECT_EQ((std::vector<uint32_t>{subscription.id}), host_.unsubscribed);
  module->onUninitialize = nullptr;

  // Initialised again: the stop is reset; a failed initialisation leaves nothing subscribed.
  host_.unsubscribed.clear();
  module->initializeResult = 0x80000002;
  EXPECT_EQ(0x80000002u, initializeV2(0, nullptr, nullptr));
  ASSERT_EQ(2u, host_.subscriptions.size());
  EXPECT_EQ((std::vector<uint32_t>{host_.subscriptions[1].id}), host_.unsubscribed);
  EXPECT_TRUE(module->stopSignal()->raised());
  module->initializeResult = 0;
  ASSERT_EQ(0u, initializeV2(0, nullptr, nullptr));
  EXPECT_FALSE(module->stopSignal()->raised());
  // Destroyed without UninitializeModule: the subscription ends with the deliveries first.
  EXPECT_EQ(0u, table().DestroyModule(handle_));
  handle_ = kPoison;
  EXPECT_EQ(2u, host_.unsubscribed.size());
}

TEST_F(EntryTest, ModuleThatIsNotABaseModule) {
  factoryMode = Factory::PlainModule;
  ASSERT_EQ(0u, table().NewModule(&handle_, L"Plain"));
  EXPECT_EQ(0x80000011u, table().InitializeModule(handle_, L"M", L"", 0, nullptr, nullptr, nullptr, &noUnload));
  EXPECT_EQ(0x80000011u, initializeV2(0, nullptr, nullptr));
  EXPECT_TRUE(host_.subscriptions.empty());
  EXPECT_EQ(0u, table().DirectMessage(handle_, nullptr, L"T", L"S", L"P"));
}
