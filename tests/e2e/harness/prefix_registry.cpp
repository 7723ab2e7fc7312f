/*
 * Applies registry steps below HKEY_LOCAL_MACHINE and takes them back when the object goes.
 * apply() sends whole-key steps to makeKey() or removeKey(), which leave a guard object in keys_;
 * for a value step it first has remember() store the old type and bytes in saved_, then deletes or
 * writes the value. The destructor works through saved_ first and drops the guards afterwards. The
 * static readers share no state with this: they read what is in the registry at the moment of the
 * call.
 */
#include "prefix_registry.h"

#include <algorithm>
#include <cwchar>
#include <cwctype>

#include "base/qv_registry.h"
#include "base/unique_handle.h"

namespace E2E {

namespace {

constexpr REGSAM kView = KEY_WOW64_64KEY;

// For comparing only: the registry takes names that differ in case as the same, while the saved
// names keep their own spelling.
std::wstring lower(std::wstring text) {
  for (auto& c : text) c = static_cast<wchar_t>(std::towlower(c));
  return text;
}

bool keyExists(const std::wstring& key) {
  Norvel::UniqueHKey opened;
  return RegOpenKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_READ | kView, opened.put()) == ERROR_SUCCESS;
}

// Gives the value's type and its bytes as stored, so that the destructor can put back a value of
// whatever type. A missing key and a missing value both give nullopt.
std::optional<std::pair<DWORD, std::vector<BYTE>>> readRaw(const std::wstring& key, const std::wstring& name) {
  Norvel::UniqueHKey opened;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_READ | kView, opened.put()) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  std::vector<BYTE> data(256);
  for (;;) {
    // The size goes in as the room there is and comes out as the bytes used or needed, so it is
    // set anew on each round.
    DWORD type = 0, size = static_cast<DWORD>(data.size());
    LSTATUS status = RegQueryValueExW(opened.get(), name.c_str(), nullptr, &type, data.data(), &size);
    if (status == ERROR_MORE_DATA) {
      // A value of 600 bytes does not fit the first 256: the query reports 600, the buffer grows
      // to that and the next round reads it. It is a loop because the value may have grown again
      // in between.
      data.resize(size);
      continue;
    }
    if (status != ERROR_SUCCESS) return std::nullopt;
    data.resize(size);
    return std::make_pair(type, data);
  }
}

}  // namespace

// Has to run before the value is changed. A value that is not there is saved with existed false,
// which tells the destructor to delete it.
void PrefixRegistry::remember(const std::wstring& key, const std::wstring& name) {
  for (const auto& saved : saved_) {
    if (lower(saved.key) == lower(key) && lower(saved.name) == lower(name)) return;  // first state only
  }
  Saved saved{key, name};
  if (auto raw = readRaw(key, name)) {
    saved.existed = true;
    saved.type = raw->first;
    saved.data = std::move(raw->second);
  }
  saved_.push_back(std::move(saved));
}

bool PrefixRegistry::makeKey(const std::wstring& key, std::wstring* error) {
  // A key that is already there gets no guard and so stays at the end. For a missing one the guard
  // is made before the key is created, while it can still see what is missing.
  if (!keyExists(key)) {
    // The outermost key that is missing goes again at the end, with all below it.
    keys_.push_back(std::make_unique<NorvelTest::SavedRegistryKey>(HKEY_LOCAL_MACHINE, key,
                                                                  NorvelTest::SavedRegistryKey::kRemoveIfNew));
  }
  Norvel::UniqueHKey made;
  // Opens the key when it exists and otherwise creates it with its missing parents, so both cases
  // end in success.
  LSTATUS status = RegCreateKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS | kView, nullptr,
                                   made.put(), nullptr);
  if (status != ERROR_SUCCESS) {
    *error = L"cannot create HKLM\\" + key + L": error " + std::to_wstring(status);
    return false;
  }
  return true;
}

