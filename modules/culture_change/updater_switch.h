// Hands an applied culture to the suite's updater utility, which switches its installed
// content to it: "<Install Dir>\qvupdutl.exe" /switchculture  default <culture>.
#pragma once

#include <optional>
#include <string>

namespace Norvel {

extern const wchar_t kUpdaterKey[];          // "SOFTWARE\Quorva\UPDMGR\InstallSettings"
extern const wchar_t kUpdaterFolderValue[];  // "Install Dir"

// A culture tag that can go on a command line as it is: one or more ASCII letters, digits and
// hyphens.
bool isPlainCultureTag(const std::wstring& culture);

// The updater's command line for `culture`: the program path in quotation marks, then
// "/switchculture  default " and the culture. No value for an empty folder or a culture that
// is not a plain culture tag.
std::optional<std::wstring> updaterCommandLine(const std::wstring& folder, const std::wstring& culture);

// Starts the updater utility for `culture` without waiting for it, when its folder is known,
// the program passes the trust check and the culture is a plain culture tag; otherwise, and
// when the start fails, it only logs.
void setUpdateMgrInstallSnapshot(const std::wstring& culture);

}  // namespace Norvel
