// What the model tests share: an HKLM sandbox with the product's resource libraries, scripted
// product states, the security status record put back afterwards, providers built in code and
// a model that counts its refresh hook.
#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/qv_registry.h"
#include "norvel_test/hklm_sandbox.h"
#include "norvel_test/saved_registry_key.h"
#include "product_libraries.h"
#include "status/qv_categories.h"
#include "status/security_status_record.h"

namespace ModelTest {

#define TYPE(xx) L"0F167695-3F7C-421c-89E8-40544CE9D1" xx
#define CATEGORY(xx) L"AA747A62-493D-4082-A2EF-C4AD2049AA" xx
constexpr const wchar_t* kAv = TYPE("A0");
constexpr const wchar_t* kFw = TYPE("A1");

class ScriptedStates : public ProductStateReader {
 public:
  ProductStatusRecord antivirus{STAT_UNKNOWN, UPTODATE_UNKNOWN};
  ProductStatusRecord firewall{STAT_UNKNOWN, UPTODATE_UNKNOWN};
  ProductStatusRecord windows{STAT_DISABLED, UPTODATE_UNKNOWN};
  ProductStatusRecord wmiStatus(const wchar_t* className, const wchar_t*, const wchar_t*) override {
    return std::wstring(className) == L"AntiVirusProduct" ? antivirus : firewall;
  }
  ProductStatusRecord windowsFirewall() override { return windows; }
};

class TestCategories : public CQvCategories {
 public:
  long FirstHook() override { return 0; }
  long SecondHook() override { return 0; }
  long ThirdHook() override { return 0; }
  long RefreshHook() override {
    ++refreshes;
    return 0;
  }
  // The updater's automatic update type as its settings would give it.
  int32_t AutoUpdateType() override { return updateType; }
  int refreshes = 0;
  int32_t updateType = 3;
};

// One provider type: its id, per-user status and (problem id, severity) pairs.
struct TypeSpec {
  std::wstring typeId;
  std::vector<std::pair<int32_t, uint32_t>> problems;
};

inline ProtProviderInfo provider(const std::wstring& name, std::vector<TypeSpec> types, GUID providerClass = GUID{}) {
  ProtProviderInfo info;
  info.name = name;
  info.libraryPath = L"C:\\" + name + L".dll";
  info.providerClass = providerClass;
  for (const TypeSpec& wanted : types) {
    ProtProviderTypeInfo& type = info.types[wanted.typeId];
    type.typeId = wanted.typeId;
    for (const auto& problem : wanted.problems) type.problems[problem.first] = ProtProblem{problem.first, problem.second};
  }
  return info;
}

inline ProtProviderMap providers(std::vector<ProtProviderInfo> list) {
  ProtProviderMap map;
  for (auto& info : list) map.emplace(info.name, info);
  return map;
}

inline void setProtected(const std::wstring& key, const wchar_t* name, DWORD value) {
  ASSERT_EQ(QvRegSetValue(HKEY_LOCAL_MACHINE, key.c_str(), name, REG_DWORD, &value, sizeof value, QV_REG_PROTECTED), 0u);
}

inline void setProtectedText(const std::wstring& key, const wchar_t* name, const std::wstring& text) {
  ASSERT_EQ(QvRegSetValue(HKEY_LOCAL_MACHINE, key.c_str(), name, REG_SZ, text.c_str(),
                          static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)), QV_REG_PROTECTED),
            0u);
}

// The scheduled scan's task, as the scheduler writes it.
inline void writeScheduledScanTask() {
  const std::wstring key = L"SOFTWARE\\Quorva\\Platform\\Scheduler\\tqj_odsscheduledtask";
  setProtected(key, L"TaskType", 1);
  setProtectedText(key, L"TaskTrigger", L"C:\\scan.exe");
}

// (problem id, value A) of the record's problem entries, in order.
inline std::vector<std::pair<uint32_t, uint32_t>> recordProblems() {
  CQvProtStatusRegCache cache;
  std::vector<std::pair<uint32_t, uint32_t>> entries;
  for (uint32_t i = 0; i < cache.record().problems.count; ++i) {
    entries.emplace_back(cache.record().problems.slots[i].valueB, cache.record().problems.slots[i].valueA);
  }
  return entries;
}

class Model : public ::testing::Test {
 protected:
  // A model over these providers, its query run with the resource libraries loaded.
  std::unique_ptr<TestCategories> query(ProtProviderMap list) {
    auto model = std::make_unique<TestCategories>();
    model->m_bLoadResources = 1;
    model->setProductStateReader(states);
    model->m_providers = std::move(list);
    EXPECT_EQ(model->CalculateProtectionStatus(), 0);
    return model;
  }
  // The model prepared as the query leaves it before the tree is built (configuration read,
  // flags set, product states read, the resource libraries loaded).
  std::unique_ptr<TestCategories> prepared(ProtProviderMap list) {
    auto model = std::make_unique<TestCategories>();
    model->setProductStateReader(states);
    model->m_providers = std::move(list);
    EXPECT_EQ(model->m_QvVORPLocale.Initialize(nullptr, 0), 0u);
    model->ReadCategories();
    model->SetProviderFlags();
    model->RemoveDuplicateAVProblem();
    model->QueryProductStates();
    return model;
  }

  NorvelTest::HklmSandbox sandbox;
  LinksTest::ProductLibraries libraries{0};
  NorvelTest::SavedRegistryKey record{HKEY_CURRENT_USER, SecurityStatusRecord::kKey};
  std::shared_ptr<ScriptedStates> states = std::make_shared<ScriptedStates>();
};

}  // namespace ModelTest
