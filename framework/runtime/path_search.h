// An ordered list of folders and the first of them that holds a given file.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "runtime/dll_api.h"
#include "runtime/path_api.h"

namespace Norvel {

class PathSearch {
 public:
  PathSearch(std::shared_ptr<PathAPI> paths = nullptr, std::shared_ptr<DllAPI> dlls = nullptr);
  virtual ~PathSearch() = default;
  virtual std::vector<std::wstring> getSearchPaths();
  virtual void addSearchPaths(const std::vector<std::wstring>& folders);
  virtual void addSearchPath(const wchar_t* folder);
  virtual void addSearchPath(const std::wstring& folder);
  // The first folder (as stored, one trailing backslash dropped) that holds `fileName` as a
  // file; `folder` is unchanged when none does. Folders are used as given: no macros.
  virtual bool findFilePath(const std::wstring& fileName, std::wstring& folder);
  virtual bool checkIfExists(const std::wstring& path);

 private:
  std::shared_ptr<PathAPI> paths_;
  std::shared_ptr<DllAPI> dlls_;
  std::vector<std::wstring> folders_;
};

}  // namespace Norvel
