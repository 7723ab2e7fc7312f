#include "base/logging_config_keys.h"

namespace ETWLogging {
namespace internal {

bool readPlainDword(HKEY root, const std::wstring& path, const wchar_t* name, uint32_t& value) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(root, path.c_str(), 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) return false;
  DWORD type = 0;
  DWORD data = 0;
  DWORD size = sizeof(data);
  LONG result = RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&data), &size);
  RegCloseKey(key);
  if (result != ERROR_SUCCESS || type != REG_DWORD || size != sizeof(data)) return false;
  value = data;
  return true;
}

struct ProtectedConfigKey::Impl {
  HKEY key = nullptr;
  ~Impl() {
    if (key) RegCloseKey(key);
  }
};

ProtectedConfigKey::ProtectedConfigKey() : impl_(new Impl) {}
ProtectedConfigKey::~ProtectedConfigKey() = default;

bool ProtectedConfigKey::open(HKEY root, const std::wstring& path) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(root, path.c_str(), 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) return false;
  attach(key);
  return true;
}

bool ProtectedConfigKey::openSubKey(const ProtectedConfigKey& parent, const wchar_t* subKey) {
  if (!parent.impl_->key) return false;
  return open(parent.impl_->key, subKey);
}

void ProtectedConfigKey::attach(HKEY key) {
  if (impl_->key) RegCloseKey(impl_->key);
  impl_->key = key;
}

bool ProtectedConfigKey::readDword(const wchar_t*, uint32_t&) const { return false; }
bool ProtectedConfigKey::readString(const wchar_t*, std::wstring&) const { return false; }

}  // namespace internal
}  // namespace ETWLogging
