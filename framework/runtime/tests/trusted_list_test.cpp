/*
 * Takes a versioned trust list from its text file to its effect on trust checks: parsing,
 * installing over an older list, extraction from a cabinet and the verdicts that follow. Test
 * lists are either written on the spot with a signature block appended or read from the data
 * folder, and an injected signature check stands in front of loading. The install tests share a
 * fixture with its own target path and judge an install by its return value, the file's bytes, the
 * target's version and a global atom. The last test uses the process-wide list at its real path,
 * so it insists on finding no file there and deletes its own at the end.
 */
#include "runtime/trusted_list.h"

#include <shlwapi.h>

#include <gtest/gtest.h>

#include "base/unique_handle.h"
#include "runtime/trust_validator.h"
#include "norvel_test/log_file_lines.h"
#include "trust_test_support.h"

using namespace Norvel;
using trusttest::dataPath;
using trusttest::TempFolder;

namespace {

TrustedList::SignatureCheck testSignature() { return &trusttest::testListSigned; }

// Appended to the lists written here. Its lines begin with //, which the parser skips, so the
// block adds nothing to the section before it.
const char kSig[] = "// SIG // Begin signature block\r\n// SIG // MIIa\r\n";

// The name becomes part of the test's name, so it must be unique and made of letters, digits and
// underscores. The version counts only when loads is true.
struct ParseCase {
  const char* name;
  const char* text;
  bool loads;
  int32_t version;
};

class TrustedListParse : public ::testing::TestWithParam<ParseCase> {};

TEST_P(TrustedListParse, LoadsOnlyWellFormedLists) {
  TempFolder folder;
  std::wstring path = folder.file(L"trusted.js");
  // The signature block is added to each text, so even the "empty" case writes a file that is not
  // empty: it fails for want of a version.
  trusttest::writeTextFile(path, std::string(GetParam().text) + kSig);
  TrustedList list(path, testSignature());
  EXPECT_EQ(GetParam().loads, list.load());
  EXPECT_EQ(GetParam().loads, list.isLoaded());
  // A refused list must not leave a half-read version behind: "bad_hex" holds a valid 9 before
  // zz11 spoils it, and 0 is still expected.
  EXPECT_EQ(GetParam().loads ? GetParam().version : 0, list.version());
}

INSTANTIATE_TEST_SUITE_P(
    Lists, TrustedListParse,
    ::testing::Values(ParseCase{"blanks", "[VER]\n   7  \t\n", true, 7},
                      ParseCase{"crlf", "[VER]\r\n9\r\n[ORG]\r\nQuorva, Inc.\r\n", true, 9},
                      ParseCase{"twice", "[VER]\n7\n[VER]\n8\n", false, 0},
                      ParseCase{"blank_section", "[VER]\n7\n[   ]\nx\n", false, 0},
                      ParseCase{"no_version", "[ORG]\nQuorva, Inc.\n", false, 0},
                      ParseCase{"not_a_number", "[VER]\n7a\n", false, 0},
                      ParseCase{"too_big", "[VER]\n99999999999\n", false, 0},
                      ParseCase{"before_sections", "VER\n8\n[VER]\n12\n", true, 12},
                      ParseCase{"bad_hex", "[VER]\n9\n[SHA]\nzz11\n", false, 0},
                      ParseCase{"odd_hex", "[VER]\n9\n[SHA]\nabc\n", true, 9},
                      ParseCase{"comments", "/* x\n[VER]\n// [VER]\n*/ 5\n10\n", true, 10},
                      ParseCase{"empty", "", false, 0}),
    [](const ::testing::TestParamInfo<ParseCase>& info) { return std::string(info.param.name); });

TEST(TrustedList, UnsignedOrMissingFileIsNotLoaded) {
  TrustedList unsignedList(dataPath(L"list11-unsigned.js"), testSignature());
  EXPECT_FALSE(unsignedList.load());
  TrustedList missing(dataPath(L"no-such-list.js"), testSignature());
  EXPECT_FALSE(missing.load());
}

// An absent section gives a null pointer, not an empty list, and the check takes null as no
// restriction. The unknown section OTHER does not stop the load.
TEST(TrustedList, MissingSectionsAcceptAnything) {
  TempFolder folder;
  std::wstring path = folder.file(L"trusted.js");
  trusttest::writeTextFile(path, std::string("[VER]\n9\n[OTHER]\nx\n") + kSig);
  TrustedList list(path, testSignature());
  ASSERT_TRUE(list.load());
  EXPECT_TRUE(list.withLists([](const SignerLists& lists) {
    return lists.names == nullptr && lists.roots == nullptr && lists.serials == nullptr;
  }));
  // Without "ORG" any signer name passes.
  EXPECT_TRUE(list.withLists([](const SignerLists& lists) {
    return checkAuthenticode(dataPath(L"stranger.dll").c_str(), lists);
  }));
  list.clear();
  EXPECT_FALSE(list.isLoaded());
  // The callback would return true, so false shows that a cleared list does not pass on its
  // callback's answer.
  EXPECT_FALSE(list.withLists([](const SignerLists&) { return true; }));
}

TEST(TrustedList, SectionsBecomeLists) {
  TrustedList list(dataPath(L"list9.js"), testSignature());
  ASSERT_TRUE(list.load());
  EXPECT_EQ(9, list.version());
  EXPECT_TRUE(list.withLists([](const SignerLists& lists) {
    // Each pointer is tested before its size because an absent section is null. The root is
    // compared with the first built-in one, which keeps the hash out of the test.
    return lists.names && lists.names->size() == 3 && lists.serials && lists.serials->size() == 1 &&
           (*lists.serials)[0] == L"0BADC0DE0001" && lists.roots && lists.roots->size() == 1 &&
           (*lists.roots)[0] == (*builtInSignerLists().roots)[0];
  }));
}

// Members are initialised in the order declared: path needs folder, and target needs path. Each
// test gets a new fixture, hence a target that has loaded nothing.
class ListInstall : public ::testing::Test {
 protected:
  // Global atoms are counted and shared beyond this process, so one deletion may only lower the
  // count. The loop runs until the lookup returns 0; an atom left by an earlier test would break
  // the checks that a refused install sets none.
  void SetUp() override {
    while (ATOM atom = GlobalFindAtomW(kTrustedListAtom)) GlobalDeleteAtom(atom);
  }
  TempFolder folder;
  std::wstring path = folder.file(L"Core\\trusted.js");
  TrustedList target{path, testSignature()};
};

TEST_F(ListInstall, NewerListReplacesTheFileOthersDoNot) {
  // With no file installed the built-in version is the one to beat, and 7 is not greater than 7.
  EXPECT_FALSE(installListFromFile(dataPath(L"list7.js"), target)) << "7 is the built-in version";
  EXPECT_FALSE(PathFileExistsW(path.c_str()));
  EXPECT_FALSE(installListFromFile(dataPath(L"list11-unsigned.js"), target));
  EXPECT_EQ(0, GlobalFindAtomW(kTrustedListAtom));

  // From here the version to beat is the installed one: 9 goes in, then 9 and 8 are refused, then
  // 10 goes in. The atom appears only with the first successful install.
  ASSERT_TRUE(installListFromFile(dataPath(L"list9.js"), target));
  EXPECT_TRUE(PathFileExistsW(path.c_str()));
  EXPECT_NE(0, GlobalFindAtomW(kTrustedListAtom));
  EXPECT_EQ(9, target.version());
  EXPECT_FALSE(installListFromFile(dataPath(L"list9.js"), target)) << "same version";
  EXPECT_FALSE(installListFromFile(dataPath(L"list8.js"), target)) << "older";
  EXPECT_EQ(9, target.version());
  ASSERT_TRUE(installListFromFile(dataPath(L"list10.js"), target));
  EXPECT_EQ(10, target.version());
  EXPECT_FALSE(PathFileExistsW(folder.file(L"Core\\trusted.tmp").c_str()));
}

std::vector<uint8_t> bytesOf(const std::wstring& path) { return NorvelTest::fileBytes(path); }

TEST_F(ListInstall, TheListInstalledIsTheListChecked) {
  ASSERT_TRUE(installListFromFile(dataPath(L"list9.js"), target));
  EXPECT_EQ(bytesOf(dataPath(L"list9.js")), bytesOf(path));
  // While its signature is checked the candidate can be neither replaced nor written: what was
  // checked is what is installed.
  const std::wstring candidate = folder.file(L"candidate.js");
  const std::wstring planted = folder.file(L"planted.js");
  // A copy is used because the check below tries to overwrite the candidate, which must not happen
  // to the shared data file.
  ASSERT_TRUE(CopyFileW(dataPath(L"list10.js").c_str(), candidate.c_str(), FALSE));
  // Version 99 and another signer name make a successful swap show up in the version and bytes
  // compared at the end.
  trusttest::writeTextFile(planted, std::string("[VER]\n99\n[ORG]\nSomeone Else\n") + kSig);
  // Both start as true, so the test also fails if the signature check is never called for the
  // candidate.
  bool replaced = true, written = true;
  target.setSignatureCheck([&](const HeldFile& file) {
    if (candidate != file.path) return trusttest::testListSigned(file);  // the installed list's own loads
    replaced = MoveFileExW(planted.c_str(), candidate.c_str(), MOVEFILE_REPLACE_EXISTING) != FALSE;
    // The writer shares everything, so a refusal can only come from the handle already open on the
    // candidate, not from the writer's own share mode.
    const DWORD anyone = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    HANDLE writer = CreateFileW(candidate.c_str(), GENERIC_WRITE, anyone, nullptr, OPEN_EXISTING, 0, nullptr);
    written = writer != INVALID_HANDLE_VALUE;
    if (written) CloseHandle(writer);
    return trusttest::testListSigned(file);
  });
  ASSERT_TRUE(installListFromFile(candidate, target));
  // The lambda refers to locals of this test while target belongs to the fixture and outlives
  // them, so the plain check is put back.
  target.setSignatureCheck(testSignature());
  EXPECT_FALSE(replaced);
  EXPECT_FALSE(written);
  EXPECT_EQ(10, target.version());
  EXPECT_EQ(bytesOf(dataPath(L"list10.js")), bytesOf(path));
}

TEST_F(ListInstall, ARolledBackOrDamagedListIsRefusedAndTheInstalledOneKept) {
  ASSERT_TRUE(installListFromFile(dataPath(L"list10.js"), target));
  const std::vector<uint8_t> installed = bytesOf(path);
  // Version 12 is newer than the installed 10, so only the bad hex line can be the reason for
  // refusal.
  trusttest::writeTextFile(folder.file(L"garbage.js"), std::string("[VER]\n12\n[SHA]\nzz\n") + kSig);
  trusttest::writeTextFile(folder.file(L"noversion.js"), std::string("[ORG]\nSomeone Else\n") + kSig);
  struct {
    const char* name;
    std::wstring candidate;
  } cases[] = {
      {"older", dataPath(L"list9.js")},
      {"the same version", dataPath(L"list10.js")},
      {"newer but unsigned", dataPath(L"list11-unsigned.js")},
      {"newer but unreadable", folder.file(L"garbage.js")},
      {"no version", folder.file(L"noversion.js")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(installListFromFile(c.candidate, target));
    EXPECT_EQ(installed, bytesOf(path));
    EXPECT_EQ(10, target.version());
    // A process that has not loaded the list yet compares with the installed file all the same.
    TrustedList fresh(path, testSignature());
    // The fresh list is made anew for each case and has no version in memory, so a refusal of
    // version 9 or 10 must rest on the file at path.
    EXPECT_FALSE(installListFromFile(c.candidate, fresh));
    EXPECT_EQ(installed, bytesOf(path));
  }
  WIN32_FIND_DATAW data;
  // The pattern takes in any temporary name. The handle is false when nothing matches.
  UniqueFindHandle leftovers(FindFirstFileW(folder.file(L"Core\\*.tmp").c_str(), &data));
  EXPECT_FALSE(leftovers) << "no temporary file is left";
}

TEST_F(ListInstall, ACabinetIsReadThroughTheHeldHandle) {
  UniqueFileHandle cabinet(CreateFileW(dataPath(L"list9.cab").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                       OPEN_EXISTING, 0, nullptr));
  ASSERT_TRUE(cabinet);
  const std::wstring otherName = dataPath(L"nolist.cab");
  // The name and the handle disagree on purpose: the named cabinet has no list, so reaching
  // version 9 proves that the handle was read. otherName must outlive the call because HeldFile is
  // given its raw pointer.
  ASSERT_TRUE(installListFromCabinet(HeldFile{otherName.c_str(), cabinet.get()}, target));
  EXPECT_EQ(9, target.version());
}

// Counts matches in the temporary folder. FindFirstFileW already delivers the first match, so
// counting comes before each further search; no match gives 0.
int tempListFiles(const wchar_t* pattern = L"trustedjs*") {
  wchar_t temp[MAX_PATH];
  GetTempPathW(MAX_PATH, temp);
  WIN32_FIND_DATAW data;
  UniqueFindHandle find(FindFirstFileW((std::wstring(temp) + pattern).c_str(), &data));
  int count = 0;
  if (find) {
    do ++count;
    while (FindNextFileW(find.get(), &data));
  }
  return count;
}

TEST_F(ListInstall, FromCabinet) {
  // Files of this pattern may be there already, so the count is compared with its starting value
  // rather than with 0.
  int before = tempListFiles();
  EXPECT_FALSE(installListFromCabinet(dataPath(L"nolist.cab"), target));
  EXPECT_FALSE(installListFromCabinet(dataPath(L"list7.cab"), target));
  EXPECT_FALSE(installListFromCabinet(dataPath(L"missing.cab"), target));
  EXPECT_EQ(0, GlobalFindAtomW(kTrustedListAtom));
  ASSERT_TRUE(installListFromCabinet(dataPath(L"list9.cab"), target));
  EXPECT_EQ(9, target.version());
  EXPECT_NE(0, GlobalFindAtomW(kTrustedListAtom));
  EXPECT_FALSE(installListFromCabinet(dataPath(L"list9.cab"), target));
  EXPECT_EQ(before, tempListFiles()) << "the extracted file is deleted";
  EXPECT_EQ(0, tempListFiles(L"qvtl*")) << "the extraction folder is removed";
}

TEST_F(ListInstall, CabinetIsCheckedAgainAfterItsListWasInstalled) {
  // The test cabinets are unsigned, so the second check fails too; the list is installed.
  EXPECT_FALSE(checkSignatureWithLists(dataPath(L"list10.cab").c_str(), kBuiltInListVersion, builtInSignerLists(),
                                       target));
  // A false verdict does not mean that nothing changed: the install done on the way stays in
  // force.
  EXPECT_EQ(10, target.version());
}

TEST_F(ListInstall, RefusedSerialOfANewerList) {
  std::wstring refused = dataPath(L"refused.dll");
  EXPECT_TRUE(checkSignatureWithTrustList(refused.c_str(), kBuiltInListVersion, builtInSignerLists(), target));
  ASSERT_TRUE(installListFromFile(dataPath(L"list9.js"), target));
  EXPECT_FALSE(checkSignatureWithTrustList(refused.c_str(), kBuiltInListVersion, builtInSignerLists(), target));
  EXPECT_TRUE(checkSignatureWithTrustList(dataPath(L"signer.dll").c_str(), kBuiltInListVersion,
                                          builtInSignerLists(), target));
}

TEST_F(ListInstall, AListOfAnotherProcessIsReloadedAfterAFailedCheck) {
  // Version 8 just beats the built-in 7, and its only signer name shuts out signer.dll.
  trusttest::writeTextFile(folder.file(L"narrow.js"), std::string("[VER]\n8\n[ORG]\nSomeone Else\n") + kSig);
  ASSERT_TRUE(installListFromFile(folder.file(L"narrow.js"), target));
  std::wstring signer = dataPath(L"signer.dll");
  EXPECT_FALSE(checkSignatureWithTrustList(signer.c_str(), kBuiltInListVersion, builtInSignerLists(), target));
  TrustedList other(path, testSignature());  // as another process would hold it
  ASSERT_TRUE(installListFromFile(dataPath(L"list10.js"), other));
  // The file now holds version 10 but target still has 8 in memory. The next check fails with 8,
  // reloads the file and passes with 10.
  EXPECT_EQ(8, target.version());
  EXPECT_TRUE(checkSignatureWithTrustList(signer.c_str(), kBuiltInListVersion, builtInSignerLists(), target));
  EXPECT_EQ(10, target.version());
}

// The process-wide list decides what loadLibraryExValidated accepts.
TEST(ProcessTrustedList, RefusedSignerOfTheInstalledListIsNotLoaded) {
  TrustedList& list = TrustedList::processList();
  std::wstring path = list.path();
  // Asserted before anything is changed, so a list really installed on this machine is neither
  // replaced nor deleted.
  ASSERT_FALSE(PathFileExistsW(path.c_str())) << "a list is already installed at " << std::string(path.begin(), path.end());
  list.setSignatureCheck(testSignature());
  ASSERT_TRUE(installListFromFile(dataPath(L"list9.js"), list));
  // A marker value, so that the 5 (access denied) read below must have been set by the refused
  // load.
  SetLastError(0xdeadbeef);
  EXPECT_EQ(nullptr, loadLibraryExValidated(dataPath(L"refused.dll").c_str(), 0));
  EXPECT_EQ(5u, GetLastError());
  UniqueModule good(loadLibraryExValidated(dataPath(L"signer.dll").c_str(), 0));
  EXPECT_TRUE(good);
  good.reset();
  // The process-wide list outlives this test, so its contents, the test check and the installed
  // file are all taken away for whatever runs next.
  list.clear();
  list.setSignatureCheck({});
  DeleteFileW(path.c_str());
}

}  // namespace
