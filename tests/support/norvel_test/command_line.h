// A command line split as a started program splits it (the CommandLineToArgvW rules), for tests
// of the command lines a module builds.
#pragma once

#include <string>
#include <vector>

namespace NorvelTest {

std::vector<std::wstring> commandLineArguments(const std::wstring& commandLine);

}  // namespace NorvelTest
