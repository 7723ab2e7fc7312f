// The links pieces that need the machine's registry: starting the UI host (its trust check and
// the utility library's, which need the machine's certificate stores), the product version from
// the utility library, the start page written by reg.exe from a process of its own, and the
// partner strings of the UI language that the resource-localisation library maps (1031).
// Every key touched is put back afterwards.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <sstream>
#include <string>
#include <thread>

#include "base/os_info_proxy.h"
#include "base/unique_handle.h"
#include "links/core_ui_helper.h"
#include "links/misc_info.h"
#include "links/qv_vorp_locale2.h"
#include "links/ui_pages.h"
#include "norvel_test/log_capture.h"
#include "norvel_test/saved_registry_key.h"
#include "norvel_test/stand_ins.h"
#include "norvel_test/temp_folder.h"
#include "product_libraries.h"
#include "registry_test_support.h"
#include "runtime/rt_mui.h"

using NorvelTest::SavedRegistryKey;

namespace {

const std::wstring kCoreUi = L"SOFTWARE\\Quorva\\CoreUI";
const std::wstring kStandIn = L"SOFTWARE\\Quorva\\QWK\\TestStandIns\\QvUtil";
const std::wstring kSubstitute = L"SOFTWARE\\Quorva\\QWK\\AppInfo\\Substitute";
const std::wstring kUi = L"SOFTWARE\\Quorva\\QWK\\Settings\\ui";

// Before any test: the resource-localisation stand-in (UI language 1031) is this process's
// binding, made after its signature check.
class MachineEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    ASSERT_TRUE(Norvel::rtMuiSetLibraryPath(NorvelTest::standInPath(L"qvrtmui-full\\QvRtMui.dll").c_str()));
    ASSERT_TRUE(Norvel::rtMuiIsAvailable());
  }
};
// A global is used so that the environment is registered before main runs the tests. googletest
// takes ownership and deletes the object; the pointer exists only to hold the result of the call.
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new MachineEnvironment);

// The size is in bytes with the terminator: "fr" takes 6. The assertion ends this helper only, so
// a caller runs on after a failed write.
void setText(const std::wstring& key, const wchar_t* name, const std::wstring& value, DWORD type = REG_SZ) {
  ASSERT_EQ(RegSetKeyValueW(HKEY_LOCAL_MACHINE, key.c_str(), name, type, value.c_str(),
                            static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t))),
            0);
}

void setDword(const std::wstring& key, const wchar_t* name, DWORD value) {
  ASSERT_EQ(RegSetKeyValueW(HKEY_LOCAL_MACHINE, key.c_str(), name, REG_DWORD, &value, sizeof value), 0);
}

// Any failure gives "(none)", a text too long for the buffer included, which keeps a missing value
// apart from an empty one. An expandable text comes back as stored, its variables not replaced.
std::wstring textOf(const std::wstring& key, const wchar_t* name, DWORD* type = nullptr) {
  wchar_t value[MAX_PATH] = L"";
  DWORD size = sizeof value;
  if (RegGetValueW(HKEY_LOCAL_MACHINE, key.c_str(), name, RRF_RT_ANY | RRF_NOEXPAND, type, value, &size) != 0) {
    return L"(none)";
  }
  return value;
}

// A key that cannot be opened for reading counts as missing too.
bool keyExists(const std::wstring& key) {
  Norvel::UniqueHKey handle;
  return RegOpenKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_READ, handle.put()) == 0;
}

// The machine keys the cases write, as they were before each case.
class MachineKeys : public ::testing::Test {
 protected:
  void SetUp() override {
    // Records left by an earlier start must not pass for those of this test.
    utilityRecords.remove();
    // The utility library stand-in is found through its stored install folder.
    setText(L"SOFTWARE\\Quorva\\Platform", L"qvutil64_install_dir", NorvelTest::standInPath(L"qvutil"));
  }

  // Members are destroyed in reverse order, so this key, declared first, is handled last, after
  // the keys beneath it are back. Keep parents above their subkeys when adding one.
  SavedRegistryKey quorva{HKEY_LOCAL_MACHINE, L"SOFTWARE\\Quorva", SavedRegistryKey::kRemoveIfNew};
  SavedRegistryKey cache{HKEY_LOCAL_MACHINE, L"SOFTWARE\\Quorva\\Volatile", SavedRegistryKey::kRemoveIfNew};
  SavedRegistryKey suite{HKEY_LOCAL_MACHINE, L"SOFTWARE\\Quorva\\QWK"};
  SavedRegistryKey utilityRecords{HKEY_LOCAL_MACHINE, kStandIn};
  SavedRegistryKey coreUi{HKEY_LOCAL_MACHINE, kCoreUi};
  SavedRegistryKey platform{HKEY_LOCAL_MACHINE, L"SOFTWARE\\Quorva\\Platform"};
  NorvelTest::TempFolder temp{L"links"};
  NorvelTest::LogCapture log;
};

