#include "runtime/trust_validator.h"

#include <shlwapi.h>
#include <softpub.h>

#include <functional>
#include <iterator>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "base/com_owners.h"
#include "base/unique_handle.h"
#include "norvel_build_config.h"
#include "runtime/trust_api.h"
#include "runtime/trusted_list.h"
#include "runtime/checked_path.h"
#include "runtime/path_api.h"
#include "trust_test_support.h"

using namespace Norvel;
using trusttest::dataPath;

namespace {

struct LoadCase {
  const wchar_t* file;
  bool loads;
};

class ValidatedLoad : public ::testing::TestWithParam<LoadCase> {};

TEST_P(ValidatedLoad, LoadsOnlyFilesOfAcceptedSigners) {
  std::wstring path = dataPath(GetParam().file);
  ASSERT_TRUE(PathFileExistsW(path.c_str())) << path;
  SetLastError(0xdeadbeef);
  UniqueModule module(loadLibraryExValidated(path.c_str(), 0));
  DWORD error = GetLastError();
  if (GetParam().loads) {
    EXPECT_TRUE(module) << "error " << error;
    EXPECT_EQ(0u, validateFileTrust(path.c_str()));
  } else {
    EXPECT_FALSE(module);
    EXPECT_EQ(static_cast<DWORD>(ERROR_ACCESS_DENIED), error);
  }
  // The signer check alone decides the same for these files (no validation library here).
  EXPECT_EQ(GetParam().loads ? 0u : 5u, verifyTrustedSigner(path.c_str()));
}

// With the real chain policy (the prefix's stand-in of the time-stamp policy), as on Windows: the
// signer's certificate is judged at the verified time stamp's time when there is one, else now.
INSTANTIATE_TEST_SUITE_P(Files, ValidatedLoad,
                         ::testing::Values(LoadCase{L"signer.dll", true}, LoadCase{L"signer-case.dll", true},
                                           LoadCase{L"two.dll", true}, LoadCase{L"timestamped.dll", true},
                                           LoadCase{L"unsigned.dll", false}, LoadCase{L"tampered.dll", false},
                                           LoadCase{L"stranger.dll", false}, LoadCase{L"foreign.dll", false},
                                           LoadCase{L"twobad.dll", false}, LoadCase{L"early-timestamp.dll", false},
                                           LoadCase{L"late-timestamp.dll", false}, LoadCase{L"later.dll", false},
                                           LoadCase{L"later-timestamped.dll", true},
                                           LoadCase{L"wrongusage.dll", false}));

TEST(ValidateFileTrust, RefusesNullAndEmptyPaths) {
  EXPECT_EQ(87u, validateFileTrust(nullptr));
  EXPECT_EQ(87u, validateFileTrust(L""));
  EXPECT_EQ(87u, verifyTrustedSigner(nullptr));
  EXPECT_EQ(87u, verifyTrustedSigner(L""));
  EXPECT_EQ(5u, verifyTrustedSigner(L"C:\\no such folder\\none.dll"));
  SetLastError(0);
  EXPECT_EQ(nullptr, loadLibraryExValidated(L"", 0));
  EXPECT_EQ(87u, GetLastError());
}

TEST(CheckAuthenticode, RefusedSerialFailsEvenWhenAllElseMatches) {
  std::wstring path = dataPath(L"refused.dll");
  const SignerLists& builtIn = builtInSignerLists();
  EXPECT_TRUE(checkAuthenticode(path.c_str(), builtIn));
  for (const wchar_t* serial : {L"0badc0de0001", L"0BADC0DE0001"}) {
    std::vector<std::wstring> serials = {L"51a1000001", serial};
    SignerLists lists{builtIn.names, builtIn.roots, &serials};
    EXPECT_FALSE(checkAuthenticode(path.c_str(), lists)) << serial;
    // The other signers are untouched by that serial.
    EXPECT_TRUE(checkAuthenticode(dataPath(L"signer-case.dll").c_str(), lists));
  }
}

TEST(CheckAuthenticode, ListsDecideNamesAndRoots) {
  const SignerLists& builtIn = builtInSignerLists();
  std::wstring stranger = dataPath(L"stranger.dll");
  EXPECT_FALSE(checkAuthenticode(stranger.c_str(), builtIn));
  EXPECT_TRUE(checkAuthenticode(stranger.c_str(), SignerLists{nullptr, builtIn.roots, nullptr}));
  std::vector<std::vector<uint8_t>> otherRoot = {std::vector<uint8_t>(20, 0x11)};
  EXPECT_FALSE(checkAuthenticode(dataPath(L"signer.dll").c_str(), SignerLists{builtIn.names, &otherRoot, nullptr}));
  // A root entry shorter than a thumbprint matches nothing; a longer one counts its first 20 bytes.
  std::vector<uint8_t> root = (*builtIn.roots)[0];
  std::vector<std::vector<uint8_t>> shortRoot = {std::vector<uint8_t>(root.begin(), root.begin() + 19)};
  EXPECT_FALSE(checkAuthenticode(dataPath(L"signer.dll").c_str(), SignerLists{builtIn.names, &shortRoot, nullptr}));
  std::vector<uint8_t> longer = root;
  longer.push_back(0x55);
  std::vector<std::vector<uint8_t>> longRoot = {longer};
  EXPECT_TRUE(checkAuthenticode(dataPath(L"signer.dll").c_str(), SignerLists{builtIn.names, &longRoot, nullptr}));
  // The foreign root's chain does not verify, whatever the root list says.
  EXPECT_FALSE(checkAuthenticode(dataPath(L"foreign.dll").c_str(), SignerLists{builtIn.names, nullptr, nullptr}));
}

// Records what the chain call was given.
class RecordingTrustAPI : public TrustAPI {
 public:
  BOOL getCertificateChain(HCERTCHAINENGINE engine, PCCERT_CONTEXT cert, LPFILETIME time, HCERTSTORE additional,
                           PCERT_CHAIN_PARA para, DWORD flags, PCCERT_CHAIN_CONTEXT* chain) override {
    hadTime = time != nullptr;
    if (time) this->time = *time;
    this->flags = flags;
    return TrustAPI::getCertificateChain(engine, cert, time, additional, para, flags, chain);
  }
  LONG winVerifyTrust(HWND window, GUID* action, WINTRUST_DATA* data) override {
    provFlags = data->dwProvFlags;
    return hashResult ? hashResult : TrustAPI::winVerifyTrust(window, action, data);
  }
  bool hadTime = false;
  FILETIME time{};
  DWORD flags = 0;
  DWORD provFlags = 0;
  LONG hashResult = 0;
};

class TrustAPIScope {
 public:
  explicit TrustAPIScope(std::shared_ptr<TrustAPI> api) { setTrustAPI(std::move(api)); }
  ~TrustAPIScope() { setTrustAPI(nullptr); }
};

TEST(CheckAuthenticode, ChecksTheChainAtTheVerifiedTimestamp) {
  auto api = std::make_shared<RecordingTrustAPI>();
  TrustAPIScope scope(api);
  EXPECT_TRUE(checkAuthenticode(dataPath(L"timestamped.dll").c_str(), builtInSignerLists()));
  ASSERT_TRUE(api->hadTime);
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  ULARGE_INTEGER a{{api->time.dwLowDateTime, api->time.dwHighDateTime}}, b{{now.dwLowDateTime, now.dwHighDateTime}};
  EXPECT_LT(b.QuadPart - a.QuadPart, 24ull * 3600 * 10000000) << "signing time of the time-stamp";
  EXPECT_EQ(static_cast<DWORD>(CERT_CHAIN_CACHE_ONLY_URL_RETRIEVAL | CERT_CHAIN_RETURN_LOWER_QUALITY_CONTEXTS),
            api->flags);
  EXPECT_EQ(0x1214u, api->provFlags);
  for (const wchar_t* file : {L"signer.dll", L"badtimestamp.dll"}) {
    api->hadTime = true;
    EXPECT_TRUE(checkAuthenticode(dataPath(file).c_str(), builtInSignerLists())) << file;
    EXPECT_FALSE(api->hadTime) << "no verified time-stamp: the chain is checked at the current time";
  }
}

TEST(CheckAuthenticode, FileHashMustBeAccepted) {
  auto api = std::make_shared<RecordingTrustAPI>();
  api->hashResult = static_cast<LONG>(TRUST_E_BAD_DIGEST);
  TrustAPIScope scope(api);
  EXPECT_FALSE(checkAuthenticode(dataPath(L"signer.dll").c_str(), builtInSignerLists()));
}

TEST(CheckAuthenticode, PolicyMustPass) {
  struct FailingPolicy : TrustAPI {
    BOOL verifyChainPolicy(LPCSTR, PCCERT_CHAIN_CONTEXT, PCERT_CHAIN_POLICY_PARA,
                           PCERT_CHAIN_POLICY_STATUS status) override {
      status->dwError = static_cast<DWORD>(CERT_E_EXPIRED);
      return TRUE;
    }
  };
  TrustAPIScope scope(std::make_shared<FailingPolicy>());
  EXPECT_FALSE(checkAuthenticode(dataPath(L"signer.dll").c_str(), builtInSignerLists()));
}

TEST(TrustInternals, CoreVersionRule) {
  struct {
    const wchar_t* text;
    uint32_t version;
  } cases[] = {{L"15.4", 1504}, {L"15.5", 1505}, {L"16.0", 1504}, {L"14.9", 1504}, {L"16.7", 1607},
               {L"x", 1504},    {L"15", 1504},   {L"", 1504}};
  for (const auto& c : cases) {
    EXPECT_EQ(c.version, internal::coreVersionFromText(c.text)) << c.text;
  }
}

TEST(TrustInternals, UtcTimeYearsAndMalformedTimes) {
  struct {
    const char* text;
    bool ok;
    WORD year, month, day, hour, minute, second;
  } cases[] = {
      {"\x17\x0d" "691231235959Z", true, 2069, 12, 31, 23, 59, 59},
      {"\x17\x0d" "700101000000Z", true, 1970, 1, 1, 0, 0, 0},
      {"\x17\x0d" "261221101530Z", true, 2026, 12, 21, 10, 15, 30},
      {"\x17\x0d" "26122110153xZ", false, 0, 0, 0, 0, 0, 0},
      {"\x17\x0d" "261321101530Z", false, 0, 0, 0, 0, 0, 0},
  };
  for (const auto& c : cases) {
    FILETIME time{0xdeadbeef, 0xdeadbeef};
    bool ok = internal::parseUtcSigningTime(reinterpret_cast<const BYTE*>(c.text), 15, &time);
    EXPECT_EQ(c.ok, ok) << c.text + 2;
    if (!ok || !c.ok) continue;
    SYSTEMTIME st{};
    FileTimeToSystemTime(&time, &st);
    EXPECT_EQ(c.year, st.wYear);
    EXPECT_EQ(c.month, st.wMonth);
    EXPECT_EQ(c.day, st.wDay);
    EXPECT_EQ(c.hour, st.wHour);
    EXPECT_EQ(c.minute, st.wMinute);
    EXPECT_EQ(c.second, st.wSecond);
  }
  FILETIME time{};
  EXPECT_FALSE(internal::parseUtcSigningTime(reinterpret_cast<const BYTE*>("\x17\x0b" "6912312359Z"), 13, &time));
}

TEST(TrustInternals, SerialTextIsMostSignificantByteFirst) {
  BYTE bytes[] = {0x01, 0x00, 0xde, 0xc0, 0xad, 0x0b};  // stored least significant first
  CRYPT_INTEGER_BLOB serial{sizeof(bytes), bytes};
  EXPECT_EQ(L"0badc0de0001", internal::serialText(serial));
}

TEST(ValidateCodeAddress, ValidatesTheModuleThatHoldsTheCode) {
  EXPECT_EQ(0u, validateCodeAddress(reinterpret_cast<const void*>(&validateFileTrust)));
  EXPECT_EQ(87u, validateCodeAddress(reinterpret_cast<const void*>(0x10)));
  UniqueModule unsignedDll(LoadLibraryW(dataPath(L"unsigned.dll").c_str()));
  ASSERT_TRUE(unsignedDll);
  EXPECT_EQ(5u,
            validateCodeAddress(reinterpret_cast<const void*>(GetProcAddress(unsignedDll.get(), "CreateObject"))));
}

TEST(CreateValidatedInstance, NullOutPointer) {
  EXPECT_EQ(E_POINTER, createValidatedInstance(CLSID_NULL, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, nullptr, true));
  EXPECT_EQ(E_POINTER, createInstanceViaValidatingFactory(CLSID_NULL, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                                                          nullptr));
  void* out = reinterpret_cast<void*>(0xdeadbeef);
  ScopedCoInit com;
  EXPECT_EQ(REGDB_E_CLASSNOTREG,
            createValidatedInstance(CLSID_NULL, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &out, true));
  EXPECT_EQ(nullptr, out);
}

// A class served by a library of the suite's signers is made; one served by an unsigned copy
// of the same library is refused before any object exists.
class ValidatedCom : public ::testing::Test {
 protected:
  void SetUp() override {
    registerClass(kSigned, dataPath(L"signer.dll"));
    registerClass(kUnsigned, dataPath(L"unsigned.dll"));
  }
  void TearDown() override {
    for (const wchar_t* id : {kSigned, kUnsigned}) {
      RegDeleteTreeW(HKEY_LOCAL_MACHINE, (std::wstring(L"Software\\Classes\\CLSID\\") + id).c_str());
    }
  }
  static void registerClass(const wchar_t* id, const std::wstring& path) {
    std::wstring key = std::wstring(L"Software\\Classes\\CLSID\\") + id + L"\\InprocServer32";
    ASSERT_EQ(ERROR_SUCCESS, RegSetKeyValueW(HKEY_LOCAL_MACHINE, key.c_str(), nullptr, REG_SZ, path.c_str(),
                                             static_cast<DWORD>((path.size() + 1) * sizeof(wchar_t))));
    ASSERT_EQ(ERROR_SUCCESS, RegSetKeyValueW(HKEY_LOCAL_MACHINE, key.c_str(), L"ThreadingModel", REG_SZ, L"Both",
                                             10));
  }
  static CLSID clsid(const wchar_t* id) {
    CLSID value{};
    CLSIDFromString(id, &value);
    return value;
  }
  static constexpr const wchar_t* kSigned = L"{5A1D1C3E-7B21-4E0B-9C51-2F6A0E9D1101}";
  static constexpr const wchar_t* kUnsigned = L"{5A1D1C3E-7B21-4E0B-9C51-2F6A0E9D1102}";
  ScopedCoInit com_;  // the test thread's apartment, from before SetUp to after TearDown
};

TEST_F(ValidatedCom, OnlyTrustedServersCreateObjects) {
  void* out = reinterpret_cast<void*>(0xdeadbeef);
  ASSERT_EQ(S_OK, createValidatedInstance(clsid(kSigned), nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &out, true));
  EXPECT_NE(nullptr, out);
  out = reinterpret_cast<void*>(0xdeadbeef);
  EXPECT_EQ(E_ACCESSDENIED,
            createValidatedInstance(clsid(kUnsigned), nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &out, true));
  EXPECT_EQ(nullptr, out);
  // The validating factory's creation checks the same way (it used to ask an unchecked server).
  out = reinterpret_cast<void*>(0xdeadbeef);
  EXPECT_EQ(E_ACCESSDENIED, createInstanceViaValidatingFactory(clsid(kUnsigned), nullptr, CLSCTX_INPROC_SERVER,
                                                               IID_IUnknown, &out));
  EXPECT_EQ(nullptr, out);
  EXPECT_EQ(E_NOINTERFACE, createInstanceViaValidatingFactory(clsid(kSigned), nullptr, CLSCTX_INPROC_SERVER,
                                                              IID_IDispatch, &out));
}

// The check reads the file it is given open, not the name: one open file, checked whole.
TEST(ValidateOpenFile, ChecksTheHeldFileNotTheName) {
  PathAPI files;
  const std::wstring signer = dataPath(L"signer.dll"), unsignedFile = dataPath(L"unsigned.dll");
  UniqueFileHandle signedHeld = openHeldFile(signer, files, nullptr);
  UniqueFileHandle unsignedHeld = openHeldFile(unsignedFile, files, nullptr);
  ASSERT_TRUE(signedHeld);
  ASSERT_TRUE(unsignedHeld);
  EXPECT_EQ(0u, validateOpenFile(HeldFile{unsignedFile.c_str(), signedHeld.get()}));
  EXPECT_EQ(5u, validateOpenFile(HeldFile{signer.c_str(), unsignedHeld.get()}));
  EXPECT_EQ(87u, validateOpenFile(HeldFile{signer.c_str(), INVALID_HANDLE_VALUE}));
  EXPECT_EQ(87u, validateOpenFile(HeldFile{nullptr, signedHeld.get()}));
}

TEST(ValidateFileTrust, TheFileIsHeldWhileItIsChecked) {
  trusttest::TempFolder folder;
  const std::wstring path = folder.file(L"lib.dll");
  ASSERT_TRUE(CopyFileW(dataPath(L"signer.dll").c_str(), path.c_str(), FALSE));
  ASSERT_TRUE(CopyFileW(dataPath(L"unsigned.dll").c_str(), folder.file(L"other.dll").c_str(), FALSE));
  struct Swapping : TrustAPI {
    LONG winVerifyTrust(HWND window, GUID* action, WINTRUST_DATA* data) override {
      ++calls;
      swapped |= MoveFileExW(other.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING) != FALSE;
      HANDLE writer = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                  nullptr, OPEN_EXISTING, 0, nullptr);
      if (writer != INVALID_HANDLE_VALUE) {
        written = true;
        CloseHandle(writer);
      }
      return TrustAPI::winVerifyTrust(window, action, data);
    }
    std::wstring path, other;
    int calls = 0;
    bool swapped = false, written = false;
  };
  auto api = std::make_shared<Swapping>();
  api->path = path;
  api->other = folder.file(L"other.dll");
  TrustAPIScope scope(api);
  EXPECT_EQ(0u, validateFileTrust(path.c_str()));
  EXPECT_GT(api->calls, 0);
  EXPECT_FALSE(api->swapped);
  EXPECT_FALSE(api->written);
}

