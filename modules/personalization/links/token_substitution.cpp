#include "links/token_substitution.h"

#include <cwchar>
#include <cwctype>
#include <new>

#include "base/registry_text.h"
#include "base/unique_handle.h"
#include "base/wide_format.h"
#include "services/percent_encoding.h"

namespace QvSubstitution {

namespace {

constexpr wchar_t kSuiteKey[] = L"SOFTWARE\\Quorva";
constexpr wchar_t kSubstituteKey[] = L"SOFTWARE\\Quorva\\QWK\\AppInfo\\Substitute";
constexpr wchar_t kCacheKey[] = L"SOFTWARE\\Quorva\\Volatile\\QWK\\Substitute";
constexpr wchar_t kQueryParams[] = L"QueryParams";
constexpr const wchar_t* kCachedValues[] = {L"domain", L"lcid", L"lang", L"affid"};
constexpr const wchar_t* kCachedQueryValues[] = {L"affid", L"lang", L"langid", L"lcid"};
constexpr size_t kMaxPath = 260;           // key paths, terminator included
constexpr DWORD kValueBytes = 2080;        // the longest value read
constexpr size_t kMaxToken = 519;          // "%name%" without the terminator
constexpr size_t kMaxParameter = 520;      // "&name=text" with the terminator
constexpr DWORD kNameChars = 16384;        // the longest value name, terminator included
constexpr DWORD kNoHive = 1010;            // ERROR_BADKEY
constexpr size_t kMaxHostName = 253;
constexpr wchar_t kDomainValue[] = L"domain";

struct HiveName {
  const wchar_t* shortName;
  const wchar_t* longName;
  HKEY hive;
};
const HiveName kHives[] = {
    {L"HKCR", L"HKEY_CLASSES_ROOT", HKEY_CLASSES_ROOT},   {L"HKCU", L"HKEY_CURRENT_USER", HKEY_CURRENT_USER},
    {L"HKCC", L"HKEY_CURRENT_CONFIG", HKEY_CURRENT_CONFIG}, {L"HKLM", L"HKEY_LOCAL_MACHINE", HKEY_LOCAL_MACHINE},
    {L"HKU", L"HKEY_USERS", HKEY_USERS},
};

// The size protocol on a finished text.
DWORD deliver(const std::wstring& text, wchar_t* buffer, DWORD* size) {
  const DWORD needed = static_cast<DWORD>(text.size() + 1);
  const DWORD capacity = *size;
  *size = needed;
  if (buffer == nullptr) return ERROR_SUCCESS;
  if (capacity < needed) return ERROR_MORE_DATA;
  wmemcpy(buffer, text.c_str(), needed);
  return ERROR_SUCCESS;
}

// The REG_SZ value of one enumerated name (at most 2080 bytes, by the framework's registry text
// rules), cut at its first NUL.
bool readText(HKEY key, const wchar_t* name, std::wstring& text) {
  return Tessel::readRegistryText(key, name, kValueBytes / sizeof(wchar_t), false, text) == ERROR_SUCCESS;
}

// Calls `each(name)` for the value names of the key in index order, until the first
// enumeration error.
template <typename Each>
void forEachValueName(HKEY key, Each each) {
  std::vector<wchar_t> name(kNameChars);
  for (DWORD index = 0;; ++index) {
    DWORD length = kNameChars;
    if (RegEnumValueW(key, index, name.data(), &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) return;
    each(std::wstring(name.data(), length));
  }
}

DWORD openForQuery(const wchar_t* keyPath, HKEY& hive, Norvel::UniqueHKey& key, DWORD& failure) {
  std::wstring subkey;
  if (!splitRegistryPath(keyPath, subkey, hive)) {
    failure = ERROR_INVALID_PARAMETER;
    return failure;
  }
  if (hive == nullptr) {
    failure = kNoHive;
    return failure;
  }
  failure = ERROR_SUCCESS;
  return RegOpenKeyExW(hive, subkey.c_str(), 0, KEY_QUERY_VALUE | KEY_WOW64_64KEY, key.put());
}

// The volatile cache of some substitution and query values, made once after a restart.
// Failures of the cache are not the caller's.
void fillCacheOnce() {
  Norvel::UniqueHKey cache;
  DWORD disposition = 0;
  if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, kCacheKey, 0, nullptr, REG_OPTION_VOLATILE,
                      KEY_ALL_ACCESS | KEY_WOW64_64KEY, nullptr, cache.put(), &disposition) != ERROR_SUCCESS ||
      disposition != REG_CREATED_NEW_KEY) {
    return;
  }
  Norvel::UniqueHKey substitute;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kSubstituteKey, 0, KEY_QUERY_VALUE | KEY_WOW64_64KEY, substitute.put()) ==
      ERROR_SUCCESS) {
    for (const wchar_t* name : kCachedValues) copyRegistryValue(substitute.get(), cache.get(), name);
  }
  Norvel::UniqueHKey cachedQuery;
  if (RegCreateKeyExW(cache.get(), kQueryParams, 0, nullptr, REG_OPTION_VOLATILE, KEY_ALL_ACCESS | KEY_WOW64_64KEY,
                      nullptr, cachedQuery.put(), nullptr) != ERROR_SUCCESS) {
    return;
  }
  Norvel::UniqueHKey query;
  if (substitute && RegOpenKeyExW(substitute.get(), kQueryParams, 0, KEY_QUERY_VALUE | KEY_WOW64_64KEY,
                                  query.put()) == ERROR_SUCCESS) {
    for (const wchar_t* name : kCachedQueryValues) copyRegistryValue(query.get(), cachedQuery.get(), name);
  }
}

