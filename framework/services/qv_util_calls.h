// The two calls of the platform utility library that the service clients make, as
// replaceable functions (tests give their own; the product goes through the library).
#pragma once

#include <windows.h>

#include <functional>
#include <string>

namespace Norvel {
namespace Services {

// QvGetMachineID: 0 and both identifiers, or the status (1626 when the library lacks it,
// the loader's error when the library cannot be loaded).
using MachineIdQuery = std::function<DWORD(std::wstring& hardwareId, std::wstring& softwareId)>;
// QvGetApplicationDataDirectory("QWK"): 0 and the folder, or the status.
using AppDataFolderQuery = std::function<DWORD(std::wstring& folder)>;

MachineIdQuery defaultMachineIdQuery();
AppDataFolderQuery defaultAppDataFolderQuery();

}  // namespace Services
}  // namespace Norvel
