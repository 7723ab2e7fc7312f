#include "runtime/shared_library.h"

#include <cwctype>

#include "base/logging.h"
#include "base/obfuscated_reg_key.h"
#include "runtime/module_exception.h"
#include "runtime/module_status.h"

namespace Norvel {

namespace {
const wchar_t* const kHostLibraries[] = {L"hostsentry.dll", L"prefkeeper.dll", L"plugherder.dll", L"signalmesh.dll"};

std::wstring lowered(const std::wstring& text) {
  std::wstring out(text);
  for (wchar_t& c : out) c = static_cast<wchar_t>(towlower(c));
  return out;
}
}  // namespace

SharedLibrary::SharedLibrary(const LibraryInfo& info, std::shared_ptr<DllLoader> loader,
                             std::shared_ptr<PathHelpers> macros, std::shared_ptr<PathSearch> search,
                             std::shared_ptr<Tessel::FileVersionInfo> versionReader,
                             std::shared_ptr<Tessel::CRegKey> blockListKey)
    : fileName_(info.fileName),
      searchFolders_(info.searchFolders),
      loader_(loader ? std::move(loader) : std::make_shared<DllLoader>()),
      macros_(macros ? std::move(macros) : std::make_shared<PathHelpers>()),
      search_(search ? std::move(search) : std::make_shared<PathSearch>()),
      blockListKey_(std::move(blockListKey)),
      versionReader_(std::move(versionReader)) {
  if (loadLibrary() != MODULE_STATUS_SUCCESS) {
    NV_LOG_ERROR(L"Norvel::SharedLibrary::SharedLibrary", L"Failed to load library: %ls. Throwing ModuleException.",
                 fileName_.c_str());
    throw ModuleException("Failed to load library");
  }
  if (importFunctions() != MODULE_STATUS_SUCCESS) {
    NV_LOG_ERROR(L"Norvel::SharedLibrary::SharedLibrary",
                 L"Failed to import functions from library: %ls. Throwing ModuleException.", fileName_.c_str());
    unloadLibrary();
    throw ModuleException("Failed to import functions from library");
  }
}

SharedLibrary::~SharedLibrary() {
  try {
    unloadLibrary();
  } catch (...) {
  }
}

const LibraryFunctions* SharedLibrary::getFunctions() { return &functions_; }

uint32_t SharedLibrary::loadLibrary() {
  for (std::wstring& folder : searchFolders_) macros_->resolvePath(folder);
  search_->addSearchPaths(searchFolders_);
  std::wstring folder;
  if (!search_->findFilePath(fileName_, folder)) {
    NV_LOG_ERROR(L"Norvel::SharedLibrary::loadLibrary", L"Failed to find valid path for library: %ls.",
                 fileName_.c_str());
    return MODULE_STATUS_NOT_FOUND;
  }
  NV_LOG_NORMAL(L"Norvel::SharedLibrary::loadLibrary", L"Loading %ls from %ls.", fileName_.c_str(), folder.c_str());
  std::wstring path = folder + L"\\" + fileName_;
  if (isBlocked(folder, fileName_)) {
    NV_LOG_INFO(L"Norvel::SharedLibrary::loadLibrary", L"Blocked library: %ls.", path.c_str());
    return MODULE_STATUS_NOT_SUPPORTED;
  }
  if (!loader_->loadDLL(path, &module_)) {
    module_ = nullptr;
    NV_LOG_ERROR(L"Norvel::SharedLibrary::loadLibrary", L"Failed to load library: %ls.", fileName_.c_str());
    return MODULE_STATUS_UNSUCCESSFUL;
  }
  return MODULE_STATUS_SUCCESS;
}

uint32_t SharedLibrary::importFunctions() {
  struct Entry {
    const char* name;
    void** slot;
  } entries[] = {{"CreateObject", &functions_.createObject},
                 {"ReleaseObject", &functions_.releaseObject},
                 {"GetVersionStr", &functions_.getVersionStr},
                 {"GetVersionNum", &functions_.getVersionNum}};
  for (const Entry& entry : entries) {
    *entry.slot = reinterpret_cast<void*>(loader_->getProcAddress(module_, entry.name));
    if (!*entry.slot) {
      NV_LOG_ERROR(L"Norvel::SharedLibrary::importFunctions", L"Failed to load %hs function from library: %ls.",
                   entry.name, fileName_.c_str());
      return MODULE_STATUS_NOT_FOUND;
    }
  }
  return MODULE_STATUS_SUCCESS;
}

uint32_t SharedLibrary::unloadLibrary() {
  try {
    if (!module_) return MODULE_STATUS_SUCCESS;
    if (loader_->freeDLL(module_)) {
      module_ = nullptr;
      functions_ = LibraryFunctions();
      return MODULE_STATUS_SUCCESS;
    }
    NV_LOG_ERROR(L"Norvel::SharedLibrary::unloadLibrary", L"Failed to free library: %ls.", fileName_.c_str());
    return MODULE_STATUS_UNSUCCESSFUL;
  } catch (...) {
    return MODULE_STATUS_UNKNOWN_EXCEPTION;
  }
}

bool SharedLibrary::isBlocked(const std::wstring& folder, const std::wstring& fileName) {
  if (fileName.empty() || folder.empty()) return false;
  std::wstring name = lowered(fileName);
  for (const wchar_t* host : kHostLibraries) {
    if (name == host) return false;
  }
  return isBlockedVersion(lowered(folder), name);
}

bool SharedLibrary::isBlockedVersion(const std::wstring& folder, const std::wstring& fileName) {
  std::shared_ptr<Tessel::FileVersionInfo> reader =
      versionReader_ ? versionReader_ : std::make_shared<Tessel::FileVersionInfo>();
  if (!reader->load(folder + L"\\" + fileName)) return false;
  std::wstring version = reader->getStringValue(L"FileVersion");
  if (version.empty()) return false;  // an empty value name would read the key's default value
  std::shared_ptr<Tessel::CRegKey> key =
      blockListKey_ ? blockListKey_ : std::make_shared<Tessel::CObfuscatedRegKey>();
  if (key->Open(HKEY_LOCAL_MACHINE, (L"SOFTWARE\\Quorva\\Hostrel\\List\\" + fileName).c_str(), KEY_READ) !=
      ERROR_SUCCESS) {
    return false;
  }
  std::wstring blocked;
  if (key->ReadStringValue(version.c_str(), blocked) != ERROR_SUCCESS) blocked.clear();
  key->Close();
  return blocked == version;
}

}  // namespace Norvel
