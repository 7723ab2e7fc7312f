// The provider registry read in an HKLM sandbox: which providers, types and problems are taken,
// and the provider mutex around the read.
#include "status/prot_problem_helper.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>

#include "base/unique_handle.h"
#include "norvel_test/hklm_sandbox.h"
#include "norvel_test/log_capture.h"

namespace {

using NorvelTest::HklmSandbox;
using NQvProtectionProblemHelper::CollectProtectionProviderInfoList;

const std::wstring kRoot = NQvProtectionProblemHelper::kProviderKey;
const wchar_t kAv[] = L"0F167695-3F7C-421c-89E8-40544CE9D1A0";
const wchar_t kFw[] = L"0F167695-3F7C-421c-89E8-40544CE9D1A1";
const wchar_t kNullClass[] = L"{00000000-0000-0000-0000-000000000000}";

void setRaw(const std::wstring& key, const wchar_t* name, DWORD type, const void* data, DWORD size) {
  ASSERT_TRUE(HklmSandbox::createKey(key));
  ASSERT_EQ(RegSetKeyValueW(HKEY_LOCAL_MACHINE, key.c_str(), name, type, data, size), ERROR_SUCCESS);
}

// A provider with a null class and one antivirus type (PerUserStatus 0).
void writeProvider(const std::wstring& name) {
  const std::wstring key = kRoot + L"\\" + name;
  HklmSandbox::setText(key, L"DllPath", L"C:\\provider.dll");
  HklmSandbox::setText(key, L"CShimCLSID", kNullClass);
  HklmSandbox::setDword(key + L"\\ProtTypesInfo\\" + kAv, L"PerUserStatus", 0);
}

struct ProviderCase {
  const char* name;
  std::function<void(const std::wstring& key)> change;  // applied to provider "P2"
  bool kept;
};

TEST(ProviderRegistry, MalformedProvidersAreLeftOut) {
  const wchar_t text[] = L"C:\\provider.dll";
  const ProviderCase cases[] = {
      {"well formed", [](const std::wstring&) {}, true},
      {"DllPath REG_DWORD", [](const std::wstring& key) { HklmSandbox::setDword(key, L"DllPath", 1); }, false},
      {"DllPath REG_EXPAND_SZ",
       [&](const std::wstring& key) { setRaw(key, L"DllPath", REG_EXPAND_SZ, text, sizeof text); }, true},
      {"DllPath missing", [](const std::wstring& key) { RegDeleteKeyValueW(HKEY_LOCAL_MACHINE, key.c_str(), L"DllPath"); },
       false},
      {"DllPath of odd length", [&](const std::wstring& key) { setRaw(key, L"DllPath", REG_SZ, text, sizeof text - 1); },
       false},
      // (Wine's RegSetValueExW adds the zero when the caller's buffer has one right after the
      // data, so the text given goes on past the size.)
      {"DllPath unterminated",
       [&](const std::wstring& key) {
         setRaw(key, L"DllPath", REG_SZ, L"C:\\provider.dllXYZ", sizeof text - sizeof(wchar_t));
       },
       false},
      {"DllPath empty", [&](const std::wstring& key) { setRaw(key, L"DllPath", REG_SZ, text, 0); }, true},
      {"DllPath longer than 520 bytes",
       [](const std::wstring& key) { HklmSandbox::setText(key, L"DllPath", std::wstring(300, L'x')); }, false},
      {"CShimCLSID empty", [](const std::wstring& key) { HklmSandbox::setText(key, L"CShimCLSID", L""); }, false},
      {"CShimCLSID no class",
       [](const std::wstring& key) { HklmSandbox::setText(key, L"CShimCLSID", L"{not-a-class}"); }, false},
      {"no ProtTypesInfo",
       [](const std::wstring& key) { RegDeleteTreeW(HKEY_LOCAL_MACHINE, (key + L"\\ProtTypesInfo").c_str()); }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HklmSandbox sandbox;
    writeProvider(L"P1");
    writeProvider(L"P2");
    writeProvider(L"P3");
    c.change(kRoot + L"\\P2");
    ProtProviderMap providers;
    providers[L"stale"];
    EXPECT_EQ(CollectProtectionProviderInfoList(providers), 0u);
    EXPECT_EQ(providers.count(L"P1"), 1u);
    EXPECT_EQ(providers.count(L"P2"), c.kept ? 1u : 0u);
    EXPECT_EQ(providers.count(L"P3"), 1u) << "the providers after a bad one are read";
    EXPECT_EQ(providers.count(L"stale"), 0u);
  }
}

TEST(ProviderRegistry, TypesAndTheirRegistryProblems) {
  HklmSandbox sandbox;
  const std::wstring key = kRoot + L"\\Suite";
  HklmSandbox::setText(key, L"DllPath", L"C:\\suite.dll");
  HklmSandbox::setText(key, L"CShimCLSID", L"{6A3C1E20-5B7D-4E3A-9C11-2F4B8D6E7A01}");
  const std::wstring av = key + L"\\ProtTypesInfo\\" + kAv;
  HklmSandbox::setDword(av, L"PerUserStatus", 0);
  HklmSandbox::setDword(av + L"\\ProblemID", L"257", 2);
  HklmSandbox::setDword(av + L"\\ProblemID", L"256", 1);
  HklmSandbox::setDword(av + L"\\ProblemID", L"258", 0);    // no problem
  HklmSandbox::setDword(av + L"\\ProblemID", L"0", 2);      // no problem id
  HklmSandbox::setDword(av + L"\\ProblemID", L"abc", 2);    // no number
  HklmSandbox::setText(av + L"\\ProblemID", L"259", L"2");  // not a DWORD
  const uint64_t wide = 2;
  setRaw(av + L"\\ProblemID", L"260", REG_QWORD, &wide, sizeof wide);
  const std::wstring fw = key + L"\\ProtTypesInfo\\" + kFw;
  HklmSandbox::setDword(fw, L"PerUserStatus", 1);
  HklmSandbox::setText(key + L"\\ProtTypesInfo\\NoStatus", L"PerUserStatus", L"1");  // not a DWORD: skipped
  ProtProviderMap providers;
  ASSERT_EQ(CollectProtectionProviderInfoList(providers), 0u);
  ASSERT_EQ(providers.size(), 1u);
  const ProtProviderInfo& provider = providers.at(L"Suite");
  EXPECT_EQ(provider.name, L"Suite");
  EXPECT_EQ(provider.libraryPath, L"C:\\suite.dll");
  EXPECT_EQ(provider.providerClass.Data1, 0x6A3C1E20u);
  ASSERT_EQ(provider.types.size(), 2u);
  const ProtProviderTypeInfo& avType = provider.types.at(kAv);
  EXPECT_EQ(avType.perUserStatus, 0u);
  ASSERT_EQ(avType.problems.size(), 2u);
  EXPECT_EQ(avType.problems.at(256).severity, 1u);
  EXPECT_EQ(avType.problems.at(257).severity, 2u);
  EXPECT_EQ(provider.types.at(kFw).perUserStatus, 1u);
  EXPECT_TRUE(provider.types.at(kFw).problems.empty());
}

// Whether another thread can take the provider mutex at once.
bool mutexIsFree() {
  bool taken = false;
  std::thread other([&] {
    Norvel::UniqueHandle mutex(
        OpenMutexW(SYNCHRONIZE | MUTEX_MODIFY_STATE, FALSE, NQvProtectionProblemHelper::kProviderMutex));
    if (!mutex) return;
    DWORD wait = WaitForSingleObject(mutex.get(), 0);
    taken = wait == WAIT_OBJECT_0 || wait == WAIT_ABANDONED;
    if (taken) ReleaseMutex(mutex.get());
  });
  other.join();
  return taken;
}

TEST(ProviderRegistry, NoProviderKeyReleasesTheMutexToo) {
  HklmSandbox sandbox;
  NorvelTest::LogCapture log;
  // Keep the mutex object alive after the call, to see who owns it.
  Norvel::UniqueHandle keep(CreateMutexW(nullptr, FALSE, NQvProtectionProblemHelper::kProviderMutex));
  ASSERT_TRUE(keep);
  ProtProviderMap providers;
  EXPECT_EQ(CollectProtectionProviderInfoList(providers), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  EXPECT_TRUE(providers.empty());
  EXPECT_TRUE(log.has(4, L"NQvProtectionProblemHelper::CollectProtectionProviderInfoList",
                      L"regKey.Open SOFTWARE\\Quorva\\QWK\\Settings\\ProviderInfo\\1 failed, errorcode = 2"))
      << log.dump();
  EXPECT_TRUE(log.has(1, L"NQvProtectionProblemHelper::CollectProtectionProviderInfoList", L"Exit"));
  EXPECT_TRUE(mutexIsFree()) << "released on the early exit";
}

TEST(ProviderRegistry, AnAbandonedMutexCountsAsTakenAndIsReleased) {
  HklmSandbox sandbox;
  writeProvider(L"P1");
  Norvel::UniqueHandle keep(CreateMutexW(nullptr, FALSE, NQvProtectionProblemHelper::kProviderMutex));
  ASSERT_TRUE(keep);
  std::thread owner([] {
    Norvel::UniqueHandle mutex(OpenMutexW(SYNCHRONIZE, FALSE, NQvProtectionProblemHelper::kProviderMutex));
    WaitForSingleObject(mutex.get(), INFINITE);  // the thread ends without releasing it
  });
  owner.join();
  NorvelTest::LogCapture log;
  ProtProviderMap providers;
  const DWORD started = GetTickCount();
  EXPECT_EQ(CollectProtectionProviderInfoList(providers), 0u);
  EXPECT_LT(GetTickCount() - started, 1500u) << "no wait for an abandoned mutex";
  EXPECT_EQ(providers.size(), 1u);
  EXPECT_FALSE(log.containsText(L"reading anyway"));
  EXPECT_TRUE(mutexIsFree());
}

}  // namespace