// A host name: labels of letters, digits and hyphens joined by dots. The value "domain" becomes
// the host of the product's links: anything else would send them elsewhere, or add to them.
bool isHostName(const std::wstring& text) {
  if (text.empty() || text.size() > kMaxHostName) return false;
  size_t label = 0;
  for (wchar_t c : text) {
    if (c == L'.') {
      if (label == 0) return false;
      label = 0;
      continue;
    }
    const bool allowed = (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z') || (c >= L'0' && c <= L'9') || c == L'-';
    if (!allowed) return false;
    ++label;
  }
  return label != 0;
}

bool startsWithHive(const std::wstring& component, const HiveName& hive) {
  return _wcsicmp(component.c_str(), hive.shortName) == 0 || _wcsicmp(component.c_str(), hive.longName) == 0;
}

}  // namespace

bool splitRegistryPath(const wchar_t* path, std::wstring& subkey, HKEY& hive) {
  if (path == nullptr || *path == L'\0') return false;
  const wchar_t* slash = wcschr(path, L'\\');
  if (slash == nullptr || slash[1] == L'\0') return false;
  const std::wstring first(path, slash);
  std::wstring rest = path;
  hive = HKEY_LOCAL_MACHINE;
  for (const HiveName& name : kHives) {
    if (startsWithHive(first, name)) {
      hive = name.hive;
      rest = slash + 1;
      break;
    }
  }
  if (rest.size() >= kMaxPath) return false;
  subkey = rest;
  return true;
}

DWORD copyRegistryValue(HKEY source, HKEY target, const wchar_t* name) {
  DWORD type = REG_NONE;
  DWORD bytes = 0;
  DWORD status = RegQueryValueExW(source, name, nullptr, &type, nullptr, &bytes);
  if (status != ERROR_SUCCESS) return status;
  std::vector<BYTE> data(bytes ? bytes : 1);
  status = RegQueryValueExW(source, name, nullptr, &type, data.data(), &bytes);
  if (status != ERROR_SUCCESS) return status;
  return RegSetValueExW(target, name, 0, type, data.data(), bytes);
}

DWORD replaceTokens(const wchar_t* source, const TokenPairs* pairs, wchar_t* buffer, DWORD* size) {
  if (source == nullptr || pairs == nullptr || size == nullptr) return ERROR_INVALID_PARAMETER;
  if (buffer != nullptr && *size > 0) buffer[0] = L'\0';
  std::wstring text = source;
  for (const auto& pair : *pairs) {
    const std::wstring& token = pair.first;
    if (token.empty()) continue;
    for (size_t at = text.find(token); at != std::wstring::npos; at = text.find(token, at + pair.second.size())) {
      text.replace(at, token.size(), pair.second);
    }
  }
  return deliver(text, buffer, size);
}