TEST(CheckListSignature, RealCheckOnSignedFiles) {
  EXPECT_TRUE(checkListSignature(dataPath(L"signer.dll").c_str()));
  EXPECT_FALSE(checkListSignature(dataPath(L"signer-case.dll").c_str())) << "another certificate";
  EXPECT_FALSE(checkListSignature(dataPath(L"unsigned.dll").c_str()));
  EXPECT_FALSE(checkListSignature(dataPath(L"tampered.dll").c_str()));
  EXPECT_FALSE(checkListSignature(nullptr));
  EXPECT_FALSE(checkListSignature(L""));
  // Wine cannot read the embedded signature of a script (CRYPT_E_NO_MATCH): list files are
  // tested through the list's signature seam.
  EXPECT_FALSE(checkListSignature(dataPath(L"list9.js").c_str()));
}

// ---- the validation library ----

class ValidationLibrary : public ::testing::Test {
 protected:
  trusttest::PlatformKey key;
};

TEST_F(ValidationLibrary, ModeAndResultBitsFollowTheCoreVersion) {
  struct {
    const wchar_t* version;
    DWORD forcedFlags;  // 0: the stand-in's own answer for the mode
    DWORD mode;
    bool trusted;
  } cases[] = {
      {L"15.5", 0, 512, true}, {L"15.4", 0, 4, true},  {L"16.0", 0, 4, true},
      {L"15.5", 1, 512, false}, {L"15.4", 8, 4, false}, {nullptr, 0, 4, true},
  };
  std::wstring file = dataPath(L"unsigned.dll");
  key.setString(L"szInstallDir64", dataPath(L"zelquin-signed"));
  key.setMultiString(L"kzr_trusted", L"UNSIGNED.DLL");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.version ? c.version : L"no version value");
    if (c.version) key.setString(L"basalith_version", c.version);
    if (c.forcedFlags) {
      key.setDword(L"kzr_flags", c.forcedFlags);
    }
    TrustValidator validator;
    EXPECT_TRUE(validator.hasValidationControl());
    EXPECT_EQ(c.trusted ? 0u : 5u, validator.validate(file.c_str()));
    EXPECT_EQ(c.mode, key.dword(L"kzr_last_mode", 0));
    UniqueHKey raw;
    RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"Software\\Quorva\\Basalith", 0, KEY_SET_VALUE | KEY_WOW64_32KEY, raw.put());
    RegDeleteValueW(raw.get(), L"kzr_flags");
    RegDeleteValueW(raw.get(), L"basalith_version");
    RegDeleteValueW(raw.get(), L"kzr_last_mode");
  }
}

