#include "runtime/checked_path.h"

#include <cwctype>
#include <vector>

#include "base/file_api.h"

namespace Norvel {

namespace {

bool isSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }

bool isDriveLetter(wchar_t c) { return (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z'); }

// The names of `text` between separators, empty ones kept.
std::vector<std::wstring> namesOf(const std::wstring& text) {
  std::vector<std::wstring> names(1);
  for (wchar_t c : text) {
    if (isSeparator(c)) {
      names.emplace_back();
    } else {
      names.back().push_back(c);
    }
  }
  return names;
}

bool plainName(const std::wstring& name) {
  if (name.empty() || name == L"." || name == L"..") return false;
  if (name.back() == L'.' || name.back() == L' ') return false;
  return name.find(L':') == std::wstring::npos;
}

}  // namespace

bool isPlainFullPath(const std::wstring& path) {
  if (path.size() < 4 || path.size() >= 32767) return false;
  for (wchar_t c : path) {
    if (c < 0x20 || c == 0x7F || c == L'"' || c == L'*' || c == L'?' || c == L'<' || c == L'>' || c == L'|') {
      return false;
    }
  }
  std::wstring rest;
  if (isDriveLetter(path[0]) && path[1] == L':' && isSeparator(path[2])) {
    rest = path.substr(3);
  } else if (isSeparator(path[0]) && isSeparator(path[1])) {
    // \\server\share\...: the server and the share are names like any other ("." is refused,
    // so "\\.\" device paths are; "?" never passes the character test above).
    std::vector<std::wstring> names = namesOf(path.substr(2));
    if (names.size() < 3 || !plainName(names[0]) || !plainName(names[1])) return false;
    rest = path.substr(2 + names[0].size() + 1 + names[1].size() + 1);
  } else {
    return false;
  }
  if (rest.empty()) return false;
  for (const std::wstring& name : namesOf(rest)) {
    if (!plainName(name)) return false;
  }
  return true;
}

bool hasExtension(const std::wstring& path, const wchar_t* extension) {
  size_t slash = path.find_last_of(L"\\/");
  std::wstring name = slash == std::wstring::npos ? path : path.substr(slash + 1);
  size_t dot = name.rfind(L'.');
  if (dot == std::wstring::npos || dot == 0 || dot + 1 >= name.size()) return false;
  if (!extension) return true;
  return _wcsicmp(name.c_str() + dot, extension) == 0;
}

std::wstring resolvePath(const std::wstring& path, PathAPI& api, DWORD* error) {
  DWORD ignored = 0;
  DWORD& code = error ? *error : ignored;
  code = ERROR_BAD_PATHNAME;
  if (!isPlainFullPath(path)) return std::wstring();
  std::wstring full(MAX_PATH, L'\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    DWORD length = api.getFullPathName(path.c_str(), static_cast<DWORD>(full.size()), &full[0], nullptr);
    if (length == 0) {
      code = api.getLastError();
      if (code == 0) code = ERROR_BAD_PATHNAME;
      return std::wstring();
    }
    if (length < full.size()) {
      full.resize(length);
      break;
    }
    full.assign(length, L'\0');
    if (attempt == 1) return std::wstring();
  }
  std::wstring resolved(full.size() + MAX_PATH, L'\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    DWORD length = api.getLongPathName(full.c_str(), &resolved[0], static_cast<DWORD>(resolved.size()));
    if (length == 0) {
      code = api.getLastError();
      if (code == 0) code = ERROR_FILE_NOT_FOUND;
      return std::wstring();
    }
    if (length < resolved.size()) {
      resolved.resize(length);
      break;
    }
    resolved.assign(length, L'\0');
    if (attempt == 1) return std::wstring();
  }
  if (!isPlainFullPath(resolved)) {
    code = ERROR_BAD_PATHNAME;
    return std::wstring();
  }
  code = ERROR_SUCCESS;
  return resolved;
}

bool isUnderFolder(const std::wstring& path, const std::wstring& folder) {
  std::wstring prefix = folder;
  while (!prefix.empty() && isSeparator(prefix.back())) prefix.pop_back();
  if (prefix.empty() || path.size() <= prefix.size() + 1 || !isSeparator(path[prefix.size()])) return false;
  return CompareStringOrdinal(path.c_str(), static_cast<int>(prefix.size()), prefix.c_str(),
                              static_cast<int>(prefix.size()), TRUE) == CSTR_EQUAL;
}

UniqueFileHandle openHeldFile(const std::wstring& path, PathAPI& api, DWORD* error) {
  DWORD ignored = 0;
  DWORD& code = error ? *error : ignored;
  UniqueFileHandle file(api.createFile(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                       FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) {
    code = api.getLastError();
    if (code == 0) code = ERROR_OPEN_FAILED;
    return file;
  }
  FileFacts facts;
  if (GetFileType(file.get()) != FILE_TYPE_DISK || !readFileFacts(file.get(), &facts) ||
      (facts.attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    code = ERROR_ACCESS_DENIED;
    return UniqueFileHandle();
  }
  code = ERROR_SUCCESS;
  return file;
}

}  // namespace Norvel
