#include "suite/culture_registry.h"

#include <vector>

#include "base/logging.h"
#include "base/monitored_reg_key.h"
#include "base/reg_key.h"

namespace Norvel {

const wchar_t kQwkKey[] = L"software\\quorva\\qwk";
const wchar_t kMarkerValue[] = L"culture_lookup";
const wchar_t kMarkerDone[] = L"QWK_2";
const wchar_t kQueryParamsKey[] = L"software\\quorva\\qwk\\AppInfo\\Substitute\\QueryParams";

namespace {
constexpr ULONG kStringCapacity = 260;
}

bool readRegValue(HKEY root, const std::wstring& keyPath, const std::wstring& valueName, int32_t& value) {
  Tessel::CRegKey key;
  DWORD error = key.Open(root, keyPath.c_str(), KEY_READ | KEY_WRITE);
  if (error != ERROR_SUCCESS) {
    NV_LOG_INFO(L"readRegValue", L"failed to open %s registry error=0x%x", keyPath.c_str(), error);
    return false;
  }
  DWORD data = 0;
  error = key.QueryDWORDValue(valueName.c_str(), data);
  if (error != ERROR_SUCCESS) {
    NV_LOG_INFO(L"readRegValue", L"failed to read DWORD from %s %s registry error=0x%x", keyPath.c_str(),
                valueName.c_str(), error);
    return false;
  }
  value = static_cast<int32_t>(data);
  return true;
}

bool readRegValue(const std::wstring& keyPath, const std::wstring& valueName, std::wstring& value) {
  Tessel::CRegKey key;
  DWORD error = key.Open(HKEY_LOCAL_MACHINE, keyPath.c_str(), KEY_READ | KEY_WRITE);
  if (error != ERROR_SUCCESS) {
    NV_LOG_INFO(L"readRegValue", L"failed to open %s registry error=0x%x", keyPath.c_str(), error);
    return false;
  }
  std::vector<wchar_t> buffer(kStringCapacity, L'\0');
  ULONG count = kStringCapacity;
  error = key.QueryStringValue(valueName.c_str(), buffer.data(), &count);
  if (error != ERROR_SUCCESS) {
    NV_LOG_INFO(L"readRegValue", L"failed to read %s %s registry error 0x%x", keyPath.c_str(), valueName.c_str(),
                error);
    return false;
  }
  buffer.back() = L'\0';
  value.assign(buffer.data());
  return true;
}

bool writeRegValue(const std::wstring& keyPath, const std::wstring& valueName, const std::wstring& text) {
  Tessel::CRegKey key;
  DWORD error = key.Open(HKEY_LOCAL_MACHINE, keyPath.c_str(), KEY_READ | KEY_WRITE);
  if (error != ERROR_SUCCESS) {
    NV_LOG_INFO(L"writeRegValue", L"failed to open %s registry error=0x%x", keyPath.c_str(), error);
    return false;
  }
  error = key.SetStringValue(valueName.c_str(), text.c_str(), REG_SZ);
  if (error != ERROR_SUCCESS) {
    NV_LOG_INFO(L"writeRegValue", L"failed to write %s %s registry error=0x%x", keyPath.c_str(), valueName.c_str(),
                error);
    return false;
  }
  return true;
}

void readPositiveDwords(const wchar_t* keyPath, std::initializer_list<std::pair<const wchar_t*, int32_t*>> values) {
  Tessel::CRegKey key;
  if (key.Open(HKEY_LOCAL_MACHINE, keyPath, KEY_READ) != ERROR_SUCCESS) return;
  for (const auto& [name, value] : values) {
    DWORD read = 0;
    if (key.QueryDWORDValue(name, read) == ERROR_SUCCESS && static_cast<int32_t>(read) > 0)
      *value = static_cast<int32_t>(read);
  }
}

bool isCultureLookUpDone() {
  std::wstring marker;
  return readRegValue(kQwkKey, kMarkerValue, marker) && marker == kMarkerDone;
}

RegistryNotifier<int>::RegistryNotifier() = default;

RegistryNotifier<int>::~RegistryNotifier() {
  if (watcher_) watcher_->stop();
  watcher_.reset();
}

bool RegistryNotifier<int>::subscribe(const std::wstring& keyPath, const std::wstring& valueName, Callback onChange,
                                      Callback onDelete) {
  if (watcher_) watcher_->stop();
  watcher_ = std::make_shared<Tessel::monitored_reg_key>();
  watcher_->create(HKEY_LOCAL_MACHINE, keyPath.c_str(), nullptr, REG_OPTION_NON_VOLATILE,
                   KEY_READ | KEY_WRITE | KEY_NOTIFY);
  changeCallback_ = std::move(onChange);
  deleteCallback_ = std::move(onDelete);
  root_ = HKEY_LOCAL_MACHINE;
  keyPath_ = keyPath;
  valueName_ = valueName;
  if (!readRegValue(root_, keyPath_, valueName_, lastValue_)) {
    NV_LOG_ERROR(L"RegistryNotifier::subscribe", L"failed to read %s %s registry", keyPath_.c_str(),
                 valueName_.c_str());
    return false;
  }
  return watcher_->start([this] { reread(); }, false, REG_NOTIFY_CHANGE_NAME | REG_NOTIFY_CHANGE_LAST_SET);
}

void RegistryNotifier<int>::reread() {
  int32_t value = 0;
  if (readRegValue(root_, keyPath_, valueName_, value)) {
    int32_t last = lastValue_;
    lastValue_ = value;
    if (value != last) changeCallback_(value);
    return;
  }
  NV_LOG_INFO(L"RegistryNotifier::reread", L"failed to read %s %s registry", keyPath_.c_str(), valueName_.c_str());
  deleteCallback_(lastValue_);
}

}  // namespace Norvel
