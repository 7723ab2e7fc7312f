#include "runtime/own_module_file_name.h"

#include <windows.h>

#include "runtime/file_utils.h"

namespace Norvel {

namespace {

std::wstring readOwnModuleFileName() {
  HMODULE module = nullptr;
  if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                          reinterpret_cast<LPCWSTR>(&readOwnModuleFileName), &module)) {
    return std::wstring();
  }
  std::wstring folder, name;
  return splitModulePath(module, folder, false, name) ? name : std::wstring();
}

}  // namespace

const std::wstring& ownModuleFileName() {
  static const std::wstring name = readOwnModuleFileName();
  return name;
}

}  // namespace Norvel
