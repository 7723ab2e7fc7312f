// The command lines by which the synchronisation module has the updater remove applications.
#pragma once

#include <string>

namespace Norvel {

// An application id that may go onto a command line: one or more ASCII letters and digits.
bool isPassableAppId(const std::wstring& appId);

// The updater utility, quoted, told to drop the application from the install snapshot:
// "<folder>\qvupdutl.exe" /removeproduct   default <id>
std::wstring installSnapshotCommandLine(const std::wstring& installDir, const std::wstring& appId);

// The updater beside the product agent (`agentFolder` ends with a backslash), quoted, told to
// uninstall the application silently: "<agentFolder>qvupdate.exe" /silentuninstallone <id>
std::wstring statusReporterCommandLine(const std::wstring& agentFolder, const std::wstring& appId);

}  // namespace Norvel
