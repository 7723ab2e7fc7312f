#include "base/registry_override.h"

#include <algorithm>
#include <exception>
#include <set>

#include "base/logging.h"
#include "base/qv_registry.h"

void QvRegistryPath::setPath(const std::wstring& path) {
  if (path.empty()) return;
  std::wstring text = path;
  size_t start = text.find_first_not_of(L'\\');
  text.erase(0, start == std::wstring::npos ? text.size() : start);
  for (size_t at = text.find(L"\\\\"); at != std::wstring::npos; at = text.find(L"\\\\", at)) text.erase(at, 1);
  if (text.empty() || text.back() != L'\\') text.push_back(L'\\');
  path_ = text;
}

QvRegistryPath QvRegistryPath::joined(const std::wstring& more) const {
  QvRegistryPath result(*this);
  result.path_ += more;
  return result;
}

bool QvHive::operator<(const QvHive& other) const {
  if (root_ != other.root_) return reinterpret_cast<uintptr_t>(root_) < reinterpret_cast<uintptr_t>(other.root_);
  return path_.text() < other.path_.text();
}

bool QvHive::operator==(const QvHive& other) const {
  return root_ == other.root_ && path_.text() == other.path_.text();
}

QvRegistryOverride::~QvRegistryOverride() { clear(); }

HRESULT QvRegistryOverride::AddHive(const std::wstring& path, uint32_t priority) {
  try {
    Entry entry;
    entry.hive = QvHive(path);
    entry.priority = priority;
    entry.active = true;
    hives_.push_back(entry);
    needsSorting_ = true;
    return S_OK;
  } catch (const std::exception&) {
    NV_LOG_ERROR(L"QvRegistryOverride::AddHive", L"Caught exception trying to add hive to hive list");
    return E_FAIL;
  }
}

void QvRegistryOverride::clear() {
  openKeys_.clear();
}

void QvRegistryOverride::reset() {
  clear();
  hives_.clear();
  needsSorting_ = false;
  current_ = SIZE_MAX;
}

HRESULT QvRegistryOverride::OpenKey() { return OpenKey(std::wstring(), KEY_READ); }

HRESULT QvRegistryOverride::OpenKey(const std::wstring& relativePath, REGSAM access) {
  clear();
  // "a\\b\" below a hive: no leading backslash, no doubled one (the trailing one is harmless).
  std::wstring relative = relativePath.empty() ? std::wstring() : QvRegistryPath(relativePath).text();
  if (relative == L"\\") relative.clear();
  if (needsSorting_) {
    std::stable_sort(hives_.begin(), hives_.end(),
                     [](const Entry& a, const Entry& b) { return a.priority < b.priority; });
    needsSorting_ = false;
    current_ = SIZE_MAX;
  }
  for (size_t i = hives_.size(); i-- > 0;) {
    const QvHive& hive = hives_[i].hive;
    if (openKeys_.count(hive)) continue;
    HKEY key = nullptr;
    const std::wstring path = hive.path().text() + relative;
    if (RegOpenKeyExW(hive.root(), path.c_str(), 0, access | KEY_WOW64_64KEY, &key) == ERROR_SUCCESS) {
      openKeys_.emplace(hive, Norvel::UniqueHKey(key));
    }
  }
  if (!openKeys_.empty()) return S_OK;
  NV_LOG_NORMAL(L"QvRegistryOverride::OpenKey", L"Couldn't open key '%s' in any hives", relativePath.c_str());
  return E_FAIL;
}

HRESULT QvRegistryOverride::ReadValue(const wchar_t* valueName, DWORD* type, void* data, DWORD* size, DWORD flags) {
  if (openKeys_.empty()) return E_HANDLE;
  const DWORD capacity = size ? *size : 0;
  bool tried = false;
  uint32_t lastError = 0;
  for (size_t i = hives_.size(); i-- > 0;) {
    const Entry& entry = hives_[i];
    if (!entry.active) continue;
    auto open = openKeys_.find(entry.hive);
    if (open == openKeys_.end()) continue;
    current_ = i;
    tried = true;
    if (size) *size = capacity;  // every hive gets the caller's capacity, not a failed read's size
    uint32_t status = QvRegQueryValue(open->second.get(), nullptr, valueName, type, data, size, flags);
    if (status == 0) return S_OK;
    lastError = status;
  }
  if (tried) {
    NV_LOG_NORMAL(L"QvRegistryOverride::ReadValue", L"Failed to read value '%s' from hive (%ld)",
                  valueName ? valueName : L"", static_cast<long>(lastError));
  } else {
    NV_LOG_ERROR(L"QvRegistryOverride::ReadValue", L"Couldn't find an active hive");
  }
  return E_FAIL;
}

namespace {

// Names by index from 0 until the first enumeration error, for every open key; `next` is
// RegEnumValueW or RegEnumKeyExW in the shape (key, index, name, length in/out).
template <typename Next>
HRESULT enumerateNames(const wchar_t* function, const std::map<QvHive, Norvel::UniqueHKey>& openKeys,
                       std::vector<std::wstring>& names, Next next) {
  if (openKeys.empty()) {
    NV_LOG_ERROR(function, L"No key open to enumerate");
    return E_HANDLE;
  }
  // Large enough for any value name (16383 characters) and any key name (255).
  std::vector<wchar_t> name(16384);
  std::set<std::wstring> sorted;
  for (const auto& open : openKeys) {
    for (DWORD index = 0;; ++index) {
      DWORD length = static_cast<DWORD>(name.size());
      if (next(open.second.get(), index, name.data(), &length) != ERROR_SUCCESS) break;
      sorted.emplace(name.data(), length);
    }
  }
  names.assign(sorted.begin(), sorted.end());
  return S_OK;
}

}  // namespace

HRESULT QvRegistryOverride::EnumerateValueNames(std::vector<std::wstring>& names) {
  return enumerateNames(L"QvRegistryOverride::EnumerateValueNames", openKeys_, names,
                        [](HKEY key, DWORD index, wchar_t* name, DWORD* length) {
    return RegEnumValueW(key, index, name, length, nullptr, nullptr, nullptr, nullptr);
  });
}

HRESULT QvRegistryOverride::EnumerateSubkeys(std::vector<std::wstring>& names) {
  return enumerateNames(L"QvRegistryOverride::EnumerateSubkeys", openKeys_, names,
                        [](HKEY key, DWORD index, wchar_t* name, DWORD* length) {
    return RegEnumKeyExW(key, index, name, length, nullptr, nullptr, nullptr, nullptr);
  });
}