TEST_F(ValidationLibrary, FallsBackToTheOlderInterface) {
  key.setString(L"szInstallDir64", dataPath(L"zelquin-signed"));
  key.setString(L"kzr_offer", L"legacy");
  key.setMultiString(L"kzr_trusted", L"unsigned.dll");
  TrustValidator validator;
  EXPECT_TRUE(validator.hasValidationControl());
  EXPECT_EQ(0u, validator.validate(dataPath(L"unsigned.dll").c_str()));
}

TEST_F(ValidationLibrary, UntrustedFilesGoToTheBuiltInCheck) {
  key.setString(L"szInstallDir64", dataPath(L"zelquin-signed"));
  TrustValidator validator;
  ASSERT_TRUE(validator.hasValidationControl());
  EXPECT_EQ(5u, validator.validate(dataPath(L"unsigned.dll").c_str()));
  EXPECT_EQ(0u, validator.validate(dataPath(L"signer.dll").c_str()));
}

TEST_F(ValidationLibrary, LibraryOfAnotherSignerIsNotUsed) {
  for (const wchar_t* folder : {L"zelquin-stranger", L"zelquin-unsigned"}) {
    SCOPED_TRACE(folder);
    key.setString(L"szInstallDir64", dataPath(folder));
    key.setMultiString(L"kzr_trusted", L"unsigned.dll");
    TrustValidator validator;
    EXPECT_FALSE(validator.hasValidationControl());
    EXPECT_EQ(5u, validator.validate(dataPath(L"unsigned.dll").c_str()));
  }
}

