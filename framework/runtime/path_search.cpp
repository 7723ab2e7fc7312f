#include "runtime/path_search.h"

#include "base/logging.h"

namespace Norvel {

PathSearch::PathSearch(std::shared_ptr<PathAPI> paths, std::shared_ptr<DllAPI> dlls)
    : paths_(paths ? std::move(paths) : std::make_shared<PathAPI>()),
      dlls_(dlls ? std::move(dlls) : std::make_shared<DllAPI>()) {}

std::vector<std::wstring> PathSearch::getSearchPaths() { return folders_; }

void PathSearch::addSearchPaths(const std::vector<std::wstring>& folders) {
  folders_.insert(folders_.end(), folders.begin(), folders.end());
}

void PathSearch::addSearchPath(const wchar_t* folder) { folders_.emplace_back(folder ? folder : L""); }

void PathSearch::addSearchPath(const std::wstring& folder) { folders_.push_back(folder); }

bool PathSearch::findFilePath(const std::wstring& fileName, std::wstring& folder) {
  NV_LOG_NORMAL(L"Norvel::PathSearch::findFilePath", L"Entering findFilePath for file %ls", fileName.c_str());
  for (const std::wstring& candidate : folders_) {
    if (!checkIfExists(candidate + L"\\" + fileName)) continue;
    folder = candidate;
    if (!folder.empty() && folder.back() == L'\\') folder.pop_back();
    NV_LOG_NORMAL(L"Norvel::PathSearch::findFilePath", L"File found at path %ls. Returning success.", folder.c_str());
    return true;
  }
  NV_LOG_WARNING(L"Norvel::PathSearch::findFilePath", L"File not found.");
  return false;
}

bool PathSearch::checkIfExists(const std::wstring& path) {
  NV_LOG_NORMAL(L"Norvel::PathSearch::checkIfExists", L"Entering checkIfExists for %ls", path.c_str());
  if (paths_->fileExists(path.c_str())) {
    NV_LOG_NORMAL(L"Norvel::PathSearch::checkIfExists", L"File exists");
    return true;
  }
  NV_LOG_WARNING(L"Norvel::PathSearch::checkIfExists", L"File does not exist.");
  return false;
}

}  // namespace Norvel
