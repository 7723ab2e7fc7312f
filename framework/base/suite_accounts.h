// The accounts whose files, folders and named objects the suite believes: SYSTEM,
// Administrators, and the process's own account (its user and its default owner, which the
// objects it makes get). A standard user's file or object is not among them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace Norvel {

// Whether the SID (its bytes) is one of the suite's accounts.
bool isSuiteAccount(const std::vector<uint8_t>& sid);

// The string form of the process account's SID; empty when it cannot be had.
std::wstring processUserSid();

}  // namespace Norvel