TEST_F(ValidationLibrary, NeverLoadedFromTheCurrentDirectory) {
  trusttest::TempFolder cwd;
  ASSERT_TRUE(CopyFileW(dataPath(L"zelquin-signed\\zelquin.dll").c_str(), cwd.file(L"zelquin-here.dll").c_str(), FALSE));
  wchar_t previous[MAX_PATH];
  GetCurrentDirectoryW(MAX_PATH, previous);
  SetCurrentDirectoryW(cwd.path().c_str());
  void* out = reinterpret_cast<void*>(0xdeadbeef);
  key.setString(L"szInstallDir64", dataPath(L"zelquin-unsigned") + L"\\missing");
  EXPECT_EQ(2u, getValidationControlInterface(L"zelquin-here.dll", "KzrValidationControl2", &out));
  EXPECT_EQ(nullptr, out);
  SetCurrentDirectoryW(previous);
  HMODULE loaded = nullptr;
  EXPECT_FALSE(GetModuleHandleExW(0, cwd.file(L"zelquin-here.dll").c_str(), &loaded));
}

TEST_F(ValidationLibrary, InstallFolderMissingUsesTheExecutableFolder) {
  // The build puts a signed zelquin.dll beside the test program.
  key.setString(L"szInstallDir64", dataPath(L"no-such-folder"));
  key.setMultiString(L"kzr_trusted", L"unsigned.dll");
  TrustValidator validator;
  EXPECT_TRUE(validator.hasValidationControl());
  EXPECT_EQ(0u, validator.validate(dataPath(L"unsigned.dll").c_str()));
}

