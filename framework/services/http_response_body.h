// Pieces of the response objects that do not depend on the HTTP API underneath.
#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>
#include <string>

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

}  // namespace Http
}  // namespace Norvel
