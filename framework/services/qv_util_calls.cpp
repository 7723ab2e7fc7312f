#include "services/qv_util_calls.h"

namespace Norvel {
namespace Services {

// The platform utility library's binding is not part of this build yet: both calls report
// that the library could not be loaded, as the loader does when no candidate folder works.
MachineIdQuery defaultMachineIdQuery() {
  return [](std::wstring&, std::wstring&) -> DWORD { return ERROR_MOD_NOT_FOUND; };
}

AppDataFolderQuery defaultAppDataFolderQuery() {
  return [](std::wstring&) -> DWORD { return ERROR_MOD_NOT_FOUND; };
}

}  // namespace Services
}  // namespace Norvel