TEST(ValidationLibraryKey, NoPlatformKeyMeansNoControl) {
  RegDeleteKeyExW(HKEY_LOCAL_MACHINE, L"Software\\Quorva\\Basalith", KEY_WOW64_32KEY, 0);
  TrustValidator validator;
  EXPECT_EQ(0u, validator.coreVersion());
  EXPECT_FALSE(validator.hasValidationControl());
  EXPECT_EQ(0u, validator.validate(dataPath(L"signer.dll").c_str()));
  EXPECT_EQ(5u, validator.validate(dataPath(L"unsigned.dll").c_str()));
}

}  // namespace

// ---- decisions kept for unchanged files ----

namespace kept {

using trusttest::TempFolder;

uint64_t keptSoFar() { return trustCheckCounts().kept; }

bool setLastWrite(const std::wstring& path, const FILETIME& time) {
  UniqueFileHandle file(CreateFileW(path.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                    OPEN_EXISTING, 0, nullptr));
  return file && SetFileTime(file.get(), nullptr, nullptr, &time) != FALSE;
}

FILETIME lastWrite(const std::wstring& path) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data);
  return data.ftLastWriteTime;
}

struct Change {
  const char* name;
  // Changes the checked file (a copy of signer.dll in `folder`); the folder also holds copies of
  // unsigned.dll, tampered.dll (signer.dll with one byte changed: the same size) and signer.dll.
  std::function<bool(const TempFolder& folder, const std::wstring& path)> change;
  uint32_t again;  // the decision after the change
  bool kept;       // it came from the kept decision
};

