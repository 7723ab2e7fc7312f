// Thin wrapper of the library calls (its load goes through the signature check), and the
// loader that the shared library owner uses.
#pragma once

#include <windows.h>

#include <memory>
#include <string>

namespace Norvel {

class DllAPI {
 public:
  virtual ~DllAPI() = default;
  // loadLibraryExValidated with flags 0; false (logged with the last error) when refused or failed.
  virtual bool loadLibrary(const wchar_t* path, HMODULE* module);
  virtual FARPROC getProcAddress(HMODULE module, const char* name);
  // True exactly when the file passes the signature check.
  virtual bool isTrusted(const std::wstring& path);
  virtual bool freeLibrary(HMODULE module);
  virtual bool getModuleHandleEx(DWORD flags, const wchar_t* name, HMODULE* module);
};

class DllLoader {
 public:
  explicit DllLoader(std::shared_ptr<DllAPI> api = nullptr);
  virtual ~DllLoader() = default;
  // A library already loaded from `path` is reused (its count raised) without a new check.
  virtual bool loadDLL(const std::wstring& path, HMODULE* module);
  virtual FARPROC getProcAddress(HMODULE module, const char* name);
  virtual bool freeDLL(HMODULE module);

 private:
  std::shared_ptr<DllAPI> api_;
};

}  // namespace Norvel
