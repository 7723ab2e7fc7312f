#include "app_removal_commands.h"

namespace Norvel {

bool isPassableAppId(const std::wstring& appId) {
  if (appId.empty()) return false;
  for (wchar_t c : appId) {
    bool letter = (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z');
    bool digit = c >= L'0' && c <= L'9';
    if (!letter && !digit) return false;
  }
  return true;
}

std::wstring installSnapshotCommandLine(const std::wstring& installDir, const std::wstring& appId) {
  return L"\"" + installDir + L"\\qvupdutl.exe\" /removeproduct   default " + appId;
}

std::wstring statusReporterCommandLine(const std::wstring& agentFolder, const std::wstring& appId) {
  return L"\"" + agentFolder + L"qvupdate.exe\" /silentuninstallone " + appId;
}

}  // namespace Norvel
