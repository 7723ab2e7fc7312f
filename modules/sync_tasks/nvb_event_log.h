// Events to the cloud services platform client, which forwards them to the platform's event log:
// one record per call of the module to a cloud platform component. Also this device's client id
// from the same client. COM must be initialised on the calling thread.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

#include "base/utf8_text.h"

namespace Json {
class Value;
}

namespace Norvel {

// Wide text to and from the UTF-8 that JsonCpp holds goes through the framework's conversions
// (base/utf8_text.h) with this rule: a text that cannot be converted gives an empty one.
constexpr Tessel::InvalidText kUnconvertedEmpty = Tessel::InvalidText::Refuse;

// A JsonCpp value as wide text: numbers in decimal (reals with six significant digits), strings
// from UTF-8, booleans as "true"/"false"; null, arrays and objects as empty.
std::wstring jsonValueToString(const Json::Value& value);
std::wstring intToWString(int64_t value);
std::wstring uintToWString(uint64_t value);
std::wstring doubleToWString(double value);
// JsonCpp's styled text of `value` (indented, one member a line, a line break at the end).
std::wstring styledJsonText(const Json::Value& value);

// The client id of this device, empty on any failure.
std::wstring GetNVBDeviceID();

// Hands one event to the cloud client: 0 when it accepted it, else the failed step's status.
// Severity codes: 1 normal, 2 warning, 3 information, 4 error, 5 critical, 6 exception.
// `licenceKey`, when given, is shown masked in this function's records (the event keeps it).
HRESULT WriteNVBLogging(const wchar_t* methodName, uint32_t severity, int32_t errorId, const wchar_t* request,
                        const wchar_t* response, const std::wstring& licenceKey = std::wstring());

}  // namespace Norvel
