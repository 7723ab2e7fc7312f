// The two calls of the platform utility library that the service clients make, as
// replaceable functions (tests give their own; the product goes through the library).
#pragma once

#include <windows.h>

#include <functional>
#include <string>

namespace Norvel {
namespace Services {

// The outcome of one call into the library: the loader's status (0 when the library was
// loaded) and the call's own status (1626 when the library lacks the export).
struct QvUtilStatus {
  DWORD loader = 0;
  DWORD call = 0;
  bool ok() const { return loader == 0 && call == 0; }
};
// QvGetMachineID(hardware id, 1024, software id, 1024).
using MachineIdQuery = std::function<QvUtilStatus(std::wstring& hardwareId, std::wstring& softwareId)>;
// QvGetApplicationDataDirectory("QWK", buffer of 520 characters).
using AppDataFolderQuery = std::function<QvUtilStatus(std::wstring& folder)>;

MachineIdQuery defaultMachineIdQuery();
AppDataFolderQuery defaultAppDataFolderQuery();

}  // namespace Services
}  // namespace Norvel
