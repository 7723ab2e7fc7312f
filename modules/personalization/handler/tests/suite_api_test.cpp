// The suite-library wrappers, the utility library's administrator test, the account manager's
// product key and the update manager helper's cancel (through the update agent), with the
// stand-ins in folders of the test's own and the machine's registry (the signature checks need
// the machine's certificate stores), put back afterwards.
#include <windows.h>
#include <oleauto.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/com_owners.h"
#include "base/unique_handle.h"
#include "norvel_test/log_capture.h"
#include "norvel_test/saved_registry_key.h"
#include "norvel_test/stand_ins.h"
#include "norvel_test/temp_folder.h"
#include "qv_personalization.h"
#include "suite/account_api.h"
#include "suite/qv_light_weight_api_wrapper.h"
#include "suite/qv_qvkn_api_wrapper.h"
#include "suite_libs.h"
#include "system_check.h"
#include "tailorer_fakes.h"
#include "update_mgr_helper.h"

namespace {

using NorvelTest::LogCapture;
using NorvelTest::SavedRegistryKey;
using NorvelTest::TempFolder;

const std::wstring kQwk = L"SOFTWARE\\Quorva\\QWK";
const std::wstring kQvUtilStandIn = kQwk + L"\\TestStandIns\\QvUtil";
const std::wstring kProductKey = kQwk + L"\\TestStandIns\\SubMgr\\ProductKey";
const std::wstring kInstallInfo = L"software\\Vaultkin\\InstallInfo";

void setValue(const std::wstring& key, const wchar_t* name, DWORD type, const void* data, DWORD size) {
  ASSERT_EQ(ERROR_SUCCESS, TailorerTest::setRegistryValue(key, name, type, data, size));
}
void setText(const std::wstring& key, const wchar_t* name, const std::wstring& text, DWORD type = REG_SZ) {
  setValue(key, name, type, text.c_str(), static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
}
void setDword(const std::wstring& key, const wchar_t* name, DWORD value) {
  setValue(key, name, REG_DWORD, &value, sizeof value);
}
DWORD readDword(const std::wstring& key, const wchar_t* name) {
  return SuiteLibs::readDword(key.c_str(), name, 0xdeadbeef);
}
bool loaded(const std::wstring& path) {
  HMODULE module = nullptr;
  return GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT, path.c_str(), &module) != FALSE;
}

class SuiteApiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, (kQwk + L"\\TestStandIns").c_str());
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, L"software\\Vaultkin");
  }
  // A folder holding these stand-ins (relative to standins\suitelibs\ or standins\).
  std::wstring folderWith(const std::wstring& name, const std::vector<std::wstring>& standIns) {
    std::wstring folder = temp_.file(name);
    for (const auto& standIn : standIns) {
      std::wstring file = standIn.substr(standIn.rfind(L'\\') + 1);
      EXPECT_TRUE(NorvelTest::copyStandIn(standIn, folder + L"\\" + file)) << HostText(standIn);
    }
    return folder;
  }
  static std::string HostText(const std::wstring& text) { return std::string(text.begin(), text.end()); }

  SavedRegistryKey qwk_{HKEY_LOCAL_MACHINE, kQwk};
  SavedRegistryKey vaultkin_{HKEY_LOCAL_MACHINE, L"software\\Vaultkin"};
  SavedRegistryKey platform_{HKEY_LOCAL_MACHINE, L"SOFTWARE\\Quorva\\Platform"};
  TempFolder temp_{L"suiteapi"};
  Norvel::ScopedCoInit com_;
  LogCapture log_;
};

// ---- the lightweight protection-provider API ----

