#include "base/obfuscated_reg_key.h"

#include <string>
#include <vector>

#include "base/protected_record.h"
#include "base/registry_value_io.h"

namespace Tessel {

DWORD CObfuscatedRegKeyImpl::QueryValue(const wchar_t* valueName, DWORD* type, void* data, ULONG* size) {
  if (size == nullptr && type == nullptr) return ERROR_INVALID_PARAMETER;
  if (size == nullptr && data != nullptr) return ERROR_INVALID_PARAMETER;
  std::string name;
  DWORD rc = internal::narrowName(CP_THREAD_ACP, valueName, name);
  if (rc != ERROR_SUCCESS) return rc;
  DWORD storedType = REG_NONE;
  std::vector<uint8_t> record;
  rc = internal::readWholeValue(
      [&](DWORD* t, void* d, ULONG* s) {
        return DWORD(RegQueryValueExA(handle(), valueName ? name.c_str() : nullptr, nullptr, t,
                                      static_cast<BYTE*>(d), s));
      },
      storedType, record);
  if (rc != ERROR_SUCCESS) return rc;
  DWORD valueType = REG_NONE;
  std::vector<uint8_t> plain;
  rc = internal::parseProtectedRecord(storedType, record.data(), record.size(), valueType, plain);
  if (rc != ERROR_SUCCESS) return rc;
  if (internal::isTextType(valueType)) {
    std::vector<uint8_t> wide;
    rc = internal::storedTextToWide(CP_UTF8, plain.data(), plain.size(), wide);
    if (rc != ERROR_SUCCESS) return rc;
    plain.swap(wide);
  }
  if (type != nullptr) *type = valueType;
  return internal::deliverValue(plain.data(), plain.size(), data, size);
}

DWORD CObfuscatedRegKeyImpl::SetValue(const wchar_t* valueName, DWORD type, const void* data, ULONG size) {
  if (data == nullptr || size == 0) return ERROR_INVALID_PARAMETER;
  std::string name;
  DWORD rc = internal::narrowName(CP_THREAD_ACP, valueName, name);
  if (rc != ERROR_SUCCESS) return rc;
  std::vector<uint8_t> text;
  const void* plain = data;
  size_t plainLength = size;
  if (internal::isTextType(type)) {
    rc = internal::wideTextToStored(CP_UTF8, type, data, size, text);
    if (rc != ERROR_SUCCESS) return rc;
    plain = text.data();
    plainLength = text.size();
  }
  std::vector<uint8_t> record;
  rc = internal::buildProtectedRecord(type, plain, plainLength, record);
  if (rc != ERROR_SUCCESS) return rc;
  return DWORD(RegSetValueExA(handle(), valueName ? name.c_str() : nullptr, 0, REG_BINARY, record.data(),
                              DWORD(record.size())));
}

CObfuscatedRegKey::CObfuscatedRegKey() : CRegKey(std::make_shared<CObfuscatedRegKeyImpl>()) {}

}  // namespace Tessel
