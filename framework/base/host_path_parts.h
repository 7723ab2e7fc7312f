// The host executable's full path, split once per process into drive, folder, file name
// and extension. The macros $(App.Path), $(App.Folder), $(App.Name) and $(App.Binary) are
// built from these parts.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

namespace Tessel {

enum AppPathFlags : uint8_t {
  AppPathDrive = 1,
  AppPathFolder = 2,
  AppPathName = 4,
  AppPathExtension = 8,
};

// One set of parts. Each user (macro replacement, path macros) keeps its own set.
class HostPathParts {
 public:
  // Concatenates drive (1), folder with its trailing backslash (2), file name (4) and
  // extension with its point (8). A failure while filling is passed on; the next call
  // tries again.
  std::wstring part(uint8_t flags);

 private:
  void fill();

  std::once_flag once_;
  wchar_t path_[260] = {};
  wchar_t drive_[4] = {};
  wchar_t folder_[257] = {};
  wchar_t name_[257] = {};
  wchar_t extension_[257] = {};
};

// The process-wide set of the macro replacement.
std::wstring appPathPart(uint8_t flags);

}  // namespace Tessel
