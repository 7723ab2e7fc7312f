/*
 * Lets the host create, drive and destroy a module through a table of plain functions. NewModule
 * makes the module, wraps it in a handle and records that handle in a locked set; the later
 * entries look the handle up there before they touch it, and DestroyModule takes it out again.
 * Module code is called inside guardedCall, so the host sees statuses and no exceptions. Modules
 * derived from BaseModule also get properties, a manager shim and a bus client at initialisation,
 * and have their deliveries and subscriptions ended before they go.
 */
#include "runtime/module_entry.h"

#include <memory>
#include <mutex>
#include <string>
#include <typeinfo>
#include <unordered_set>

#include "base/logging.h"
#include "runtime/base_module.h"
#include "runtime/message_bus_client.h"
#include "runtime/message_bus_shim_impl.h"
#include "runtime/module_status.h"

namespace Norvel {

namespace {

// Runs an entry's body; every exception becomes MODULE_STATUS_UNKNOWN_EXCEPTION.
template <typename Body>
uint32_t guardedCall(Body body) {
  try {
    return body();
  } catch (...) {
    return MODULE_STATUS_UNKNOWN_EXCEPTION;
  }
}

// The handles NewModule gave out and DestroyModule has not taken back: a host that passes any
// other value (one already destroyed, one of another library) gets "Invalid handle." instead of
// a call through freed or foreign memory.
struct IssuedHandles {
  // Guards the set only. The helpers below release it before any module code runs, so a slow start
  // or stop does not hold up calls on other handles.
  std::mutex lock;
  std::unordered_set<const ModuleHandle*> handles;
};

IssuedHandles& issuedHandles() {
  static IssuedHandles* issued = new IssuedHandles();  // outlives every static destructor
  return *issued;
}

bool isIssued(const ModuleHandle* handle) {
  IssuedHandles& issued = issuedHandles();
  std::lock_guard<std::mutex> guard(issued.lock);
  // Compares the address without reading through it, so a pointer to freed memory can be looked
  // up.
  return issued.handles.count(handle) != 0;
}

void issue(const ModuleHandle* handle) {
  IssuedHandles& issued = issuedHandles();
  std::lock_guard<std::mutex> guard(issued.lock);
  issued.handles.insert(handle);
}

// Takes a handle back; false when it was not given out (or was taken back already).
bool takeBack(const ModuleHandle* handle) {
  IssuedHandles& issued = issuedHandles();
  std::lock_guard<std::mutex> guard(issued.lock);
  return issued.handles.erase(handle) != 0;
}

bool validHandle(const ModuleHandle* handle, const wchar_t* entry) {
  // The order matters: the module member is read only after the handle is known to be non-null and
  // issued.
  if (handle != nullptr && isIssued(handle) && handle->module != nullptr) return true;
  NV_LOG_ERROR(entry, L"Invalid handle.");
  return false;
}

uint32_t newModule(ModuleHandle** place, const wchar_t* moduleName) {
  if (place == nullptr) {
    NV_LOG_ERROR(L"NewModule", L"Invalid handle address.");
    return MODULE_STATUS_INVALID_PARAMETER;
  }
  // Done before createModule, so the name is already set while the module is constructed. A null
  // or empty name leaves the log context as it was.
  if (moduleName != nullptr && moduleName[0] != L'\0') setLogContext(nullptr, moduleName, nullptr, nullptr, 0);
  return guardedCall([place] {
    Module* module = nullptr;
    uint32_t status = createModule(&module);
    // On failure the host's place is left unwritten and no handle is recorded.
    if (status != MODULE_STATUS_SUCCESS) return status;
    *place = new ModuleHandle{&destroyModule, module};
    // From here on validHandle accepts the handle; before this insert each entry would refuse it.
    issue(*place);
    return MODULE_STATUS_SUCCESS;
  });
}

uint32_t destroyModuleEntry(ModuleHandle* handle) {
  // Looking up and erasing is one step under the lock, so when two calls pass the same handle only
  // one goes on to delete it. The handle is also refused by the other entries before the teardown
  // starts.
  if (handle == nullptr || !takeBack(handle)) {
    NV_LOG_ERROR(L"DestroyModule", L"Invalid handle.");
    return MODULE_STATUS_INVALID_PARAMETER;
  }
  return guardedCall([handle] {
    // Destroyed with or without UninitializeModule: no handler runs into the members the
    // module's destructor releases.
    if (auto* base = dynamic_cast<BaseModule*>(handle->module)) {
      base->endDeliveries();
      base->removeSubscriptions();
    }
    // The handle's destructor calls its deleter, destroyModule, which deletes the module.
    delete handle;
    return MODULE_STATUS_SUCCESS;
  });
}

// The common steps of both initialisation entries; makeBus gives the module's bus client.
template <typename MakeBus>
uint32_t initializeWith(ModuleHandle* handle, const wchar_t* moduleName, const wchar_t* secondName, uint32_t count,
                        const wchar_t* const* keys, const wchar_t* const* values, void* context,
                        UnloadModuleFunction unload, const wchar_t* entry, MakeBus makeBus) {
  if (!validHandle(handle, entry)) return MODULE_STATUS_INVALID_PARAMETER;
  return guardedCall([&] {
    auto* base = dynamic_cast<BaseModule*>(handle->module);
    // A module that is not a BaseModule gets no properties, manager or bus. makeBus is not called
    // for it, so the bus arguments of InitializeModuleV2 are not even tested.
    if (base == nullptr) return handle->module->initialize();
    ModuleProperties properties;
    for (uint32_t i = 0; i < count; ++i) properties.emplace(keys[i], values[i]);  // the first value stays
    auto manager = std::make_shared<internal::ModuleManagerShim>(context, unload);
    // Runs inside the guard: a null bus handle or function table makes the shim's constructor
    // throw, and the host gets MODULE_STATUS_UNKNOWN_EXCEPTION before baseInitialize has run.
    std::shared_ptr<MessageBus> bus = makeBus();
    uint32_t status = base->baseInitialize(moduleName, secondName, properties, manager, bus);
    if (status != MODULE_STATUS_SUCCESS) {
      NV_LOG_ERROR(entry, L"Failed to initialize base module. Error code %lu.", static_cast<unsigned long>(status));
      return status;
    }
    // Comes after the base is set up and before the module's own initialize, which may subscribe.
    // UninitializeModule and a failed initialisation end deliveries, so a later initialisation has
    // to resume them.
    base->resumeDeliveries();
    status = handle->module->initialize();
    if (status != MODULE_STATUS_SUCCESS) {
      // A failed initialisation serves nothing: what it subscribed goes again (the module
      // ends the threads it started).
      base->endDeliveries();
      base->removeSubscriptions();
    }
    return status;
  });
}

uint32_t initializeModule(ModuleHandle* handle, const wchar_t* moduleName, const wchar_t* secondName, uint32_t count,
                          const wchar_t* const* keys, const wchar_t* const* values, void* context,
                          UnloadModuleFunction unload) {
  // This entry receives no bus handle or table, so the client is made without a shim;
  // InitializeModuleV2 gives it one over the host's bus.
  return initializeWith(handle, moduleName, secondName, count, keys, values, context, unload, L"InitializeModule",
                        [] { return std::make_shared<MessageBusClient>(); });
}

uint32_t initializeModuleV2(ModuleHandle* handle, const wchar_t* moduleName, const wchar_t* secondName,
                            uint32_t count, const wchar_t* const* keys, const wchar_t* const* values, void* context,
                            UnloadModuleFunction unload, void* busHandle, const BusFunctionTable* busFunctions) {
  return initializeWith(handle, moduleName, secondName, count, keys, values, context, unload, L"InitializeModuleV2",
                        [busHandle, busFunctions] {
                          return std::make_shared<MessageBusClient>(
                              std::make_shared<MessageBusShimImpl>(busHandle, busFunctions), nullptr);
                        });
}

uint32_t startModule(ModuleHandle* handle) {
  if (!validHandle(handle, L"StartModule")) return MODULE_STATUS_INVALID_PARAMETER;
  return guardedCall([handle] { return handle->module->start(); });
}

uint32_t stopModule(ModuleHandle* handle) {
  if (!validHandle(handle, L"StopModule")) return MODULE_STATUS_INVALID_PARAMETER;
  // This layer leaves deliveries and subscriptions as they are on a stop; they end at
  // UninitializeModule or DestroyModule.
  return guardedCall([handle] { return handle->module->stop(); });
}

uint32_t uninitializeModule(ModuleHandle* handle) {
  if (!validHandle(handle, L"UninitializeModule")) return MODULE_STATUS_INVALID_PARAMETER;
  return guardedCall([handle] {
    auto* base = dynamic_cast<BaseModule*>(handle->module);
    if (base == nullptr) return handle->module->uninitialize();
    // The stop first, and no handler running, before the module releases what they use; the
    // subscriptions it leaves end after it.
    base->endDeliveries();
    // Kept so that the host gets the module's own result after the remaining subscriptions are
    // removed.
    const uint32_t status = handle->module->uninitialize();
    base->removeSubscriptions();
    return status;
  });
}

uint32_t directMessageEntry(ModuleHandle* handle, const MessageHeader* header, const wchar_t* topic,
                            const wchar_t* sender, const wchar_t* payload) {
  if (!validHandle(handle, L"DirectMessage")) return MODULE_STATUS_INVALID_PARAMETER;
  return guardedCall([&] {
    auto message = createHostMessage(header, topic, sender, payload);
    // Here a message that cannot be made has a status of its own, unlike in the bus callbacks,
    // where it becomes an exception.
    if (!message) return MODULE_STATUS_NO_MEMORY;
    auto* base = dynamic_cast<BaseModule*>(handle->module);
    // Only BaseModule has directMessage; for other modules the message is dropped and the host
    // still gets success.
    if (base == nullptr) return MODULE_STATUS_SUCCESS;
    return base->directMessage(message);
  });
}

// Filled by position, so the order must match the fields of ModuleFunctionTable. StartModule,
// StopModule and UninitializeModule share one signature, and swapping them would still compile.
const ModuleFunctionTable kModuleFunctions = {newModule,          destroyModuleEntry, initializeModule,
                                              startModule,        stopModule,         uninitializeModule,
                                              directMessageEntry, initializeModuleV2};

}  // namespace

}  // namespace Norvel

extern "C" {

const Norvel::ModuleFunctionTable* CreateObject() { return &Norvel::kModuleFunctions; }

uint32_t GetVersionNum() { return Norvel::kModuleInterfaceVersion; }

const char* GetVersionStr() { return Norvel::kModuleInterfaceVersionText; }

// CreateObject hands out the address of a constant table and allocates nothing, so there is
// nothing to free.
void ReleaseObject(void*) {}

}
