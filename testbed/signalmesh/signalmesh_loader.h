// Loads Signalmesh.dll from the running program's folder and gets its two tables, for the
// programs that drive the bus in-process (tests, benchmark).
#pragma once

#include <windows.h>

#include <string>

#include "runtime/host_bus_api.h"
#include "signalmesh_control.h"

namespace Signalmesh {

struct Library {
  HMODULE module = nullptr;
  const Norvel::BusFunctionTable* table = nullptr;  // null when the library is missing
  const ControlTable* control = nullptr;
};

inline std::wstring programFolder() {
  wchar_t path[MAX_PATH] = {};
  GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring text(path);
  return text.substr(0, text.find_last_of(L"\\/") + 1);
}

inline Library loadLibrary() {
  Library library;
  library.module = LoadLibraryW((programFolder() + L"Signalmesh.dll").c_str());
  if (!library.module) {
    return library;
  }
  auto create = reinterpret_cast<Norvel::BusCreateObjectFunction>(GetProcAddress(library.module, "CreateObject"));
  auto control = reinterpret_cast<ControlFunction>(GetProcAddress(library.module, "SignalmeshTestControl"));
  library.table = create ? create(Norvel::kBusInterfaceVersion) : nullptr;
  library.control = control ? control(kControlVersion) : nullptr;
  return library;
}

}  // namespace Signalmesh
