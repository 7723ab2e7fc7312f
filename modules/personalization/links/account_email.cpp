#include "links/account_email.h"

#include <cwchar>
#include <mutex>

#include "suite/account_api.h"
#include "suite/qv_qvkn_api_wrapper.h"

namespace {

constexpr DWORD kEmailChars = 260;

std::mutex& accountApiLock() {
  static std::mutex lock;
  return lock;
}

}  // namespace

DWORD GetKYBAccountEmail(wchar_t* buffer, DWORD size) {
  std::lock_guard<std::mutex> guard(accountApiLock());
  AccountApiState& state = accountApi();
  if (!state.library) LoadAccountApi();
  if (state.GetKYBAccountEmail == nullptr) return ERROR_NOT_SUPPORTED;
  return state.GetKYBAccountEmail(buffer, size);
}

bool readUserEmail(std::wstring& email) {
  wchar_t buffer[kEmailChars + 1] = {};
  DWORD status = GetKYBAccountEmail(buffer, kEmailChars);
  buffer[kEmailChars] = L'\0';
  if (wcslen(buffer) < 2) {
    wmemset(buffer, L'\0', kEmailChars + 1);
    DWORD size = kEmailChars;
    CQvQvknAPIWrapper vault;
    status = vault.GetVknEmail(buffer, &size);
    buffer[kEmailChars] = L'\0';
  }
  if (status != ERROR_SUCCESS || wcslen(buffer) < 2) return false;
  email = buffer;
  return true;
}
