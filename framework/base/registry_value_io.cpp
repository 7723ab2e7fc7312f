#include "base/registry_value_io.h"

#include <cstring>

namespace Tessel {
namespace internal {

namespace {

constexpr int kMaxReadAttempts = 8;

DWORD conversionFlags(UINT codePage, bool toWide) {
  if (codePage != CP_UTF8) return 0;
  return toWide ? MB_ERR_INVALID_CHARS : WC_ERR_INVALID_CHARS;
}

// Appends the conversion of `chars` UTF-16 characters (no terminator added).
DWORD appendNarrow(UINT codePage, const wchar_t* text, size_t chars, std::vector<uint8_t>& out) {
  if (chars == 0) return ERROR_SUCCESS;
  int needed = WideCharToMultiByte(codePage, conversionFlags(codePage, false), text, int(chars), nullptr, 0,
                                   nullptr, nullptr);
  if (needed <= 0) return GetLastError() == ERROR_INSUFFICIENT_BUFFER ? ERROR_MORE_DATA : GetLastError();
  size_t at = out.size();
  out.resize(at + size_t(needed));
  if (WideCharToMultiByte(codePage, conversionFlags(codePage, false), text, int(chars),
                          reinterpret_cast<char*>(out.data() + at), needed, nullptr, nullptr) != needed) {
    out.resize(at);
    return ERROR_INVALID_DATA;
  }
  return ERROR_SUCCESS;
}

}  // namespace

DWORD readWholeValue(const RawValueQuery& query, DWORD& type, std::vector<uint8_t>& bytes) {
  DWORD gotType = REG_NONE;
  ULONG size = 0;
  DWORD rc = query(&gotType, nullptr, &size);
  if (rc != ERROR_SUCCESS && rc != ERROR_MORE_DATA) return rc;
  std::vector<uint8_t> buffer;
  for (int attempt = 0; attempt < kMaxReadAttempts; ++attempt) {
    buffer.assign(size_t(size) + 2, 0);  // slack: a value that grew by a character still fits
    ULONG got = ULONG(buffer.size());
    rc = query(&gotType, buffer.data(), &got);
    if (rc == ERROR_SUCCESS) {
      buffer.resize(got);
      type = gotType;
      bytes.swap(buffer);
      return ERROR_SUCCESS;
    }
    if (rc != ERROR_MORE_DATA) return rc;
    size = got;
  }
  return ERROR_MORE_DATA;
}

DWORD deliverValue(const void* bytes, size_t length, void* data, ULONG* size) {
  if (size == nullptr) return data == nullptr ? ERROR_SUCCESS : ERROR_INVALID_PARAMETER;
  if (length > MAXDWORD) return ERROR_INVALID_DATA;
  if (data == nullptr) {
    *size = ULONG(length);
    return ERROR_SUCCESS;
  }
  if (*size < length) {
    *size = ULONG(length);
    return ERROR_MORE_DATA;
  }
  if (length != 0) std::memcpy(data, bytes, length);
  *size = ULONG(length);
  return ERROR_SUCCESS;
}

DWORD storedTextToWide(UINT codePage, const uint8_t* bytes, size_t length, std::vector<uint8_t>& wide) {
  if (length == 0) {
    wide.clear();
    return ERROR_SUCCESS;
  }
  if (bytes[length - 1] != 0 || length > 0x7fffffff) return ERROR_INVALID_DATA;
  const char* text = reinterpret_cast<const char*>(bytes);
  int chars = MultiByteToWideChar(codePage, conversionFlags(codePage, true), text, int(length), nullptr, 0);
  if (chars <= 0) return ERROR_INVALID_DATA;
  std::vector<uint8_t> out(size_t(chars) * sizeof(wchar_t));
  if (MultiByteToWideChar(codePage, conversionFlags(codePage, true), text, int(length),
                          reinterpret_cast<wchar_t*>(out.data()), chars) != chars) {
    return ERROR_INVALID_DATA;
  }
  wide.swap(out);
  return ERROR_SUCCESS;
}

DWORD wideTextToStored(UINT codePage, DWORD type, const void* data, size_t size, std::vector<uint8_t>& stored) {
  const wchar_t* text = static_cast<const wchar_t*>(data);
  size_t limit = size / sizeof(wchar_t);
  std::vector<uint8_t> out;
  if (type == REG_MULTI_SZ) {
    size_t at = 0;
    while (at < limit && text[at] != L'\0') {
      size_t end = at;
      while (end < limit && text[end] != L'\0') ++end;
      DWORD rc = appendNarrow(codePage, text + at, end - at, out);
      if (rc != ERROR_SUCCESS) return rc;
      out.push_back(0);
      at = end + 1;
    }
  } else {
    size_t end = 0;
    while (end < limit && text[end] != L'\0') ++end;
    DWORD rc = appendNarrow(codePage, text, end, out);
    if (rc != ERROR_SUCCESS) return rc;
  }
  out.push_back(0);
  stored.swap(out);
  return ERROR_SUCCESS;
}

DWORD narrowName(UINT codePage, const wchar_t* name, std::string& narrow) {
  narrow.clear();
  if (name == nullptr) return ERROR_SUCCESS;
  std::vector<uint8_t> bytes;
  DWORD rc = appendNarrow(codePage, name, wcslen(name), bytes);
  if (rc != ERROR_SUCCESS) return rc;
  narrow.assign(bytes.begin(), bytes.end());
  return ERROR_SUCCESS;
}

}  // namespace internal
}  // namespace Tessel
