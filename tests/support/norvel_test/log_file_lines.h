// The lines of a UTF-16LE log file as the suite's file loggers write it: a byte-order mark FF FE,
// then records each ended by CR LF.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace NorvelTest {

// The text after the first two bytes (the mark), as UTF-16LE.
std::wstring utf16AfterMark(const std::vector<uint8_t>& bytes);
// The lines of that text without their CR LF; `complete` (optional) tells whether the text ends
// with one (no cut last line).
std::vector<std::wstring> logFileLines(const std::vector<uint8_t>& bytes, bool* complete = nullptr);
// The bytes of a file; empty when it cannot be read.
std::vector<uint8_t> fileBytes(const std::wstring& path);

}  // namespace NorvelTest
