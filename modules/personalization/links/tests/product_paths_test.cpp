// Product paths, page ids and small product facts. Class registrations are written under the
// machine's classes (HKLM "SOFTWARE\Classes", the sandbox's where a test has one) or the user's
// (HKCU "Software\Classes") for ids of the test's own, and removed again.
#include "links/product_paths.h"

#include <knownfolders.h>
#include <objbase.h>
#include <shlobj.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/unique_handle.h"
#include "links/ui_pages.h"
#include "norvel_test/hklm_sandbox.h"
#include "norvel_test/log_capture.h"
#include "norvel_test/saved_registry_key.h"

using NorvelTest::HklmSandbox;

namespace {

constexpr wchar_t kProductClass[] = L"{7323885B-407F-4839-9695-96F545FF6286}";

std::string narrow(const std::wstring& text) { return std::string(text.begin(), text.end()); }

std::wstring newClassId() {
  GUID id;
  EXPECT_EQ(CoCreateGuid(&id), S_OK);
  wchar_t text[40] = L"";
  StringFromGUID2(id, text, 40);
  return text;
}

// A class registration of the test's own in the machine's classes (or the user's), removed at
// the end.
class ClassRegistration {
 public:
  explicit ClassRegistration(std::wstring id, HKEY hive = HKEY_LOCAL_MACHINE)
      : id_(std::move(id)), hive_(hive), saved_(hive, L"SOFTWARE\\Classes\\CLSID\\" + id_) {}
  void server(const wchar_t* kind, DWORD type, const std::wstring& path) {
    const std::wstring key = L"SOFTWARE\\Classes\\CLSID\\" + id_ + L"\\" + kind;
    ASSERT_EQ(RegSetKeyValueW(hive_, key.c_str(), nullptr, type, path.c_str(),
                              static_cast<DWORD>((path.size() + 1) * sizeof(wchar_t))),
              0);
  }
  const std::wstring& id() const { return id_; }

