/*
 * Tells whether Windows setup is still running. IsInFactoryMode prefers kernel32's OOBEComplete
 * and turns to the setup state in the registry when that export cannot be found. Both paths feed
 * one "complete" flag, whose negation is the answer, and failures count as setup still running,
 * which makes RequestDSA refuse.
 */
#include <cwchar>

#include "base/qv_registry.h"
#include "dsa.h"
#include "services/secret_mask.h"

namespace Norvel {

namespace {

constexpr wchar_t kSetupStateKey[] = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Setup\\State";
constexpr wchar_t kImageState[] = L"ImageState";
using OobeCompleteFn = BOOL(WINAPI*)(PBOOL isComplete);

// "ImageState" is "IMAGE_STATE_COMPLETE" (a text of at most 259 characters).
bool imageStateComplete() {
  wchar_t state[260] = {};
  DWORD type = 0;
  // The size is in bytes: 260 characters of two bytes give 520.
  DWORD size = sizeof(state);
  DWORD result = QvRegQueryValue(HKEY_LOCAL_MACHINE, kSetupStateKey, kImageState, &type, state, &size, 0);
  // A successful read of the wrong type becomes an error here, so that the branch below logs and
  // refuses both cases alike.
  if (result == ERROR_SUCCESS && type != REG_SZ && type != REG_EXPAND_SZ) result = ERROR_INVALID_DATATYPE;
  if (result != ERROR_SUCCESS) {
    NV_LOG_MASKED(3, L"FactoryMode", L"CFactoryMode::IsInFactoryMode",
                  L"Failed to read windows state from registry - %s %s, Error: %d", kSetupStateKey, kImageState,
                  static_cast<int>(result));
    return false;
  }
  return _wcsicmp(state, L"IMAGE_STATE_COMPLETE") == 0;
}

}  // namespace

CFactoryMode::CFactoryMode(std::shared_ptr<DllAPI> dll) : dll_(dll ? std::move(dll) : std::make_shared<DllAPI>()) {}

bool CFactoryMode::IsInFactoryMode() {
  bool complete = false;
  HMODULE kernel = nullptr;
  FARPROC export_ = nullptr;
  // The flag takes no reference on kernel32, so there is no handle to release afterwards.
  if (dll_->getModuleHandleEx(GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT, L"kernel32.dll", &kernel) &&
      kernel != nullptr) {
    export_ = dll_->getProcAddress(kernel, "OOBEComplete");
  }
  if (export_ != nullptr) {
    BOOL flag = FALSE;
    // Two results come back: the return value says whether the call worked, and `flag` whether
    // setup is complete. `flag` means nothing when the call failed.
    if (!reinterpret_cast<OobeCompleteFn>(export_)(&flag)) {
      NV_LOG_MASKED(4, L"FactoryMode", L"CFactoryMode::IsInFactoryMode", L"Windows API OOBEComplete failed. error %d",
                    static_cast<int>(GetLastError()));
      return true;
    }
    complete = flag != FALSE;
  } else {
    NV_LOG_MASKED(3, L"FactoryMode", L"CFactoryMode::IsInFactoryMode",
                  L"OOBEComplete function not found in kernel32.dll. error %d", static_cast<int>(GetLastError()));
    complete = imageStateComplete();
  }
  NV_LOG_MASKED(3, L"FactoryMode", L"CFactoryMode::IsInFactoryMode", L"We %s in Factory Mode",
                complete ? L"are not" : L"are");
  return !complete;
}

}  // namespace Norvel
