// Provider libraries and provider objects on the machine's registry: the signature checks need
// the machine's certificate stores, COM finds its classes there, and another process holds the
// provider mutex.
#include <gtest/gtest.h>

#include <string>

#include "base/com_owners.h"
#include "norvel_test/hklm_sandbox.h"
#include "norvel_test/log_capture.h"
#include "norvel_test/saved_registry_key.h"
#include "norvel_test/stand_ins.h"
#include "norvel_test/temp_folder.h"
#include "product_libraries.h"
#include "prot_provider_stand_in.h"
#include "runtime/trust_validator.h"
#include "status/prot_problem_helper.h"
#include "status/prot_provider_shim.h"
#include "status/qv_pers_categories.h"

namespace {

using NorvelTest::SavedRegistryKey;
using namespace NQvProtectionProblemHelper;

const std::wstring kRoot = kProviderKey;
const wchar_t kAv[] = L"0F167695-3F7C-421c-89E8-40544CE9D1A0";
const wchar_t kFw[] = L"0F167695-3F7C-421c-89E8-40544CE9D1A1";
const wchar_t kAs[] = L"0F167695-3F7C-421c-89E8-40544CE9D1A3";

void setText(const std::wstring& key, const wchar_t* name, const std::wstring& value) {
  ASSERT_TRUE(NorvelTest::HklmSandbox::setText(key, name, value));
}

void setDword(const std::wstring& key, const wchar_t* name, DWORD value) {
  ASSERT_TRUE(NorvelTest::HklmSandbox::setDword(key, name, value));
}

bool loaded(const std::wstring& path) { return LinksTest::ProductLibraries::loaded(path); }

class ProviderMachine : public ::testing::Test {
 protected:
  void SetUp() override {
    providerRecords.remove();
    shimRecords.remove();
    providerInfo.remove();
    setText(L"SOFTWARE\\Quorva\\Platform", L"qvutil64_install_dir", NorvelTest::standInPath(L"qvutil"));
  }

  // A provider "Suite" whose library is `library`, with types as the case writes them.
  std::wstring provider(const std::wstring& library, const wchar_t* classText = L"{00000000-0000-0000-0000-000000000000}") {
    const std::wstring key = kRoot + L"\\Suite";
    setText(key, L"DllPath", library);
    setText(key, L"CShimCLSID", classText);
    return key + L"\\ProtTypesInfo\\";
  }

  std::wstring trustedLibrary() const { return NorvelTest::standInPath(L"protprovider\\QvProtProvider.dll"); }
  std::wstring refusedLibrary() const { return NorvelTest::standInPath(L"protprovider-stranger\\QvProtProvider.dll"); }
  std::wstring script(const wchar_t* typeId) const { return std::wstring(kProtProviderStandInKey) + L"\\" + typeId; }

  ProtProviderMap collect() {
    ProtProviderMap providers;
    EXPECT_EQ(CollectProtectionProviderInfoList(providers), 0u);
    EXPECT_EQ(CollectProtectionProblems(providers), 0u);
    return providers;
  }

  Norvel::ScopedCoInit com{COINIT_MULTITHREADED};
  SavedRegistryKey providerInfo{HKEY_LOCAL_MACHINE, L"SOFTWARE\\Quorva\\QWK\\Settings\\ProviderInfo"};
  SavedRegistryKey providerRecords{HKEY_LOCAL_MACHINE, kProtProviderStandInKey};
  SavedRegistryKey shimRecords{HKEY_LOCAL_MACHINE, kProtShimStandInKey};
  SavedRegistryKey platform{HKEY_LOCAL_MACHINE, L"SOFTWARE\\Quorva\\Platform"};
  NorvelTest::LogCapture log;
};

TEST_F(ProviderMachine, PerUserProblemsFromTheTrustedLibrary) {
  const std::wstring types = provider(trustedLibrary());
  setDword(types + kAv, L"PerUserStatus", 0);
  setDword(types + kFw, L"PerUserStatus", 1);
  setDword(types + kAs, L"PerUserStatus", 2);
  setDword(types + kAs + L"\\ProblemID", L"768", 1);
  setText(script(kAv), L"Pairs", L"256:2");
  setText(script(kFw), L"Pairs", L"512:2;0:2;600:0;513:1");
  setText(script(kAs), L"Pairs", L"768:2;1:2");
  ProtProviderMap providers = collect();
  const auto& got = providers.at(L"Suite").types;
  EXPECT_TRUE(got.at(kAv).problems.empty()) << "a type with PerUserStatus 0 is not asked";
  EXPECT_EQ(NorvelTest::HklmSandbox::dword(script(kAv), L"Calls"), 0u);
  ASSERT_EQ(got.at(kFw).problems.size(), 2u) << "pairs with a zero id or severity are dropped";
  EXPECT_EQ(got.at(kFw).problems.at(512).severity, 2u);
  EXPECT_EQ(got.at(kFw).problems.at(513).severity, 1u);
  EXPECT_EQ(got.at(kAs).problems.at(768).severity, 1u) << "the registry's severity stays";
  EXPECT_EQ(got.at(kAs).problems.at(1).severity, 2u);
  EXPECT_EQ(NorvelTest::HklmSandbox::dword(kProtProviderStandInKey, L"Loads"), 1u) << "loaded once for the provider";
  EXPECT_FALSE(loaded(trustedLibrary())) << "freed after the provider";
  Norvel::UniqueHKey problemKey;
  EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, (types + kFw + L"\\ProblemID").c_str(), 0, KEY_READ, problemKey.put()), 0)
      << "the type's problem key is made (volatile) before the library is asked";
}