DWORD substituteTokens(const wchar_t* keyPath, const wchar_t* source, wchar_t* buffer, DWORD* size) {
  if (keyPath == nullptr || source == nullptr || size == nullptr) return ERROR_INVALID_PARAMETER;
  HKEY hive = nullptr;
  Norvel::UniqueHKey key;
  DWORD failure = ERROR_SUCCESS;
  const DWORD opened = openForQuery(keyPath, hive, key, failure);
  if (failure != ERROR_SUCCESS) return failure;
  const TokenPairs none;
  if (opened != ERROR_SUCCESS) return replaceTokens(source, &none, buffer, size);
  DWORD count = 0;
  DWORD status = RegQueryInfoKeyW(key.get(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &count, nullptr,
                                  nullptr, nullptr, nullptr);
  if (status != ERROR_SUCCESS) return status;
  if (count == 0) return replaceTokens(source, &none, buffer, size);
  TokenPairs pairs;
  bool badDomain = false;
  const std::wstring text = source;
  forEachValueName(key.get(), [&](const std::wstring& name) {
    std::wstring value;
    if (name.size() + 2 > kMaxToken || !readText(key.get(), name.c_str(), value)) return;
    const std::wstring token = L"%" + name + L"%";
    if (name == kDomainValue && !isHostName(value) && text.find(token) != std::wstring::npos) badDomain = true;
    pairs.emplace_back(token, value);
  });
  // A text that names the domain is not built with one that is no host name.
  if (badDomain) return ERROR_INVALID_DATA;
  return replaceTokens(source, &pairs, buffer, size);
}

DWORD appendQueryParams(const wchar_t* keyPath, const wchar_t* text, wchar_t* buffer, DWORD* size) {
  if (keyPath == nullptr || text == nullptr || size == nullptr) return ERROR_INVALID_PARAMETER;
  const std::wstring original = text;
  std::wstring result = original;
  std::wstring subkey;
  HKEY hive = nullptr;
  if (!splitRegistryPath(keyPath, subkey, hive)) return ERROR_INVALID_PARAMETER;
  if (hive == nullptr) return kNoHive;
  subkey += L"\\";
  subkey += kQueryParams;
  if (subkey.size() >= kMaxPath) return ERROR_INSUFFICIENT_BUFFER;
  Norvel::UniqueHKey key;
  if (RegOpenKeyExW(hive, subkey.c_str(), 0, KEY_QUERY_VALUE | KEY_WOW64_64KEY, key.put()) == ERROR_SUCCESS) {
    bool hasQuery = original.find(L'?') != std::wstring::npos;
    DWORD status = ERROR_SUCCESS;
    forEachValueName(key.get(), [&](const std::wstring& rawName) {
      std::wstring rawValue;
      if (status != ERROR_SUCCESS || !readText(key.get(), rawName.c_str(), rawValue)) return;
      // Name and value percent-encoded (UTF-8), as every query parameter of the product: a value
      // holding "&", "#", "=" or a blank stays one value of one parameter.
      const std::wstring name = Norvel::percentEncode(rawName);
      const std::wstring value = Norvel::percentEncode(rawValue);
      if (name.empty() || value.size() + name.size() + 2 >= kMaxParameter) return;
      if (original.find(L"?" + name + L"=") != std::wstring::npos ||
          original.find(L"&" + name + L"=") != std::wstring::npos) {
        return;
      }
      std::wstring parameter = (hasQuery ? L"&" : L"?") + name + L"=" + value;
      if (parameter.size() >= kMaxParameter) {
        status = ERROR_NOT_ENOUGH_MEMORY;
        return;
      }
      hasQuery = true;
      result += parameter;
    });
    if (status != ERROR_SUCCESS) return status;
  }
  return deliver(result, buffer, size);
}

DWORD expandWithKey(const wchar_t* keyPath, const wchar_t* source, bool withQueryParams, wchar_t* buffer,
                    DWORD* size) {
  if (keyPath == nullptr || source == nullptr || size == nullptr) return ERROR_INVALID_PARAMETER;
  const DWORD callerSize = *size;
  DWORD status = substituteTokens(keyPath, source, buffer, size);
  if (status != ERROR_SUCCESS || !withQueryParams) return status;
  if (buffer != nullptr) {
    const std::wstring substituted = buffer;
    *size = callerSize;
    return appendQueryParams(keyPath, substituted.c_str(), buffer, size);
  }
  if (*size == 0) return ERROR_INVALID_PARAMETER;
  std::vector<wchar_t> temporary(*size);
  DWORD temporarySize = *size;
  status = substituteTokens(keyPath, source, temporary.data(), &temporarySize);
  if (status != ERROR_SUCCESS) return status;
  *size = callerSize;
  return appendQueryParams(keyPath, temporary.data(), nullptr, size);
}

}  // namespace QvSubstitution

DWORD QvExpandEnvironmentStringEx(const wchar_t* source, bool withQueryParams, wchar_t* buffer, DWORD* size) {
  if (source == nullptr || size == nullptr) return ERROR_INVALID_PARAMETER;
  try {
    Norvel::UniqueHKey suite;
    DWORD status = RegOpenKeyExW(HKEY_LOCAL_MACHINE, QvSubstitution::kSuiteKey, 0, KEY_READ | KEY_WOW64_64KEY,
                                 suite.put());
    if (status != ERROR_SUCCESS) return status;
    suite.reset();
    QvSubstitution::fillCacheOnce();
    return QvSubstitution::expandWithKey(QvSubstitution::kSubstituteKey, source, withQueryParams, buffer, size);
  } catch (const std::bad_alloc&) {
    return ERROR_NOT_ENOUGH_MEMORY;
  }
}