bool PrefixRegistry::removeKey(const std::wstring& key, std::wstring* error) {
  keys_.push_back(std::make_unique<NorvelTest::SavedRegistryKey>(HKEY_LOCAL_MACHINE, key));
  keys_.back()->remove();
  // The outcome is judged by whether the key still opens, so a key that was not there to begin
  // with counts as removed.
  if (keyExists(key)) {
    *error = L"cannot remove HKLM\\" + key;
    return false;
  }
  return true;
}

bool PrefixRegistry::apply(const RegValue& value, std::wstring* error) {
  if (value.kind == RegValue::Kind::Key) return makeKey(value.key, error);
  if (value.kind == RegValue::Kind::AbsentKey) return removeKey(value.key, error);
  // Ahead of makeKey() below: in a key that does not exist yet the value is recorded as absent,
  // which is its true first state.
  remember(value.key, value.name);
  if (value.kind == RegValue::Kind::Absent) {
    Norvel::UniqueHKey opened;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, value.key.c_str(), 0, KEY_SET_VALUE | kView, opened.put()) !=
        ERROR_SUCCESS) {
      return true;  // no key, no value
    }
    LSTATUS status = RegDeleteValueW(opened.get(), value.name.c_str());
    // A value that is already missing is what the step asks for, so it is no error.
    if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND) {
      *error = L"cannot remove HKLM\\" + value.key + L" " + value.name + L": error " + std::to_wstring(status);
      return false;
    }
    return true;
  }
  // RegSetKeyValueW would create a missing key by itself, but then no guard would take it away
  // again.
  if (!makeKey(value.key, error)) return false;
  LSTATUS status = ERROR_SUCCESS;
  switch (value.kind) {
    case RegValue::Kind::Text:
    case RegValue::Kind::ExpandText:
      // The size is in bytes and counts the terminator: "ab" is written as (2 + 1) * 2 = 6 bytes.
      status = RegSetKeyValueW(HKEY_LOCAL_MACHINE, value.key.c_str(), value.name.c_str(),
                               value.kind == RegValue::Kind::Text ? REG_SZ : REG_EXPAND_SZ, value.textValue.c_str(),
                               static_cast<DWORD>((value.textValue.size() + 1) * sizeof(wchar_t)));
      break;
    case RegValue::Kind::Dword:
      status = RegSetKeyValueW(HKEY_LOCAL_MACHINE, value.key.c_str(), value.name.c_str(), REG_DWORD, &value.numberValue,
                               sizeof(value.numberValue));
      break;
    case RegValue::Kind::BinaryDword:
      // The number's bytes as they lie in memory, lowest first: 5 becomes 05 00 00 00.
      status = RegSetKeyValueW(HKEY_LOCAL_MACHINE, value.key.c_str(), value.name.c_str(), REG_BINARY,
                               &value.numberValue, sizeof(value.numberValue));
      break;
    case RegValue::Kind::ProtectedText:
      status = static_cast<LSTATUS>(QvRegSetValue(HKEY_LOCAL_MACHINE, value.key.c_str(), value.name.c_str(), REG_SZ,
                                                  value.textValue.c_str(),
                                                  static_cast<DWORD>((value.textValue.size() + 1) * sizeof(wchar_t)),
                                                  QV_REG_PROTECTED | QV_REG_VIEW_64));
      break;
    case RegValue::Kind::ProtectedDword:
      status = static_cast<LSTATUS>(QvRegSetValue(HKEY_LOCAL_MACHINE, value.key.c_str(), value.name.c_str(), REG_DWORD,
                                                  &value.numberValue, sizeof(value.numberValue),
                                                  QV_REG_PROTECTED | QV_REG_VIEW_64));
      break;
    // The kinds without a case here, Key, AbsentKey and Absent, have returned above.
    default:
      break;
  }
  if (status != ERROR_SUCCESS) {
    *error = L"cannot write HKLM\\" + value.key + L" " + value.name + L": error " + std::to_wstring(status);
    return false;
  }
  return true;
}

