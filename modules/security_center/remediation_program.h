// The remediation program the security center offers the user for a product: Windows starts it
// later, long after the request that named it, so it is checked when it is registered. Only a
// program below one of the suite's install folders (suite/suite_programs.h: named in HKLM,
// written by its installers), held open while it is checked, that passes the trust check, is
// registered.
#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "runtime/checked_path.h"
#include "runtime/path_api.h"
#include "suite/suite_programs.h"

namespace Norvel {

using HeldFileTrust = std::function<uint32_t(const HeldFile& file)>;

// 0 when `path` is a plain full path of an ".exe" that resolves below one of `folders` (each
// resolved too) and, held open with write and delete sharing refused, passes `trust`. Else the
// Win32 code of the refusal: ERROR_BAD_PATHNAME for the text, the resolution's or the open's
// error, ERROR_ACCESS_DENIED outside the folders, or the trust check's code.
uint32_t checkRemediationProgram(const std::wstring& path, const std::vector<std::wstring>& folders, PathAPI& files,
                                 const HeldFileTrust& trust);
// The same with the suite's install folders, the real file system and validateOpenFile.
uint32_t checkRemediationProgram(const std::wstring& path);

}  // namespace Norvel
