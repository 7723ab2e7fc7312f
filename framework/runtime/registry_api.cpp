#include "runtime/registry_api.h"

#include "base/reg_key.h"
#include "runtime/module_status.h"

namespace Norvel {

uint32_t RegistryAPI::readString(const std::wstring& keyPath, const std::wstring& valueName, std::wstring& out) {
  Tessel::CRegKey key;
  if (key.Open(HKEY_LOCAL_MACHINE, keyPath.c_str(), KEY_READ) != ERROR_SUCCESS) return MODULE_STATUS_UNSUCCESSFUL;
  wchar_t buffer[261] = {};
  ULONG count = 260;
  if (key.QueryStringValue(valueName.c_str(), buffer, &count) != ERROR_SUCCESS) return MODULE_STATUS_UNSUCCESSFUL;
  out = buffer;
  return MODULE_STATUS_SUCCESS;
}

uint32_t RegistryAPI::readDword(const std::wstring& keyPath, const std::wstring& valueName, DWORD* out) {
  Tessel::CRegKey key;
  if (!out || key.Open(HKEY_LOCAL_MACHINE, keyPath.c_str(), KEY_READ) != ERROR_SUCCESS) {
    return MODULE_STATUS_UNSUCCESSFUL;
  }
  DWORD value = 0;
  if (key.QueryDWORDValue(valueName.c_str(), value) != ERROR_SUCCESS) return MODULE_STATUS_UNSUCCESSFUL;
  *out = value;
  return MODULE_STATUS_SUCCESS;
}

}  // namespace Norvel
