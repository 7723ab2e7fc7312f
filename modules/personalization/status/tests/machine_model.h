// The category model on the machine's registry, as the provider COM stand-in and the suite's
// other stand-ins need it (their signature checks need the machine's stores, COM its classes):
// the suite's key, the platform key, the stand-ins' scripts and the security status record are
// saved and put back; the utility library stand-in and the product's resource libraries are in
// place.
#pragma once

#include <memory>
#include <string>

#include "base/com_owners.h"
#include "model_support.h"
#include "norvel_test/stand_ins.h"
#include "norvel_test/temp_folder.h"
#include "prot_provider_stand_in.h"
#include "suite/qv_light_weight_api_wrapper.h"

namespace ModelTest {

using NorvelTest::HklmSandbox;
using NorvelTest::SavedRegistryKey;

inline const std::wstring kQwk = L"SOFTWARE\\Quorva\\QWK";
inline const std::wstring kProtcat = kQwk + L"\\Settings\\Protcat";
inline const GUID kShim = CLSID_QvProtShimStandIn;

inline std::wstring shimType(const std::wstring& typeId) { return std::wstring(kProtShimStandInKey) + L"\\" + typeId; }

class MachineModel : public ::testing::Test {
 protected:
  void SetUp() override {
    suite.remove();
    shim.remove();
    HklmSandbox::setText(L"SOFTWARE\\Quorva\\Platform", L"qvutil64_install_dir", NorvelTest::standInPath(L"qvutil"));
    libraries = std::make_unique<LinksTest::ProductLibraries>(0);
    writeScheduledScanTask();
  }
  void TearDown() override { libraries.reset(); }

  std::unique_ptr<TestCategories> query(ProtProviderMap list) {
    auto model = std::make_unique<TestCategories>();
    model->m_bLoadResources = 1;
    model->setProductStateReader(states);
    model->m_providers = std::move(list);
    model->CalculateProtectionStatus();
    return model;
  }

  Norvel::ScopedCoInit com{COINIT_MULTITHREADED};
  SavedRegistryKey suite{HKEY_LOCAL_MACHINE, kQwk};
  SavedRegistryKey platform{HKEY_LOCAL_MACHINE, L"SOFTWARE\\Quorva\\Platform"};
  SavedRegistryKey shim{HKEY_LOCAL_MACHINE, kProtShimStandInKey};
  SavedRegistryKey record{HKEY_CURRENT_USER, SecurityStatusRecord::kKey};
  std::unique_ptr<LinksTest::ProductLibraries> libraries;
  std::shared_ptr<ScriptedStates> states = std::make_shared<ScriptedStates>();
};

// The model with the lightweight library stand-in in the suite's install folder, its statistics
// scripted under its key.
class Statistics : public MachineModel {
 protected:
  void SetUp() override {
    MachineModel::SetUp();
    ASSERT_TRUE(NorvelTest::copyStandIn(L"suitelibs\\qvlwapi\\QvLWAPI.DLL", folder.file(L"QvLWAPI.DLL")));
    HklmSandbox::setText(kQwk, L"Install Dir", folder.path() + L"\\");
    lightWeightApi().Unload();
  }
  void TearDown() override {
    lightWeightApi().Unload();
    MachineModel::TearDown();
  }
  void statistic(const std::wstring& path, const wchar_t* name, DWORD type, const void* data, DWORD size) {
    const std::wstring key = std::wstring(L"SOFTWARE\\Quorva\\QWK\\TestStandIns\\QvLWAPI\\Statistics\\") + path;
    HklmSandbox::createKey(key);
    ASSERT_EQ(RegSetKeyValueW(HKEY_LOCAL_MACHINE, key.c_str(), name, type, data, size), ERROR_SUCCESS);
  }

  NorvelTest::TempFolder folder{L"lwapi"};
  SavedRegistryKey user{HKEY_CURRENT_USER, L"SOFTWARE\\Quorva\\QWK"};
};

}  // namespace ModelTest
