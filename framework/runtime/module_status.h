// Module status codes: the results of every module, bus and settings operation.
#pragma once

#include <cstdint>

namespace Norvel {

constexpr uint32_t MODULE_STATUS_SUCCESS = 0;
constexpr uint32_t MODULE_STATUS_NOT_SUPPORTED = 0x80000001;
constexpr uint32_t MODULE_STATUS_UNSUCCESSFUL = 0x80000002;
constexpr uint32_t MODULE_STATUS_BUFFER_TOO_SMALL = 0x80000003;
constexpr uint32_t MODULE_STATUS_NOT_IMPLEMENTED = 0x80000004;
constexpr uint32_t MODULE_STATUS_INVALID_BUFFER_SIZE = 0x80000005;
constexpr uint32_t MODULE_STATUS_DATA_ERROR = 0x80000006;
constexpr uint32_t MODULE_STATUS_INVALID_HANDLE = 0x80000007;
constexpr uint32_t MODULE_STATUS_INVALID_PARAMETER = 0x80000008;
constexpr uint32_t MODULE_STATUS_NO_MEMORY = 0x80000009;
constexpr uint32_t MODULE_STATUS_NOT_FOUND = 0x8000000A;
constexpr uint32_t MODULE_STATUS_ON_DEMAND_ENABLED = 0x8000000B;
constexpr uint32_t MODULE_STATUS_PROPERTY_NOT_FOUND = 0x8000000C;
constexpr uint32_t MODULE_STATUS_TIMEOUT = 0x8000000D;
constexpr uint32_t MODULE_STATUS_NO_SUBSCRIBERS = 0x8000000E;
constexpr uint32_t MODULE_STATUS_UNKNOWN_EXCEPTION = 0x8000000F;
constexpr uint32_t MODULE_STATUS_DUPLICATE_MODULE = 0x80000010;
constexpr uint32_t MODULE_STATUS_PARTIAL_SUCCESS = 0x80000011;
constexpr uint32_t MODULE_STATUS_UWP_APP_NOT_INSTALLED = 0x80000012;
constexpr uint32_t MODULE_STATUS_APP_SERVICE_UNAVAILABLE = 0x80000013;
constexpr uint32_t MODULE_STATUS_APP_SERVICE_UNAUTHORIZED = 0x80000014;
constexpr uint32_t MODULE_STATUS_SESSION_INVALID = 0x80000015;
constexpr uint32_t MODULE_STATUS_INVALID_STATE = 0x800000FF;

// The name of a status ("MODULE_STATUS_UNKNOWN" for a value not listed); static text, never null.
const wchar_t* moduleStatusName(uint32_t status);

}  // namespace Norvel
