// Registry access of the enrollment module and of the SKU reader (suite/sku_reader.h) behind one
// small interface, so that the gathering logic can run against a substitute. Bit 0 of every flags argument selects protected values
// (Tessel::CObfuscatedRegKey) instead of plain ones (Tessel::CRegKey); the key object lives
// only for the call. Every operation returns a Windows error code (0 = success).
#pragma once

#include <windows.h>

namespace CloudEnlist {

enum QvRegAPIFlags : DWORD {
  QV_REG_API_PROTECTED = 1,
};

class QvRegAPI {
 public:
  virtual ~QvRegAPI() = default;

  // Opens hive\subKey for reading and queries the value as RegQueryValueExW does: `type` and
  // `size` (bytes, capacity in, stored or needed out) may be null where that call allows it.
  virtual DWORD RegReadValue(HKEY hive, const wchar_t* subKey, const wchar_t* valueName, DWORD* type, void* data,
                             DWORD* size, DWORD flags);
  // Writes one value; a missing key is created first.
  virtual DWORD RegWriteValue(HKEY hive, const wchar_t* subKey, const wchar_t* valueName, DWORD type,
                              const void* data, DWORD size, DWORD flags);
  // Deletes the child key `childName` (which must have no sub-keys) of hive\subKey.
  virtual DWORD RegDeleteSubKey(HKEY hive, const wchar_t* subKey, const wchar_t* childName, DWORD flags);
  // 0 when hive\subKey exists and may be opened for reading and writing; the key is closed again.
  virtual DWORD RegOpenKeyW(HKEY hive, const wchar_t* subKey, DWORD flags);
};

}  // namespace CloudEnlist
