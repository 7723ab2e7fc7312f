// The suite's updater programs and where they are: the product updater "QvUpdate.exe" beside the
// product agent (the server HKLM's classes register for {E0EC0F2B-773D-4dd7-BE6C-7D85D6AA6269}),
// and the update manager's utility "qvupdutl.exe" in the update manager's install folder.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "runtime/program_starter.h"

namespace Norvel {

extern const wchar_t kProductUpdater[];  // "QvUpdate.exe"

// The product updater beside the product agent (suite_programs.h, productAgentFolder): 0 with its
// full path; ERROR_PATH_NOT_FOUND no agent; ERROR_INVALID_NAME an agent registration that is not
// believed; ERROR_INSUFFICIENT_BUFFER when the path would not be shorter than MAX_PATH. `name`
// is the updater's file name as the caller's command line spells it.
DWORD productUpdaterPath(std::wstring& path, const wchar_t* name = kProductUpdater);

// The updater's full path, or empty (no utility library, no agent, or no room).
std::wstring GetUpdaterPath();

extern const wchar_t kUpdaterKey[];          // "SOFTWARE\Quorva\UPDMGR\InstallSettings"
extern const wchar_t kUpdaterFolderValue[];  // "Install Dir"

// The update manager's install folder (HKLM, REG_SZ or REG_EXPAND_SZ as stored, fewer than 260
// characters) without its trailing separators: 0 with the folder; the registry's code (2 for a
// missing value, 234 for one too long), ERROR_INVALID_DATA for another type, ERROR_PATH_NOT_FOUND
// for an empty one (the program would be looked for at the root of the drive).
DWORD updaterUtilityFolder(std::wstring& folder);

// What a start of the update manager's utility in `folder` (given without a trailing backslash)
// asks of the starter: "<folder>\qvupdutl.exe", only from that folder, each argument whole
// whatever its text.
StartOptions updaterUtilityStart(const std::wstring& folder, std::vector<std::wstring> arguments);

}  // namespace Norvel
