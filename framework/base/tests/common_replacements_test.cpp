#include <gtest/gtest.h>

#include "base/common_replacements.h"
#include "base/host_path_parts.h"

namespace {

// A shell that resolves only the folders it was given.
class FakeShell : public Tessel::ShlObjAPI {
 public:
  std::map<std::wstring, std::wstring> folders;  // by the GUID's text
  HRESULT getKnownFolderPath(REFKNOWNFOLDERID id, uint32_t, HANDLE, PWSTR* path) override {
    *path = nullptr;
    wchar_t guid[64];
    StringFromGUID2(id, guid, 64);
    auto it = folders.find(guid);
    if (it == folders.end()) return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
    size_t bytes = (it->second.size() + 1) * sizeof(wchar_t);
    *path = static_cast<PWSTR>(CoTaskMemAlloc(bytes));
    memcpy(*path, it->second.c_str(), bytes);
    return S_OK;
  }
  void add(REFKNOWNFOLDERID id, const std::wstring& folder) {
    wchar_t guid[64];
    StringFromGUID2(id, guid, 64);
    folders[guid] = folder;
  }
};

class FixedPlatformAPI : public Tessel::WinOSVersionAPI {};

struct Case {
  const wchar_t* text;
  std::wstring want;
  uint64_t found;
  uint64_t replaced;
};

void expectCases(Tessel::CommonReplacements& macros, const std::vector<Case>& cases,
                 const Tessel::CommonReplacements::ExtraReplacements& extra = {}) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    std::wstring text = c.text;
    EXPECT_TRUE(macros.replace(text, extra));
    EXPECT_EQ(text, c.want);
    auto counts = macros.getReplaceCounts();
    EXPECT_EQ(counts.first, c.found);
    EXPECT_EQ(counts.second, c.replaced);
  }
}

}  // namespace

TEST(CommonReplacements, HostPathAndUnknownMacros) {
  Tessel::CommonReplacements macros;
  const std::wstring path = Tessel::appPathPart(15);
  const std::wstring folder = Tessel::appPathPart(3);
  expectCases(macros, {
      {L"$(App.Path)\\x.log", path + L"\\x.log", 1, 1},
      {L"$(App.Folder)log", folder + L"log", 1, 1},
      {L"$(App.Name).$(App.Binary)", L"baseinfo_tests.baseinfo_tests.exe", 2, 2},
      {L"$(Foo.Bar)", L"$(Foo.Bar)", 1, 0},
      {L"$(app.path)", L"$(app.path)", 1, 0},
      {L"$(A$(App.Name))", L"$(Abaseinfo_tests)", 1, 1},
      {L"$(App.Name)$(App.Name)", L"baseinfo_testsbaseinfo_tests", 2, 2},
      {L"no macros here", L"no macros here", 0, 0},
      {L"", L"", 0, 0},
      {L"$() $( $App.Name) $(App.Name", L"$() $( $App.Name) $(App.Name", 0, 0},
  });
}

TEST(CommonReplacements, PlatformName) {
  Tessel::CommonReplacements real;
  expectCases(real, {{L"bin\\$(OS.Platform)", L"bin\\x64", 1, 1}});

  // A proxy that can't determine the release names the platform "PlatformUnknown".
  auto unknown = std::make_shared<Tessel::OSInfo>([] { return std::wstring(); });
  Tessel::CommonReplacements macros(nullptr, unknown);
  expectCases(macros, {{L"$(OS.Platform)", L"PlatformUnknown", 1, 1}});
}

TEST(CommonReplacements, KnownFoldersAndUnresolvedOnes) {
  auto shell = std::make_shared<FakeShell>();
  shell->add(FOLDERID_ProgramData, L"C:\\ProgramData");
  shell->add(FOLDERID_ProgramFilesCommonX86, L"C:\\Common86");
  Tessel::CommonReplacements macros(shell);
  expectCases(macros, {
      {L"$(FOLDERID_ProgramData)\\Quorva", L"C:\\ProgramData\\Quorva", 1, 1},
      {L"$(FOLDERID_ProgramFilesCommonX86);$(FOLDERID_Desktop)", L"C:\\Common86;$(FOLDERID_Desktop)", 2, 1},
  });
}

TEST(CommonReplacements, EveryKnownFolderOfTheTable) {
  const std::pair<const wchar_t*, const KNOWNFOLDERID*> folders[] = {
      {L"$(FOLDERID_Profile)", &FOLDERID_Profile},
      {L"$(FOLDERID_Desktop)", &FOLDERID_Desktop},
      {L"$(FOLDERID_Documents)", &FOLDERID_Documents},
      {L"$(FOLDERID_LocalAppDataLow)", &FOLDERID_LocalAppDataLow},
      {L"$(FOLDERID_LocalAppData)", &FOLDERID_LocalAppData},
      {L"$(FOLDERID_RoamingAppData)", &FOLDERID_RoamingAppData},
      {L"$(FOLDERID_ProgramData)", &FOLDERID_ProgramData},
      {L"$(FOLDERID_ProgramFiles)", &FOLDERID_ProgramFiles},
      {L"$(FOLDERID_ProgramFilesX64)", &FOLDERID_ProgramFilesX64},
      {L"$(FOLDERID_ProgramFilesX86)", &FOLDERID_ProgramFilesX86},
      {L"$(FOLDERID_ProgramFilesCommon)", &FOLDERID_ProgramFilesCommon},
      {L"$(FOLDERID_ProgramFilesCommonX64)", &FOLDERID_ProgramFilesCommonX64},
      {L"$(FOLDERID_ProgramFilesCommonX86)", &FOLDERID_ProgramFilesCommonX86},
  };
  auto shell = std::make_shared<FakeShell>();
  int n = 0;
  for (const auto& f : folders) shell->add(*f.second, L"F" + std::to_wstring(n++));
  Tessel::CommonReplacements macros(shell);
  n = 0;
  for (const auto& f : folders) {
    std::wstring text = f.first;
    macros.replace(text);
    EXPECT_EQ(text, L"F" + std::to_wstring(n++)) << f.first;
  }

  // The real shell of the prefix.
  Tessel::CommonReplacements real;
  std::wstring text = L"$(FOLDERID_ProgramData)";
  real.replace(text);
  EXPECT_EQ(_wcsicmp(text.c_str(), L"C:\\ProgramData"), 0) << text;
}

TEST(CommonReplacements, ExtraReplacementsWinAndEmptyOnesLeaveTheMacro) {
  Tessel::CommonReplacements macros;
  Tessel::CommonReplacements::ExtraReplacements extra = {
      {L"$(OS.Platform)", [] { return std::wstring(L"arm64"); }},
      {L"$(Own)", [] { return std::wstring(L"mine"); }},
      {L"$(Empty)", [] { return std::wstring(); }},
      {L"$(Same)", [] { return std::wstring(L"$(Same)"); }},
      {L"$(Loop)", [] { return std::wstring(L"$(Own)"); }},
  };
  expectCases(macros, {
      {L"$(OS.Platform)/$(Own)", L"arm64/mine", 2, 2},
      {L"$(Empty)", L"$(Empty)", 1, 0},
      {L"$(Same)", L"$(Same)", 1, 0},
      {L"$(Loop)", L"$(Own)", 1, 1},  // replaced values are not searched again
  }, extra);
  // The extras were for that call only.
  expectCases(macros, {{L"$(Own)", L"$(Own)", 1, 0}});
}
