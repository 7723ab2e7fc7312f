/*
 * Serves built-in ids and default display data from constant arrays that are filled at compile
 * time and not changed afterwards. Each look-up walks its array from the top and hands back a
 * pointer into it, so callers must not free the row, and it stays valid for as long as the module
 * is loaded. Null means that no row matched, which differs from a matching row whose fields are 0
 * or null. Ids and rows are built from the same macros, so an id constant and its table rows spell
 * the shared prefix alike.
 */
#include "status/prot_tables.h"

#include <cwchar>

// Relies on joining adjacent literals: TYPE_ID("A0") becomes
// L"0F167695-3F7C-421c-89E8-40544CE9D1A0", wide as a whole because its first part is. The argument
// must therefore be a literal, not a variable.
#define TYPE_ID(xx) L"0F167695-3F7C-421c-89E8-40544CE9D1" xx
#define CATEGORY_ID(xx) L"AA747A62-493D-4082-A2EF-C4AD2049AA" xx
// A package-specific resource id: n in the high, m in the low 16 bits.
#define PKG(n, m) ((uint32_t(n) << 16) | uint32_t(m))

namespace ProtIds {

// A const array at namespace scope is local to its source file by default; the extern declarations
// in the included header make these visible to other files.
const wchar_t kAntivirus[] = TYPE_ID("A0");
const wchar_t kFirewall[] = TYPE_ID("A1");
const wchar_t kScheduledScan[] = TYPE_ID("AB");
const wchar_t kManualScan[] = TYPE_ID("AC");
const wchar_t kRealtimeScan[] = TYPE_ID("AD");
const wchar_t kCleanup[] = TYPE_ID("A8");
const wchar_t kUpdate[] = TYPE_ID("C1");
const wchar_t kUpdateRunning[] = TYPE_ID("C2");
const wchar_t kUpdateSettings[] = TYPE_ID("C3");
const wchar_t kMyAccount[] = TYPE_ID("C4");
// Has no row in the tables below, so looking up its type, problems or affinities gives null. The
// same holds for kNullType.
const wchar_t kActivity[] = TYPE_ID("FF");
const wchar_t kNullType[] = L"00000000-0000-0000-0000-000000000000";
const wchar_t kScheduledScanTask[] = L"tqj_odsscheduledtask";

const GUID kConfiguredTypeMarker = {0x00000000, 0x0000, 0x0000, {0, 0, 0, 0, 0, 0, 0, 1}};
const GUID kThirdPartyMarker = {0x00000000, 0x0000, 0x0000, {0, 0, 0, 0, 0, 0, 0, 2}};

// Compares whole GUIDs with three exact values. The null class is included because a provider's
// class starts out zeroed, so one that was never filled in counts as having no object. A further
// marker must be added here, or it would pass for a real class.
bool isNoProviderClass(const GUID& classId) {
  return IsEqualGUID(classId, GUID{}) || IsEqualGUID(classId, kConfiguredTypeMarker) ||
         IsEqualGUID(classId, kThirdPartyMarker);
}

}  // namespace ProtIds

