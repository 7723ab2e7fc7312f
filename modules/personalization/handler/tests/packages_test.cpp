// The package reader and the registry texts it reads, in an HKLM sandbox.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/unique_handle.h"
#include "norvel_test/hklm_sandbox.h"
#include "norvel_test/log_capture.h"
#include "suite/packages_infor.h"
#include "tailorer_fakes.h"

namespace {

using NorvelTest::HklmSandbox;
using NorvelTest::LogCapture;
using Strings = std::vector<std::wstring>;

const std::wstring kPackages = L"SOFTWARE\\Quorva\\QWK\\Packages";

void setRaw(const std::wstring& key, const wchar_t* name, DWORD type, const void* data, DWORD size) {
  ASSERT_TRUE(HklmSandbox::createKey(key));
  ASSERT_EQ(ERROR_SUCCESS, TailorerTest::setRegistryValue(key, name, type, data, size));
}

void setText(const std::wstring& key, const wchar_t* name, const std::wstring& value) {
  ASSERT_TRUE(HklmSandbox::setText(key, name, value));
}

class PackagesTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(sandbox_.ok()); }
  HklmSandbox sandbox_;
  LogCapture log_;
};

TEST_F(PackagesTest, NoPackagesKeyLeavesItEmptyWithOneRecord) {
  CQvPackagesInfor packages;
  EXPECT_TRUE(packages.activePackages().empty());
  EXPECT_TRUE(packages.featuresByPackage().empty());
  EXPECT_EQ(1u, log_.count(L"Failed open key SOFTWARE\\Quorva\\QWK\\Packages when getting packages information."));
  EXPECT_EQ(0u, GetActivePackage());
}

TEST_F(PackagesTest, ActivePackagesAndTheirSplitting) {
  struct {
    const char* name;
    const wchar_t* ui;  // null: missing
    const wchar_t* other;
    Strings active;
    bool uiRecord;
  } cases[] = {
      {"ui packages first", L"10;20", L"30", {L"10", L"20"}, false},
      {"empty ui packages", L"", L"10;20", {L"10", L"20"}, true},
      {"missing ui packages", nullptr, L"30", {L"30"}, true},
      {"empty middle item kept", L"a;;b", nullptr, {L"a", L"", L"b"}, false},
      {"separator at the end adds nothing", L"a;b;", nullptr, {L"a", L"b"}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, kPackages.c_str());
    ASSERT_TRUE(HklmSandbox::createKey(kPackages));
    if (c.ui) setText(kPackages, L"activeuipackages", c.ui);
    if (c.other) setText(kPackages, L"activepackages", c.other);
    log_.clear();
    CQvPackagesInfor packages;
    EXPECT_EQ(c.active, packages.activePackages());
    EXPECT_EQ(c.uiRecord ? 1u : 0u,
              log_.count(L"Failed query regkey activeuipackages value when getting packages information."));
  }
}

TEST_F(PackagesTest, BadListValuesCountAsMissing) {
  ASSERT_TRUE(HklmSandbox::createKey(kPackages));
  DWORD number = 10;
  setRaw(kPackages, L"activeuipackages", REG_DWORD, &number, sizeof number);
  const wchar_t unterminated[] = {L'1', L'0', L'x'};
  setRaw(kPackages, L"activepackages", REG_SZ, unterminated, 2 * sizeof(wchar_t));
  std::wstring tooLong(1024, L'1');  // 1025 units with the terminator
  setText(kPackages + L"\\10", L"features", tooLong);
  CQvPackagesInfor packages;
  EXPECT_TRUE(packages.activePackages().empty());
  EXPECT_TRUE(log_.hasText(L"Failed query regkey activepackages value when getting packages information."));
  EXPECT_TRUE(packages.featuresByPackage().empty()) << "a features value over 1024 units is not read";
  EXPECT_EQ(0u, GetActivePackage());
}

