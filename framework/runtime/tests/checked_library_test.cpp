// The checked loader and the data loader: what they refuse without touching the file system,
// what they load, where a checked library's imports come from, a swapped library, and that a
// resource library's code never runs (the control-panel stand-in leaves "<its path>.loaded"
// when its DllMain runs).
#include "runtime/checked_library.h"

#include <windows.h>

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "base/unique_handle.h"
#include "norvel_test/stand_ins.h"
#include "norvel_test/temp_folder.h"
#include "runtime/checked_path.h"
#include "runtime/rt_mui.h"
#include "runtime/trust_validator.h"
#include "trust_test_support.h"

using namespace Norvel;
using NorvelTest::TempFolder;
using trusttest::dataPath;

namespace {

bool exists(const std::wstring& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

// With a full path, GetModuleHandleExW matches that file and not another module of the same base
// name, so a library loaded from elsewhere does not count.
bool loadedFrom(const std::wstring& path) {
  HMODULE module = nullptr;
  // Flags 0 adds a reference on success; the FreeLibrary below gives it back, so asking does not
  // keep the library loaded.
  bool loaded = GetModuleHandleExW(0, path.c_str(), &module) != FALSE;
  if (loaded) FreeLibrary(module);
  return loaded;
}

// Whether the image of a loaded library carries a certificate table (as mapped from its file).
bool signedImage(HMODULE module) {
  // A module handle from a normal load is the image's base address, and e_lfanew is the offset
  // from there to the NT headers. A handle from a data-file load has marker bits set in it and
  // must not be passed here.
  auto base = reinterpret_cast<const BYTE*>(module);
  auto dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  auto nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
  return nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_SECURITY].Size != 0;
}

TEST(PlainFullPath, DecidedOnTheTextAlone) {
  // Near pairs mark the boundaries: "C:\x.dll" is full but "C:x.dll" depends on the drive's
  // current folder, and a network path needs server, share and file, so "\\server\x.dll" fails.
  // Trailing dots and spaces are refused because Win32 strips them, which would make the text name
  // a different file.
  struct {
    const wchar_t* path;
    bool plain;
  } cases[] = {
      {L"C:\\x.dll", true},
      {L"c:/Program Files/Q/x.dll", true},
      {L"\\\\server\\share\\x.dll", true},
      {L"C:\\a b\\c.d\\x.dll", true},
      {L"x.dll", false},
      {L".\\x.dll", false},
      {L"sub\\x.dll", false},
      {L"C:x.dll", false},
      {L"\\x.dll", false},
      {L"C:\\", false},
      {L"C:\\a\\..\\x.dll", false},
      {L"C:\\a\\.\\x.dll", false},
      {L"C:\\a\\\\x.dll", false},
      {L"C:\\a\\x.dll\\", false},
      {L"\\\\?\\C:\\x.dll", false},
      {L"\\\\.\\C:\\x.dll", false},
      {L"\\\\server\\x.dll", false},
      {L"\\\\.\\pipe\\x", false},
      {L"C:\\x.dll:stream", false},
      {L"C:\\x.dll.", false},
      {L"C:\\x.dll ", false},
      {L"C:\\a \\x.dll", false},
      {L"C:\\a*\\x.dll", false},
      {L"C:\\a\"b\\x.dll", false},
      {L"C:\\a\tb\\x.dll", false},
      {L"", false},
  };
  // The length identifies the failing row, since a narrow stream does not print wide text: 8
  // points to rows such as "C:\x.dll".
  for (const auto& c : cases) EXPECT_EQ(c.plain, isPlainFullPath(c.path)) << std::wstring(c.path).size();
}

// A real signed library waits in the current folder, so a loader that resolved relative names
// would find it. ERROR_BAD_PATHNAME shows that the text itself was refused.
TEST(CheckedLoader, RefusesPathsThatAreNotFullWithoutTouchingTheFileSystem) {
  TempFolder here;
  ASSERT_TRUE(CopyFileW(dataPath(L"signer.dll").c_str(), here.file(L"near.dll").c_str(), FALSE));
  wchar_t previous[MAX_PATH] = L"";
  GetCurrentDirectoryW(MAX_PATH, previous);
  // The current folder belongs to the whole process. It is put back before the temporary folder is
  // destroyed, because Windows does not remove a folder that is some process's current one.
  SetCurrentDirectoryW(here.path().c_str());
  for (const wchar_t* path : {L"near.dll", L".\\near.dll", L"near", L"\\\\?\\near.dll", L"C:near.dll",
                              L"C:\\a\\..\\near.dll", L""}) {
    // The made-up value proves that the call set the error itself and did not leave an older one
    // standing.
    SetLastError(0xdeadbeef);
    EXPECT_EQ(nullptr, loadCheckedLibrary(path)) << std::wstring(path).size();
    EXPECT_EQ(static_cast<DWORD>(ERROR_BAD_PATHNAME), GetLastError());
    SetLastError(0xdeadbeef);
    EXPECT_EQ(nullptr, loadResourceLibrary(path));
    EXPECT_EQ(static_cast<DWORD>(ERROR_BAD_PATHNAME), GetLastError());
  }
  SetLastError(0xdeadbeef);
  EXPECT_EQ(nullptr, loadCheckedLibrary(nullptr));
  EXPECT_EQ(static_cast<DWORD>(ERROR_BAD_PATHNAME), GetLastError());
  // The older door is the same door.
  EXPECT_EQ(nullptr, loadLibraryExValidated(L"near.dll", 0));
  EXPECT_EQ(static_cast<DWORD>(ERROR_BAD_PATHNAME), GetLastError());
  SetCurrentDirectoryW(previous);
  EXPECT_FALSE(loadedFrom(here.file(L"near.dll")));
}

// An error of 0 in the table means the load must succeed. Each refused file is also checked to be
// absent from the process, not just missing from the return value.
TEST(CheckedLoader, LoadsOnlyTrustedFiles) {
  struct {
    const wchar_t* file;
    DWORD error;
  } cases[] = {{L"signer.dll", 0},
               {L"unsigned.dll", ERROR_ACCESS_DENIED},
               {L"stranger.dll", ERROR_ACCESS_DENIED},
               {L"tampered.dll", ERROR_ACCESS_DENIED},
               {L"missing.dll", ERROR_FILE_NOT_FOUND}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.file, c.file + wcslen(c.file)));
    const std::wstring path = dataPath(c.file);
    SetLastError(0xdeadbeef);
    UniqueModule module(loadCheckedLibrary(path.c_str()));
    // Success must overwrite the made-up value with 0, so callers can read the last error after
    // either outcome.
    EXPECT_EQ(c.error, GetLastError());
    EXPECT_EQ(c.error == 0, module.valid());
    if (c.error != 0) {
      EXPECT_FALSE(loadedFrom(path));
    }
  }
  SetLastError(0xdeadbeef);
  // The file is the one that loaded above, so only the flag can be the reason for this refusal.
  EXPECT_EQ(nullptr, loadCheckedLibrary(dataPath(L"signer.dll").c_str(), LOAD_LIBRARY_AS_DATAFILE));
  EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_PARAMETER), GetLastError()) << "data goes through the data door";
}

