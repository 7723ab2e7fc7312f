// Owner of one loaded platform library: found by file name in a list of folders (path
// macros allowed), refused when the registry block list names its version, loaded only after
// its signature check, with its four standard entry points imported.
#pragma once

#include <windows.h>

#include <memory>
#include <string>
#include <vector>

#include "base/file_version_info.h"
#include "base/reg_key.h"
#include "runtime/dll_api.h"
#include "runtime/path_helpers.h"
#include "runtime/path_search.h"

namespace Norvel {

struct LibraryInfo {
  std::wstring fileName;
  std::vector<std::wstring> searchFolders;
};

struct LibraryFunctions {
  void* createObject = nullptr;
  void* releaseObject = nullptr;
  void* getVersionStr = nullptr;
  void* getVersionNum = nullptr;
};

class SharedLibrary {
 public:
  // Loads the library and imports its entry points, or throws ModuleException. Empty
  // collaborators get defaults; the version reader and block-list key are made when needed.
  SharedLibrary(const LibraryInfo& info, std::shared_ptr<DllLoader> loader = nullptr,
                std::shared_ptr<PathHelpers> macros = nullptr, std::shared_ptr<PathSearch> search = nullptr,
                std::shared_ptr<Tessel::FileVersionInfo> versionReader = nullptr,
                std::shared_ptr<Tessel::CRegKey> blockListKey = nullptr);
  virtual ~SharedLibrary();
  SharedLibrary(const SharedLibrary&) = delete;
  SharedLibrary& operator=(const SharedLibrary&) = delete;

  virtual const LibraryFunctions* getFunctions();

  uint32_t loadLibrary();
  uint32_t importFunctions();
  uint32_t unloadLibrary();
  bool isBlocked(const std::wstring& folder, const std::wstring& fileName);

  HMODULE module() const { return module_; }

 private:
  bool isBlockedVersion(const std::wstring& folder, const std::wstring& fileName);

  std::wstring fileName_;
  std::vector<std::wstring> searchFolders_;
  std::shared_ptr<DllLoader> loader_;
  std::shared_ptr<PathHelpers> macros_;
  std::shared_ptr<PathSearch> search_;
  std::shared_ptr<Tessel::CRegKey> blockListKey_;
  std::shared_ptr<Tessel::FileVersionInfo> versionReader_;
  HMODULE module_ = nullptr;
  LibraryFunctions functions_;
};

}  // namespace Norvel
