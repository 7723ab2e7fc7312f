// Settings shared by both HTTP clients.
#pragma once

namespace Norvel {
namespace Http {

// Bypass list of the named-proxy connection mode: every host of the vendor's main domain.
constexpr const wchar_t* kVendorBypassList = L"*.quorva.com";
// Buffer limits in characters, terminator included.
constexpr unsigned kUrlChars = 2084;
constexpr unsigned kHostChars = 256;
constexpr unsigned kPathChars = 2048;
// The error of an answer whose status the client does not accept.
constexpr unsigned long kErrorInvalidServerResponse = 12152;
// A URL longer than the URL buffer (ERROR_INTERNET_INVALID_URL).
constexpr unsigned long kErrorInvalidUrl = 12005;

}  // namespace Http
}  // namespace Norvel