TEST_F(PackagesTest, FeaturesKeysAndAdditionalFeatures) {
  setText(kPackages, L"activeuipackages", L"10");
  setText(kPackages + L"\\10", L"features", L"TQJ;XRY;wev;;TQJ");
  setText(kPackages + L"\\10", L"additionalfeatures", L"alpha=1;beta=0;gamma;delta=10");
  setText(kPackages + L"\\20", L"features", L"XRY;");
  setText(kPackages + L"\\30", L"additionalfeatures", L"alpha=1");  // no features: in neither map
  setText(kPackages + L"\\AppCode\\XRY", L"AppID", L"XRY");
  setText(kPackages + L"\\AppCode\\TQJ", L"AppID", L"TqjID");
  CQvPackagesInfor packages;
  const auto& features = packages.featuresByPackage();
  ASSERT_EQ(2u, features.size());
  EXPECT_EQ((Strings{L"TQJ", L"XRY", L"wev", L"", L"TQJ"}), features.at(L"10"));
  EXPECT_EQ((Strings{L"XRY"}), features.at(L"20"));
  EXPECT_EQ((Strings{L"alpha", L"delta"}), packages.additionalFeaturesByPackage().at(L"10"));
  EXPECT_EQ(0u, packages.additionalFeaturesByPackage().count(L"30"));
  EXPECT_EQ(0u, packages.additionalFeaturesByPackage().count(L"20"));
  const auto& keys = packages.featureByKey();
  EXPECT_EQ(L"XRY", keys.at(L"10:xry"));
  EXPECT_EQ(L"XRY", keys.at(L"20:xry"));
  EXPECT_EQ(L"TQJ", keys.at(L"10:tqjid"));
  EXPECT_EQ(L"wev", keys.at(L"10:pzn"));

  std::wstring code = L"poison";
  EXPECT_EQ(0u, packages.AppCodeFromAppID(L"XRY", code));
  EXPECT_EQ(L"XRY", code);
  EXPECT_EQ(87u, packages.AppCodeFromAppID(L"ztv", code));
  EXPECT_EQ(87u, packages.AppCodeFromAppID(std::wstring(128, L'x'), code));
  EXPECT_EQ(1u, packages.IsFeatureInActivePackage(L"xry"));
  EXPECT_EQ(0u, packages.IsFeatureInActivePackage(L"ZTV"));
  EXPECT_EQ(0u, packages.FindFeatureInActivePackage(L"ZTV"));
  EXPECT_EQ(1u, packages.FindFeatureInActivePackage(L"tqj"));
  EXPECT_EQ(10u, GetActivePackage());
}

TEST_F(PackagesTest, NoActivePackageMakesEveryFeatureQuestionNo) {
  setText(kPackages + L"\\10", L"features", L"XRY");
  CQvPackagesInfor packages;
  std::wstring code;
  EXPECT_EQ(87u, packages.AppCodeFromAppID(L"xry", code));
  EXPECT_EQ(0u, packages.IsFeatureInActivePackage(L"XRY"));
  EXPECT_EQ(87u, packages.FindFeatureInActivePackage(L"XRY"));
}

TEST_F(PackagesTest, AppIdsOfAppCodes) {
  setText(kPackages + L"\\AppCode\\Known", L"AppID", L"MiXeD");
  setText(kPackages + L"\\AppCode\\Empty", L"AppID", L"");
  DWORD number = 1;
  setRaw(kPackages + L"\\AppCode\\Number", L"AppID", REG_DWORD, &number, sizeof number);
  setRaw(kPackages + L"\\AppCode\\WEV", L"AppID", REG_DWORD, &number, sizeof number);
  struct {
    const wchar_t* code;
    const wchar_t* id;
  } cases[] = {
      {L"Known", L"mixed"},  {L"Empty", L"empty"}, {L"Number", L"number"}, {L"WEV", L"pzn"},
      {L"xryD", L"xry"},     {L"JuwtP", L"juwt"},  {L"ZTV", L"ztv"},       {L"", L""},
  };
  for (const auto& c : cases) {
    std::wstring id = L"poison";
    EXPECT_EQ(0u, MapAppCodeToAppId(c.code, id));
    EXPECT_EQ(std::wstring(c.id), id) << std::string(c.code, c.code + wcslen(c.code));
  }
}

}  // namespace
