// Readers of the members of bus payloads (parsed UTF-16 JSON documents) for the
// synchronisation module's handlers.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "runtime/json_formatter.h"

namespace Norvel {

using PayloadDocument = JSONFormatter::Document;

// A boolean member of an object root; false (silently) otherwise.
bool getBoolMember(const PayloadDocument& document, const wchar_t* name, bool& out);
// An integer member in the signed 32-bit range, kept as its 32 bits (-1 gives 0xFFFFFFFF);
// false (silently) otherwise.
bool getUIntMember(const PayloadDocument& document, const wchar_t* name, uint32_t& out);
// A string member; false with the record "Failed to get string member %s, not found" (a
// root that is no object counts as not found) or "..., not string type".
bool getStringMember(const PayloadDocument& document, const wchar_t* name, std::wstring& out);

// The record "Payload is not valid JSON, %d" for the caller's function and line.
void logInvalidPayload(const wchar_t* function, int line, unsigned errorCode);

// The payload's members that are lists of strings (Json2CppUtils' map form, whose reports go
// through its hook); false when the text is not JSON or its root no object.
bool parsePayloadLists(const std::wstring& payload, std::map<std::wstring, std::vector<std::wstring>>& lists);

}  // namespace Norvel
