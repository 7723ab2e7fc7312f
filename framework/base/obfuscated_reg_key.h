// Registry key whose every value is stored as a protected "QVRG" record (REG_BINARY:
// header, MD5 digest, scrambled data). The typed reads and writes of Tessel::CRegKey work
// unchanged on it; strings are kept as UTF-8 inside the record.
#pragma once

#include "base/reg_key.h"

namespace Tessel {

class CObfuscatedRegKeyImpl : public internal::CRegKeyImpl {
 public:
  DWORD QueryValue(const wchar_t* valueName, DWORD* type, void* data, ULONG* size) override;
  DWORD SetValue(const wchar_t* valueName, DWORD type, const void* data, ULONG size) override;
};

class CObfuscatedRegKey : public CRegKey {
 public:
  CObfuscatedRegKey();
};

}  // namespace Tessel
