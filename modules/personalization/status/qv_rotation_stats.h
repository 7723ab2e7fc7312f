// The activity statistics of the home page, between the home-page information and the category
// model: the suite's components' counters that pass their thresholds, the report libraries'
// statistics and the fallbacks (next scheduled scan, the advice to schedule one, the get-started
// link), each a sentence and its value, and the rotation list that may interleave the four
// add-device entries. Rebuilt at every query; nothing in this system reads the lists.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "status/qv_infoviz.h"

struct RotationStat {
  std::wstring text;
  std::wstring value;
};

// Whether the rotation may carry add-device entries (all three set), decided from the partner's
// customisation when made: the active package does not use device provisioning, is a
// flexible-SKU package, and the add-devices clue is not hidden ("AddDevices" "UiVisible" 0;
// shown when not configured, for flexible-SKU packages only).
class CQvVisualClueHelper {
 public:
  CQvVisualClueHelper();
  CQvVisualClueHelper(int32_t notProvisioned, int32_t flexSku, int32_t uiVisible)
      : m_notProvisioned(notProvisioned), m_flexSku(flexSku), m_uiVisible(uiVisible) {}

  int32_t m_notProvisioned = 0;
  int32_t m_flexSku = 0;
  int32_t m_uiVisible = 0;
};

class CQvRotationStats : public CQvInfoviz {
 public:
  CQvRotationStats() = default;
  ~CQvRotationStats() override;

  // Rebuilds the collected statistics and the rotation list; 0.
  long RefreshRotationStats();

  // Each appends at most one statistic (DXKStats two, ReportDllStats any number): 0, or the
  // failing step's status.
  long VirusSpywareDetectedStats();
  long VirusSpywareRemovedStats();
  long VirusSpywareCleanedStats();
  long FileScannedStats();
  long HackersIntrudersBlockedStats();
  long SpamBlockedStats();
  long NetworkPCProtectedStats();
  long WebsiteBlockedStats();
  long WebsiteWarnedStats();
  long UserProtectedStats();
  long SwabbixSpaceRecoveredStats();
  long SwabbixLastScanSpaceRecoveredStats();
  long DXKStats();
  long ReportDllStats();
  long NextScanDateStats();
  long RecommendSetupScheduleScanStats();
  long GetStartedStats();
  // Appends add-device entry `counter` to the rotation list and moves the counter on (0 to 3).
  long AddDeviceStats(uint32_t& counter);

  // The count in the user's number format (digit grouping, no fraction digits).
  static std::wstring FormatStatNumber(uint32_t count);
  // Detection of potentially unwanted programs applies to the antivirus scanner.
  static bool IsApplyNVPEnabled();
  // The install date (the user's short date) of a suite application: 0, or the reader's status.
  static DWORD GetAppInstallDate(const wchar_t* appCode, std::wstring& date);

  std::vector<RotationStat> m_rotationList;
  std::vector<RotationStat> m_collectedStats;
  int32_t m_bInterleaveAddDevice = 0;
  int32_t m_bAddDeviceDone = 0;
  CQvVisualClueHelper m_visualClue;

  static const wchar_t kRotationSource[];

 private:
  // One counter statistic: the owning application registered, the counter read (VT_UI4) and at
  // least `threshold`, the install date of `dateApp` when the text has that token.
  long counterStat(const wchar_t* function, const wchar_t* key, const wchar_t* name, uint32_t threshold,
                   uint32_t textId, const wchar_t* dateApp);
  long sizeStat(const wchar_t* function, const wchar_t* key, const wchar_t* name, uint32_t textId,
                const wchar_t* dateApp);
};
