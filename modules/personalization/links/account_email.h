// The user's account e-mail as the links put it into the UI container's parameters: the
// suite's account API first, the password manager's account when that gives none.
#pragma once

#include <windows.h>

#include <string>

// GetKYBAccountEmail of the account API, bound once in the process (under a lock of its own)
// from the product's install folder: 0 with the e-mail in `buffer` (`size` characters), 50
// while the library or its entry point is not available, else what the API returns.
DWORD GetKYBAccountEmail(wchar_t* buffer, DWORD size);

// The account e-mail: the account API's, else, when that has fewer than 2 characters, the
// password manager's. True with an e-mail of 2 characters or more when the last call gave 0.
bool readUserEmail(std::wstring& email);
