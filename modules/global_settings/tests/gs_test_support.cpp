/*
 * Builds configuration documents as text, puts them on disk in scrambled form and reads the result
 * back by XPath, while the provider's folder lookup and key deletion are redirected to the test.
 * The fixture's constructor installs those replacements and its destructor clears them, so the
 * provider finds the same file that the write helpers fill.
 */
#include "gs_test_support.h"

#include "base/unique_handle.h"
#include "suite/tests/stored_xml.h"

namespace GsTest {

std::string document(const std::string& rules, const std::string& vorp, const std::string& globalSettings) {
  // The parts go in unescaped, so a caller must pass well-formed XML.
  return "<?xml version=\"1.0\" encoding=\"utf-8\"?><Configuration version=\"1.1\"><IgnoreRuleList>" + rules +
         "</IgnoreRuleList><QWK_AlertSettings/><VORP_AlertSettings>" + globalSettings + vorp +
         "</VORP_AlertSettings></Configuration>";
}

std::string alert(const std::string& id, int value, const std::string& display, const std::string& appId) {
  return "<Alert id=\"" + id + "\" display=\"" + display + "\" app_id=\"" + appId +
         "\"><option option_id=\"0\" value=\"" + std::to_string(value) + "\"/></Alert>";
}

std::string group(const std::string& id, const std::vector<std::string>& alerts) {
  std::string text = "<Group group_id=\"" + id + "\" group_display=\"GD\">";
  for (const auto& a : alerts) text += a;
  return text + "</Group>";
}

ConfigTest::ConfigTest() {
  // A fatal ASSERT can't be used in a constructor, since it returns from the function.
  EXPECT_TRUE(sandbox_.ok());
  useTestFolder();
}

void ConfigTest::useTestFolder() {
  QvDefCfgUtilityCalls calls;
  const std::wstring folder = folder_.path();
  calls.appDataFolder = [folder](std::wstring& out) {
    out = folder;
    return Norvel::Services::QvUtilStatus{};
  };
  calls.deleteKey = [](const std::wstring& fullPath) -> DWORD {
    const std::wstring root = L"HKEY_LOCAL_MACHINE\\";
    // Only full HKLM paths pass: "HKEY_LOCAL_MACHINE\SOFTWARE\X" deletes the tree "SOFTWARE\X".
    if (fullPath.compare(0, root.size(), root) != 0) return ERROR_INVALID_PARAMETER;
    return RegDeleteTreeW(HKEY_LOCAL_MACHINE, fullPath.substr(root.size()).c_str());
  };
  CQvDefCfgProvider_Helper::setUtilityCalls(calls);
}

// The calls are set statically and would otherwise outlive this fixture and its folder.
ConfigTest::~ConfigTest() { CQvDefCfgProvider_Helper::setUtilityCalls({}); }

void ConfigTest::writeConfig(const std::string& xml) {
  std::string bytes;
  // A failure returns from this helper only: nothing is written, yet the test body runs on.
  ASSERT_TRUE(QvXml::buildScrambledFile(xml, bytes));
  writeFileBytes(bytes);
}

void ConfigTest::writeFileBytes(const std::string& bytes) {
  // Opened without sharing, so this fails while another handle to the file is open.
  Norvel::UniqueFileHandle file(CreateFileW(configPath().c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
  ASSERT_TRUE(file);
  DWORD written = 0;
  ASSERT_TRUE(WriteFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr));
}

std::string ConfigTest::configBytes() const { return QvXmlTest::fileBytes(configPath()); }

std::vector<std::vector<std::wstring>> ConfigTest::stored(const std::wstring& xpath,
                                                           const std::vector<const wchar_t*>& names) {
  QvXmlTest::Stored read = QvXmlTest::readStored(configPath(), xpath, names);
  // Keeps an unloadable file distinct from an XPath without matches, which gives no rows.
  if (!read.loaded) return {{L"(no file)"}};
  return read.rows;
}

void ConfigTest::problem(const std::wstring& provider, const std::wstring& rule, DWORD affinity, DWORD textId) {
  const std::wstring key = std::wstring(kProtcat) + L"\\Cat\\" + provider + L"\\" + rule;
  ASSERT_TRUE(NorvelTest::HklmSandbox::setDword(key, L"ProblemAffinity", affinity));
  ASSERT_TRUE(NorvelTest::HklmSandbox::setDword(key, L"IgnoreproblemResid", textId));
}

}  // namespace GsTest