namespace {

// Rows are not in priority order: "27" is seventh here but has priority 3. Priorities run from 1
// to 8 without repeats. PKG(5, 20202) is 5 * 65536 + 20202 = 347882; the low part must stay below
// 65536, or it would spill into the high part.
const CategoryTableRow kCategories[] = {
    {CATEGORY_ID("20"), 1, 20200},           {CATEGORY_ID("21"), 2, 20201},
    {CATEGORY_ID("22"), 5, PKG(5, 20202)},   {CATEGORY_ID("23"), 7, PKG(4, 20203)},
    {CATEGORY_ID("25"), 8, 20205},           {CATEGORY_ID("26"), 6, 20309},
    {CATEGORY_ID("27"), 3, 35780},           {CATEGORY_ID("28"), 4, PKG(10, 2273)},
};

// Rows are filled by position, and the five resource ids in the middle share one type, so swapped
// values still compile; check new rows against TypeTableRow. Every category id used here has a row
// in kCategories. Priority is no unique key: "A8" and "B1" both have 12 within category "23", and
// "AD" and "AF" both have 2 in different categories. Rows with a null link context carry link type
// 0.
const TypeTableRow kTypes[] = {
    {TYPE_ID("AC"), CATEGORY_ID("20"), 1, 2512, 0, 2513, 0, 0, L"run_a_scan", 1, L"CTXH_HOMEPAGE_RUNASCAN",
     L"CTXH_HOMEPAGE_RUNASCAN", L"tqj"},
    {TYPE_ID("AD"), CATEGORY_ID("20"), 2, 2507, 2508, 2515, 0, 0, L"run_a_scan", 1,
     L"CTXH_HOMEPAGE_REALTIMESCANNING", L"CTXH_HOMEPAGE_REALTIMESCANNING", L"tqj"},
    {TYPE_ID("A0"), CATEGORY_ID("20"), 3, 20206, 20228, 20217, 18040, 18041, L"scan_settings", 1,
     L"CTXH_HOMEPAGE_REALTIMESCANNING", L"CTXH_HOMEPAGE_REALTIMESCANNING", L"tqj"},
    {TYPE_ID("AB"), CATEGORY_ID("20"), 4, 26814, 20228, 26815, 0, 0, L"schedule_scan", 1,
     L"CTXH_HOMEPAGE_SCHEDULEDSCAN", L"CTXH_HOMEPAGE_SCHEDULEDSCAN", L"tqj"},
    {TYPE_ID("A1"), CATEGORY_ID("20"), 5, 20207, 20228, 20218, 18042, 18043, L"firewall_settings", 1,
     L"CTXH_HOMEPAGE_FIREWALL", L"CTXH_HOMEPAGE_FIREWALL", L"xry"},
    {TYPE_ID("A2"), CATEGORY_ID("21"), 6, PKG(6, 20208), 20230, PKG(7, 20219), 18048, PKG(8, 18049), nullptr, 0,
     nullptr, nullptr, L"juwt"},
    {TYPE_ID("A3"), CATEGORY_ID("21"), 7, 20209, 20228, 20220, 18044, 18045, L"antispam_settings", 1,
     L"CTXH_HOMEPAGE_ANTISPAM", L"CTXH_HOMEPAGE_ANTISPAM", L"pzn"},
    {TYPE_ID("A4"), CATEGORY_ID("22"), 8, 20210, 20230, 20221, 18050, 18051, nullptr, 0, L"CTXH_HOMEPAGE_ANTITHEFT",
     L"CTXH_HOMEPAGE_ANTITHEFT", L"joc"},
    {TYPE_ID("A5"), CATEGORY_ID("22"), 9, 20211, 20230, 20222, 18052, 18053, nullptr, 0, L"CTXH_HOMEPAGE_BACKUP",
     L"CTXH_HOMEPAGE_BACKUP", L"grzt"},
    {TYPE_ID("A6"), CATEGORY_ID("22"), 10, 20212, 20230, 20223, 18056, 18057, nullptr, 0,
     L"CTXH_HOMEPAGE_FILESHREDDER", L"CTXH_HOMEPAGE_FILESHREDDER", L"hyl"},
    {TYPE_ID("A7"), CATEGORY_ID("23"), 11, PKG(2, 20213), 20230, PKG(3, 20224), 18070, 18071, nullptr, 0,
     L"CTXH_HOMEPAGE_NETWORKMANAGER", L"CTXH_HOMEPAGE_NETWORKMANAGER", L"tbu"},
    {TYPE_ID("A8"), CATEGORY_ID("23"), 12, 20214, 20230, 20225, 18054, 18055, nullptr, 0, L"CTXH_HOMEPAGE_SWABBIX",
     L"CTXH_HOMEPAGE_SWABBIX", L"hyl"},
    {TYPE_ID("B1"), CATEGORY_ID("23"), 12, 27004, 20230, 27005, 35744, 35755, L"dxk_main", 1, L"CTXH_HOMEPAGE_DXK",
     L"CTXH_HOMEPAGE_DXK", L"dxk"},
    {TYPE_ID("A9"), CATEGORY_ID("23"), 13, 20215, 20230, 20226, 0, 0, nullptr, 0, L"CTXH_HOMEPAGE_DEFRAG",
     L"CTXH_HOMEPAGE_SWABBIX", L"hyl"},
    {TYPE_ID("AA"), CATEGORY_ID("25"), 14, 20216, 20230, 20227, 18046, 18047, nullptr, 0,
     L"CTXH_HOMEPAGE_PARENTALCONTROLS", L"CTXH_HOMEPAGE_PARENTALCONTROLS", L"ztv"},
    {TYPE_ID("AE"), CATEGORY_ID("26"), 15, 2516, 0, 2529, 0, 0, L"substlink:gzd", 9, L"CTXH_HOMEPAGE_GZD",
     L"CTXH_HOMEPAGE_GZD", L"GZD"},
    {TYPE_ID("AF"), CATEGORY_ID("25"), 2, 35216, 20230, 35217, 35218, 35219, nullptr, 0,
     L"CTXH_HOMEPAGE_PARENTALCONTROLS", L"CTXH_HOMEPAGE_PARENTALCONTROLS", L"ezu"},
    {TYPE_ID("C1"), CATEGORY_ID("27"), 16, 35782, 0, 35783, 0, 0, L"update_check", 1, L"CTXH_UPDATE_PAGE",
     L"CTXH_UPDATE_PAGEN", L"qwk"},
    {TYPE_ID("C2"), CATEGORY_ID("27"), 17, 35784, 35785, 35786, 0, 0, L"update_check", 1, L"CTXH_UPDATE_RUNNING",
     L"CTXH_UPDATE_RUNNING", L"qwk"},
    {TYPE_ID("C3"), CATEGORY_ID("27"), 18, 35787, 0, 35788, 0, 0, L"update_settings", 1, L"CTXH_UPDATE_SETTINGS",
     L"CTXH_UPDATE_SETTINGS", L"qwk"},
    {TYPE_ID("C4"), CATEGORY_ID("28"), 19, 10, 0, 2349, 0, 0, L"my_account", 1, L"CTXH_QWK_MY_ACCOUNT",
     L"CTXH_QWK_MY_ACCOUNT", L"qwk"},
};

// The key is the pair of type and problem id, since numbers repeat across types: problem 1 exists
// for both "A1" and "A3". Each pair occurs once; a second row for it would never be found.
// Problems 264 and 259 have a row with no texts at all, so a found row does not promise a title.
const ProblemTableRow kProblems[] = {
    {TYPE_ID("A1"), 1, 20207, 20229, 20300, 0, L"firewall_settings", 1},
    {TYPE_ID("A3"), 1, 20209, 20229, 20301, 0, L"antispam_settings", 1},
    {TYPE_ID("A0"), 16, 20206, 24977, 24976, 0, nullptr, 0},
    {TYPE_ID("A0"), 265, 20206, 20229, 20302, 20229, L"scan_settings", 1},
    {TYPE_ID("A0"), 266, 20206, 20229, 20302, 20229, L"scan_settings", 1},
    {TYPE_ID("A0"), 267, 20206, 20229, 20302, 20229, L"scan_settings", 1},
    {TYPE_ID("A0"), 256, 20206, 20229, 20302, 20229, L"scan_settings", 1},
    {TYPE_ID("A0"), 17, 20206, 20229, 20302, 0, nullptr, 0},
    {TYPE_ID("A0"), 257, 20233, 20229, 20303, 26321, L"scan_settings", 1},
    {TYPE_ID("A0"), 258, 25010, 20236, 20304, 0, L"update_settings", 1},
    {TYPE_ID("A0"), 262, 25010, 20236, 24985, 0, L"help_support", 1},
    {TYPE_ID("A0"), 263, 25010, 20236, 24985, 0, L"help_support", 1},
    {TYPE_ID("A0"), 264, 0, 0, 0, 0, L"scan_settings", 1},
    {TYPE_ID("A0"), 259, 0, 0, 0, 0, L"scan_settings", 1},
    {TYPE_ID("A0"), 260, 20234, 20229, 20305, 26322, L"scan_settings", 1},
    {TYPE_ID("A0"), 261, 20235, 20229, 20306, 26323, L"scan_settings", 1},
    {TYPE_ID("AB"), 22, 26814, 20229, 0, 20229, L"schedule_scan", 1},
    {TYPE_ID("A1"), 512, 20207, 20229, 20300, 20229, L"firewall_settings", 1},
    {TYPE_ID("A1"), 18, 20240, 20229, 20300, 0, nullptr, 0},
    {TYPE_ID("A1"), 19, 20240, 20229, 20308, 0, nullptr, 0},
    {TYPE_ID("A3"), 768, 20209, 20229, 20301, 20229, L"antispam_settings", 1},
    {TYPE_ID("AA"), 2, 20216, 18058, 18061, 0, L"oqa_settings", 1},
};

// Covers the same pairs as kProblems, but is searched separately by key, so the two orders need
// not agree. A problem added to one table alone is found by one look-up and gives null from the
// other.
const AffinityTableRow kAffinities[] = {
    {TYPE_ID("A1"), 1, 62},    {TYPE_ID("A3"), 1, 62},    {TYPE_ID("A0"), 16, 1194}, {TYPE_ID("A0"), 265, 1032},
    {TYPE_ID("A0"), 266, 1032}, {TYPE_ID("A0"), 267, 1034}, {TYPE_ID("A0"), 256, 1066}, {TYPE_ID("A0"), 17, 1194},
    {TYPE_ID("A0"), 257, 298}, {TYPE_ID("A0"), 258, 43},   {TYPE_ID("A0"), 262, 43},  {TYPE_ID("A0"), 263, 43},
    {TYPE_ID("A0"), 264, 9},   {TYPE_ID("A0"), 259, 37},   {TYPE_ID("A0"), 260, 512}, {TYPE_ID("A0"), 261, 512},
    {TYPE_ID("AB"), 22, 1024}, {TYPE_ID("A1"), 512, 1082}, {TYPE_ID("A1"), 18, 1194}, {TYPE_ID("A1"), 19, 1194},
    {TYPE_ID("A3"), 768, 1024}, {TYPE_ID("AA"), 2, 1024},
};

// The null tests come first because _wcsicmp does not accept null; two nulls do not count as
// equal. Ignoring case matters as the prefix mixes cases ("421c" beside "89E8"). The rest must
// match exactly, so an id in braces finds nothing.
bool sameId(const wchar_t* a, const wchar_t* b) { return a != nullptr && b != nullptr && _wcsicmp(a, b) == 0; }

}  // namespace