// The module's queries keep the trust decisions of the unchanged files they check (the
// provider's library among them) and the utility library loaded; the provider's library is still
// loaded and freed by each query, and what the module kept ends with it.
TEST_F(ProviderMachine, TheModulesQueriesKeepTrustDecisionsUntilTheModuleEnds) {
  const std::wstring types = provider(trustedLibrary());
  setDword(types + kFw, L"PerUserStatus", 1);
  setText(script(kFw), L"Pairs", L"512:2");
  const std::wstring utility = NorvelTest::standInPath(L"qvutil") + L"\\QvUtil.dll";
  auto features = Norvel::installedFeaturesOfModule();
  std::wstring text;
  EXPECT_EQ(features(text), 0);
  const uint64_t keptBefore = Norvel::trustCheckCounts().kept;
  EXPECT_EQ(features(text), 0);
  EXPECT_GT(Norvel::trustCheckCounts().kept, keptBefore) << "the second query takes kept decisions";
  EXPECT_GT(Norvel::KeptTrustDecisions::count(), 0u);
  EXPECT_EQ(NorvelTest::HklmSandbox::dword(kProtProviderStandInKey, L"Loads"), 2u) << "loaded by each query";
  EXPECT_FALSE(loaded(trustedLibrary())) << "freed after each query";
  EXPECT_TRUE(loaded(utility)) << "kept loaded between the queries";
  features = nullptr;
  EXPECT_EQ(Norvel::KeptTrustDecisions::count(), 0u) << "the decisions end with the module";
  EXPECT_FALSE(loaded(utility)) << "the utility library is freed with the module";
}

TEST_F(ProviderMachine, ACountOf300GivesAtMost256Problems) {
  const std::wstring types = provider(trustedLibrary());
  setDword(types + kFw, L"PerUserStatus", 1);
  std::wstring pairs;
  for (int id = 1; id <= 300; ++id) pairs += std::to_wstring(id) + L":1;";
  setText(script(kFw), L"Pairs", pairs);
  setDword(script(kFw), L"Count", 300);
  ProtProviderMap providers = collect();
  const auto& problems = providers.at(L"Suite").types.at(kFw).problems;
  ASSERT_EQ(problems.size(), 256u);
  EXPECT_EQ(problems.rbegin()->first, 256);
}

