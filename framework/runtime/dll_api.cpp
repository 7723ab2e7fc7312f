#include "runtime/dll_api.h"

#include "base/logging.h"
#include "runtime/module_status.h"
#include "runtime/trust_validator.h"

namespace Norvel {

bool DllAPI::loadLibrary(const wchar_t* path, HMODULE* module) {
  HMODULE loaded = loadLibraryExValidated(path, 0);
  if (!loaded) {
    DWORD error = GetLastError();
    NV_LOG_ERROR(L"Norvel::DllAPI::loadLibrary", L"LoadLibrary Failed. GLE: %lu", error);
    SetLastError(error);
    return false;
  }
  if (module) *module = loaded;
  return true;
}

FARPROC DllAPI::getProcAddress(HMODULE module, const char* name) { return GetProcAddress(module, name); }

bool DllAPI::isTrusted(const std::wstring& path) { return !path.empty() && validateFileTrust(path.c_str()) == 0; }

bool DllAPI::freeLibrary(HMODULE module) { return FreeLibrary(module) != 0; }

bool DllAPI::getModuleHandleEx(DWORD flags, const wchar_t* name, HMODULE* module) {
  return GetModuleHandleExW(flags, name, module) != 0;
}

DllLoader::DllLoader(std::shared_ptr<DllAPI> api) : api_(api ? std::move(api) : std::make_shared<DllAPI>()) {}

bool DllLoader::loadDLL(const std::wstring& path, HMODULE* module) {
  if (!module) {
    NV_LOG_WARNING(L"Norvel::DllLoader::loadDLL", L"Invalid pHandle specified. Exiting.");
    return false;
  }
  if (api_->getModuleHandleEx(0, path.c_str(), module)) return true;
  uint32_t status = MODULE_STATUS_UNKNOWN_EXCEPTION;
  try {
    status = api_->loadLibrary(path.c_str(), module) ? MODULE_STATUS_SUCCESS : MODULE_STATUS_UNSUCCESSFUL;
  } catch (...) {
    status = MODULE_STATUS_UNKNOWN_EXCEPTION;
  }
  if (status == MODULE_STATUS_SUCCESS) return true;
  NV_LOG_ERROR(L"Norvel::DllLoader::loadDLL", L"Failed to load library. Error code: %ls(%lu).",
               moduleStatusName(status), static_cast<unsigned long>(status));
  return false;
}

FARPROC DllLoader::getProcAddress(HMODULE module, const char* name) {
  FARPROC address = nullptr;
  try {
    address = api_->getProcAddress(module, name);
  } catch (...) {
    address = nullptr;
  }
  if (!address) {
    NV_LOG_WARNING(L"Norvel::DllLoader::getProcAddress",
                   L"getProcAddress was unsuccessful in finding the handle's address");
  }
  return address;
}

bool DllLoader::freeDLL(HMODULE module) { return api_->freeLibrary(module); }

}  // namespace Norvel