TEST(CheckedLoader, AFileSomeoneWritesIsNotLoaded) {
  TempFolder folder;
  const std::wstring path = folder.file(L"lib.dll");
  ASSERT_TRUE(CopyFileW(dataPath(L"signer.dll").c_str(), path.c_str(), FALSE));
  const DWORD anyone = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  // The writer shares everything, so it blocks nobody by itself. The sharing violation below
  // arises because the loader's own open does not tolerate a writer.
  UniqueFileHandle writer(CreateFileW(path.c_str(), GENERIC_WRITE, anyone, nullptr, OPEN_EXISTING, 0, nullptr));
  ASSERT_TRUE(writer);
  SetLastError(0xdeadbeef);
  EXPECT_EQ(nullptr, loadCheckedLibrary(path.c_str()));
  EXPECT_EQ(static_cast<DWORD>(ERROR_SHARING_VIOLATION), GetLastError());
  EXPECT_EQ(static_cast<uint32_t>(ERROR_ACCESS_DENIED), validateFileTrust(path.c_str()));
  // Closing the handle is the only change before the second attempt, which shows that the open
  // writer caused the refusal and not the file's content.
  writer.reset();
  UniqueModule module(loadCheckedLibrary(path.c_str()));
  EXPECT_TRUE(module);
}

