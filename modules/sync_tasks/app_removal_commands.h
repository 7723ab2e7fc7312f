// What the synchronisation module has the updater remove: the applications a request names,
// as the suite's own list of installed applications spells them, once each, and the arguments
// of the two programs that remove one.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace Norvel {

// An application id that may go onto a command line: one or more ASCII letters and digits.
bool isPassableAppId(const std::wstring& appId);

// The removals of a request: each requested id that names an installed application (compared
// without case), in the request's order, once, spelt as the installed list spells it; what was
// left out is counted.
struct RemovalSelection {
  std::vector<std::wstring> ids;
  size_t notInstalled = 0;  // not an installed application, or no passable id
  size_t repeated = 0;      // named again
};
RemovalSelection selectRemovals(const std::vector<std::wstring>& requested, const std::vector<std::wstring>& installed);

// The updater utility's arguments that drop the application from the install snapshot:
// qvupdutl.exe /removeproduct default <id>
std::vector<std::wstring> installSnapshotArguments(const std::wstring& appId);

// The updater's arguments that uninstall the application silently:
// qvupdate.exe /silentuninstallone <id>
std::vector<std::wstring> statusReporterArguments(const std::wstring& appId);

}  // namespace Norvel
