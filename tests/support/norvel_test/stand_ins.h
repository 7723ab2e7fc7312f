// Where the build puts the stand-ins of testbed/ that tests copy or name: "standins\" beside
// the folder of the test programs.
#pragma once

#include <string>
#include <vector>

namespace NorvelTest {

// The folder of the running test program.
std::wstring testProgramFolder();
// build\standins\<relative>.
std::wstring standInPath(const std::wstring& relative);
// Copies a stand-in to `target`, making the target's folders; false when it could not.
bool copyStandIn(const std::wstring& relative, const std::wstring& target);
// The lines of a stand-in's REG_MULTI_SZ record under HKLM (64-bit view); none when it is missing.
std::vector<std::wstring> recordedLines(const std::wstring& key, const wchar_t* name);

}  // namespace NorvelTest
