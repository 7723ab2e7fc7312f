// The locale loader over the resource library stand-ins. This program never binds the
// resource-localisation library: the UI language is 1033 and libraries load plainly.
#include "links/qv_vorp_locale2.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "norvel_test/log_capture.h"
#include "product_libraries.h"
#include "runtime/rt_mui.h"

using LinksTest::ProductLibraries;
using NorvelTest::HklmSandbox;

namespace {

class LocaleLoader : public ::testing::Test {
 protected:
  // The texts expected below hold for 1033 only. A fatal failure in SetUp keeps the test body from
  // running.
  void SetUp() override { ASSERT_EQ(Norvel::rtMuiGetMappedLocale(), 1033) << "no resource-localisation library"; }

  // The text and status of one string load.
  std::pair<DWORD, std::wstring> load(CQvVORPLocale2& locale, UINT id) {
    wchar_t buffer[128];
    // The marks make a load that writes nothing visible as 128 signs, not as an empty text;
    // wcsnlen below stops at the end of the buffer when no terminator was written.
    wmemset(buffer, L'#', 128);
    DWORD status = locale.LoadString(id, buffer, 128);
    return {status, std::wstring(buffer, wcsnlen(buffer, 128))};
  }

  HklmSandbox sandbox;
  NorvelTest::LogCapture log;
};

// The partner's text where it has one (an empty one does not count), else the product
// library's, else 1168; without a partner library every string is the product's.
TEST_F(LocaleLoader, PartnerTextFirstThenTheProductLibrary) {
  // String 4 is in the partner library alone, so it turns into 1168 (ERROR_NOT_FOUND) without one,
  // while 999 is in neither.
  struct Case {
    UINT id;
    DWORD withPartner;
    const wchar_t* partnerText;
    DWORD withoutPartner;
    const wchar_t* productText;
  } cases[] = {
      {1, 0, L"Product one", 0, L"Product one"},
      {2, 0, L"Partner two", 0, L"Product two"},
      {3, 0, L"Product three", 0, L"Product three"},
      {4, 0, L"Partner four", 1168, L""},
      {999, 1168, L"", 1168, L""},
  };
  // A partner language of 0 sets the libraries up without a partner, and the checks below choose
  // their column by it.
  for (unsigned partnerLcid : {1033u, 0u}) {
    ProductLibraries libraries(partnerLcid);
    CQvVORPLocale2 locale;
    // Null stands for the registered resource library, and 0 is an application number that may
    // load it.
    ASSERT_EQ(locale.Initialize(nullptr, 0), 0u);
    EXPECT_EQ(ProductLibraries::loaded(libraries.partnerLibrary(1033)), partnerLcid != 0);
    EXPECT_TRUE(ProductLibraries::loaded(libraries.oemUiLibrary())) << "Skinmold.dll beside UIDll";
    for (const auto& c : cases) {
      SCOPED_TRACE("string " + std::to_string(c.id) + (partnerLcid ? " with" : " without") + " the partner");
      auto got = load(locale, c.id);
      EXPECT_EQ(got.first, partnerLcid ? c.withPartner : c.withoutPartner);
      EXPECT_EQ(got.second, partnerLcid ? c.partnerText : c.productText);
    }
    // Unload must let go of all three libraries. A later load answers 575, the same as before
    // Initialize, and does not bring them back.
    locale.Unload();
    EXPECT_FALSE(ProductLibraries::loaded(libraries.resourceLibrary()));
    EXPECT_FALSE(ProductLibraries::loaded(libraries.partnerLibrary(1033)));
    EXPECT_FALSE(ProductLibraries::loaded(libraries.oemUiLibrary()));
    EXPECT_EQ(load(locale, 1).first, 575u) << "unloaded";
  }
}

// The first four blocks share one registration, and the one that spoils it comes last of them;
// each later case makes a set of libraries of its own. Every locale is a new object, so no block
// depends on what another one loaded.
TEST_F(LocaleLoader, InitializeOutcomes) {
  ProductLibraries libraries(1033);
  {
    CQvVORPLocale2 locale;
    EXPECT_EQ(load(locale, 1).first, 575u) << "before Initialize";
    EXPECT_TRUE(log.has(4, L"CQvVORPLocale2::_LoadResourceDll", L"Initialize not called."));
    // 3 is ERROR_PATH_NOT_FOUND. A failed Initialize counts as none: the next load gives 575 again
    // and no partner library is loaded.
    EXPECT_EQ(locale.Initialize(L"QvRes.dll", 0), 3u) << "a path without a folder";
    EXPECT_EQ(load(locale, 1).first, 575u);
    EXPECT_FALSE(ProductLibraries::loaded(libraries.partnerLibrary(1033)));
  }
  {
    // A resource library given by the caller; the partner is looked for beside it.
    NorvelTest::TempFolder other(L"links");
    const std::wstring library = other.file(L"QvRes.dll");
    ASSERT_TRUE(NorvelTest::copyStandIn(L"resourcelibs\\QvRes.dll", library));
    CQvVORPLocale2 locale;
    ASSERT_EQ(locale.Initialize(library.c_str(), 0), 0u);
    // The other folder has no partner library, so string 2 is the product's text although the
    // registered folder has a partner's for it.
    EXPECT_EQ(load(locale, 2).second, L"Product two");
    EXPECT_TRUE(ProductLibraries::loaded(library));
    EXPECT_FALSE(ProductLibraries::loaded(libraries.resourceLibrary()));
    EXPECT_FALSE(ProductLibraries::loaded(libraries.partnerLibrary(1033)));
    EXPECT_TRUE(ProductLibraries::loaded(libraries.oemUiLibrary())) << "beside the registered UIDll";
  }
  {
    // Only applications 0 and 1 may load the resource library; the partner still answers.
    CQvVORPLocale2 locale;
    // Initialize accepts application 2. String 2 is answered by the partner; string 1, which the
    // partner lacks, needs the resource library and gets 50 (ERROR_NOT_SUPPORTED).
    ASSERT_EQ(locale.Initialize(nullptr, 2), 0u);
    EXPECT_EQ(load(locale, 2).second, L"Partner two");
    EXPECT_EQ(load(locale, 1).first, 50u);
  }
  {
    // A registered library that is not there: every load from it gives the load error (as data,
    // the file is not found: 2).
    ASSERT_TRUE(HklmSandbox::setText(ProductLibraries::kRegistration, L"ResDll", libraries.folder.file(L"no.dll")));
    CQvVORPLocale2 locale;
    // Succeeds although the file is missing. The error shows at a load that the partner cannot
    // answer, such as string 1.
    ASSERT_EQ(locale.Initialize(nullptr, 0), 0u);
    log.clear();
    EXPECT_EQ(load(locale, 1).first, 2u);
    EXPECT_TRUE(log.has(4, L"CQvVORPLocale2::_LoadResourceDll", L"Loadlibrary for resource dll failed. Error:2"));
  }
  // The registration must be there, and be text.
  struct Broken {
    const char* what;
    const wchar_t* name;
    DWORD type;
    // 13 is ERROR_INVALID_DATA, for a value of the wrong type; 234 is ERROR_MORE_DATA, for a text
    // that is too long.
    DWORD status;
  } broken[] = {
      {"ResDll as a number", L"ResDll", REG_DWORD, 13},
      {"UIDll as a number", L"UIDll", REG_DWORD, 13},
      {"ResDll too long", L"ResDll", REG_SZ, 234},
  };
  for (const auto& b : broken) {
    SCOPED_TRACE(b.what);
    // A new set for each case, so that the one value spoiled below is all that is wrong.
    ProductLibraries fresh(1033);
    if (b.type == REG_DWORD) {
      ASSERT_TRUE(HklmSandbox::setDword(ProductLibraries::kRegistration, b.name, 7));
    } else {
      // "C:\" and 300 letters make 303 characters, more than the 260 of MAX_PATH.
      ASSERT_TRUE(HklmSandbox::setText(ProductLibraries::kRegistration, b.name, L"C:\\" + std::wstring(300, L'x')));
    }
    CQvVORPLocale2 locale;
    EXPECT_EQ(locale.Initialize(nullptr, 0), b.status);
    // The partner has string 2, yet it is not served: after a failed Initialize nothing is half
    // usable.
    EXPECT_EQ(load(locale, 2).first, 575u);
  }
  {
    // A UI library registered without a folder: "Skinmold.dll" is not looked for by its bare
    // name (the search path would take one from the program's folder).
    const std::wstring planted = NorvelTest::testProgramFolder() + L"\\Skinmold.dll";
    ASSERT_TRUE(NorvelTest::copyStandIn(L"resourcelibs\\Skinmold.dll", planted));
    ProductLibraries bare(1033);
    ASSERT_TRUE(HklmSandbox::setText(ProductLibraries::kRegistration, L"UIDll", L"QvUi.dll"));
    {
      CQvVORPLocale2 locale;
      EXPECT_EQ(locale.Initialize(nullptr, 0), 0u);
      EXPECT_FALSE(ProductLibraries::loaded(planted));
      EXPECT_FALSE(ProductLibraries::loaded(bare.oemUiLibrary()));
      EXPECT_EQ(load(locale, 2).second, L"Partner two");
    }
    // The locale's scope has ended by now. Windows would not delete a DLL that is still mapped
    // into the process.
    EXPECT_TRUE(DeleteFileW(planted.c_str()));
  }
  ProductLibraries noUi(1033);
  ASSERT_EQ(RegDeleteKeyValueW(HKEY_LOCAL_MACHINE, ProductLibraries::kRegistration, L"UIDll"), 0);
  CQvVORPLocale2 locale;
  // 2 is ERROR_FILE_NOT_FOUND: a missing value is told apart from one of the wrong type, which
  // gave 13.
  EXPECT_EQ(locale.Initialize(nullptr, 0), 2u) << "no UIDll";
}

// Placeholders: a list of names, then one value per name; every occurrence is replaced, left
// to right, and the search goes on after the inserted value.
TEST_F(LocaleLoader, Placeholders) {
  ProductLibraries libraries(1033);
  CQvVORPLocale2 locale;
  ASSERT_EQ(locale.Initialize(nullptr, 0), 0u);
  // "%A%," and 256 letters make 260 characters with just two percent signs, so the length alone is
  // the reason for the refusal. The table keeps a pointer into this string, which therefore has to
  // outlive it.
  const std::wstring longList = L"%A%," + std::wstring(256, L'x');
  struct Case {
    const char* what;
    UINT id;
    // Counts the terminator: "abcde" fits 6 and gives 122 (ERROR_INSUFFICIENT_BUFFER) for 5.
    // String 10 as stored has 11 characters and would fit 12; with "long value" put in twice it
    // has 25, so there it is the replaced text that fails.
    DWORD size;
    // Each name between commas needs its own two percent signs. "%A%%B%" has four signs but no
    // comma, so it is one name and refused with 13, while "%A" with a single sign is treated as no
    // list at all.
    const wchar_t* list;
    const wchar_t* values[3];
    DWORD status;
    const wchar_t* text;
  } cases[] = {
      {"no endless replacement", 10, 64, L"%A%", {L"%A%z"}, 0, L"x %A%z y %A%z"},
      {"three names", 12, 64, L"%SIZE%,%UNIT%,%ITEMS%", {L"5", L"MB", L"3"}, 0, L"5 MB, 3 items"},
      {"empty pieces are skipped", 12, 64, L",%SIZE%,,%UNIT%,%ITEMS%,", {L"5", L"MB", L"3"}, 0, L"5 MB, 3 items"},
      {"a null value is empty", 10, 64, L"%A%", {nullptr}, 0, L"x  y "},
      {"no list", 10, 64, nullptr, {}, 0, L"x %A% y %A%"},
      {"an empty list", 10, 64, L"", {}, 0, L"x %A% y %A%"},
      {"fewer than two percent signs", 10, 64, L"%A", {L"v"}, 0, L"x %A% y %A%"},
      {"three percent signs", 10, 64, L"%A%B%", {L"v", L"w"}, 13, L""},
      {"four percent signs, one name", 10, 64, L"%A%%B%", {L"v", L"w"}, 13, L""},
      {"a list of 260 characters", 10, 64, longList.c_str(), {L"v"}, 13, L""},
      {"a neutral company name of one space is removed", 5, 64, L"%COMPANY_NAME_NEUTRAL%", {L" "}, 0, L"Five by ."},
      {"a text as long as the buffer", 11, 5, nullptr, {}, 122, L""},
      {"a text that fits", 11, 6, nullptr, {}, 0, L"abcde"},
      {"a replaced text that does not fit", 10, 12, L"%A%", {L"long value"}, 122, L""},
      {"a missing string", 999, 64, L"%A%", {L"v"}, 1168, L""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Four marks beyond the stated size show a write past it. As the buffer starts full of marks,
    // the empty text expected on failure means that a terminator was really written.
    std::vector<wchar_t> buffer(c.size + 4, L'#');
    DWORD status = locale.LoadString(c.id, buffer.data(), c.size, c.list, c.values[0], c.values[1], c.values[2]);
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(std::wstring(buffer.data(), wcsnlen(buffer.data(), c.size)), c.text);
    for (size_t i = c.size; i < buffer.size(); ++i) EXPECT_EQ(buffer[i], L'#') << "written past the buffer at " << i;
  }
  // 87 is ERROR_INVALID_PARAMETER. A null buffer and a size of zero are both refused, and the mark
  // left in place shows that the size was respected.
  EXPECT_EQ(locale.LoadString(1, nullptr, 64), 87u);
  wchar_t one[1] = {L'#'};
  EXPECT_EQ(locale.LoadString(1, one, 0), 87u);
  EXPECT_EQ(one[0], L'#');
}

// Package strings: the package's base string gives the number that the high part of the
// resource id is added to; without it, or when that string is missing, the low part is the id.
TEST_F(LocaleLoader, PackageStrings) {
  ProductLibraries libraries(1033);
  CQvVORPLocale2 locale;
  ASSERT_EQ(locale.Initialize(nullptr, 0), 0u);
  // The value is 131077, the number that appears in the log below. Package 300 has the base 100,
  // so the high part gives string 100 + 2 = 102; on the way back to the low part it is string 5.
  const DWORD highTwoLowFive = (2u << 16) | 5u;
  struct Case {
    const char* what;
    DWORD package;
    // An id of 5 has no high part, so package 300 plays no role for it. Package 301 has a base of
    // 200, and as string 202 is missing the low part is used.
    DWORD resource;
    DWORD size;
    const wchar_t* list;
    const wchar_t* value;
    // Only a missing string leads to the low part: a bad placeholder list still ends in 13, and a
    // buffer that suits neither string in 122.
    DWORD status;
    const wchar_t* text;
  } cases[] = {
      {"base 100 + 2", 300, highTwoLowFive, 64, nullptr, nullptr, 0, L"Package string 102"},
      {"string 202 is missing", 301, highTwoLowFive, 64, nullptr, nullptr, 0, L"Five by Quorva Neutral."},
      {"a base that is no number", 302, highTwoLowFive, 64, nullptr, nullptr, 0, L"Five by Quorva Neutral."},
      {"a package without a base string", 303, highTwoLowFive, 64, nullptr, nullptr, 0, L"Five by Quorva Neutral."},
      {"no package", 0, highTwoLowFive, 64, nullptr, nullptr, 0, L"Five by Quorva Neutral."},
      {"a resource id of 16 bits", 300, 5, 64, nullptr, nullptr, 0, L"Five by Quorva Neutral."},
      {"the caller's placeholders", 0, 10, 64, L"%A%", L"Q", 0, L"x Q y Q"},
      {"a bad placeholder list", 300, highTwoLowFive, 64, L"%A%%B%", L"Q", 13, L""},
      {"too small for either string", 300, highTwoLowFive, 8, nullptr, nullptr, 122, L""},
      {"a missing string", 0, 999, 64, nullptr, nullptr, 1168, L""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<wchar_t> buffer(c.size + 4, L'#');
    log.clear();
    DWORD status = locale.LoadPkgString(c.package, c.resource, buffer.data(), c.size, c.list, c.value);
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(std::wstring(buffer.data(), wcsnlen(buffer.data(), c.size)), c.text);
    for (size_t i = c.size; i < buffer.size(); ++i) EXPECT_EQ(buffer[i], L'#') << "written past the buffer at " << i;
  }
  // The calls are made again on an emptied log, so that the records matched below belong to them.
  log.clear();
  wchar_t buffer[64];
  ASSERT_EQ(locale.LoadPkgString(300, highTwoLowFive, buffer, 64), 0u);
  EXPECT_TRUE(log.has(1, L"CQvVORPLocale2::LoadPkgString", L"LoadPkgString dwPkgId=300 wBase=100 dwResID=131077 dwRet=0"))
      << log.dump();
  EXPECT_TRUE(log.has(1, L"CQvVORPLocale2::LoadPkgString", L"LoadPkgString lpwBuffer=Package string 102"));
  log.clear();
  ASSERT_EQ(locale.LoadPkgString(0, 5, buffer, 64), 0u);
  // The log shows the string as it is stored, with its placeholder, while the caller's buffer gets
  // "Five by Quorva Neutral." as in the cases above.
  EXPECT_TRUE(log.has(1, L"CQvVORPLocale2::LoadPkgString", L"LoadPkgString 1 dwResID=5 lpwBuffer=Five by %COMPANY_NAME_NEUTRAL%."))
      << log.dump();
  for (const auto& record : log.records()) EXPECT_EQ(record.file, L"QvVORPLocale");
}

}  // namespace
