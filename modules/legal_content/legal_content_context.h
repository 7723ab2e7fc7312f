// What the legal-content requests gather about this installation besides the payload: the
// registry texts of the service requests, the computer's first IPv4 address and the cloud
// client's id of this product.
#pragma once

#include <windows.h>

#include <string>

#include "base/win_sock2_api.h"

namespace Norvel {

// A text value of an HKLM key (read access, default view): only a REG_SZ or REG_EXPAND_SZ of
// at most 1040 bytes, an even byte count and a closing NUL counts; anything else (a missing key
// or value included) is empty.
std::wstring readRequestText(const wchar_t* key, const wchar_t* name);

// The text form of the first IPv4 address the computer's NetBIOS name resolves to, through a
// Winsock 2.2 session; "127.0.0.1" when there is none.
std::wstring localIPv4Address(Tessel::WinSock2API& sockets);

// The cloud client's id of this product, or empty.
std::wstring GetNVBID();

}  // namespace Norvel
