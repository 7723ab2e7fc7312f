// Pieces of the response objects that do not depend on the HTTP API underneath.
#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>
#include <string>

class IQvHttpResponse;

namespace Norvel {
namespace Http {

// "first-last/total", optionally after the unit "bytes ": unsigned decimal numbers (leading white space allowed before each),
// nothing after the total. False for an empty or malformed value (outputs untouched).
bool parseContentRange(const wchar_t* value, uint32_t& first, uint32_t& last, uint32_t& total);

// Reads a body through `read` (one API read of up to `size` bytes; false on failure) in
// 10240-byte steps and writes it to `path`, replacing the file. Records name `function`;
// `readErrorText` is the API's read-failure format ("InternetReadFile error %ld").
using BodyRead = std::function<bool(void* buffer, DWORD size, DWORD* read)>;
uint32_t saveBodyToFile(const wchar_t* path, const BodyRead& read, const wchar_t* function,
                        const wchar_t* readErrorText);

// One header query of the underlying API (level, buffer or null, in/out byte count).
using HeaderQuery = std::function<bool(DWORD level, void* buffer, DWORD* bytes)>;

// Zeroes `out` (`size` bytes), reads the header into it and logs `errorText` (with the
// error) under `function` on failure. Returns the error, 0 on success.
uint32_t queryHeaderValue(const HeaderQuery& query, DWORD level, void* out, DWORD size, const wchar_t* function,
                          const wchar_t* errorText);

// Content-Range: size probe (must report ERROR_INSUFFICIENT_BUFFER), read, parse. Outputs
// are 0 unless the value parses; `invalidText` is logged for a malformed value (13).
uint32_t queryContentRange(const HeaderQuery& query, DWORD level, uint32_t* first, uint32_t* last, uint32_t* total,
                           const wchar_t* function, const wchar_t* errorText, const wchar_t* invalidText);

// The whole body of an answer as text: read to the end (also without a length: chunked, or
// closed by the server), at most `maxBytes`, then decoded in the charset the Content-Type names
// (UTF-8 when none). 0; 8 for a body over the cap ("Failed to allocate response buffer"); 30
// when a read fails or fewer bytes came than an unencoded body's stated length ("Failed to
// read response data"). Records carry the caller's `source` file name and `function`.
uint32_t readWholeBody(IQvHttpResponse& response, size_t maxBytes, const wchar_t* source, const wchar_t* function,
                       std::wstring& body);

}  // namespace Http
}  // namespace Norvel
