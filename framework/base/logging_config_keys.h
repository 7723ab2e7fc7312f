// Registry reads of the logging configuration: plain values and protected ones.
#pragma once

#include <windows.h>

#include <cstdint>
#include <memory>
#include <string>

namespace ETWLogging {
namespace internal {

// A plain DWORD under root\path; false when the key or the value cannot be read.
bool readPlainDword(HKEY root, const std::wstring& path, const wchar_t* name, uint32_t& value);

// One key of the logging configuration whose values are protected records.
class ProtectedConfigKey {
 public:
  ProtectedConfigKey();
  ~ProtectedConfigKey();
  ProtectedConfigKey(const ProtectedConfigKey&) = delete;
  ProtectedConfigKey& operator=(const ProtectedConfigKey&) = delete;

  // Opens root\path for query.
  bool open(HKEY root, const std::wstring& path);
  // Opens a subkey of an opened key for query.
  bool openSubKey(const ProtectedConfigKey& parent, const wchar_t* subKey);
  // Takes over an opened key handle (closed with this object).
  void attach(HKEY key);
  bool readDword(const wchar_t* name, uint32_t& value) const;
  bool readString(const wchar_t* name, std::wstring& value) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace internal
}  // namespace ETWLogging
