// Validated COM creation: the server of a class, read from the machine's class registration,
// passes the trust check before COM is asked for the class, so a refused server's code never
// runs (its library is never loaded, its program never started).
#include "runtime/validated_com.h"

#include <windows.h>

#include <functional>

#include <gtest/gtest.h>

#include "base/com_owners.h"
#include "base/unique_handle.h"
#include "norvel_test/saved_registry_key.h"
#include "norvel_test/stand_ins.h"
#include "norvel_test/temp_folder.h"
#include "runtime/trust_validator.h"
#include "trust_test_support.h"

using namespace Norvel;
using NorvelTest::SavedRegistryKey;
using trusttest::dataPath;

namespace {

// The class under test and a second one that serves as the target of a TreatAs redirection.
const wchar_t kClassText[] = L"{5A1D1C3E-7B21-4E0B-9C51-2F6A0E9D1201}";
const wchar_t kOtherText[] = L"{5A1D1C3E-7B21-4E0B-9C51-2F6A0E9D1202}";
// The surrogate helper stand-in (testbed/updater), a local server the prefix registers.
const CLSID kSurrogateHelper = {0x20966775, 0x18A4, 0x4299, {0xB8, 0xE3, 0x77, 0x2C, 0x33, 0x6B, 0x52, 0xA7}};

CLSID clsid(const wchar_t* text) {
  CLSID value{};
  CLSIDFromString(text, &value);
  return value;
}

// The path is relative, so the same key can be made under the machine's root and the user's.
std::wstring classKey(const wchar_t* text) { return std::wstring(L"Software\\Classes\\CLSID\\") + text; }

// A null name writes the key's default value, where COM looks for the server. The size is in bytes
// and includes the final null: "Both" takes (4 + 1) * 2 = 10. RegSetKeyValueW creates the key if
// it is absent.
void setText(HKEY root, const std::wstring& key, const wchar_t* name, const std::wstring& value, DWORD type = REG_SZ) {
  ASSERT_EQ(ERROR_SUCCESS, RegSetKeyValueW(root, key.c_str(), name, type, value.c_str(),
                                           static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t))));
}

// Asks for a module already in the process and never loads one. Flag 0 makes a successful lookup
// add a reference, which FreeLibrary gives back; otherwise the question itself would keep the
// library loaded.
bool loadedFrom(const std::wstring& path) {
  HMODULE module = nullptr;
  bool loaded = GetModuleHandleExW(0, path.c_str(), &module) != FALSE;
  if (loaded) FreeLibrary(module);
  return loaded;
}

using Creator = std::function<HRESULT(REFCLSID, DWORD, REFIID, void**)>;

// Gives both creation functions one signature, so each test in the fixture runs once for each of
// them.
struct CreatorCase {
  const char* name;
  Creator create;
};

// Members are destroyed in reverse order: the object is released while com still stands, and the
// registry keys outlast both. A registration written under another key would not be covered by the
// three held here.
class ValidatedCreation : public ::testing::TestWithParam<CreatorCase> {
 protected:
  // ThreadingModel "Both" lets COM create the object directly in whichever kind of apartment the
  // caller has.
  void inproc(HKEY root, const wchar_t* id, const std::wstring& file) {
    setText(root, classKey(id) + L"\\InprocServer32", nullptr, file);
    setText(root, classKey(id) + L"\\InprocServer32", L"ThreadingModel", L"Both");
  }
  void local(HKEY root, const wchar_t* id, const std::wstring& commandLine) {
    setText(root, classKey(id) + L"\\LocalServer32", nullptr, commandLine);
  }
  // The old object is dropped first, so one left from an earlier call cannot be mistaken for the
  // result of this one.
  HRESULT create(const wchar_t* id, DWORD context = CLSCTX_ALL) {
    object.reset();
    return GetParam().create(clsid(id), context, IID_IUnknown, object.putVoid());
  }
  std::wstring stranger() const { return NorvelTest::standInPath(L"suitecom-stranger\\QvSuiteComStandIn.dll"); }

  SavedRegistryKey machine{HKEY_LOCAL_MACHINE, classKey(kClassText)};
  SavedRegistryKey machineOther{HKEY_LOCAL_MACHINE, classKey(kOtherText)};
  SavedRegistryKey user{HKEY_CURRENT_USER, classKey(kClassText)};
  ScopedCoInit com;
  ComPtr<IUnknown> object;
};

