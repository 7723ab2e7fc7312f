// Readers of one string value ("FileVersion", "ProductVersion", ...) of a file's version
// resource. Each object loads one file, once.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "base/shl_obj_api.h"

namespace Tessel {

class FileVersionInfo {
 public:
  FileVersionInfo() = default;
  virtual ~FileVersionInfo() = default;

  // Reads the version resource of `path`; false when it has none, or when this object
  // already loaded a file.
  virtual bool load(const std::wstring& path);
  // The value of the first translation that has it; empty when not loaded or not found.
  virtual std::wstring getStringValue(const std::wstring& name);

 protected:
  std::vector<unsigned char> data_;
  bool loaded_ = false;
};

// Loads a file of the system folder (FOLDERID_System) by its bare name.
class SystemFileVersionInfo : public FileVersionInfo {
 public:
  explicit SystemFileVersionInfo(std::shared_ptr<ShlObjAPI> shell = nullptr);
  bool load(const std::wstring& name) override;

 private:
  std::wstring systemFolder();

  std::shared_ptr<ShlObjAPI> shell_;
  std::wstring systemFolder_;
};

}  // namespace Tessel
