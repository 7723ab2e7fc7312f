// What the host's module manager binds in every deliverable: four exports and a table of
// eight entries.
#pragma once

#include <cstdint>

#include "runtime/host_bus_api.h"

namespace Norvel {

struct ModuleHandle;

constexpr uint32_t kModuleInterfaceVersion = 2001000;
constexpr const char* kModuleInterfaceVersionText = "2.1.0";

// Host function that asks the module manager to unload a module: (context, module name, 0).
using UnloadModuleFunction = uint32_t (*)(void* context, const wchar_t* moduleName, uint32_t reserved);

struct ModuleFunctionTable {
  uint32_t (*NewModule)(ModuleHandle** place, const wchar_t* moduleName);
  uint32_t (*DestroyModule)(ModuleHandle* handle);
  uint32_t (*InitializeModule)(ModuleHandle* handle, const wchar_t* moduleName, const wchar_t* secondName,
                               uint32_t count, const wchar_t* const* keys, const wchar_t* const* values,
                               void* managerContext, UnloadModuleFunction unload);
  uint32_t (*StartModule)(ModuleHandle* handle);
  uint32_t (*StopModule)(ModuleHandle* handle);
  uint32_t (*UninitializeModule)(ModuleHandle* handle);
  uint32_t (*DirectMessage)(ModuleHandle* handle, const MessageHeader* header, const wchar_t* topic,
                            const wchar_t* sender, const wchar_t* payload);
  uint32_t (*InitializeModuleV2)(ModuleHandle* handle, const wchar_t* moduleName, const wchar_t* secondName,
                                 uint32_t count, const wchar_t* const* keys, const wchar_t* const* values,
                                 void* managerContext, UnloadModuleFunction unload, void* busHandle,
                                 const BusFunctionTable* busFunctions);
};

// Exports of a deliverable (C linkage).
using ModuleCreateObjectFunction = const ModuleFunctionTable* (*)();
using ModuleGetVersionNumFunction = uint32_t (*)();
using ModuleGetVersionStrFunction = const char* (*)();
using ModuleReleaseObjectFunction = void (*)(void*);

}  // namespace Norvel
