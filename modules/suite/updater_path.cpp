#include "suite/updater_path.h"

#include <windows.h>

#include "base/qv_util_loader.h"
#include "suite/suite_programs.h"

namespace Norvel {

std::wstring GetUpdaterPath() {
  QvUtilLoader utility;
  if (utility.Initialize() != ERROR_SUCCESS) return std::wstring();
  // The agent's folder from the machine's class registration only: a user's classes never
  // choose the program the service starts or registers.
  const std::wstring folder = productAgentFolder();
  if (folder.empty() || folder.size() + 12 >= MAX_PATH) return std::wstring();
  return folder + L"QvUpdate.exe";
}

}  // namespace Norvel
