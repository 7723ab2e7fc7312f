// Path macros ("$(App.Folder)", "$(Hostrelle.InstallDir)", known folders, ...) in folder texts.
#pragma once

#include <memory>
#include <string>

#include "base/os_info_proxy.h"
#include "runtime/registry_api.h"
#include "runtime/shlobj_api.h"

namespace Norvel {

class PathHelpers {
 public:
  // Each collaborator may be empty; an empty one is replaced by a default object.
  PathHelpers(std::shared_ptr<ShlObjAPI> shell = nullptr, std::shared_ptr<Tessel::OSInfo> osInfo = nullptr,
              std::shared_ptr<RegistryAPI> registry = nullptr);
  virtual ~PathHelpers() = default;
  // Replaces every known macro with its value in one pass, left to right; a macro that is
  // unknown or has no value stays as written. Always true.
  virtual bool resolvePath(std::wstring& text);

  struct _Impl;

 private:
  std::shared_ptr<_Impl> impl_;
};

}  // namespace Norvel
