// The suite libraries that are accepted by the suite's own signers alone (the built-in signer
// lists, never the platform's validation library): the update manager's catalogue and download
// libraries and the account API. Loaded through the framework's checked loader, so the file
// whose signature is checked is the file loaded.
#pragma once

#include <windows.h>

#include <string>

namespace Norvel {

// A full path only; the file held with write and delete sharing refused while its signature is
// checked on that handle and while it is loaded. Null with the last error set: ERROR_BAD_PATHNAME
// for no full path, the open's error (a missing file, one held by a writer), ERROR_ACCESS_DENIED
// for a signature the lists refuse, or the load's error.
HMODULE loadSignerCheckedLibrary(const std::wstring& path);

}  // namespace Norvel