TEST_P(ValidatedCreation, ATrustedInProcessServerMakesTheObject) {
  inproc(HKEY_LOCAL_MACHINE, kClassText, dataPath(L"signer.dll"));
  EXPECT_EQ(S_OK, create(kClassText));
  EXPECT_TRUE(object);
  EXPECT_EQ(S_OK, create(kClassText, CLSCTX_INPROC_SERVER));
}

// Each case stores its registration as a function, run only after the keys are emptied.
// E_ACCESSDENIED is expected where the machine's classes name a server and the trust check
// refuses; REGDB_E_CLASSNOTREG where only the user's classes name one, which does not count as
// registered.
TEST_P(ValidatedCreation, ARefusedServersCodeNeverRuns) {
  struct {
    const char* name;
    std::function<void()> registration;
    HRESULT expected;
    std::wstring neverLoaded;
  } cases[] = {
      {"signed by a stranger", [&] { inproc(HKEY_LOCAL_MACHINE, kClassText, stranger()); }, E_ACCESSDENIED, stranger()},
      {"unsigned", [&] { inproc(HKEY_LOCAL_MACHINE, kClassText, dataPath(L"unsigned.dll")); }, E_ACCESSDENIED,
       dataPath(L"unsigned.dll")},
      {"registered for the user only", [&] { inproc(HKEY_CURRENT_USER, kClassText, stranger()); },
       REGDB_E_CLASSNOTREG, stranger()},
      {"the user's classes name another server",
       [&] {
         inproc(HKEY_LOCAL_MACHINE, kClassText, dataPath(L"signer.dll"));
         // COM prefers the user's classes to the machine's, so checking only the machine's
         // signer.dll would approve one file while COM loaded the other.
         inproc(HKEY_CURRENT_USER, kClassText, dataPath(L"unsigned.dll"));
       },
       E_ACCESSDENIED, dataPath(L"unsigned.dll")},
      {"treated as another class",
       [&] {
         inproc(HKEY_LOCAL_MACHINE, kClassText, dataPath(L"signer.dll"));
         inproc(HKEY_LOCAL_MACHINE, kOtherText, dataPath(L"unsigned.dll"));
         // TreatAs makes COM create the second class instead, so the trusted server of the first
         // says nothing about the code that would run.
         setText(HKEY_LOCAL_MACHINE, classKey(kClassText) + L"\\TreatAs", nullptr, kOtherText);
       },
       E_ACCESSDENIED, dataPath(L"unsigned.dll")},
      {"a bare name COM would search for", [&] { inproc(HKEY_LOCAL_MACHINE, kClassText, L"unsigned.dll"); },
       E_ACCESSDENIED, dataPath(L"unsigned.dll")},
      // In-process servers come first: a refused one is not passed over for a local one.
      {"a refused in-process server beside a trusted local one",
       [&] {
         inproc(HKEY_LOCAL_MACHINE, kClassText, stranger());
         const std::wstring program = NorvelTest::standInPath(L"stubprogram\\stub_program.exe");
         local(HKEY_LOCAL_MACHINE, kClassText, L"\"" + program + L"\"");
       },
       E_ACCESSDENIED, stranger()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // All three keys are emptied for each case, otherwise a TreatAs or user entry of one case
    // would decide the next.
    machine.remove();
    machineOther.remove();
    user.remove();
    c.registration();
    EXPECT_EQ(c.expected, create(kClassText));
    EXPECT_FALSE(object);
    // An error code alone would not show this: a library could be loaded first and refused
    // afterwards.
    EXPECT_FALSE(loadedFrom(c.neverLoaded)) << "its code ran";
  }
}

TEST_P(ValidatedCreation, ALocalServerIsCheckedBeforeItIsStarted) {
  NorvelTest::TempFolder folder;
  const std::wstring program = folder.file(L"server.exe");
  // The unsigned program is copied to a new folder, so a log found beside it at the end can only
  // come from this test.
  ASSERT_TRUE(NorvelTest::copyStandIn(L"stubprogram\\unsigned\\stub_program.exe", program));
  // Quoted and unquoted command lines must both lead to the same program and be refused because of
  // it.
  for (const std::wstring& line : {L"\"" + program + L"\" -Embedding", program + L" /automation"}) {
    machine.remove();
    local(HKEY_LOCAL_MACHINE, kClassText, line);
    EXPECT_EQ(E_ACCESSDENIED, create(kClassText, CLSCTX_LOCAL_SERVER));
  }
  // An unquoted program path with blanks could be taken for a shorter one: refused unread.
  machine.remove();
  local(HKEY_LOCAL_MACHINE, kClassText, L"C:\\Program Files\\Quorva\\server.exe -Embedding");
  EXPECT_EQ(E_ACCESSDENIED, create(kClassText, CLSCTX_LOCAL_SERVER));
  machine.remove();
  // As with in-process servers, a registration for the user alone counts as none, so the answer is
  // class not registered rather than access denied.
  local(HKEY_CURRENT_USER, kClassText, L"\"" + program + L"\"");
  EXPECT_EQ(REGDB_E_CLASSNOTREG, create(kClassText, CLSCTX_LOCAL_SERVER));
  EXPECT_FALSE(GetFileAttributesW((program + L".log").c_str()) != INVALID_FILE_ATTRIBUTES) << "the server ran";
}

TEST_P(ValidatedCreation, ATrustedLocalServerMakesTheObject) {
  // Calls the creator directly because the fixture's helper takes class ids as text. This class is
  // not among the saved keys; its registration must already exist.
  EXPECT_EQ(S_OK, GetParam().create(kSurrogateHelper, CLSCTX_LOCAL_SERVER, IID_IUnknown, object.putVoid()));
  EXPECT_TRUE(object);
}

TEST_P(ValidatedCreation, NoOutPointer) {
  // No server is registered here, yet the null pointer is what must be reported, not the missing
  // class.
  EXPECT_EQ(E_POINTER, GetParam().create(clsid(kClassText), CLSCTX_ALL, IID_IUnknown, nullptr));
}

// The adapters pass no outer object and hide the extra flag that only createValidatedInstance
// takes.
INSTANTIATE_TEST_SUITE_P(
    BothCreators, ValidatedCreation,
    ::testing::Values(CreatorCase{"createValidatedInstance",
                                  [](REFCLSID id, DWORD context, REFIID iid, void** out) {
                                    return createValidatedInstance(id, nullptr, context, iid, out, true);
                                  }},
                      CreatorCase{"createInstanceViaValidatingFactory",
                                  [](REFCLSID id, DWORD context, REFIID iid, void** out) {
                                    return createInstanceViaValidatingFactory(id, nullptr, context, iid, out);
                                  }}),
    [](const ::testing::TestParamInfo<CreatorCase>& info) { return std::string(info.param.name); });

TEST(LocalServerProgram, TheProgramOfACommandLine) {
  struct {
    const wchar_t* line;
    const wchar_t* program;  // null: refused
  } cases[] = {
      {L"C:\\Suite\\server.exe", L"C:\\Suite\\server.exe"},
      {L"C:\\Suite\\server.exe -Embedding", L"C:\\Suite\\server.exe"},
      {L"\"C:\\Suite\\s p.exe\"", L"C:\\Suite\\s p.exe"},
      {L"  \"C:\\Suite\\s p.exe\" /a \"b c\"", L"C:\\Suite\\s p.exe"},
      {L"\"C:\\Suite\\s p.exe\"/a", nullptr},
      {L"\"C:\\Suite\\s p.exe", nullptr},
      {L"C:\\Program Files\\Suite\\server.exe", nullptr},
      {L"server.exe", nullptr},
      {L"\"\"", nullptr},
      {L"C:\\Suite\\server.bat", nullptr},
      {L"C:\\Suite\\..\\server.exe", nullptr},
      {L"", nullptr},
  };
  for (const auto& c : cases) {
    std::optional<std::wstring> program = localServerProgram(c.line);
    // The message gives the length of the line to tell the cases apart, such as 10 for server.exe.
    EXPECT_EQ(c.program != nullptr, program.has_value()) << std::wstring(c.line).size();
    // Both must be present before they are compared; a mismatch has already been reported above,
    // and reading an empty optional would be undefined.
    if (c.program && program) {
      EXPECT_EQ(std::wstring(c.program), *program);
    }
  }
}

}  // namespace
