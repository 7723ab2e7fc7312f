// Test support of the logging tests: an HKLM sandbox, own folders under ProgramData, files.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "norvel_test/hklm_sandbox.h"
#include "norvel_test/temp_folder.h"

namespace logtest {

using NorvelTest::HklmSandbox;

// A unique name for folders and groups of one test.
std::wstring uniqueName(const wchar_t* prefix);
std::wstring programDataFolder();
// ProgramData\Quorva\QVLOGS
std::wstring logsRoot();
using NorvelTest::TempFolder;
using NorvelTest::removeTree;

std::vector<unsigned char> readBytes(const std::wstring& path);
void writeBytes(const std::wstring& path, const std::vector<unsigned char>& bytes);
std::string readAnsi(const std::wstring& path);
void writeAnsi(const std::wstring& path, const std::string& text);
// A UTF-16 log file without its byte-order mark (empty when the mark is missing).
std::wstring readLogText(const std::wstring& path);

}  // namespace logtest
