// Where the suite's updater is: "QvUpdate.exe" beside the product agent, the server HKLM's
// classes register for {E0EC0F2B-773D-4dd7-BE6C-7D85D6AA6269}.
#pragma once

#include <string>

namespace Norvel {

// The updater's full path, or empty (no utility library, no agent, or no room).
std::wstring GetUpdaterPath();

}  // namespace Norvel
