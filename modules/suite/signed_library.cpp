/*
 * Loads a library through the checked loader, whose callback turns the signer-list verdict on the
 * held file into 0 or ERROR_ACCESS_DENIED.
 */
#include "suite/signed_library.h"

#include "runtime/checked_library.h"
#include "runtime/trust_validator.h"

namespace Norvel {

HMODULE loadSignerCheckedLibrary(const std::wstring& path) {
  return internal::loadCheckedLibraryWith(path.c_str(), 0, [](const HeldFile& file) {
    return checkSignatureWithLists(file, kBuiltInListVersion, builtInSignerLists())
               ? 0u
               : static_cast<uint32_t>(ERROR_ACCESS_DENIED);
  });
}

}  // namespace Norvel
