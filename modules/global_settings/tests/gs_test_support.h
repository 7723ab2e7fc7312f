// What the global settings tests share: an HKLM sandbox with the product's resource libraries
// registered, "QvConfig.dat" in a folder of the test's own (the utility library's two calls
// replaced), the file written and read back through the XML wrapper, the registry's ignorable
// problems.
#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "norvel_test/hklm_sandbox.h"
#include "norvel_test/log_capture.h"
#include "norvel_test/temp_folder.h"
#include "product_libraries.h"
#include "suite/qv_def_cfg_provider_helper.h"
#include "suite/qv_xml_base.h"

namespace GsTest {

constexpr wchar_t kProtcat[] = L"SOFTWARE\\Quorva\\QWK\\Settings\\protcat";
constexpr wchar_t kDelInfoAlerts[] = L"SOFTWARE\\Quorva\\QWK\\Settings\\qvcfgpv\\delinfoalerts";

// The configuration document with these sections' contents.
std::string document(const std::string& rules, const std::string& vorp, const std::string& globalSettings =
                                                                           "<GlobalSettings><OptionList/></GlobalSettings>");
std::string alert(const std::string& id, int value, const std::string& display = "D", const std::string& appId = "A");
std::string group(const std::string& id, const std::vector<std::string>& alerts);

class ConfigTest : public ::testing::Test {
 protected:
  ConfigTest();
  ~ConfigTest() override;

  std::wstring configPath() const { return folder_.file(L"QvConfig.dat"); }
  // The utility library's calls as the fixture gives them (after a test replaced them).
  void useTestFolder();
  // Writes the document as the scrambled file.
  void writeConfig(const std::string& xml);
  // Writes these bytes as the file.
  void writeFileBytes(const std::string& bytes);
  std::string configBytes() const;
  // The file read back: per match of the XPath, the attributes asked (or "(none)").
  std::vector<std::vector<std::wstring>> stored(const std::wstring& xpath, const std::vector<const wchar_t*>& names);
  // An ignorable problem of the registry (category "Cat").
  void problem(const std::wstring& provider, const std::wstring& rule, DWORD affinity, DWORD textId = 26101);

  NorvelTest::HklmSandbox sandbox_;
  NorvelTest::TempFolder folder_{L"gs"};
  LinksTest::ProductLibraries libraries_{0};
  NorvelTest::LogCapture log_;
};

}  // namespace GsTest