// A copy of this program in a folder of its own, with the dependency beside it: the checked
// loader does not take it from there, the plain search order would.
constexpr wchar_t kDependencyChild[] = L"NORVEL_DOORS_DEPENDENCY_CHILD";

TEST(DependencyChild, Run) {
  const std::wstring user = trusttest::environmentValue(kDependencyChild);
  if (user.empty()) GTEST_SKIP() << "runs only as the child of CheckedLoader.ImportsComeFromTheLibrarysFolder";
  SetLastError(0xdeadbeef);
  // The checked load has to come first. Once the plain load has brought the dependency into the
  // process, the import could be met by the module already loaded, and this check would prove
  // nothing.
  EXPECT_EQ(nullptr, loadCheckedLibrary(user.c_str()));
  EXPECT_EQ(static_cast<DWORD>(ERROR_MOD_NOT_FOUND), GetLastError());
  UniqueModule plain(LoadLibraryExW(user.c_str(), nullptr, 0));
  EXPECT_TRUE(plain) << "found beside the program by the default search";
}

TEST(CheckedLoader, ImportsComeFromTheLibrarysFolderNotTheHosts) {
  TempFolder host, library;
  ASSERT_TRUE(NorvelTest::copyStandIn(L"trustdep\\trust_dep.dll", host.file(L"app\\trust_dep.dll")));
  ASSERT_TRUE(NorvelTest::copyStandIn(L"trustdep\\trust_dep_user.dll", library.file(L"trust_dep_user.dll")));
  // A separate process is needed because the default search looks in the folder of the running
  // program. The library's path travels in the environment variable, which also keeps the child
  // test from being skipped.
  EXPECT_EQ(0u, trusttest::runCopyOfSelf(host.file(L"app"), L"DependencyChild.Run", kDependencyChild,
                                         library.file(L"trust_dep_user.dll")));
  // Beside the library, its import is found.
  ASSERT_TRUE(NorvelTest::copyStandIn(L"trustdep\\trust_dep.dll", library.file(L"trust_dep.dll")));
  UniqueModule user(loadCheckedLibrary(library.file(L"trust_dep_user.dll").c_str()));
  ASSERT_TRUE(user) << GetLastError();
  // The pointer is usable only while the module stays loaded, so the call is made before the owner
  // goes out of scope.
  auto value = reinterpret_cast<int (*)()>(GetProcAddress(user.get(), "TrustDepUserValue"));
  ASSERT_NE(nullptr, value);
  EXPECT_EQ(42, value());
}

