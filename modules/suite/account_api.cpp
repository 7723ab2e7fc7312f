#include "suite/account_api.h"

#include <string>

#include "base/registry_text.h"
#include "suite/signed_library.h"

namespace {

constexpr size_t kInstallDirUnits = 1042 / sizeof(wchar_t);

}  // namespace

AccountApiState& accountApi() {
  static AccountApiState state;
  return state;
}

void LoadAccountApi() {
  std::wstring folder;
  {
    Norvel::UniqueHKey key;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Quorva\\QWK", 0, KEY_READ, key.put()) != ERROR_SUCCESS) return;
    if (Tessel::readRegistryText(key.get(), L"Install Dir", kInstallDirUnits, false, folder) != ERROR_SUCCESS) return;
  }
  if (!folder.empty() && folder.back() == L'\\') folder.pop_back();  // one separator before the name
  std::wstring path = folder + L"\\QvKYBAPI.dll";
  // Signer-checked and loaded as one held file.
  AccountApiState& state = accountApi();
  state.library.reset(Norvel::loadSignerCheckedLibrary(path));
  if (state.library) {
    state.GetKYBAccountEmail = reinterpret_cast<QvGetKYBAccountEmailFn>(
        reinterpret_cast<void*>(GetProcAddress(state.library.get(), "GetKYBAccountEmail")));
  }
}
