/*
 * Performs single registry operations by opening a key, acting on it and letting the key object go
 * when the call returns, so no handle is kept between calls. The flags pick a plain or a protected
 * key class, and the rest of each operation runs through the shared base interface. Failed opens
 * are logged in one helper under the caller's name, and the Windows error code goes back
 * unchanged.
 */
#include "suite/qv_reg_api.h"

#include <memory>

#include "base/logging.h"
#include "base/obfuscated_reg_key.h"
#include "base/reg_key.h"

namespace CloudEnlist {
namespace {

constexpr REGSAM kReadAccess = KEY_READ;                 // 0x20019
constexpr REGSAM kWriteAccess = KEY_WRITE;               // 0x20006
constexpr REGSAM kFullAccess = KEY_READ | KEY_WRITE;     // 0x2001F

// Tests bit 0 alone, so other flag bits have no effect here. The caller owns the key and uses it
// through the base pointer.
std::unique_ptr<Tessel::CRegKey> makeKey(DWORD flags) {
  if (flags & QV_REG_API_PROTECTED) return std::make_unique<Tessel::CObfuscatedRegKey>();
  return std::make_unique<Tessel::CRegKey>();
}

// Puts an empty string in place of a null name, because the log formats pass the result to %s.
const wchar_t* printable(const wchar_t* text) { return text != nullptr ? text : L""; }

// Opens hive\subKey; a failure is recorded under the calling operation's name.
DWORD openKey(Tessel::CRegKey& key, HKEY hive, const wchar_t* subKey, REGSAM access, const wchar_t* function) {
  DWORD rc = key.Open(hive, subKey, access);
  if (rc != ERROR_SUCCESS) {
    NV_LOG_ERROR(function, L"Failed to open %s reg key, error %ld", printable(subKey), static_cast<long>(rc));
  }
  return rc;
}

}  // namespace

DWORD QvRegAPI::RegReadValue(HKEY hive, const wchar_t* subKey, const wchar_t* valueName, DWORD* type, void* data,
                             DWORD* size, DWORD flags) {
  auto key = makeKey(flags);
  DWORD rc = openKey(*key, hive, subKey, kReadAccess, L"QvRegAPI::RegReadValue");
  if (rc != ERROR_SUCCESS) return rc;
  rc = key->QueryValue(valueName, type, data, reinterpret_cast<ULONG*>(size));
  // Every nonzero result is logged, so a caller that probes for an optional value leaves an error
  // line when it is missing.
  if (rc != ERROR_SUCCESS) {
    NV_LOG_ERROR(L"QvRegAPI::RegReadValue", L"Failed to query %s reg key, error %ld", printable(valueName),
                 static_cast<long>(rc));
  }
  return rc;
}

DWORD QvRegAPI::RegWriteValue(HKEY hive, const wchar_t* subKey, const wchar_t* valueName, DWORD type,
                              const void* data, DWORD size, DWORD flags) {
  auto key = makeKey(flags);
  DWORD rc = openKey(*key, hive, subKey, kWriteAccess, L"QvRegAPI::RegWriteValue");
  if (rc != ERROR_SUCCESS) {
    if (rc != ERROR_FILE_NOT_FOUND) {
      // Keep the reason the key could not be opened (access denied, bad path) rather than the
      // invalid-handle error a write on the unopened key would give.
      return rc;
    }
    NV_LOG_NORMAL(L"QvRegAPI::RegWriteValue", L"%s reg does not exist, we will try to create it",
                  printable(subKey));
    // Reached only for ERROR_FILE_NOT_FOUND. The non-volatile option makes the new key survive a
    // restart, and the same key object then serves the SetValue below.
    rc = key->Create(hive, subKey, nullptr, REG_OPTION_NON_VOLATILE, kFullAccess);
    if (rc != ERROR_SUCCESS) {
      NV_LOG_ERROR(L"QvRegAPI::RegWriteValue", L"Failed to create %s reg key, error %ld", printable(subKey),
                   static_cast<long>(rc));
      return rc;
    }
  }
  return key->SetValue(valueName, type, data, size);
}

DWORD QvRegAPI::RegDeleteSubKey(HKEY hive, const wchar_t* subKey, const wchar_t* childName, DWORD flags) {
  auto key = makeKey(flags);
  DWORD rc = openKey(*key, hive, subKey, kFullAccess, L"QvRegAPI::RegDeleteSubKey");
  if (rc != ERROR_SUCCESS) return rc;
  // The open key is the parent; the child is named relative to it.
  rc = key->DeleteSubKey(childName);
  if (rc != ERROR_SUCCESS) {
    NV_LOG_ERROR(L"QvRegAPI::RegDeleteSubKey", L"regKey.DeleteSubKey %s failed, errorcode = %d", printable(childName),
                 static_cast<int>(rc));
  }
  return rc;
}

DWORD QvRegAPI::RegOpenKeyW(HKEY hive, const wchar_t* subKey, DWORD flags) {
  auto key = makeKey(flags);
  // The open itself is the test: asking for read and write access makes a key that is readable but
  // not writable fail too.
  return openKey(*key, hive, subKey, kFullAccess, L"QvRegAPI::RegOpenKeyW");
}

}  // namespace CloudEnlist
