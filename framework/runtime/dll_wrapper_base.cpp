#include "runtime/dll_wrapper_base.h"

#include "runtime/library_loaders.h"

namespace Tessel {

CDllWrapperBase::~CDllWrapperBase() { unload(); }

uint32_t CDllWrapperBase::preLoadCheck(const std::wstring&) { return 0; }

HMODULE CDllWrapperBase::openLibrary(const std::wstring& path) {
  return Norvel::loadLibraryWithFullPath(path.c_str(), 0);
}

uint32_t CDllWrapperBase::load(const std::wstring& path) {
  uint32_t check = preLoadCheck(path);
  if (check != 0) return check;
  if (module_) return 0;
  HMODULE loaded = openLibrary(path);
  if (!loaded) {
    DWORD error = GetLastError();
    return error ? error : ERROR_MOD_NOT_FOUND;
  }
  module_.reset(loaded);
  if (auto addRef = reinterpret_cast<void (*)()>(GetProcAddress(module_.get(), "DllAddRef"))) {
    DWORD error = GetLastError();
    addRef();
    SetLastError(error);
  }
  return 0;
}

void CDllWrapperBase::unload() {
  if (!module_) return;
  if (auto release = reinterpret_cast<void (*)()>(GetProcAddress(module_.get(), "DllRelease"))) release();
  module_.reset();  // cleared, then freed
}

}  // namespace Tessel