TEST_F(SuiteApiTest, LightWeightApiIsCalledOnlyWhenSignedAndComplete) {
  const std::wstring lw = SuiteLibs::kLightWeightKey;
  struct {
    const char* name;
    const wchar_t* standIn;  // null: no library in the folder
    DWORD init;
    HRESULT notify;
    bool called;
  } cases[] = {
      {"signed and complete", L"suitelibs\\qvlwapi\\QvLWAPI.DLL", 0, S_OK, true},
      {"without GetStatisticDataStorageFormat", L"suitelibs\\qvlwapi-incomplete\\QvLWAPI.DLL", 127, E_FAIL, false},
      {"unsigned", L"suitelibs\\qvlwapi-unsigned\\QvLWAPI.DLL", 5, E_FAIL, false},
      {"missing", nullptr, ERROR_MOD_NOT_FOUND, E_FAIL, false},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::wstring folder = folderWith(L"lw" + std::to_wstring(n++),
                                     c.standIn ? std::vector<std::wstring>{c.standIn} : std::vector<std::wstring>{});
    if (!c.standIn) CreateDirectoryW(folder.c_str(), nullptr);
    setText(kQwk, L"Install Dir", folder + L"\\");
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, lw.c_str());
    log_.clear();
    CQvLightWeightAPIWrapper api;
    DWORD init = api.Init();
    if (c.standIn) {
      EXPECT_EQ(c.init, init);
    } else {
      EXPECT_NE(0u, init);
    }
    EXPECT_EQ(c.notify, api.NotifyProtectionStatusChange());
    EXPECT_EQ(c.called ? 1u : 0xdeadbeefu, readDword(lw, L"NotifyProtectionStatusChange.Calls"));
    EXPECT_EQ(c.called ? L"QWK" : L"<missing>", TailorerTest::registryText(lw, L"NotifyProtectionStatusChange.Product"));
    if (!c.called) {
      EXPECT_TRUE(log_.hasText(
          L"NotifyProtectionStatusChange failed, m_pNotifyProtectionStatusChange pointer is null"));
      EXPECT_FALSE(loaded(folder + L"\\QvLWAPI.DLL")) << "nothing stays bound";
    }
    if (c.init == 5) {
      EXPECT_TRUE(log_.hasText(L"LoadLibrary:QvLWAPI.DLL failed, error code:5"));
    }
    api.Unload();
    EXPECT_FALSE(loaded(folder + L"\\QvLWAPI.DLL"));
  }
}

TEST_F(SuiteApiTest, StatisticsComeFromTheLibraryAndTwoThreadsBindItOnce) {
  std::wstring folder = folderWith(L"stats", {L"suitelibs\\qvlwapi\\QvLWAPI.DLL"});
  setText(kQwk, L"Install Dir", folder + L"\\");
  const std::wstring statistics = std::wstring(SuiteLibs::kLightWeightKey) + L"\\Statistics\\TQJ\\Activity\\ScanReport";
  ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_LOCAL_MACHINE, statistics.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr,
                                           Norvel::UniqueHKey().put(), nullptr));
  setText(statistics, L"LastScanDate", L"2024-05-01");
  setDword(statistics, L"Count", 12);
  CQvLightWeightAPIWrapper api;
  std::vector<HRESULT> results(2, E_UNEXPECTED);
  std::vector<std::wstring> texts(2);
  std::vector<std::thread> threads;
  for (int i = 0; i < 2; ++i) {
    threads.emplace_back([&, i] {
      Norvel::UniqueVariant value;
      QvStatisticRecord record{};
      results[i] = api.GetStatisticData(L"TQJ\\Activity\\ScanReport", L"LastScanDate", value.put(), &record);
      if (value.get().vt == VT_BSTR) texts[i] = value.get().bstrVal;
    });
  }
  for (auto& thread : threads) thread.join();
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(S_OK, results[i]);
    EXPECT_EQ(L"2024-05-01", texts[i]);
  }
  Norvel::UniqueVariant number;
  QvStatisticRecord record{};
  EXPECT_EQ(S_OK, api.GetStatisticData(L"TQJ\\Activity\\ScanReport", L"Count", number.put(), &record));
  EXPECT_EQ(VT_I4, number.get().vt);
  EXPECT_EQ(12, number.get().lVal);
  EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND),
            api.GetStatisticData(L"TQJ\\Activity\\ScanReport", L"None", number.put(), &record));
  EXPECT_EQ(4u, readDword(SuiteLibs::kLightWeightKey, L"GetStatisticData.Calls"));
  api.Unload();
  EXPECT_FALSE(loaded(folder + L"\\QvLWAPI.DLL")) << "loaded once, so freed by one unload";
}

