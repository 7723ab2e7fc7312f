/*
 * Builds the path of QvUpdate.exe in the folder of the module found for a fixed class id,
 * returning an empty string if a step fails.
 */
#include "updater_path.h"

#include <windows.h>
#include <shlwapi.h>

#include <cwchar>

#include "base/qv_util_loader.h"
#include "links/product_paths.h"

namespace Norvel {

std::wstring GetUpdaterPath() {
  QvUtilLoader utility;
  if (utility.Initialize() != ERROR_SUCCESS) return std::wstring();
  wchar_t path[MAX_PATH] = L"";
  if (!QvGetModulePathFromClsid(L"{E0EC0F2B-773D-4dd7-BE6C-7D85D6AA6269}", path, MAX_PATH)) return std::wstring();
  wchar_t* slash = wcsrchr(path, L'\\');
  if (slash == nullptr) return std::wstring();
  // Cuts behind the last backslash: C:\A\b.dll becomes C:\A\.
  slash[1] = L'\0';
  if (!PathAppendW(path, L"QvUpdate.exe")) return std::wstring();
  return path;
}

}  // namespace Norvel
