// The two registry reads of the library loaders: values under HKEY_LOCAL_MACHINE.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

namespace Norvel {

class RegistryAPI {
 public:
  virtual ~RegistryAPI() = default;
  // 0, or 0x80000002 when the key or the value cannot be read (`out` is then unchanged).
  virtual uint32_t readString(const std::wstring& keyPath, const std::wstring& valueName, std::wstring& out);
  virtual uint32_t readDword(const std::wstring& keyPath, const std::wstring& valueName, DWORD* out);
};

}  // namespace Norvel