// ---- the password manager ----

TEST_F(SuiteApiTest, PasswordManagerLibrariesAreLoadedOnlyWhenAllAreTrusted) {
  setDword(SuiteLibs::kVaultkinKey, L"State", 3);
  setText(SuiteLibs::kVaultkinKey, L"Email", L"user@example.test");
  const std::vector<std::wstring> all = {L"suitelibs\\vaultkin\\QvVknApi.Dll",
                                         L"suitelibs\\vaultkin\\Quorva.Vaultkin.SDKLib.DLL",
                                         L"suitelibs\\vaultkin\\VaultkinVault.DLL"};
  {
    std::wstring folder = folderWith(L"vk", all);
    setText(kInstallInfo, L"InstallDir", folder);
    CQvQvknAPIWrapper api;
    EXPECT_EQ(0u, api.Init());
    EXPECT_EQ(3u, api.GetVknState());
    EXPECT_TRUE(log_.hasText(L"GetVknState return:3"));
    wchar_t email[260] = L"";
    DWORD size = 260;
    EXPECT_EQ(0u, api.GetVknEmail(email, &size));
    EXPECT_EQ(std::wstring(L"user@example.test"), email);
    EXPECT_TRUE(loaded(folder + L"\\QvVknApi.Dll"));
    api.Unload();
    EXPECT_FALSE(loaded(folder + L"\\QvVknApi.Dll"));
  }
  {
    SCOPED_TRACE("an unsigned vault library");
    std::wstring folder = folderWith(L"vkbad", {all[0], all[1], L"suitelibs\\vaultkin-unsigned\\VaultkinVault.DLL"});
    setText(kInstallInfo, L"InstallDir", folder);
    log_.clear();
    CQvQvknAPIWrapper api;
    EXPECT_EQ(50u, api.GetVknState());
    EXPECT_TRUE(log_.hasText(L"Validate " + folder + L"\\VaultkinVault.DLL failed."));
    EXPECT_TRUE(log_.hasText(L"LoadDependencies failed"));
    EXPECT_TRUE(log_.hasText(L"GetVknState failed, m_pGetVknState pointer is null"));
    EXPECT_FALSE(loaded(folder + L"\\Quorva.Vaultkin.SDKLib.DLL")) << "the SDK library is not tried";
    EXPECT_FALSE(loaded(folder + L"\\QvVknApi.Dll"));
  }
  {
    SCOPED_TRACE("null arguments");
    log_.clear();
    CQvQvknAPIWrapper api;
    HMODULE module = reinterpret_cast<HMODULE>(0x1);
    EXPECT_EQ(6u, api.LoadDLL(nullptr, &module, L"x.dll"));
    EXPECT_EQ(6u, api.LoadDLL(L"C:\\", nullptr, L"x.dll"));
    EXPECT_TRUE(log_.records().empty());
  }
}

