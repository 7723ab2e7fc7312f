// The culture and its companions as the account manager reports them for the suite's
// installed applications (the product's own entry, QWK, is skipped: its values are the ones
// being replaced).
#pragma once

#include <set>
#include <string>

#include "culture_parameters.h"

namespace Norvel {

// Asks every installed application other than QWK, in list order, for "applang", "lcid",
// "website", "lang" and "ocsku"; each property read overwrites its output, so the outputs hold
// the last value any application reported. The name of each property that could not be read
// is added to `missing`. True when every property of every application asked was read and at
// least one application was asked.
bool readCultureFromSubdb(CultureParameters& values, std::set<std::wstring>& missing);

}  // namespace Norvel