TEST_F(ProviderMachine, LibrariesThatGiveNothing) {
  struct Case {
    const char* name;
    std::wstring library;
    DWORD answer;
    std::wstring record;
  } cases[] = {
      {"refused by the trust check", refusedLibrary(), 0,
       L"LoadProtProvider failed to call QvValidateModule, lpszDllPath = " + refusedLibrary()},
      {"a relative path", L"QvProtProvider.dll", 0, L"LoadProtProvider failed because invalid parameter"},
      {"the call fails", trustedLibrary(), 5,
       L"CollectProtectionStatus failed to query protection status from " + trustedLibrary() +
           L", prottype is 0F167695-3F7C-421c-89E8-40544CE9D1A1, dwRet = 5"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    providerInfo.remove();
    providerRecords.remove();
    log.clear();
    const std::wstring types = provider(c.library);
    setDword(types + kFw, L"PerUserStatus", 1);
    setDword(types + kFw + L"\\ProblemID", L"512", 2);
    setText(script(kFw), L"Pairs", L"513:2");
    if (c.answer != 0) setDword(script(kFw), L"Answer", c.answer);
    ProtProviderMap providers = collect();
    const auto& problems = providers.at(L"Suite").types.at(kFw).problems;
    ASSERT_EQ(problems.size(), 1u) << "only the registry's problem";
    EXPECT_EQ(problems.at(512).severity, 2u);
    EXPECT_EQ(NorvelTest::HklmSandbox::dword(kProtProviderStandInKey, L"Loads"), c.answer != 0 ? 1u : 0u);
    EXPECT_TRUE(log.has(4, c.record)) << log.dump();
  }
}

TEST_F(ProviderMachine, AnotherProcessHoldingTheMutexDelaysTheReadByTwoSeconds) {
  const std::wstring types = provider(trustedLibrary());
  setDword(types + kAv, L"PerUserStatus", 0);
  HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, L"Local\\HoldProviderMutexReady");
  ASSERT_NE(ready, nullptr);
  std::wstring commandLine = L"\"" + NorvelTest::standInPath(L"protprovider\\hold_provider_mutex.exe") + L"\" 4000";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  ASSERT_TRUE(CreateProcessW(nullptr, &commandLine[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process));
  Norvel::UniqueHandle processHandle(process.hProcess), threadHandle(process.hThread), readyHandle(ready);
  ASSERT_EQ(WaitForSingleObject(ready, 10000), WAIT_OBJECT_0);
  ProtProviderMap providers;
  const DWORD started = GetTickCount();
  EXPECT_EQ(CollectProtectionProviderInfoList(providers), 0u);
  const DWORD took = GetTickCount() - started;
  EXPECT_GE(took, 1900u);
  EXPECT_LT(took, 3500u);
  EXPECT_EQ(providers.size(), 1u) << "read anyway";
  EXPECT_TRUE(log.has(4, L"WaitForSingleObject returned 258, reading anyway")) << log.dump();
  ASSERT_EQ(WaitForSingleObject(process.hProcess, 10000), WAIT_OBJECT_0);
  DWORD exitCode = 99;
  GetExitCodeProcess(process.hProcess, &exitCode);
  EXPECT_EQ(exitCode, 0u) << "the holder released its mutex itself";
}

// ---- Provider objects ----

TEST_F(ProviderMachine, ProviderObjectsOnlyFromTrustedServersThroughTheValidatingFactories) {
  const std::wstring refusedClass = L"{6A3C1E20-5B7D-4E3A-9C11-2F4B8D6E7AFF}";
  SavedRegistryKey refusedRegistration(HKEY_LOCAL_MACHINE, L"Software\\Classes\\CLSID\\" + refusedClass);
  const std::wstring server = L"Software\\Classes\\CLSID\\" + refusedClass + L"\\InprocServer32";
  setText(server, nullptr, NorvelTest::standInPath(L"protshim-stranger\\QvProtShimStandIn.dll"));
  setText(server, L"ThreadingModel", L"Both");
  CLSID refused{};
  ASSERT_EQ(CLSIDFromString(refusedClass.c_str(), &refused), S_OK);
  const CLSID unregistered = {0x6A3C1E20, 0x5B7D, 0x4E3A, {0x9C, 0x11, 0x2F, 0x4B, 0x8D, 0x6E, 0x7A, 0xEE}};
  struct Case {
    const char* name;
    const CLSID* classId;
    HRESULT expected;
    DWORD objects;  // made so far
  } cases[] = {
      {"both validating factories", &CLSID_QvProtShimStandIn, S_OK, 1},
      {"the older validating factory", &CLSID_QvProtShimOldFactory, S_OK, 2},
      {"a plain class factory only", &CLSID_QvProtShimPlainFactory, E_NOINTERFACE, 2},
      {"a server the trust check refuses", &refused, E_ACCESSDENIED, 2},
      {"no registration", &unregistered, REGDB_E_CLASSNOTREG, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    void* raw = reinterpret_cast<void*>(0xdeadbeef);
    HRESULT hr = QvCreateInstance2(*c.classId, nullptr, 0, IID_IQvProtectionCShim, &raw);
    if (c.expected == E_NOINTERFACE) {
      // Neither validating factory: the class object's refusal (Wine reports it as an
      // unregistered class), never the trust check's.
      EXPECT_TRUE(FAILED(hr) && hr != E_ACCESSDENIED) << std::hex << hr;
    } else {
      EXPECT_EQ(hr, c.expected);
    }
    Norvel::ComPtr<IQvProtectionCShim> shim;
    shim.attach(static_cast<IQvProtectionCShim*>(raw));
    EXPECT_EQ(shim.get() != nullptr, SUCCEEDED(c.expected));
    EXPECT_EQ(NorvelTest::HklmSandbox::dword(kProtShimStandInKey, L"Objects"), c.objects);
    if (shim) {
      QvProtTypeDescription description{};
      EXPECT_EQ(shim->GetProtectionTypeDescription(kFw, &description), E_NOTIMPL) << "nothing scripted";
    }
  }
  EXPECT_EQ(QvCreateInstance2(CLSID_QvProtShimStandIn, nullptr, 0, IID_IQvProtectionCShim, nullptr), E_POINTER);
  // The server's check is the framework's own: it does not need the utility library.
  NorvelTest::TempFolder empty(L"noqvutil");
  setText(L"SOFTWARE\\Quorva\\Platform", L"qvutil64_install_dir", empty.path());
  Norvel::ComPtr<IQvProtectionCShim> shim;
  EXPECT_EQ(QvCreateInstance2(CLSID_QvProtShimStandIn, nullptr, 0, IID_IQvProtectionCShim, shim.putVoid()), S_OK);
  EXPECT_TRUE(shim);
}

}  // namespace