TEST_F(SuiteApiTest, PasswordManagerFolderMustBeAFittingTerminatedString) {
  std::wstring folder = folderWith(L"vkdir", {L"suitelibs\\vaultkin\\QvVknApi.Dll",
                                              L"suitelibs\\vaultkin\\Quorva.Vaultkin.SDKLib.DLL",
                                              L"suitelibs\\vaultkin\\VaultkinVault.DLL"});
  const std::wstring padded = folder + L"\\" + std::wstring(300, L'.');  // a folder name past 260 units
  // The system adds a terminator that the caller left out when the next unit in memory is one,
  // so the unterminated text is followed by another unit.
  const std::wstring trailed = folder + L"X";
  DWORD number = 7;
  struct {
    const char* name;
    DWORD type;
    const void* data;
    DWORD size;
  } cases[] = {
      {"a number", REG_DWORD, &number, sizeof number},
      {"unterminated", REG_SZ, trailed.c_str(), static_cast<DWORD>(folder.size() * sizeof(wchar_t))},
      {"too long", REG_SZ, padded.c_str(), static_cast<DWORD>((padded.size() + 1) * sizeof(wchar_t))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    setValue(kInstallInfo, L"InstallDir", c.type, c.data, c.size);
    CQvQvknAPIWrapper api;
    EXPECT_NE(0u, api.Init()) << "the folder is not read";
    EXPECT_EQ(50u, api.GetVknState());
    EXPECT_FALSE(loaded(folder + L"\\VaultkinVault.DLL"));
  }
  RegDeleteTreeW(HKEY_LOCAL_MACHINE, L"software\\Vaultkin");
  CQvQvknAPIWrapper api;
  EXPECT_EQ(50u, api.Init()) << "not installed";
}

// ---- the account API ----

TEST_F(SuiteApiTest, AccountApiNeedsAPlainStringFolderAndTheSuitesSigner) {
  setText(SuiteLibs::kAccountKey, L"Email", L"account@example.test");
  std::wstring good = folderWith(L"kyb", {L"suitelibs\\qvkybapi\\QvKYBAPI.dll"});
  std::wstring bad = folderWith(L"kybbad", {L"suitelibs\\qvkybapi-unsigned\\QvKYBAPI.dll"});
  std::wstring tooLong = good + L"\\" + std::wstring(530, L'.');
  struct {
    const char* name;
    std::wstring folder;
    DWORD type;
    bool bound;
  } cases[] = {
      {"signed", good, REG_SZ, true},
      {"with a trailing backslash", good + L"\\", REG_SZ, true},
      {"an expandable string", good, REG_EXPAND_SZ, false},
      {"unsigned", bad, REG_SZ, false},
      {"longer than 1042 bytes", tooLong, REG_SZ, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    setText(kQwk, L"Install Dir", c.folder, c.type);
    AccountApiState& state = accountApi();
    LoadAccountApi();
    EXPECT_EQ(c.bound, state.library.valid());
    EXPECT_EQ(c.bound, state.GetKYBAccountEmail != nullptr);
    if (state.GetKYBAccountEmail) {
      wchar_t email[260] = L"";
      EXPECT_EQ(0u, state.GetKYBAccountEmail(email, 260));
      EXPECT_EQ(std::wstring(L"account@example.test"), email);
    }
    state.GetKYBAccountEmail = nullptr;
    state.library.reset();
  }
}

// ---- the utility library's administrator test and the account manager ----

TEST_F(SuiteApiTest, UtilityLibraryTellsTheUsersRightsAndOneWithoutTheTestCountsAsAnAdministrator) {
  std::wstring full = folderWith(L"qvutil", {L"qvutil\\QvUtil.dll"});
  std::wstring older = folderWith(L"qvutil-old", {L"qvutil-noadmin\\QvUtil.dll"});
  std::wstring none = folderWith(L"qvutil-none", {});
  auto system = std::make_shared<TailorerTest::FakeSystem>();
  system->shellSaysAdmin = false;
  CQvPersonalization engine(system);
  struct {
    const char* name;
    const std::wstring* folder;
    DWORD result;
    DWORD flag;
    bool admin;
    int shellTests;
  } cases[] = {
      {"result says so", &full, 1, 0, true, 0},
      {"flag says so", &full, 0, 1, true, 0},
      {"neither", &full, 0, 0, false, 0},
      {"library without the test: an administrator", &older, 0, 0, true, 0},
      {"no library: the shell's answer", &none, 1, 1, false, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    setText(L"SOFTWARE\\Quorva\\Platform", L"qvutil64_install_dir", *c.folder);
    setDword(kQvUtilStandIn, L"IsNTAdmin.Result", c.result);
    setDword(kQvUtilStandIn, L"IsNTAdmin.Flag", c.flag);
    system->shellTests = 0;
    EXPECT_EQ(c.admin, engine._IsUserAdmin());
    EXPECT_EQ(c.shellTests, system->shellTests.load());
    // The system check's administrator test is the same.
    system->shellTests = 0;
    CSystemCheck check(system);
    EXPECT_EQ(c.admin, check.CheckAdmin());
    EXPECT_EQ(c.admin ? 0 : 2, check.errorCode());
    EXPECT_EQ(0, check.buttonCode());
    EXPECT_EQ(c.shellTests, system->shellTests.load());
  }
}

TEST_F(SuiteApiTest, TradeUpFlagFollowsTheProductKeyAndTheEulaResetsIt) {
  std::wstring qvutil = folderWith(L"qvutil", {L"qvutil\\QvUtil.dll"});
  std::wstring qwk = folderWith(L"qwk", {L"suitelibs\\qvlwapi\\QvLWAPI.DLL"});
  setText(L"SOFTWARE\\Quorva\\Platform", L"qvutil64_install_dir", qvutil);
  setText(kQwk, L"Install Dir", qwk + L"\\");
  auto system = std::make_shared<TailorerTest::FakeSystem>();
  CQvPersonalization engine(system);
  struct {
    const wchar_t* showeula;  // null: missing
    bool read;
    bool tradeup;
  } cases[] = {{L"1", true, true}, {L"0", true, false}, {L"Yes", true, true}, {nullptr, false, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.showeula ? HostText(c.showeula) : "missing");
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, kProductKey.c_str());
    if (c.showeula) setText(kProductKey, L"showeula", c.showeula);
    EXPECT_EQ(c.read, engine._ReadTradeupFlag());
    EXPECT_EQ(c.tradeup, engine.tradeup()) << "an unreadable attribute leaves the flag as it was";
  }
  // Not an administrator: the attribute stays, nothing is announced.
  setText(kProductKey, L"showeula", L"1");
  setDword(kQvUtilStandIn, L"IsNTAdmin.Result", 0);
  EXPECT_EQ(S_OK, engine.SetEulaAccepted());
  EXPECT_EQ(L"1", TailorerTest::registryText(kProductKey, L"showeula"));
  EXPECT_EQ(0xdeadbeefu, readDword(SuiteLibs::kLightWeightKey, L"NotifyProtectionStatusChange.Calls"));
  // An administrator: "0", and the protection status change announced for "QWK".
  setDword(kQvUtilStandIn, L"IsNTAdmin.Result", 1);
  EXPECT_EQ(S_OK, engine.SetEulaAccepted());
  EXPECT_EQ(L"0", TailorerTest::registryText(kProductKey, L"showeula"));
  EXPECT_EQ(1u, readDword(SuiteLibs::kLightWeightKey, L"NotifyProtectionStatusChange.Calls"));
  EXPECT_EQ(L"QWK", TailorerTest::registryText(SuiteLibs::kLightWeightKey, L"NotifyProtectionStatusChange.Product"));
  lightWeightApi().Unload();
}

// ---- the update manager helper's cancel, through the suite updater's agent ----

// The agent (made in-process, validated) is told the helper's update id; its answer is the
// helper's, and the report says whether the request went out.
TEST_F(SuiteApiTest, UpdateManagerHelperCancelsThroughTheUpdateAgent) {
  const std::wstring agent = kQwk + L"\\TestStandIns\\UpdateAgent";
  CQvUpdateMgr_Helper helper(L"pkg7");
  uint32_t sent = 7;
  EXPECT_EQ(S_OK, helper.CancelUpdate2(&sent));
  EXPECT_EQ(1u, sent);
  EXPECT_EQ(1u, readDword(agent, L"Cancel.Calls"));
  EXPECT_EQ(L"pkg7", TailorerTest::registryText(agent, L"Cancel.Id"));
  EXPECT_TRUE(log_.hasText(L"Successfully send cancel request"));

  setDword(agent, L"Cancel.Answer", static_cast<DWORD>(E_ACCESSDENIED));
  sent = 7;
  EXPECT_EQ(E_ACCESSDENIED, helper.CancelUpdate2(&sent));
  EXPECT_EQ(0u, sent);
  EXPECT_EQ(2u, readDword(agent, L"Cancel.Calls"));
  EXPECT_TRUE(log_.hasText(L"Failed to send cancel request. hr = 0x80070005"));
}

}  // namespace
