// The check of a remediation program before it is registered: the folders it must lie below,
// the path forms refused before the file system is touched, and the trust check made on the
// file held open.
#include <windows.h>
#include <knownfolders.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/shl_obj_api.h"
#include "base/unique_handle.h"
#include "norvel_test/hklm_sandbox.h"
#include "norvel_test/temp_folder.h"
#include "remediation_program.h"

namespace Norvel {
namespace {

using NorvelTest::HklmSandbox;
using NorvelTest::TempFolder;

bool writeFile(const std::wstring& path) {
  CreateDirectoryW(path.substr(0, path.rfind(L'\\')).c_str(), nullptr);
  Norvel::UniqueFileHandle file(
      CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return false;
  DWORD written = 0;
  WriteFile(file.get(), "MZ", 2, &written, nullptr);
  return true;
}

TEST(RemediationProgram, OnlyAHeldTrustedProgramBelowTheSuitesFolders) {
  TempFolder root(L"remediation");
  const std::wstring suite = root / L"Suite";
  for (const wchar_t* name : {L"Suite\\fix.exe", L"Suite\\sub\\fix.exe", L"Suite\\fix.bat", L"Suite-evil\\fix.exe",
                              L"Other\\fix.exe"}) {
    ASSERT_TRUE(writeFile(root / name)) << name;
  }
  PathAPI files;
  std::vector<std::wstring> trusted;
  bool heldWhileChecked = true;
  const HeldFileTrust trust = [&](const HeldFile& file) -> uint32_t {
    Norvel::UniqueFileHandle writer(CreateFileW(file.path, GENERIC_WRITE,
                                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                                OPEN_EXISTING, 0, nullptr));
    if (writer) heldWhileChecked = false;
    trusted.push_back(file.path);
    return std::wstring(file.path).find(L"\\sub\\") != std::wstring::npos ? ERROR_ACCESS_DENIED : 0;
  };
  struct Case {
    std::wstring path;
    uint32_t expected;
  } cases[] = {
      {suite + L"\\fix.exe", 0},
      {suite + L"\\sub\\fix.exe", ERROR_ACCESS_DENIED},  // the trust check refuses it
      {root / L"Suite-evil\\fix.exe", ERROR_ACCESS_DENIED},
      {root / L"Other\\fix.exe", ERROR_ACCESS_DENIED},
      {suite + L"\\..\\Other\\fix.exe", ERROR_BAD_PATHNAME},
      {suite + L"\\fix.bat", ERROR_BAD_PATHNAME},
      {L"fix.exe", ERROR_BAD_PATHNAME},
      {L"\"" + suite + L"\\fix.exe\"", ERROR_BAD_PATHNAME},
      {suite + L"\\fix.exe /uninstall", ERROR_BAD_PATHNAME},
      {suite + L"\\missing.exe", ERROR_FILE_NOT_FOUND},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.path.begin(), c.path.end()));
    EXPECT_EQ(checkRemediationProgram(c.path, {root / L"Other-not", suite + L"\\"}, files, trust), c.expected);
  }
  EXPECT_EQ(trusted, (std::vector<std::wstring>{suite + L"\\fix.exe", suite + L"\\sub\\fix.exe"}));
  EXPECT_TRUE(heldWhileChecked) << "the file could be written while it was checked";
  // Without any folder of the suite nothing is registered.
  EXPECT_EQ(checkRemediationProgram(suite + L"\\fix.exe", {}, files, trust), static_cast<uint32_t>(ERROR_ACCESS_DENIED));
}

// The suite's install folders (one list for every deliverable) come from HKLM and the
// program-files folder: each once in any case, without trailing separators, plain full paths only.
TEST(RemediationProgram, TheSuitesInstallFoldersComeFromHklm) {
  HklmSandbox sandbox;
  ASSERT_TRUE(sandbox.ok());
  Tessel::ShlObjAPI shell;
  const std::wstring programFiles = Tessel::knownFolderPath(shell, FOLDERID_ProgramFiles);
  ASSERT_FALSE(programFiles.empty());
  // Nothing installed: the product's default folder and the program files' "Quorva" folder.
  EXPECT_EQ(suiteInstallFolders(),
            (std::vector<std::wstring>{programFiles + L"\\Quorva\\QWK", programFiles + L"\\Quorva"}));
  ASSERT_TRUE(HklmSandbox::setText(L"SOFTWARE\\Quorva\\QWK", L"Install Dir", L"C:\\Suite\\QWK\\"));
  ASSERT_TRUE(HklmSandbox::setDword(L"SOFTWARE\\Quorva\\UPDMGR\\InstallSettings", L"Install Dir", 7));
  ASSERT_TRUE(HklmSandbox::setText(L"SOFTWARE\\Quorva\\Platform", L"Install Dir", L"c:\\suite\\qwk/"));
  ASSERT_TRUE(HklmSandbox::setText(L"SOFTWARE\\QUORVA\\HOSTREL", L"Install Dir", L"C:\\Suite\\Host"));
  ASSERT_TRUE(HklmSandbox::setText(L"SOFTWARE\\Classes\\CLSID\\{E0EC0F2B-773D-4dd7-BE6C-7D85D6AA6269}\\LocalServer32",
                                   L"", L"\"C:\\Suite\\Agent\\QvAgent.exe\" /embedding"));
  EXPECT_EQ(suiteInstallFolders(), (std::vector<std::wstring>{L"C:\\Suite\\QWK", L"C:\\Suite\\Host",
                                                              L"C:\\Suite\\Agent", programFiles + L"\\Quorva"}));
  // A folder that is no full path would be taken relative to the service's own folder.
  ASSERT_TRUE(HklmSandbox::setText(L"SOFTWARE\\QUORVA\\HOSTREL", L"Install Dir", L"Suite\\Host"));
  EXPECT_EQ(suiteInstallFolders(),
            (std::vector<std::wstring>{L"C:\\Suite\\QWK", L"C:\\Suite\\Agent", programFiles + L"\\Quorva"}));
}

}  // namespace
}  // namespace Norvel