const Change kChanges[] = {
    {"unchanged", [](const TempFolder&, const std::wstring&) { return true; }, 0, true},
    {"rewritten in place with an untrusted file of the same size",
     [](const TempFolder& folder, const std::wstring& path) {
       return CopyFileW(folder.file(L"tampered.dll").c_str(), path.c_str(), FALSE) != FALSE;
     },
     5, false},
    {"rewritten in place, its last-write time put back",
     [](const TempFolder& folder, const std::wstring& path) {
       const FILETIME before = lastWrite(path);
       return CopyFileW(folder.file(L"tampered.dll").c_str(), path.c_str(), FALSE) != FALSE &&
              setLastWrite(path, before);
     },
     5, false},
    {"replaced by an unsigned file",
     [](const TempFolder& folder, const std::wstring& path) {
       return MoveFileExW(folder.file(L"unsigned.dll").c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING) != FALSE;
     },
     5, false},
    {"replaced by another trusted file",
     [](const TempFolder& folder, const std::wstring& path) {
       return MoveFileExW(folder.file(L"signer-copy.dll").c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING) != FALSE;
     },
     0, false},
    {"touched",
     [](const TempFolder&, const std::wstring& path) {
       FILETIME now{};
       GetSystemTimeAsFileTime(&now);
       return setLastWrite(path, now);
     },
     0, false},
};

}  // namespace kept