// --- starting the UI host ---------------------------------------------------------------

class UIHostLaunch : public MachineKeys {
 protected:
  void SetUp() override {
    MachineKeys::SetUp();
    launchLog = temp.file(L"launch.log");
    // A started stub inherits the environment and learns from this variable where to write its
    // command line. It therefore has to be set before the first start.
    SetEnvironmentVariableW(L"NORVEL_STUB_LOG", launchLog.c_str());
  }
  void TearDown() override {
    SetEnvironmentVariableW(L"NORVEL_STUB_LOG", nullptr);
    // The started program may still be ending: its file goes once it has.
    const std::wstring program = temp.file(L"CoreUI") + L"\\Launch.exe";
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Windows refuses to delete the file of a running program, so the delete is tried every 50 ms
    // for up to 10 seconds; a file already gone ends the wait at once. This has to happen here,
    // before the temp member is destroyed with its folder.
    while (!DeleteFileW(program.c_str()) && GetLastError() != ERROR_FILE_NOT_FOUND &&
           std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }

  // The UI host installed in a folder of the test's own: "Launch.exe" is the stub program.
  void install(const wchar_t* stub, DWORD type = REG_SZ) {
    // The stub takes the name Launch.exe, the one the launch code starts. The type parameter lets
    // a case store the folder as an expandable text.
    const std::wstring folder = temp.file(L"CoreUI");
    ASSERT_TRUE(NorvelTest::copyStandIn(stub, folder + L"\\Launch.exe"));
    setText(kCoreUi, L"Install Dir", folder + L"\\", type);
  }
  // The command lines the stub recorded, waiting a while for the first.
  std::vector<std::string> launched(bool expectOne) {
    std::vector<std::string> lines;
    // With a start expected, the loop returns as soon as a line appears and gives up after 15
    // seconds. With none expected it has to use up its second, as there is no earlier sign that
    // nothing will come.
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(expectOne ? 15 : 1);
    do {
      // Each round reads the file from its beginning, so lines from the round before must go or
      // they would count twice. A file that is not there yet counts as empty.
      lines.clear();
      FILE* file = _wfopen(launchLog.c_str(), L"rb");
      if (file) {
        std::string text;
        char chunk[512];
        size_t got = 0;
        while ((got = fread(chunk, 1, sizeof chunk, file)) > 0) text.append(chunk, got);
        fclose(file);
        std::istringstream stream(text);
        std::string line;
        while (std::getline(stream, line)) lines.push_back(line);
      }
      if (!lines.empty()) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    } while (std::chrono::steady_clock::now() < until);
    return lines;
  }

  std::wstring launchLog;
};

TEST_F(UIHostLaunch, StartsLaunchExeWithTheParametersAfterItsTrustCheck) {
  install(L"stubprogram\\stub_program.exe");
  ASSERT_EQ(CoreUIHelper::Launch({L"/iframe", L"/page=P"}), 0u) << log.dump();
  auto lines = launched(true);
  ASSERT_EQ(lines.size(), 1u);
  const std::string tail = "/iframe /page=P";
  // Checked before the subtraction below, which would wrap round for a shorter line.
  ASSERT_GE(lines[0].size(), tail.size());
  EXPECT_EQ(lines[0].substr(lines[0].size() - tail.size()), tail) << lines[0];
  EXPECT_NE(lines[0].find("Launch.exe"), std::string::npos) << lines[0];
  const std::wstring program = temp.file(L"CoreUI") + L"\\Launch.exe";
  EXPECT_EQ(textOf(kStandIn, L"CreateProcess2.Program"), program);
  EXPECT_EQ(textOf(kStandIn, L"CreateProcess2.Parameters"), L"/iframe /page=P");
  // The start value differs from the expected 1, so a read that writes nothing cannot pass.
  DWORD flag = 0xdeadbeef, size = sizeof flag;
  EXPECT_EQ(RegGetValueW(HKEY_LOCAL_MACHINE, kStandIn.c_str(), L"CreateProcess2.Flag", RRF_RT_REG_DWORD, nullptr,
                         &flag, &size),
            0);
  EXPECT_EQ(flag, 1u);
  // No arguments: an empty text; an argument with blanks or quotes stays one.
  ASSERT_EQ(CoreUIHelper::Launch({}), 0u);
  // Each start replaces the recorded parameters, so they have to be read before the next Launch.
  EXPECT_EQ(textOf(kStandIn, L"CreateProcess2.Parameters"), L"");
  ASSERT_EQ(CoreUIHelper::Launch({L"/page=a b", L"x\"y"}), 0u);
  // The blank makes the quotes necessary and the inner quote gets a backslash, so the usual
  // splitting rules give the same two arguments back.
  EXPECT_EQ(textOf(kStandIn, L"CreateProcess2.Parameters"), L"\"/page=a b\" \"x\\\"y\"");
  // The explicit length keeps the null character inside the string. A command line ends at its
  // first null, which would cut the argument to "a", so it is refused with 87
  // (ERROR_INVALID_PARAMETER).
  EXPECT_EQ(CoreUIHelper::Launch({std::wstring(L"a\0b", 3)}), 87u);
}

TEST_F(UIHostLaunch, RefusedOrFailingStartsStartNothing) {
  struct Case {
    const char* what;
    const wchar_t* stub;
    DWORD installType;
    bool utilityLibrary;
    DWORD answer;  // of the stand-in's QvCreateProcess2W, 0: it starts the program
    DWORD status;
    const wchar_t* logged;
  } cases[] = {
      {"an expandable install folder", L"stubprogram\\stub_program.exe", REG_EXPAND_SZ, true, 0, 50,
       L"CoreUI is not enabled, don't launch."},
      {"an unsigned program", L"stubprogram\\unsigned\\stub_program.exe", REG_SZ, true, 0, 5, nullptr},
      {"no utility library", L"stubprogram\\stub_program.exe", REG_SZ, false, 0, 126,
       L"Failed to call the CQVutil Initialize - error = 126"},
      {"the start fails", L"stubprogram\\stub_program.exe", REG_SZ, true, 1234, 1234, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    DeleteFileW(launchLog.c_str());
    utilityRecords.remove();
    install(c.stub, c.installType);
    // Points the stored folder to a place without the library. It is set right again at the end of
    // the round.
    if (!c.utilityLibrary) setText(L"SOFTWARE\\Quorva\\Platform", L"qvutil64_install_dir", temp.file(L"empty"));
    if (c.answer) setDword(kStandIn, L"CreateProcess2.Answer", c.answer);
    log.clear();
    EXPECT_EQ(CoreUIHelper::Launch({L"/page=P"}), c.status) << log.dump();
    if (c.logged) {
      EXPECT_TRUE(log.containsText(c.logged)) << log.dump();
    }
    EXPECT_TRUE(launched(false).empty()) << "nothing started";
    // A planned answer creates the key by itself, so its absence proves something only in the
    // cases without one.
    if (c.answer == 0) {
      EXPECT_FALSE(keyExists(kStandIn)) << "the utility library was not asked";
    }
    setText(L"SOFTWARE\\Quorva\\Platform", L"qvutil64_install_dir", NorvelTest::standInPath(L"qvutil"));
  }
  const std::wstring program = temp.file(L"CoreUI") + L"\\Launch.exe";
  // Reads the records of the last row, as the log is emptied at the start of each round; a row
  // added after it would break this check. 0x4d2 is 1234 in hexadecimal.
  EXPECT_TRUE(log.has(4, L"CoreUIHelper::Launch",
                      L"QvCreateProcess2(" + program + L", /page=P, ...) failed. error code=0x4d2"))
      << log.dump();
  log.clear();
  install(L"stubprogram\\unsigned\\stub_program.exe");
  EXPECT_EQ(CoreUIHelper::Launch({L"/page=P"}), 5u);
  EXPECT_TRUE(log.has(4, L"CoreUIHelper::Launch", L"Failed to validate the following exe: " + program + L" with error 5"))
      << log.dump();
}

// --- product information ----------------------------------------------------------------

TEST_F(MachineKeys, ProductInformation) {
  struct Case {
    const char* what;
    const wchar_t* version;  // what the utility library answers; null: nothing
    DWORD langType;
    std::wstring lang;
    // Lets a case store a size that does not fit its text. For "enX" 4 bytes keep "en" and no
    // terminator; for "en", which needs 6, 5 bytes end in the middle of a character. Both make
    // Init fail.
    DWORD langBytes;  // 0: the text with its terminator
    const wchar_t* affid;
    const wchar_t* lcid;
    const wchar_t* domain;
    const wchar_t* release;
    bool ready;
    // "1234-5678" is cut at the dash to "1234". Without a stored value the result is "%affid%"
    // after a successful Init, but "0" after a failed one.
    const wchar_t* wantAffid;
    const wchar_t* wantDomain;
    const wchar_t* wantRelease;
  } cases[] = {
      {"every fact", L"13.2.5", REG_SZ, L"en-us", 0, L"1234-5678", L"1031", L"de.quorva.com", L"kyb14.1", true,
       L"1234", L"de.quorva.com", L"kyb14.1"},
      {"defaults", L"13.2.5", REG_EXPAND_SZ, L"fr", 0, nullptr, nullptr, nullptr, nullptr, true, L"%affid%",
       L"www.quorva.com", L"kyb13.0"},
      {"an empty language", L"13.2.5", REG_SZ, L"", 0, L"77", L"x", nullptr, nullptr, true, L"77", L"www.quorva.com",
       L"kyb13.0"},
      {"a domain that is no host name keeps the default", L"13.2.5", REG_SZ, L"en", 0, nullptr, nullptr,
       L"elsewhere.example/#", nullptr, true, L"%affid%", L"www.quorva.com", L"kyb13.0"},
      // A failed Init leaves the defaults the object had from its construction.
      {"a language that is a number", L"13.2.5", REG_DWORD, L"", 0, L"77", nullptr, nullptr, L"kyb14.1", false, L"0",
       L"www.quorva.com", L"kyb13.0"},
      {"an unterminated language", L"13.2.5", REG_SZ, L"enX", 4, nullptr, nullptr, nullptr, nullptr, false, L"0",
       L"www.quorva.com", L"kyb13.0"},
      {"an odd byte count", L"13.2.5", REG_SZ, L"en", 5, nullptr, nullptr, nullptr, nullptr, false, L"0",
       L"www.quorva.com", L"kyb13.0"},
      {"no product version", nullptr, REG_SZ, L"en", 0, L"77", nullptr, nullptr, nullptr, false, L"0",
       L"www.quorva.com", L"kyb13.0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Saved inside the loop, so what one case writes is undone before the next begins.
    SavedRegistryKey substitute(HKEY_LOCAL_MACHINE, kSubstitute);
    SavedRegistryKey records(HKEY_LOCAL_MACHINE, kStandIn);
    substitute.remove();
    records.remove();
    // The result is ignored because the value may well be missing. Without this, a release name
    // from an earlier case would replace the default expected here.
    RegDeleteKeyValueW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Quorva\\QWK", L"ReleaseName");
    if (c.version) setText(kStandIn, L"QWKVersion", c.version);
    if (c.langType == REG_DWORD) {
      setDword(kSubstitute, L"Lang", 1033);
    } else {
      DWORD bytes = c.langBytes ? c.langBytes : static_cast<DWORD>((c.lang.size() + 1) * sizeof(wchar_t));
      ASSERT_EQ(RegSetKeyValueW(HKEY_LOCAL_MACHINE, kSubstitute.c_str(), L"Lang", c.langType, c.lang.c_str(), bytes),
                0);
    }
    if (c.affid) setText(kSubstitute, L"affid", c.affid);
    if (c.lcid) setText(kSubstitute, L"lcid", c.lcid);
    if (c.domain) setText(kSubstitute, L"domain", c.domain);
    if (c.release) setText(L"SOFTWARE\\Quorva\\QWK", L"ReleaseName", c.release);
    log.clear();
    CMiscInfo info;
    EXPECT_EQ(info.Init(), c.ready) << log.dump();
    EXPECT_EQ(info.initialised(), c.ready);
    EXPECT_EQ(info.affId(), c.wantAffid);
    EXPECT_EQ(info.domain(), c.wantDomain);
    EXPECT_EQ(info.releaseName(), c.wantRelease);
    EXPECT_EQ(info.buildType(), L"64");
    if (!c.ready) continue;
    EXPECT_EQ(info.langId(), c.lang);
    EXPECT_EQ(info.versionMajor(), 13u);
    EXPECT_EQ(info.versionMinor(), 2u);
    // The stored "1031" begins with a digit and is used; "x" or no value at all falls back to the
    // system's default locale.
    EXPECT_EQ(info.localeId(), c.lcid && iswdigit(c.lcid[0]) ? 1031u : static_cast<uint32_t>(GetSystemDefaultLCID()));
    // The expected numbers are read on the spot, since they differ from one Windows to the next.
    Tessel::OSVersionRecord os;
    Tessel::internal::OSInfoProxy<>().getVersionInfo(os);
    EXPECT_EQ(info.osMajor(), os.major);
    EXPECT_EQ(info.osMinor(), os.minor);
    EXPECT_EQ(info.servicePack(), os.servicePackMajor);
  }
  // Works because the row without a product version is the last one and the log is emptied for
  // each row. Keep it last.
  EXPECT_TRUE(log.has(4, L"CMiscInfo::ReadQWKVersion", L"Failed to get QWK ver.\r\n")) << log.dump();
}

// --- the UI's start page ----------------------------------------------------------------

TEST_F(MachineKeys, StartPageForTheUI) {
  struct Case {
    const char* what;
    const wchar_t* before;  // written by reg.exe; null: no value
    // "Personalization" is removed although SetStartPageForUI() writes the name in lower case, so
    // the comparison disregards case. Other values have to stay as they are.
    bool removed;
  } cases[] = {
      {"written by someone else", L"Personalization", true},
      {"the UI's own page", L"home", false},
      {"not a page", L"nowhere", false},
      {"missing", nullptr, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SavedRegistryKey ui(HKEY_LOCAL_MACHINE, kUi);
    ui.remove();
    if (c.before) {
      auto reg = regtest::runReg(L"add \"HKLM\\" + kUi + L"\" /v secPageId /t REG_SZ /d " + c.before + L" /f");
      ASSERT_EQ(reg.exitCode, 0u) << reg.output;
    }
    // The answer is true also when the value is kept or was never there, so only the value read
    // next shows what was done.
    EXPECT_TRUE(RemoveStartPageForUI());
    const std::wstring left = textOf(kUi, L"secPageId");
    EXPECT_EQ(left, c.removed || !c.before ? L"(none)" : c.before);
    if (!c.before) {
      EXPECT_FALSE(keyExists(kUi)) << "the registry is left as it was";
    }

    log.clear();
    // Overwrites whatever the removal left, "home" and "nowhere" included, and creates the key
    // again where it was missing.
    ASSERT_TRUE(SetStartPageForUI());
    DWORD type = 0;
    EXPECT_EQ(textOf(kUi, L"secPageId", &type), L"personalization");
    EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
    EXPECT_TRUE(log.has(1, L"SetStartPageForUI",
                        L"SetStartPageForUI -> QvRegWriteValue to set start page to <personalization> returned <0>."));
    EXPECT_TRUE(RemoveStartPageForUI());
    EXPECT_EQ(textOf(kUi, L"secPageId"), L"(none)");
    // Both names are alike because the value found is the one SetStartPageForUI() has just
    // written.
    EXPECT_TRUE(log.has(1, L"RemoveStartPageForUI",
                        L"RemoveStartPageForUI -> Pages <personalization> and <personalization> match. Start page "
                        L"removed."));
  }
}

// --- partner strings of the mapped UI language ------------------------------------------

TEST(MappedLanguage, PartnerLibraryOfTheMappedLanguage) {
  // This mapping comes from the environment set up at the top; the expected texts below depend on
  // it.
  ASSERT_EQ(Norvel::rtMuiGetMappedLocale(), 1031);
  // A partner library in 1033 does not help a user interface in 1031: string 2 is then the
  // product's, and string 4, which only the partner has, gives 1168 (ERROR_NOT_FOUND).
  for (unsigned partnerLcid : {1031u, 1033u}) {
    SCOPED_TRACE("partner in " + std::to_string(partnerLcid));
    // Declared before the libraries, so it is destroyed after them and outlives what they
    // registered.
    NorvelTest::HklmSandbox sandbox;
    LinksTest::ProductLibraries libraries(partnerLcid);
    CQvVORPLocale2 locale;
    ASSERT_EQ(locale.Initialize(nullptr, 0), 0u);
    wchar_t buffer[64];
    ASSERT_EQ(locale.LoadString(2, buffer, 64), 0u);
    EXPECT_STREQ(buffer, partnerLcid == 1031 ? L"Partner two" : L"Product two");
    EXPECT_EQ(locale.LoadString(4, buffer, 64), partnerLcid == 1031 ? 0u : 1168u);
    // The UI library does not depend on the partner's language and is loaded in both rounds.
    EXPECT_TRUE(LinksTest::ProductLibraries::loaded(libraries.oemUiLibrary()));
  }
}

}  // namespace
