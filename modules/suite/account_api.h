// The suite's account API (QvKYBAPI.dll in the product's install folder, HKLM
// "SOFTWARE\Quorva\QWK" "Install Dir"): process-wide state that the link code guards with a
// lock of its own and reads the account e-mail through.
#pragma once

#include <windows.h>

#include "base/unique_handle.h"

// Buffer, its size in characters; 0 on success.
using QvGetKYBAccountEmailFn = DWORD(WINAPI*)(wchar_t* buffer, DWORD size);

struct AccountApiState {
  Norvel::UniqueModule library;
  QvGetKYBAccountEmailFn GetKYBAccountEmail = nullptr;
};

// The process-wide state, empty when the deliverable is loaded.
AccountApiState& accountApi();

// Binds the account API when "Install Dir" is a REG_SZ that fits 1042 bytes and the library
// carries the signature of one of the suite's signers; else leaves the state empty. Called
// while the state is empty, under the caller's lock.
void LoadAccountApi();
