/*
 * Reads values of one settings key through an overlay, which open() must set up before any other
 * method is used. The typed readers share read(), which fetches raw bytes and pads them, then
 * apply their own type checks. Overlay failures of every kind come back as ERROR_FILE_NOT_FOUND,
 * so callers cannot tell a missing value from another read error.
 */
#include "links/links_settings.h"

#include <cwchar>

DWORD LinksSettings::open(const std::wstring& key) {
  if (FAILED(overlay_.Initialize())) return ERROR_FILE_NOT_FOUND;
  return SUCCEEDED(overlay_.overlay().OpenKey(key, KEY_READ)) ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
}

DWORD LinksSettings::read(const wchar_t* name, DWORD maxBytes, DWORD& type, std::vector<BYTE>& data) {
  // Two spare zero units end any text the value holds.
  std::vector<BYTE> buffer(static_cast<size_t>(maxBytes) + 2 * sizeof(wchar_t), 0);
  // Offers only maxBytes, keeping the padding out of the overlay's reach: a limit of 520 allocates
  // 524 bytes.
  DWORD size = maxBytes;
  type = REG_NONE;
  if (FAILED(overlay_.overlay().ReadValue(name, &type, buffer.data(), &size))) return ERROR_FILE_NOT_FOUND;
  buffer.resize(size + 2 * sizeof(wchar_t), 0);
  data.swap(buffer);
  return ERROR_SUCCESS;
}

DWORD LinksSettings::readText(const wchar_t* name, DWORD maxBytes, std::wstring& text) {
  DWORD type = REG_NONE;
  std::vector<BYTE> data;
  DWORD status = read(name, maxBytes, type, data);
  if (status != ERROR_SUCCESS) return status;
  if (type != REG_SZ && type != REG_EXPAND_SZ) return ERROR_INVALID_DATA;
  text.assign(reinterpret_cast<const wchar_t*>(data.data()));
  return ERROR_SUCCESS;
}

DWORD LinksSettings::readDword(const wchar_t* name, DWORD& value) {
  DWORD type = REG_NONE;
  std::vector<BYTE> data;
  DWORD status = read(name, sizeof(DWORD), type, data);
  if (status != ERROR_SUCCESS) return status;
  // The size includes read()'s padding, so a full DWORD arrives as 4 + 4 = 8 bytes and a shorter
  // value is refused.
  if (type != REG_DWORD || data.size() != sizeof(DWORD) + 2 * sizeof(wchar_t)) return ERROR_INVALID_DATA;
  memcpy(&value, data.data(), sizeof value);
  return ERROR_SUCCESS;
}

DWORD LinksSettings::readAsText(const wchar_t* name, DWORD maxBytes, std::wstring& text) {
  DWORD type = REG_NONE;
  std::vector<BYTE> data;
  DWORD status = read(name, maxBytes, type, data);
  if (status != ERROR_SUCCESS) return status;
  // An odd byte count leaves its last byte out of the units.
  const wchar_t* units = reinterpret_cast<const wchar_t*>(data.data());
  // No type check here: a REG_DWORD of 0x41 reads as "A". The count bounds the scan to the buffer.
  text.assign(units, wcsnlen(units, data.size() / sizeof(wchar_t)));
  return ERROR_SUCCESS;
}

DWORD LinksSettings::valueNames(std::vector<std::wstring>& names) {
  return SUCCEEDED(overlay_.overlay().EnumerateValueNames(names)) ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
}
