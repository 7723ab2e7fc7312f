// The entry layer every deliverable exports: CreateObject, GetVersionNum, GetVersionStr,
// ReleaseObject, and the module table behind CreateObject.
#pragma once

#include <cstdint>

#include "runtime/module.h"
#include "runtime/module_abi.h"

namespace Norvel {

// What the host holds between NewModule and DestroyModule.
struct ModuleHandle {
  void (*deleter)(Module*);
  Module* module;
  ~ModuleHandle() {
    if (module != nullptr) deleter(module);
  }
};

}  // namespace Norvel

extern "C" {
const Norvel::ModuleFunctionTable* CreateObject();
uint32_t GetVersionNum();
const char* GetVersionStr();
void ReleaseObject(void*);
}