 private:
  std::wstring id_;
  HKEY hive_;
  NorvelTest::SavedRegistryKey saved_;
};

std::wstring bracesOff(const std::wstring& id) { return id.substr(1, id.size() - 2); }

TEST(ProductPaths, ModulePathFromClassId) {
  struct Case {
    const char* what;
    const wchar_t* kind;
    DWORD type;
    const wchar_t* registered;
    bool found;
    const wchar_t* path;
  } cases[] = {
      {"library", L"InprocServer32", REG_SZ, L"C:\\Suite\\server.dll", true, L"C:\\Suite\\server.dll"},
      {"program", L"LocalServer32", REG_SZ, L"C:\\Suite\\server.exe", true, L"C:\\Suite\\server.exe"},
      {"quoted path", L"LocalServer32", REG_SZ, L"\"C:\\Suite\\s p.exe\"", true, L"C:\\Suite\\s p.exe"},
      {"quoted path with arguments", L"LocalServer32", REG_SZ, L"\"C:\\Suite\\s.exe\" /a", true,
       L"\"C:\\Suite\\s.exe\" /a"},
      {"two quotes only", L"LocalServer32", REG_SZ, L"\"\"", true, L"\"\""},
      {"expandable text, not expanded", L"InprocServer32", REG_EXPAND_SZ, L"%ProgramFiles%\\s.dll", true,
       L"%ProgramFiles%\\s.dll"},
      {"empty", L"InprocServer32", REG_SZ, L"", false, L""},
      {"not text", L"InprocServer32", REG_BINARY, L"C:\\x.dll", false, L""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ClassRegistration registration(newClassId());
    registration.server(c.kind, c.type, c.registered);
    for (const std::wstring& id : {registration.id(), bracesOff(registration.id()),
                                   registration.id().substr(1), registration.id().substr(0, 37)}) {
      SCOPED_TRACE(narrow(id));
      wchar_t buffer[64];
      wmemset(buffer, L'#', 64);
      EXPECT_EQ(QvGetModulePathFromClsid(id.c_str(), buffer, 64), c.found);
      EXPECT_EQ(std::wstring(buffer), c.path);
    }
  }
  ClassRegistration both(newClassId());
  both.server(L"InprocServer32", REG_SZ, L"C:\\in.dll");
  both.server(L"LocalServer32", REG_SZ, L"C:\\local.exe");
  wchar_t buffer[64];
  EXPECT_TRUE(QvGetModulePathFromClsid(both.id().c_str(), buffer, 64));
  EXPECT_STREQ(buffer, L"C:\\in.dll") << "the library's registration first";
  // The path must fit with its terminator.
  EXPECT_FALSE(QvGetModulePathFromClsid(both.id().c_str(), buffer, 9));
  EXPECT_STREQ(buffer, L"");
  EXPECT_TRUE(QvGetModulePathFromClsid(both.id().c_str(), buffer, 10));
  // A quoted path must fit without its quotes; a value far longer than the buffer is not read.
  ClassRegistration quoted(newClassId());
  quoted.server(L"InprocServer32", REG_SZ, L"\"C:\\q.dll\"");
  EXPECT_TRUE(QvGetModulePathFromClsid(quoted.id().c_str(), buffer, 9));
  EXPECT_STREQ(buffer, L"C:\\q.dll");
  EXPECT_FALSE(QvGetModulePathFromClsid(quoted.id().c_str(), buffer, 8));
  ClassRegistration huge(newClassId());
  huge.server(L"InprocServer32", REG_SZ, L"C:\\" + std::wstring(20000, L'x') + L".dll");
  EXPECT_FALSE(QvGetModulePathFromClsid(huge.id().c_str(), buffer, 64));
  EXPECT_STREQ(buffer, L"");
  EXPECT_FALSE(QvGetModulePathFromClsid(newClassId().c_str(), buffer, 64)) << "not registered";
  // The user's classes name no program: a user could otherwise choose it.
  ClassRegistration user(newClassId(), HKEY_CURRENT_USER);
  user.server(L"LocalServer32", REG_SZ, L"C:\\Users\\u\\evil.exe");
  EXPECT_FALSE(QvGetModulePathFromClsid(user.id().c_str(), buffer, 64));
  ClassRegistration overridden(both.id(), HKEY_CURRENT_USER);
  overridden.server(L"InprocServer32", REG_SZ, L"C:\\Users\\u\\evil.dll");
  EXPECT_TRUE(QvGetModulePathFromClsid(both.id().c_str(), buffer, 64));
  EXPECT_STREQ(buffer, L"C:\\in.dll") << "the machine's registration, whatever the user's says";
  EXPECT_FALSE(QvGetModulePathFromClsid(L"", buffer, 64));
  EXPECT_FALSE(QvGetModulePathFromClsid(nullptr, buffer, 64));
  EXPECT_FALSE(QvGetModulePathFromClsid(both.id().c_str(), nullptr, 64));
  EXPECT_FALSE(QvGetModulePathFromClsid(both.id().c_str(), buffer, 0));
  EXPECT_FALSE(QvGetModulePathFromClsid(both.id().c_str(), buffer, -1));
}

// The program of a type or a scheme, from the machine's classes only. Each row writes the
// sandbox's HKLM "SOFTWARE\Classes" (and the user's classes where it says so, under names of
// the test's own that are put back afterwards).
TEST(ProductPaths, RegisteredHandlerOfTheMachine) {
  struct Value {
    std::wstring key;  // below "SOFTWARE\Classes\"
    DWORD type;
    std::wstring text;
    HKEY hive = HKEY_LOCAL_MACHINE;
  };
  const std::wstring command = L"\\shell\\open\\command";
  const std::wstring reader = L"C:\\Program Files\\Reader\\reader.exe";
  struct Case {
    const char* what;
    std::wstring association;
    std::vector<Value> values;
    DWORD status;
    std::wstring program;  // empty: left as it was
  } cases[] = {
      {"through the type's ProgID, quoted",
       L".nvt", {{L".nvt", REG_SZ, L"NvTest.Doc"}, {L"NvTest.Doc" + command, REG_SZ, L"\"" + reader + L"\" \"%1\""}}, 0,
       reader},
      {"unquoted, up to the .exe a blank follows",
       L".nvt", {{L".nvt", REG_SZ, L"NvTest.Doc"}, {L"NvTest.Doc" + command, REG_SZ, reader + L" /open %1"}}, 0, reader},
      {"unquoted, ending with the .exe", L".nvt", {{L".nvt" + command, REG_SZ, L"C:\\Tools\\view.exe"}}, 0,
       L"C:\\Tools\\view.exe"},
      {"an .exe inside a folder's name is not the end",
       L".nvt", {{L".nvt" + command, REG_SZ, L"C:\\a.exe.d\\view.EXE %1"}}, 0, L"C:\\a.exe.d\\view.EXE"},
      {"leading blanks", L".nvt", {{L".nvt" + command, REG_SZ, L"  \"" + reader + L"\" %1"}}, 0, reader},
      {"the type's own command", L".nvt", {{L".nvt" + command, REG_SZ, L"\"" + reader + L"\" %1"}}, 0, reader},
      {"a ProgID without a command: the type's own",
       L".nvt", {{L".nvt", REG_SZ, L"NvTest.Doc"}, {L".nvt" + command, REG_SZ, L"\"" + reader + L"\" %1"}}, 0, reader},
      {"the ProgID's command before the type's own",
       L".nvt",
       {{L".nvt", REG_SZ, L"NvTest.Doc"}, {L"NvTest.Doc" + command, REG_SZ, L"\"" + reader + L"\" %1"},
        {L".nvt" + command, REG_SZ, L"C:\\Other\\other.exe %1"}},
       0, reader},
      {"a ProgID that names a key below another is not followed",
       L".nvt", {{L".nvt", REG_SZ, L"CLSID\\x"}, {L"CLSID\\x" + command, REG_SZ, L"\"" + reader + L"\" %1"}},
       ERROR_NO_ASSOCIATION, L""},
      {"an expandable command is expanded", L".nvt",
       {{L".nvt" + command, REG_EXPAND_SZ, L"%NVT_READERS%\\reader.exe %1"}}, 0, reader},
      {"a plain text is not", L".nvt", {{L".nvt" + command, REG_SZ, L"%NVT_READERS%\\reader.exe %1"}},
       ERROR_BAD_PATHNAME, L""},
      {"a scheme's command", L"nvtproto", {{L"nvtproto" + command, REG_SZ, L"\"" + reader + L"\" -url \"%1\""}}, 0,
       reader},
      {"a program without its folder", L".nvt", {{L".nvt" + command, REG_SZ, L"reader.exe %1"}}, ERROR_BAD_PATHNAME,
       L""},
      {"a relative folder", L".nvt", {{L".nvt" + command, REG_SZ, L"\"C:\\x\\..\\reader.exe\" %1"}},
       ERROR_BAD_PATHNAME, L""},
      {"a quote that does not end", L".nvt", {{L".nvt" + command, REG_SZ, L"\"" + reader + L" %1"}}, ERROR_BAD_PATHNAME,
       L""},
      {"no .exe", L".nvt", {{L".nvt" + command, REG_SZ, L"C:\\Windows\\view.com %1"}}, ERROR_BAD_PATHNAME, L""},
      {"a batch file", L".nvt", {{L".nvt" + command, REG_SZ, L"\"C:\\x\\open.bat\" \"%1\""}}, ERROR_BAD_PATHNAME, L""},
      {"a device path", L".nvt", {{L".nvt" + command, REG_SZ, L"\"\\\\?\\" + reader + L"\" %1"}}, ERROR_BAD_PATHNAME,
       L""},
      {"an empty command", L".nvt", {{L".nvt" + command, REG_SZ, L""}}, ERROR_NO_ASSOCIATION, L""},
      {"a command that is no text", L".nvt", {{L".nvt" + command, REG_BINARY, L"C:\\x\\v.exe"}}, ERROR_NO_ASSOCIATION,
       L""},
      {"nothing registered", L".nvt", {}, ERROR_NO_ASSOCIATION, L""},
      {"the user's classes alone",
       L".nvt", {{L".nvt" + command, REG_SZ, L"\"C:\\Users\\u\\evil.exe\" %1", HKEY_CURRENT_USER}},
       ERROR_NO_ASSOCIATION, L""},
      {"the machine's, whatever the user's say",
       L".nvt",
       {{L".nvt", REG_SZ, L"NvTest.Doc"}, {L"NvTest.Doc" + command, REG_SZ, L"\"" + reader + L"\" %1"},
        {L".nvt", REG_SZ, L"NvTest.Doc", HKEY_CURRENT_USER},
        {L"NvTest.Doc" + command, REG_SZ, L"\"C:\\Users\\u\\evil.exe\" %1", HKEY_CURRENT_USER},
        {L".nvt" + command, REG_SZ, L"\"C:\\Users\\u\\evil.exe\" %1", HKEY_CURRENT_USER}},
       0, reader},
      {"a scheme of the user's", L"nvtproto",
       {{L"nvtproto" + command, REG_SZ, L"\"C:\\Users\\u\\evil.exe\" %1", HKEY_CURRENT_USER}}, ERROR_NO_ASSOCIATION,
       L""},
  };
  SetEnvironmentVariableW(L"NVT_READERS", L"C:\\Program Files\\Reader");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    HklmSandbox sandbox;
    ASSERT_TRUE(sandbox.ok());
    NorvelTest::SavedRegistryKey userType(HKEY_CURRENT_USER, L"Software\\Classes\\.nvt");
    NorvelTest::SavedRegistryKey userProgId(HKEY_CURRENT_USER, L"Software\\Classes\\NvTest.Doc");
    NorvelTest::SavedRegistryKey userScheme(HKEY_CURRENT_USER, L"Software\\Classes\\nvtproto");
    for (const auto& v : c.values) {
      const std::wstring key = L"SOFTWARE\\Classes\\" + v.key;
      ASSERT_EQ(RegSetKeyValueW(v.hive, key.c_str(), nullptr, v.type, v.text.c_str(),
                                static_cast<DWORD>((v.text.size() + 1) * sizeof(wchar_t))),
                0);
    }
    std::wstring program = L"poison";
    EXPECT_EQ(QvGetRegisteredHandler(c.association.c_str(), program), c.status);
    EXPECT_EQ(narrow(program), narrow(c.program.empty() ? L"poison" : c.program));
  }
  SetEnvironmentVariableW(L"NVT_READERS", nullptr);
  for (const wchar_t* name : {L"", L"..\\CLSID", L".a\\b", L"a/b", L"a\tb"}) {
    SCOPED_TRACE(narrow(name));
    std::wstring program = L"poison";
    EXPECT_EQ(QvGetRegisteredHandler(name, program), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(program, L"poison");
  }
  std::wstring program;
  EXPECT_EQ(QvGetRegisteredHandler(nullptr, program), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

std::wstring programFilesFolder() {
  Norvel::UniqueCoTaskMem<wchar_t> path;
  EXPECT_EQ(SHGetKnownFolderPath(FOLDERID_ProgramFiles, 0, nullptr, path.put()), S_OK);
  return path.get();
}

TEST(ProductPaths, InstallFolder) {
  const std::wstring fallback = programFilesFolder() + L"\\Quorva\\QWK\\";
  struct Case {
    const char* what;
    DWORD type;  // of "Install Dir"; REG_NONE: missing
    const wchar_t* installDir;
    const wchar_t* classServer;  // null: the product class is not registered
    const std::wstring want;
  } cases[] = {
      {"the registered folder", REG_SZ, L"C:\\Quorva\\QWK", nullptr, L"C:\\Quorva\\QWK\\"},
      {"with its backslash", REG_SZ, L"C:\\Quorva\\QWK\\", nullptr, L"C:\\Quorva\\QWK\\"},
      {"one leading quote skipped", REG_SZ, L"\"C:\\Quorva\\QWK", nullptr, L"C:\\Quorva\\QWK\\"},
      {"the class's folder", REG_NONE, L"", L"D:\\Product\\bin\\qwk.exe", L"D:\\Product\\bin\\"},
      {"an expandable folder does not count", REG_EXPAND_SZ, L"C:\\X", L"D:\\Product\\qwk.exe", L"D:\\Product\\"},
      {"an empty folder does not count", REG_SZ, L"", nullptr, fallback},
      {"a class path without a folder", REG_NONE, L"", L"qwk.exe", fallback},
      {"neither", REG_NONE, L"", nullptr, fallback},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    HklmSandbox sandbox;
    ClassRegistration product(kProductClass);
    ASSERT_FALSE(product.id().empty());
    if (c.type != REG_NONE) {
      ASSERT_EQ(RegSetKeyValueW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Quorva\\QWK", L"Install Dir", c.type, c.installDir,
                                static_cast<DWORD>((wcslen(c.installDir) + 1) * sizeof(wchar_t))),
                0);
    }
    if (c.classServer) product.server(L"LocalServer32", REG_SZ, c.classServer);
    wchar_t buffer[MAX_PATH];
    EXPECT_EQ(QvGetQwkInstallDir(buffer, MAX_PATH), 0u);
    EXPECT_EQ(std::wstring(buffer), c.want);
    // Too small a buffer gives 122 and an empty one; just large enough works.
    const DWORD needed = static_cast<DWORD>(c.want.size() + 1);
    EXPECT_EQ(QvGetQwkInstallDir(buffer, needed - 1), 122u);
    EXPECT_STREQ(buffer, L"");
    EXPECT_EQ(QvGetQwkInstallDir(buffer, needed), 0u);
  }
  wchar_t buffer[4];
  EXPECT_EQ(QvGetQwkInstallDir(nullptr, 4), 87u);
  EXPECT_EQ(QvGetQwkInstallDir(buffer, 0), 87u);
}

TEST(ProductPaths, ShortPathIsThePathWhenItFits) {
  NorvelTest::LogCapture log;
  wchar_t buffer[8];
  wmemset(buffer, L'#', 8);
  EXPECT_EQ(QvGetShortPathName(L"C:\\abcd", buffer, 8), 7u);
  EXPECT_STREQ(buffer, L"C:\\abcd");
  EXPECT_TRUE(log.has(3, L"GetShortPathName C:\\abcd"));
  wmemset(buffer, L'#', 8);
  EXPECT_EQ(QvGetShortPathName(L"C:\\abcde", buffer, 8), 0u);
  EXPECT_EQ(buffer[0], L'#');
  EXPECT_TRUE(log.has(4, L"GetShortPathName C:\\abcde buffer 8 is too small"));
  EXPECT_EQ(QvGetShortPathName(L"C:\\PROGRA~1", buffer, 0), 0u);
  EXPECT_EQ(QvGetShortPathName(nullptr, buffer, 8), 0u);
  for (const auto& record : log.records()) EXPECT_EQ(record.file, L"qvshortpath");
}

TEST(ProductPaths, OfferCenterFlag) {
  const std::wstring key = L"software\\quorva\\qwk\\appinfo\\substitute\\queryparams";
  struct Case {
    const char* what;
    DWORD type;  // REG_NONE: missing
    const wchar_t* text;
    bool enabled;
  } cases[] = {
      {"1", REG_SZ, L"1", true},       {"0", REG_SZ, L"0", false},      {"11", REG_SZ, L"11", false},
      {"empty", REG_SZ, L"", false},   {"a number", REG_DWORD, L"", false}, {"missing", REG_NONE, L"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    HklmSandbox sandbox;
    if (c.type == REG_SZ) {
      ASSERT_TRUE(HklmSandbox::setText(key, L"OCEnable", c.text));
    }
    if (c.type == REG_DWORD) {
      ASSERT_TRUE(HklmSandbox::setDword(key, L"OCEnable", 1));
    }
    EXPECT_EQ(IsOCEnabled(), c.enabled);
  }
}

TEST(UIPages, PageIds) {
  NorvelTest::LogCapture log;
  struct Case {
    const wchar_t* asked;
    const wchar_t* want;
  } cases[] = {
      {L"home", L"home"},
      {L"HOME", L"home"},
      {L"Personalization", L"personalization"},
      {L"quarantined_item", L"quarantined_item"},
      {L"quarantined_items", L"quarantined_items"},
      {L"network_manager_accept_trust", L"network_manager_accept_trust"},
      {L"quarantined", nullptr},
      {L"home ", nullptr},
      {L"", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(narrow(c.asked));
    const wchar_t* got = IsValidPageID(c.asked);
    if (c.want == nullptr) {
      EXPECT_EQ(got, nullptr);
      EXPECT_TRUE(log.has(4, std::wstring(L"Invalid page id:") + c.asked));
    } else {
      ASSERT_NE(got, nullptr);
      EXPECT_STREQ(got, c.want);
    }
  }
  EXPECT_EQ(IsValidPageID(nullptr), nullptr);
}

}  // namespace
