// The protection status's built-in data: the suite's protection type and category ids, the
// marker classes, and the tables of default display properties and problem affinities.
#pragma once

#include <windows.h>

#include <cstdint>

namespace ProtIds {

// Type ids "0F167695-3F7C-421c-89E8-40544CE9D1xx" by their last two characters.
extern const wchar_t kAntivirus[];       // A0
extern const wchar_t kFirewall[];        // A1
extern const wchar_t kScheduledScan[];   // AB
extern const wchar_t kManualScan[];      // AC
extern const wchar_t kRealtimeScan[];    // AD
extern const wchar_t kCleanup[];         // A8
extern const wchar_t kUpdate[];          // C1
extern const wchar_t kUpdateRunning[];   // C2
extern const wchar_t kUpdateSettings[];  // C3
extern const wchar_t kMyAccount[];       // C4
extern const wchar_t kActivity[];        // FF
extern const wchar_t kNullType[];        // "00000000-0000-0000-0000-000000000000"

// Problems the module adds itself.
constexpr uint32_t kNoAntivirus = 16;
constexpr uint32_t kOtherAntivirusOff = 17;
constexpr uint32_t kOtherFirewallOff = 18;
constexpr uint32_t kNoFirewall = 19;
constexpr uint32_t kNoScheduledScan = 22;
constexpr uint32_t kNotConfigured = 2;
constexpr uint32_t kFirewallOff = 512;

extern const wchar_t kScheduledScanTask[];  // "tqj_odsscheduledtask"

// {...0001}: a type the module inserts from its configuration; {...0002}: the antivirus or
// firewall type when another vendor's product provides it.
extern const GUID kConfiguredTypeMarker;
extern const GUID kThirdPartyMarker;
// No provider object is made for the null class or a marker.
bool isNoProviderClass(const GUID& classId);

}  // namespace ProtIds

struct CategoryTableRow {
  const wchar_t* categoryId;
  int32_t priority;
  uint32_t nameId;
};

struct TypeTableRow {
  const wchar_t* typeId;
  const wchar_t* categoryId;
  int32_t priority;
  uint32_t nameId, statusId, descriptionId;    // installed view (0: none)
  uint32_t notInstalledStatusId, notInstalledDescriptionId;
  const wchar_t* linkContext;  // null: none
  int32_t linkType;
  const wchar_t* helpInstalled;     // null: none
  const wchar_t* helpNotInstalled;  // null: none
  const wchar_t* appCode;
};

struct ProblemTableRow {
  const wchar_t* typeId;
  uint32_t problemId;
  uint32_t titleId, rightTextId, descriptionId, summaryId;  // 0: none
  const wchar_t* linkContext;  // null: none
  int32_t linkType;
};

struct AffinityTableRow {
  const wchar_t* typeId;
  uint32_t problemId;
  int32_t affinity;
};

namespace ProtTables {

// Look-ups by id (case-insensitive), the first matching row; null when none.
const CategoryTableRow* category(const wchar_t* categoryId);
const TypeTableRow* type(const wchar_t* typeId);
const ProblemTableRow* problem(const wchar_t* typeId, uint32_t problemId);
const AffinityTableRow* affinity(const wchar_t* typeId, uint32_t problemId);

}  // namespace ProtTables
