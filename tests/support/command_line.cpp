#include "norvel_test/command_line.h"

#include <windows.h>
#include <shellapi.h>

#include "base/unique_handle.h"

namespace NorvelTest {

std::vector<std::wstring> commandLineArguments(const std::wstring& commandLine) {
  int count = 0;
  Norvel::UniqueLocalMem<LPWSTR> arguments(CommandLineToArgvW(commandLine.c_str(), &count));
  std::vector<std::wstring> out;
  for (int i = 0; arguments && i < count; ++i) out.emplace_back(arguments.get()[i]);
  return out;
}

}  // namespace NorvelTest
