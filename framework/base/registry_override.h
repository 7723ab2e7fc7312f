// Registry overlay: a stack of registry keys ("hives") under HKEY_LOCAL_MACHINE (64-bit
// view), each with a priority; a value is read from the highest-priority hive that has it.
#pragma once

#include <windows.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "base/unique_handle.h"

// A registry path kept normalised: no leading backslashes, no doubled ones, exactly one
// trailing backslash.
class QvRegistryPath {
 public:
  QvRegistryPath() = default;
  explicit QvRegistryPath(const std::wstring& path) { setPath(path); }
  virtual ~QvRegistryPath() = default;

  // An empty string leaves the path unchanged.
  void setPath(const std::wstring& path);
  std::wstring text() const { return path_; }
  // The second path's text appended unchanged.
  QvRegistryPath joined(const std::wstring& more) const;

 private:
  std::wstring path_;
};

class QvHive {
 public:
  QvHive() = default;
  explicit QvHive(const std::wstring& path, HKEY root = HKEY_LOCAL_MACHINE) : path_(path), root_(root) {}
  virtual ~QvHive() = default;

  const QvRegistryPath& path() const { return path_; }
  HKEY root() const { return root_; }
  bool operator<(const QvHive& other) const;
  bool operator==(const QvHive& other) const;

 private:
  QvRegistryPath path_;
  HKEY root_ = HKEY_LOCAL_MACHINE;
};

class QvRegistryOverride {
 public:
  struct Entry {
    QvHive hive;
    uint32_t priority = 0;
    bool active = false;
  };

  QvRegistryOverride() = default;
  virtual ~QvRegistryOverride();
  QvRegistryOverride(const QvRegistryOverride&) = delete;
  QvRegistryOverride& operator=(const QvRegistryOverride&) = delete;

  // Appends an active hive; 0, or E_FAIL when it could not be added.
  HRESULT AddHive(const std::wstring& path, uint32_t priority);
  // Closes every open key (the hive list stays).
  void clear();
  // Empties the hive list too.
  void reset();
  // Sorts the hives by priority when needed and opens every hive's key (KEY_READ, 64-bit).
  // 0 when at least one opened, else E_FAIL.
  HRESULT OpenKey();
  // The same for the key at `relativePath` below every hive (normalised as hive paths are; an
  // empty path is the hive itself), opened with `access` in the 64-bit view. The keys stay
  // current until the next OpenKey.
  HRESULT OpenKey(const std::wstring& relativePath, REGSAM access);
  // Reads from the highest-priority active hive that has the value. E_HANDLE before any
  // OpenKey, E_FAIL when no hive has it. `flags` 1 (QV_REG_PROTECTED) reads a protected value.
  HRESULT ReadValue(const wchar_t* valueName, DWORD* type, void* data, DWORD* size, DWORD flags = 0);
  // The value names (resp. subkey names) of the opened key in every hive where it opened, each
  // name once, sorted by UTF-16 code units; they replace what `names` held. E_HANDLE before any
  // OpenKey.
  HRESULT EnumerateValueNames(std::vector<std::wstring>& names);
  HRESULT EnumerateSubkeys(std::vector<std::wstring>& names);

  const std::vector<Entry>& hives() const { return hives_; }
  // The hive that ReadValue used last (null before any).
  const Entry* currentHive() const { return current_ < hives_.size() ? &hives_[current_] : nullptr; }

 private:
  std::map<QvHive, Norvel::UniqueHKey> openKeys_;
  std::vector<Entry> hives_;
  bool needsSorting_ = false;
  size_t current_ = SIZE_MAX;
};