namespace ProtTables {

const CategoryTableRow* category(const wchar_t* categoryId) {
  // Taken by reference, here and in the loops below, because the row's address is returned; the
  // address of a copy would dangle.
  for (const auto& row : kCategories) {
    if (sameId(row.categoryId, categoryId)) return &row;
  }
  return nullptr;
}

const TypeTableRow* type(const wchar_t* typeId) {
  for (const auto& row : kTypes) {
    if (sameId(row.typeId, typeId)) return &row;
  }
  return nullptr;
}

const ProblemTableRow* problem(const wchar_t* typeId, uint32_t problemId) {
  for (const auto& row : kProblems) {
    // The number is compared first, which spares the string comparison for most rows. For "A0" and
    // 257 the first eight rows fail and the ninth is returned; for "A1" and 257 the number matches
    // that row but the type does not, so the result is null.
    if (row.problemId == problemId && sameId(row.typeId, typeId)) return &row;
  }
  return nullptr;
}

// Callers must test for null before reading the affinity; no default value stands in for a missing
// pair.
const AffinityTableRow* affinity(const wchar_t* typeId, uint32_t problemId) {
  for (const auto& row : kAffinities) {
    if (row.problemId == problemId && sameId(row.typeId, typeId)) return &row;
  }
  return nullptr;
}

}  // namespace ProtTables