// A thread keeps moving the signed and the unsigned library over the same name while the loader
// loads that name again and again: the unsigned one is never loaded.
TEST(CheckedLoader, ASwappedLibraryNeverLoadsUnsigned) {
  TempFolder folder;
  const std::wstring target = folder.file(L"lib.dll");
  const std::wstring sources[] = {dataPath(L"unsigned.dll"), dataPath(L"signer.dll")};
  ASSERT_TRUE(CopyFileW(sources[1].c_str(), target.c_str(), FALSE));
  std::atomic<bool> done{false};
  std::atomic<int> swaps{0};
  std::thread swapper([&] {
    // Even rounds stage the unsigned library and odd rounds the signed one, starting with unsigned
    // at 0. A failed copy or move is not counted, but the round still advances.
    for (int i = 0; !done; ++i) {
      // Copying to a side name and then moving puts a complete file under the target name, so the
      // loader never meets a half-written one.
      const std::wstring staged = folder.file(L"staged.dll");
      if (CopyFileW(sources[i % 2].c_str(), staged.c_str(), FALSE) &&
          MoveFileExW(staged.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING)) {
        ++swaps;
      }
      Sleep(1);
    }
  });
  int loaded = 0, refused = 0;
  for (int i = 0; i < 200; ++i) {
    UniqueModule module(loadCheckedLibrary(target.c_str()));
    if (module) {
      ++loaded;
      // The mapped image is examined, not the file, which may have been swapped again by now.
      EXPECT_TRUE(signedImage(module.get())) << "the unsigned library was loaded";
    } else {
      ++refused;
    }
    // Released before the pause, since Windows will not replace a file that is still mapped as an
    // image.
    module.reset();
    Sleep(2);  // room for the swapper
  }
  // Set before the join, or the join would wait forever. The loop uses EXPECT and not ASSERT,
  // because an early return would destroy a running thread object and end the program.
  done = true;
  swapper.join();
  // These counts show that the race really took place: at least five swaps, and both outcomes
  // seen.
  EXPECT_GT(swaps.load(), 4);
  EXPECT_GT(loaded, 0);
  EXPECT_GT(refused, 0);
  std::printf("swaps %d, loaded %d, refused %d\n", swaps.load(), loaded, refused);
}

class ResourceLibrary : public ::testing::Test {
 protected:
  // Each test gets its own folder and fresh copies, so no marker is left over from another test. A
  // failed copy here keeps the test body from running.
  void SetUp() override {
    ASSERT_TRUE(NorvelTest::copyStandIn(L"controlpanel\\probe.cpl", probe()));
    ASSERT_TRUE(NorvelTest::copyStandIn(L"resourcelibs\\QvRes.dll", folder.file(L"QvRes.dll")));
  }
  std::wstring probe() const { return folder.file(L"probe.cpl"); }
  std::wstring marker() const { return probe() + L".loaded"; }
  TempFolder folder;
};

TEST_F(ResourceLibrary, ItsCodeNeverRuns) {
  {
    UniqueModule data(loadResourceLibrary(probe().c_str()));
    ASSERT_TRUE(data) << GetLastError();
    // The export lookup finds nothing in a library mapped as data.
    EXPECT_EQ(nullptr, GetProcAddress(data.get(), "CPlApplet"));
  }
  {
    // Without the resource-localisation library (this program never binds one), the same door.
    UniqueModule data(rtMuiLoadLibrary(probe().c_str()));
    ASSERT_TRUE(data) << GetLastError();
    EXPECT_EQ(nullptr, rtMuiLoadLibrary(L"probe.cpl")) << "a bare name is never searched for";
  }
  // This must come before the load as code below, which creates the same marker.
  EXPECT_FALSE(exists(marker())) << "DllMain ran";
  // Loaded as code, it leaves its marker: the marker tells.
  UniqueModule code(loadCheckedLibrary(probe().c_str()));
  ASSERT_TRUE(code) << GetLastError();
  EXPECT_TRUE(exists(marker()));
}

TEST_F(ResourceLibrary, StringsAreReadFromTheData) {
  UniqueModule data(loadResourceLibrary(folder.file(L"QvRes.dll").c_str()));
  ASSERT_TRUE(data);
  wchar_t text[64] = L"";
  // The size is in characters, not bytes, and the result is the length without the terminator: 11
  // for "Product one", 0 if the string is missing.
  EXPECT_GT(LoadStringW(data.get(), 1, text, 64), 0);
  EXPECT_STREQ(L"Product one", text);
  EXPECT_GT(rtMuiLoadString(data.get(), 2, text, 64, 0), 0);
  EXPECT_STREQ(L"Product two", text);
}

}  // namespace
