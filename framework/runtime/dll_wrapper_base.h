// Base of libraries bound at run time: loads by full path only, after a check of the derived
// class, and keeps the library's own reference count through its "DllAddRef"/"DllRelease".
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

#include "base/unique_handle.h"

namespace Tessel {

class CDllWrapperBase {
 public:
  CDllWrapperBase() = default;
  virtual ~CDllWrapperBase();
  CDllWrapperBase(const CDllWrapperBase&) = delete;
  CDllWrapperBase& operator=(const CDllWrapperBase&) = delete;

  // A non-zero result stops a load with that code.
  virtual uint32_t preLoadCheck(const std::wstring& path);
  // Loads the library: by full path only (loadLibraryWithFullPath); a derived class may load
  // through a checked door. Null with the last error set when it does not load.
  virtual HMODULE openLibrary(const std::wstring& path);
  uint32_t load(const std::wstring& path);
  void unload();
  HMODULE module() const { return module_.get(); }

 protected:
  Norvel::UniqueModule module_;
};

}  // namespace Tessel
