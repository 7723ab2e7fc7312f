/*
 * Starts the suite's sync program from the product's install folder. RunQvSyncExe binds the
 * utility library, asks it for the folder, turns folder and parameter into start options and hands
 * these to the starter. Each step needs the one before it, and the first failure ends the call
 * with a code that is not zero.
 */
#include "launch_qv_sync.h"

#include <windows.h>

#include "base/qv_util_loader.h"
#include "links/product_paths.h"
#include "runtime/command_line.h"
#include "services/secret_mask.h"

namespace Norvel {

StartOptions qvSyncStartOptions(const std::wstring& folder, const std::wstring& parameter) {
  StartOptions options;
  // The folder is joined as it is, so it must end in a backslash: "C:\App\" gives
  // "C:\App\QvSync.exe", but "C:\App" would give "C:\AppQvSync.exe".
  options.program = folder + L"QvSync.exe";
  options.arguments = {parameter};
  options.allowedFolders = {folder};
  options.show = SW_SHOWNORMAL;
  return options;
}

uint32_t RunQvSyncExe(const std::wstring& parameter, ProgramStarter& starter) {
  // The utility library stays bound for the call and goes on every path with the loader.
  QvUtilLoader utility;
  DWORD result = utility.Initialize();
  if (result != 0) {
    NV_LOG_MASKED(4, L"LaunchQvUpdate", L"RunQvSyncExe", L"QvUtil failed to init");
    return result;
  }
  wchar_t folder[1024] = {};
  result = QvGetQwkInstallDir(folder, 1024);
  if (result != 0) {
    NV_LOG_MASKED(4, L"LaunchQvUpdate", L"RunQvSyncExe", L"Failed to get the path for VORP - error = %lu",
                  static_cast<unsigned long>(result));
    return result;
  }
  const StartOptions options = qvSyncStartOptions(folder, parameter);
  // This text serves the log records alone; the starter works from `options`. If no command line
  // can be built, the program path is logged in its place.
  const std::wstring commandLine = buildCommandLine(options.program, options.arguments).value_or(options.program);
  NV_LOG_MASKED(1, L"LaunchQvUpdate", L"RunQvSyncExe", L"Creating process %s with command line %s",
                options.program.c_str(),
                commandLine.c_str());
  // The starter holds the file from its trust check until the process exists; the process is
  // not waited for.
  const StartResult started = starter.start(options);
  if (started.started()) {
    NV_LOG_MASKED(1, L"LaunchQvUpdate", L"RunQvSyncExe", L"Successfully run %s", commandLine.c_str());
    return 0;
  }
  NV_LOG_MASKED(4, L"LaunchQvUpdate", L"RunQvSyncExe", L"Failed to launch the process %s (%s) - step %s, error %lu",
                options.program.c_str(), parameter.c_str(), startStepName(started.failedStep),
                static_cast<unsigned long>(started.error));
  // A failed start may carry error 0, which the caller would take for success, so
  // ERROR_INVALID_FUNCTION replaces it.
  return started.error != 0 ? started.error : static_cast<uint32_t>(ERROR_INVALID_FUNCTION);
}

}  // namespace Norvel
