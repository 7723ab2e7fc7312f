#include <gtest/gtest.h>

#include "base/file_version_info.h"
#include "base/string_split.h"
#include "baseinfo_test_support.h"

namespace {

class FakeShell : public Tessel::ShlObjAPI {
 public:
  HRESULT result = S_OK;
  std::wstring folder;
  int calls = 0;
  HRESULT getKnownFolderPath(REFKNOWNFOLDERID id, uint32_t, HANDLE, PWSTR* path) override {
    ++calls;
    EXPECT_TRUE(IsEqualGUID(id, FOLDERID_System));
    *path = nullptr;
    if (FAILED(result)) return result;
    size_t bytes = (folder.size() + 1) * sizeof(wchar_t);
    *path = static_cast<PWSTR>(CoTaskMemAlloc(bytes));
    memcpy(*path, folder.c_str(), bytes);
    return result;
  }
};

}  // namespace

// Every binary of the build carries the build's version resource.
TEST(FileVersionInfo, ReadsTheBuildsOwnBinaries) {
  for (const std::wstring& file : {baseinfo_test::ownExecutablePath(), baseinfo_test::ownFolder() + L"baseinfo_probe.dll"}) {
    SCOPED_TRACE(file);
    Tessel::FileVersionInfo info;
    ASSERT_TRUE(info.load(file));
    EXPECT_EQ(info.getStringValue(L"FileVersion"), L"2.1.0.17");
    EXPECT_EQ(info.getStringValue(L"ProductVersion"), L"2.1.0.17");
    EXPECT_EQ(info.getStringValue(L"CompanyName"), L"Quorva, Inc.");
    EXPECT_EQ(info.getStringValue(L"NoSuchValue"), L"");
  }
  Tessel::FileVersionInfo probe;
  ASSERT_TRUE(probe.load(baseinfo_test::ownFolder() + L"baseinfo_probe.dll"));
  EXPECT_EQ(probe.getStringValue(L"OriginalFilename"), L"baseinfo_probe.dll");
}

TEST(FileVersionInfo, EachObjectLoadsOneFileOnce) {
  Tessel::FileVersionInfo info;
  EXPECT_EQ(info.getStringValue(L"FileVersion"), L"");  // not loaded
  const std::wstring self = baseinfo_test::ownExecutablePath();
  ASSERT_TRUE(info.load(self));
  EXPECT_FALSE(info.load(self));
  EXPECT_EQ(info.getStringValue(L"FileVersion"), L"2.1.0.17");

  Tessel::FileVersionInfo none;
  baseinfo_test::TempFolder temp;
  ASSERT_TRUE(baseinfo_test::writeBytes(temp / L"plain.txt", "no resource"));
  EXPECT_FALSE(none.load(temp / L"plain.txt"));
  EXPECT_FALSE(none.load(temp / L"missing.dll"));
  EXPECT_EQ(none.getStringValue(L"FileVersion"), L"");
}

TEST(FileVersionInfo, NoTranslationTableGivesEmptyValues) {
  Tessel::FileVersionInfo info;
  ASSERT_TRUE(info.load(baseinfo_test::ownFolder() + L"baseinfo_notrans.dll"));
  EXPECT_EQ(info.getStringValue(L"FileVersion"), L"");
  EXPECT_EQ(info.getStringValue(L"CompanyName"), L"");
}

TEST(SystemFileVersionInfo, LoadsFromTheSystemFolderOnceResolved) {
  auto shell = std::make_shared<FakeShell>();
  shell->folder = baseinfo_test::ownFolder();
  shell->folder.pop_back();  // the shell gives no trailing backslash
  Tessel::SystemFileVersionInfo info(shell);
  ASSERT_TRUE(info.load(L"baseinfo_probe.dll"));
  EXPECT_EQ(info.getStringValue(L"CompanyName"), L"Quorva, Inc.");
  Tessel::SystemFileVersionInfo again(shell);
  EXPECT_TRUE(again.load(L"baseinfo_tests.exe"));
  EXPECT_EQ(shell->calls, 2);

  Tessel::SystemFileVersionInfo real;
  ASSERT_TRUE(real.load(L"kernel32.dll"));
  EXPECT_FALSE(real.getStringValue(L"ProductVersion").empty());
}

// Without a system folder the bare name is looked up at the root of the current drive.
TEST(SystemFileVersionInfo, UnresolvedSystemFolderTriesTheDriveRoot) {
  auto shell = std::make_shared<FakeShell>();
  shell->result = E_FAIL;
  baseinfo_test::TempFolder temp;
  baseinfo_test::CurrentDirectoryScope cwd(temp.path());  // a drive of the prefix, not the Unix root
  Tessel::SystemFileVersionInfo info(shell);
  const std::wstring name = Norvel::formatString(L"baseinfo_root_%lu.dll", GetCurrentProcessId());
  EXPECT_FALSE(info.load(name));

  // Put a versioned file at \name and the same object finds it there; the folder was not cached.
  const std::wstring atRoot = Norvel::getCurrentDirectory().substr(0, 2) + L"\\" + name;
  if (!CopyFileW((baseinfo_test::ownFolder() + L"baseinfo_probe.dll").c_str(), atRoot.c_str(), FALSE)) {
    GTEST_SKIP() << "root of the current drive is not writable here";
  }
  Tessel::SystemFileVersionInfo second(shell);
  EXPECT_TRUE(second.load(name));
  EXPECT_EQ(second.getStringValue(L"FileVersion"), L"2.1.0.17");
  DeleteFileW(atRoot.c_str());
  EXPECT_EQ(shell->calls, 2);
}

TEST(SplitString, PiecesWithAndWithoutEmptyOnes) {
  using V = std::vector<std::wstring>;
  EXPECT_EQ(Tessel::splitString(L"a..b", L'.', false), (V{L"a", L"", L"b"}));
  EXPECT_EQ(Tessel::splitString(L"a..b", L'.', true), (V{L"a", L"b"}));
  EXPECT_EQ(Tessel::splitString(L"", L'.', false), V{});
  EXPECT_EQ(Tessel::splitString(L".", L'.', false), (V{L"", L""}));
  EXPECT_EQ(Tessel::splitString(L"10.0.19041.1", L'.', true), (V{L"10", L"0", L"19041", L"1"}));
}
