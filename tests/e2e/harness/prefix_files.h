// Files placed in the Wine prefix for one end-to-end case (the suite's own files that a
// deliverable reads) and taken away when the case ends: a file that was there gets its old
// bytes back, one that was not goes, and so do the folders made for it.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace E2E {

struct PrefixFile {
  std::wstring path;   // a full Windows path in the prefix, e.g. C:\Program Files\...
  std::string bytes;
  // When not empty: the file is a copy of this built stand-in (NorvelTest::standInPath, e.g.
  // L"stubprogram\\stub_program.exe") and `bytes` is not used.
  std::wstring standIn;

  // A built stand-in placed under the name of the suite's program it stands for.
  static PrefixFile copyOfStandIn(std::wstring path, std::wstring standIn) {
    return {std::move(path), {}, std::move(standIn)};
  }
  // No file at the path during the case (its folders are made): what a deliverable writes
  // there goes at the end, and a file that was there comes back.
  bool absent = false;
  // When not empty: the file is a copy of this file of the test programs' folder
  // (NorvelTest::testProgramFolder: our host, the deliverables), e.g. for a copy of the host.
  std::wstring testProgram;

  static PrefixFile missing(std::wstring path) { return {std::move(path), {}, {}, true}; }
  static PrefixFile copyOfTestProgram(std::wstring path, std::wstring name) {
    return {std::move(path), {}, {}, false, std::move(name)};
  }
};

class PrefixFiles {
 public:
  PrefixFiles() = default;
  ~PrefixFiles();
  PrefixFiles(const PrefixFiles&) = delete;
  PrefixFiles& operator=(const PrefixFiles&) = delete;

  // False with the reason in *error.
  bool place(const PrefixFile& file, std::wstring* error);

 private:
  struct Saved {
    std::wstring path;
    bool existed = false;
    std::string bytes;
  };
  std::vector<Saved> files_;
  std::vector<std::wstring> madeFolders_;
};

}  // namespace E2E
