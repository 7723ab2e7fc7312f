// The cloud services platform client's id of this product ("GetNVBID"): the cloud client made
// on the calling thread (COM initialised as a single-threaded apartment for the call) from the
// server HKLM registers for it, once that server passed the trust check, and asked for the
// client id of the suite's application id. Shared by the deliverables that send it.
#pragma once

#include <string>

namespace Norvel {

// The client id, or empty when the client cannot be made or gives none. Failures are logged
// under function `logFunction` with the caller's `logSource` as source file name.
std::wstring cloudClientId(const wchar_t* logSource, const wchar_t* logFunction = L"GetNVBID");

}  // namespace Norvel