PrefixRegistry::~PrefixRegistry() {
  for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
    Norvel::UniqueHKey opened;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, it->key.c_str(), 0, KEY_SET_VALUE | kView, opened.put()) != ERROR_SUCCESS) {
      continue;  // the key is gone: so is the value (or it goes with a key made here)
    }
    if (it->existed) {
      // The saved bytes go back unread under their saved type, terminators included.
      RegSetValueExW(opened.get(), it->name.c_str(), 0, it->type, it->data.data(), static_cast<DWORD>(it->data.size()));
    } else {
      RegDeleteValueW(opened.get(), it->name.c_str());
    }
  }
  while (!keys_.empty()) keys_.pop_back();
}

std::optional<std::wstring> PrefixRegistry::readText(const std::wstring& key, const std::wstring& name) {
  auto raw = readRaw(key, name);
  if (!raw || (raw->first != REG_SZ && raw->first != REG_EXPAND_SZ)) return std::nullopt;
  // A registry string may be stored with or without its terminator, so the length comes from the
  // byte count and closing nulls are cut after that: 6 bytes holding "ab" and a null are 3
  // characters, then 2.
  std::wstring text(reinterpret_cast<const wchar_t*>(raw->second.data()), raw->second.size() / sizeof(wchar_t));
  while (!text.empty() && text.back() == L'\0') text.pop_back();
  return text;
}

std::vector<std::wstring> PrefixRegistry::readList(const std::wstring& key, const std::wstring& name) {
  std::vector<std::wstring> entries;
  auto raw = readRaw(key, name);
  if (!raw || raw->first != REG_MULTI_SZ) return entries;
  const std::wstring text(reinterpret_cast<const wchar_t*>(raw->second.data()), raw->second.size() / sizeof(wchar_t));
  for (size_t start = 0; start < text.size();) {
    // With no further null the search gives npos, and min() makes that the end of the text, so a
    // last entry without a terminator is kept.
    const size_t end = std::min(text.find(L'\0', start), text.size());
    // An empty entry closes the list. In a, null, b, null, null the entries start at 0 and 2, and
    // at 4 the end equals the start.
    if (end == start) break;
    entries.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return entries;
}

std::optional<DWORD> PrefixRegistry::readNumber(const std::wstring& key, const std::wstring& name) {
  auto raw = readRaw(key, name);
  // A number stored as REG_BINARY, as BinaryDword writes it, is refused here by its type.
  if (!raw || raw->first != REG_DWORD || raw->second.size() != sizeof(DWORD)) return std::nullopt;
  DWORD value = 0;
  std::copy(raw->second.begin(), raw->second.end(), reinterpret_cast<BYTE*>(&value));
  return value;
}

std::optional<DWORD> PrefixRegistry::readProtectedNumber(const std::wstring& key, const std::wstring& name) {
  DWORD value = 0;
  DWORD type = 0;
  DWORD size = sizeof(value);
  if (QvRegQueryValue(HKEY_LOCAL_MACHINE, key.c_str(), name.c_str(), &type, &value, &size,
                      QV_REG_PROTECTED | QV_REG_VIEW_64) != ERROR_SUCCESS ||
      type != REG_DWORD || size != sizeof(value)) {
    return std::nullopt;
  }
  return value;
}

std::optional<std::wstring> PrefixRegistry::readProtectedText(const std::wstring& key, const std::wstring& name) {
  // One character more than the size passed on, so the last one stays null and the text is
  // terminated even when the whole 1024 are filled.
  std::wstring buffer(1025, L'\0');
  DWORD type = 0;
  DWORD size = 1024 * sizeof(wchar_t);
  if (QvRegQueryValue(HKEY_LOCAL_MACHINE, key.c_str(), name.c_str(), &type, &buffer[0], &size,
                      QV_REG_PROTECTED | QV_REG_VIEW_64) != ERROR_SUCCESS ||
      type != REG_SZ) {
    return std::nullopt;
  }
  // Cuts at the first null within the bytes reported: 6 bytes for "ab" and its null allow 3
  // characters, of which 2 are kept.
  buffer.resize(wcsnlen(buffer.c_str(), size / sizeof(wchar_t)));
  return buffer;
}

}  // namespace E2E