// A trusted file is checked once while it stays the same file; a file swapped, rewritten or
// touched after its check is checked again (and refused when the new one is untrusted).
TEST(KeptTrustDecisions, AFileChangedAfterItsCheckIsCheckedAgain) {
  using trusttest::TempFolder;
  std::vector<std::unique_ptr<TempFolder>> folders;
  for (size_t i = 0; i < std::size(kept::kChanges); ++i) {
    folders.push_back(std::make_unique<TempFolder>());
    const TempFolder& folder = *folders.back();
    for (const wchar_t* name : {L"unsigned.dll", L"tampered.dll"}) {
      ASSERT_TRUE(CopyFileW(dataPath(name).c_str(), folder.file(name).c_str(), FALSE));
    }
    ASSERT_TRUE(CopyFileW(dataPath(L"signer.dll").c_str(), folder.file(L"signer-copy.dll").c_str(), FALSE));
    ASSERT_TRUE(CopyFileW(dataPath(L"signer.dll").c_str(), folder.file(L"lib.dll").c_str(), FALSE));
  }
  // A decision is kept only for a file unchanged for 2 s.
  Sleep(2100);
  TrustValidator validator;
  for (size_t i = 0; i < std::size(kept::kChanges); ++i) {
    const kept::Change& row = kept::kChanges[i];
    SCOPED_TRACE(row.name);
    const std::wstring path = folders[i]->file(L"lib.dll");
    KeptTrustDecisions owner;
    uint64_t before = kept::keptSoFar();
    EXPECT_EQ(0u, validator.validate(path.c_str()));
    EXPECT_EQ(before, kept::keptSoFar()) << "the first decision is a check";
    EXPECT_EQ(0u, validator.validate(path.c_str()));
    EXPECT_EQ(before + 1, kept::keptSoFar()) << "the unchanged file's decision is kept";
    ASSERT_TRUE(row.change(*folders[i], path));
    before = kept::keptSoFar();
    EXPECT_EQ(row.again, validator.validate(path.c_str()));
    EXPECT_EQ(before + (row.kept ? 1 : 0), kept::keptSoFar());
  }
}

