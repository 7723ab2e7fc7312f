// Replaces $(name) macros in a text with values of the running system: the platform name,
// parts of the host executable's path and thirteen known folders. A macro that is unknown
// or has no value stays in the text unchanged.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>

#include "base/os_info_proxy.h"
#include "base/shl_obj_api.h"

namespace Tessel {

class CommonReplacements {
 public:
  using Provider = std::function<std::wstring()>;
  // Extra replacements of one call, keyed by the whole macro text ("$(Name)").
  using ExtraReplacements = std::map<std::wstring, Provider>;

  // Empty pointers are replaced by the default objects.
  explicit CommonReplacements(std::shared_ptr<ShlObjAPI> shell = nullptr, std::shared_ptr<OSInfo> osInfo = nullptr);
  virtual ~CommonReplacements() = default;

  // One pass, left to right: replaced values are not searched again. Always true.
  virtual bool replace(std::wstring& text, const ExtraReplacements& extra);
  virtual bool replace(std::wstring& text);
  // Of the last replace: macros found, macros whose text changed.
  virtual std::pair<uint64_t, uint64_t> getReplaceCounts();

  struct _Impl;

 private:
  std::shared_ptr<_Impl> impl_;
};

}  // namespace Tessel
