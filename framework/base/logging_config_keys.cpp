#include "base/logging_config_keys.h"

#include "base/obfuscated_reg_key.h"
#include "base/reg_key.h"

namespace ETWLogging {
namespace internal {

bool readPlainDword(HKEY root, const std::wstring& path, const wchar_t* name, uint32_t& value) {
  Tessel::CRegKey key;
  if (key.Open(root, path.c_str(), KEY_QUERY_VALUE) != ERROR_SUCCESS) return false;
  DWORD data = 0;
  if (key.QueryDWORDValue(name, data) != ERROR_SUCCESS) return false;
  value = data;
  return true;
}

struct ProtectedConfigKey::Impl {
  Tessel::CObfuscatedRegKey key;
};

ProtectedConfigKey::ProtectedConfigKey() : impl_(new Impl) {}
ProtectedConfigKey::~ProtectedConfigKey() = default;

bool ProtectedConfigKey::open(HKEY root, const std::wstring& path) {
  return impl_->key.Open(root, path.c_str(), KEY_QUERY_VALUE) == ERROR_SUCCESS;
}

bool ProtectedConfigKey::openSubKey(const ProtectedConfigKey& parent, const wchar_t* subKey) {
  HKEY handle = parent.impl_->key.GetHandle();
  if (!handle) return false;
  return impl_->key.Open(handle, subKey, KEY_QUERY_VALUE) == ERROR_SUCCESS;
}

void ProtectedConfigKey::attach(HKEY key) {
  impl_->key.Close();
  impl_->key.Attach(key);
}

bool ProtectedConfigKey::readDword(const wchar_t* name, uint32_t& value) const {
  DWORD data = 0;
  if (impl_->key.QueryDWORDValue(name, data) != ERROR_SUCCESS) return false;
  value = data;
  return true;
}

bool ProtectedConfigKey::readString(const wchar_t* name, std::wstring& value) const {
  std::wstring text;
  if (impl_->key.ReadStringValue(name, text) != ERROR_SUCCESS) return false;
  value = text;
  return true;
}

}  // namespace internal
}  // namespace ETWLogging