// Refusals are never kept; a path is the same in any case; the decisions end with their last
// owner, and without an owner nothing is kept.
TEST(KeptTrustDecisions, OnlyTrustedFilesWhileAnOwnerLives) {
  trusttest::TempFolder folder;
  const std::wstring trusted = folder.file(L"lib.dll"), refused = folder.file(L"unsigned.dll");
  ASSERT_TRUE(CopyFileW(dataPath(L"signer.dll").c_str(), trusted.c_str(), FALSE));
  ASSERT_TRUE(CopyFileW(dataPath(L"unsigned.dll").c_str(), refused.c_str(), FALSE));
  Sleep(2100);
  TrustValidator validator;
  std::wstring upper = trusted;
  CharUpperBuffW(&upper[0], static_cast<DWORD>(upper.size()));
  uint64_t before = kept::keptSoFar();
  EXPECT_EQ(0u, validator.validate(trusted.c_str()));
  EXPECT_EQ(0u, validator.validate(trusted.c_str()));
  EXPECT_EQ(before, kept::keptSoFar()) << "no owner: nothing kept";
  {
    KeptTrustDecisions owner;
    KeptTrustDecisions second;
    EXPECT_EQ(5u, validator.validate(refused.c_str()));
    EXPECT_EQ(5u, validator.validate(refused.c_str()));
    EXPECT_EQ(before, kept::keptSoFar()) << "a refusal is checked every time";
    EXPECT_EQ(0u, validator.validate(trusted.c_str()));
    EXPECT_EQ(1u, KeptTrustDecisions::count());
    EXPECT_EQ(0u, validator.validate(upper.c_str()));
    EXPECT_EQ(before + 1, kept::keptSoFar()) << "the same path in another case";
    TrustValidator other;
    EXPECT_EQ(0u, other.validate(trusted.c_str()));
    EXPECT_EQ(before + 1, kept::keptSoFar()) << "another validator decides for itself";
  }
  EXPECT_EQ(0u, KeptTrustDecisions::count()) << "the decisions end with the last owner";
  KeptTrustDecisions again;
  EXPECT_EQ(0u, validator.validate(trusted.c_str()));
  EXPECT_EQ(before + 1, kept::keptSoFar()) << "a new owner starts without decisions";
}
