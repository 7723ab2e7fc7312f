#include <windows.h>
#include <shellapi.h>

#include <cstdint>

#include "base/qv_util_loader.h"
#include "dsa.h"
#include "links/links_log.h"
#include "links/product_paths.h"
#include "runtime/trust_validator.h"

namespace Norvel {

uint32_t RunQvSyncExe(const std::wstring& parameters) {
  // The utility library stays bound for the call and goes on every path with the loader.
  QvUtilLoader utility;
  DWORD result = utility.Initialize();
  if (result != 0) {
    LINKS_LOG(4, L"LaunchQvUpdate", L"RunQvSyncExe", L"QvUtil failed to init");
    return result;
  }
  wchar_t folder[1024] = {};
  result = QvGetQwkInstallDir(folder, 1024);
  if (result != 0) {
    LINKS_LOG(4, L"LaunchQvUpdate", L"RunQvSyncExe", L"Failed to get the path for VORP - error = %lu",
              static_cast<unsigned long>(result));
    return result;
  }
  const std::wstring program = std::wstring(folder) + L"QvSync.exe";
  result = validateFileTrust(program.c_str());
  if (result != 0) {
    LINKS_LOG(4, L"LaunchQvUpdate", L"RunQvSyncExe", L"Failed to validate the following exe: %s", program.c_str());
    return result;
  }
  LINKS_LOG(1, L"LaunchQvUpdate", L"RunQvSyncExe", L"Successfully validated module: %s", program.c_str());
  LINKS_LOG(1, L"LaunchQvUpdate", L"RunQvSyncExe", L"Creating process %s with command line %s", program.c_str(),
            parameters.c_str());
  auto started = reinterpret_cast<intptr_t>(
      ShellExecuteW(nullptr, L"open", program.c_str(), parameters.c_str(), nullptr, SW_SHOWNORMAL));
  if (started > 32) {
    LINKS_LOG(1, L"LaunchQvUpdate", L"RunQvSyncExe", L"Successfully run %s %s", program.c_str(), parameters.c_str());
    return 0;
  }
  LINKS_LOG(4, L"LaunchQvUpdate", L"RunQvSyncExe", L"Failed to launch the process %s (%s) - error %lu",
            program.c_str(), parameters.c_str(), static_cast<unsigned long>(started));
  return static_cast<uint32_t>(started);
}

}  // namespace Norvel
