#include "runtime/own_module_file_name.h"

#include <windows.h>

namespace Norvel {

namespace {

std::wstring readOwnModuleFileName() {
  HMODULE module = nullptr;
  if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                          reinterpret_cast<LPCWSTR>(&readOwnModuleFileName), &module)) {
    return std::wstring();
  }
  wchar_t path[MAX_PATH] = {};
  SetLastError(ERROR_SUCCESS);
  GetModuleFileNameW(module, path, MAX_PATH);
  if (GetLastError() != ERROR_SUCCESS) return std::wstring();
  std::wstring full(path);
  size_t slash = full.rfind(L'\\');
  return slash == std::wstring::npos ? full : full.substr(slash + 1);
}

}  // namespace

const std::wstring& ownModuleFileName() {
  static const std::wstring name = readOwnModuleFileName();
  return name;
}

}  // namespace Norvel
