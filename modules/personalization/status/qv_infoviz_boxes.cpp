// The home page's three status boxes (real-time scan, virus definitions, firewall) from the
// status inputs and product states, and the one that needs the user first.
#include <ctime>

#include "base/qv_registry.h"
#include "services/secret_mask.h"
#include "status/nautilox_update_helper.h"
#include "status/qv_infoviz.h"
#include "status/query_reads.h"
#include "suite/packages_infor.h"

namespace {

// Builds the three home page boxes in m_boxes: 0 for the real-time scan, 1 for virus definitions,
// 2 for the firewall. GenerateInfovizBoxes picks a generator by which product is present; each one
// loads title and status texts, sets code and level, then adds notes or links. Once all three have
// run, it highlights at most one box whose level is 0. The generators work directly on the shared
// boxes and product states, so a box must be reset before it is filled and the highlight chosen
// last.
#define INFOVIZ_LOG(level, function, ...) NV_LOG_MASKED(level, CQvInfoviz::kSource, function, __VA_ARGS__)

constexpr DWORD kTextChars = 260;

// The last number is the link type: 1 opens a page of the product, 2 a Windows control panel item.
// Links built in code also use 0 for text without a target and 3 for a purchase link.
const BoxLinkRow kRealtimeScanLinks[] = {
    {2502, L"run_a_scan", 1}, {2503, L"schedule_scan", 1}, {2501, L"scan_settings", 1}};
const BoxLinkRow kVirusDefinitionLinks[] = {{24967, L"update_check", 1}, {24969, L"update_settings", 1}};
const BoxLinkRow kSuiteFirewallLinks[] = {{24969, L"firewall_settings", 1}};
const BoxLinkRow kWindowsFirewallLinks[] = {{26326, L"qvknownapp:windowscpl::firewall.cpl", 2}};

// Takes the row count from the array type at compile time, so adding a row needs no other change,
// and a plain pointer does not compile.
template <size_t N>
constexpr size_t rowsOf(const BoxLinkRow (&)[N]) {
  return N;
}

// Code and level are equal everywhere except for a real-time problem, which sets code 3 with level
// 2. Level 0 is the one that makes a box a candidate for the highlight.
void setState(InfovizBox& box, int32_t code, int32_t level) {
  box.statusCode = code;
  box.statusLevel = level;
}

}  // namespace

int32_t CQvInfoviz::AutoUpdateType() {
  NautiloxUpdate_Helper helper;
  // The answer when the helper leaves the value alone. The callers only test for 0, so an
  // unanswered question counts as automatic updates being on.
  int type = 3;
  helper.GetAutoUpdateType(&type);
  return type;
}

int32_t CQvInfoviz::LastUpdateChecked() {
  NautiloxUpdate_Helper helper;
  // 0 stands for no known check; the notes then show a text in place of a time.
  int time = 0;
  helper.GetLastUpdateChecked(&time);
  return time;
}

// Copies the table's links into the box, up to the places it has. The count is written after the
// last link has loaded, so a failure midway leaves it unchanged even though earlier entries are
// already filled.
long CQvInfoviz::GetInfovizBoxLinkProperties(InfovizBox& box, const BoxLinkRow* table, size_t rows) {
  static const wchar_t kFunction[] = L"CQvInfoviz::GetInfovizBoxLinkProperties";
  // The box number selects the name put into the texts, so boxId has to be set before this call: 2
  // takes the firewall's name, anything else the antivirus name.
  const wchar_t* thirdParty = box.boxId == 2 ? m_thirdPartyFW.displayName : m_thirdPartyAV.displayName;
  for (size_t i = 0; i < rows && i < InfovizBox::kEntries; ++i) {
    std::wstring text;
    DWORD status = LoadLoggedText(kSource, kFunction, table[i].textId, kTextChars, text, L"%THIRD_PARTY_NAME%", thirdParty);
    if (status != 0) return static_cast<long>(status);
    box.links[i] = InfovizLink{text, table[i].linkType, table[i].target};
  }
  box.linkCount = static_cast<int32_t>(rows < InfovizBox::kEntries ? rows : InfovizBox::kEntries);
  return 0;
}

long CQvInfoviz::AddNotesToRealtimeScanBox() {
  static const wchar_t kFunction[] = L"CQvInfoviz::AddNotesToRealtimeScanBox";
  // Only the suite's own antivirus has a scan time to show; for other products the box stays
  // without this note, and that counts as success.
  if (!m_bSuiteAVPresent) return 0;
  InfovizBox& box = m_boxes[0];
  int32_t seconds = 0;
  HRESULT hr = GetLastScanTime(seconds);
  // An unknown scan time is not an error for the box: it is logged and the note left out.
  if (FAILED(hr)) {
    INFOVIZ_LOG(2, kFunction, L"GetLastScanTime failed, lRet = %d", static_cast<int>(hr));
    return 0;
  }
  std::wstring label;
  DWORD status = LoadLoggedText(kSource, kFunction, 2541, kTextChars, label, L"%THIRD_PARTY_NAME%", m_thirdPartyAV.displayName);
  if (status != 0) return static_cast<long>(status);
  std::wstring time, date;
  FormatTimeAndDate(static_cast<uint32_t>(seconds), time, date);
  // Added behind existing notes and dropped without an error when the box has no place left.
  if (box.noteCount < static_cast<int32_t>(InfovizBox::kEntries)) box.notes[box.noteCount++] = {label, date + L" " + time};
  return 0;
}

long CQvInfoviz::AddNotesToVirusDefinitionBox() {
  static const wchar_t kFunction[] = L"CQvInfoviz::AddNotesToVirusDefinitionBox";
  InfovizBox& box = m_boxes[1];
  // Read once, so the comparison with the next run and the replacement time use the same moment.
  const uint32_t now = static_cast<uint32_t>(std::time(nullptr));
  std::wstring lastLabel, nextLabel;
  DWORD status = LoadLoggedText(kSource, kFunction, 2545, kTextChars, lastLabel, L"%THIRD_PARTY_NAME%", m_thirdPartyAV.displayName);
  if (status == 0) status = LoadLoggedText(kSource, kFunction, 2546, kTextChars, nextLabel, L"%THIRD_PARTY_NAME%", m_thirdPartyAV.displayName);
  if (status != 0) return static_cast<long>(status);
  const uint32_t lastCheck = static_cast<uint32_t>(LastUpdateChecked());
  uint32_t nextRun = 0;
  // With automatic updates off the scheduler value is not read, and nextRun stays 0. A failed read
  // or a value of another type ends the same way, so all three cases show text 2009 instead of a
  // time.
  if (AutoUpdateType() != 0) {
    DWORD type = 0, value = 0, size = sizeof value;
    if (QvRegQueryValue(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Quorva\\Platform\\Scheduler\\qvupdtsk", L"NextRun", &type,
                        &value, &size, QV_REG_PROTECTED) != 0 ||
        type != REG_DWORD) {
      INFOVIZ_LOG(4, kFunction, L"Can' get next update");
    } else {
      nextRun = value;
    }
  }
  std::wstring first, second, date;
  if (lastCheck != 0) {
    FormatTimeAndDate(lastCheck, first, date);
  } else if ((status = LoadLoggedText(kSource, kFunction, 26329, kTextChars, first, L"%THIRD_PARTY_NAME%", m_thirdPartyAV.displayName)) != 0) {
    return static_cast<long>(status);
  }
  if (nextRun != 0) {
    // A run time already past is shown as ten minutes from now. With now at 1000000, a stored
    // 999000 becomes 1000600, while 1000300 is kept.
    if (nextRun < now) nextRun = now + 600;
    FormatTimeAndDate(nextRun, second, date);
  } else if ((status = LoadLoggedText(kSource, kFunction, 2009, kTextChars, second, L"%THIRD_PARTY_NAME%", m_thirdPartyAV.displayName)) != 0) {
    return static_cast<long>(status);
  }
  // Both notes are written only after their labels and values are ready, so a failure above leaves
  // the box's notes untouched. They go to fixed places, so a repeated call replaces them instead
  // of adding more.
  box.notes[0] = {lastLabel, first};
  box.notes[1] = {nextLabel, second};
  box.noteCount = 2;
  return 0;
}

long CQvInfoviz::GenerateRealtimeScanBoxProperty_TQJInstalled() {
  static const wchar_t kFunction[] = L"CQvInfoviz::GenerateRealtimeScanBoxProperty_TQJInstalled";
  InfovizBox& box = m_boxes[0];
  const wchar_t* name = m_thirdPartyAV.displayName;
  DWORD status = LoadLoggedText(kSource, kFunction, 20206, kTextChars, box.title, L"%THIRD_PARTY_NAME%", name);
  if (status != 0) return static_cast<long>(status);
  // The text depends on two questions. When scanning runs (state 1), the definitions decide
  // between 20228 and 26321; when it does not, the problem flag decides between 2572 and 20229.
  const uint32_t statusId = m_nAVRealtimeState != 1 ? (m_bRealtimeProblem ? 2572 : 20229)
                                                    : (m_bAVDefinitionsOk ? 20228 : 26321);
  status = LoadLoggedText(kSource, kFunction, statusId, kTextChars, box.status, L"%THIRD_PARTY_NAME%", name);
  if (status != 0) return static_cast<long>(status);
  // Running is not enough for level 1: the definitions must be good too. State 1 with bad
  // definitions and no problem shows text 26321 at level 0, which makes the box a candidate for
  // the highlight.
  if (m_nAVRealtimeState == 1 && m_bAVDefinitionsOk) {
    setState(box, 1, 1);
  } else if (m_bRealtimeProblem) {
    setState(box, 3, 2);
  } else {
    setState(box, 0, 0);
  }
  // The normal links are offered only while there is no problem. The result of adding the note is
  // ignored, so a missing note does not cost the box its links.
  if (!m_bRealtimeProblem) {
    AddNotesToRealtimeScanBox();
    long result = GetInfovizBoxLinkProperties(box, kRealtimeScanLinks, rowsOf(kRealtimeScanLinks));
    if (result != 0) INFOVIZ_LOG(4, kFunction, L"Failed to call GetInfovizBoxLinkProperties, lRet = %d", static_cast<int>(result));
    return result;
  }
  std::wstring text;
  status = LoadLoggedText(kSource, kFunction, 2573, kTextChars, text, L"%THIRD_PARTY_NAME%", name);
  if (status != 0) return static_cast<long>(status);
  // Under a problem the one entry is plain text: type 0 and no target.
  box.links[0] = InfovizLink{text, 0, L""};
  box.linkCount = 1;
  return 0;
}

// The box's one link: the product's page of the feature (`page`, when the feature is in the
// active package and `offerFeature`), else the partner's purchase link (its failure logged and
// returned).
static long featureOrPurchaseLink(InfovizBox& box, const wchar_t* function, bool offerFeature, const wchar_t* appCode,
                                  const wchar_t* page) {
  // Sets only the type and the target; the caller must have put the text into links[0] already.
  // The package is not asked when the feature is not to be offered.
  if (offerFeature && QueryReads::packages()->IsFeatureInActivePackage(appCode) != 0) {
    box.links[0].linkType = 1;
    box.links[0].target = page;
    box.linkCount = 1;
    return 0;
  }
  wchar_t link[260] = L"";
  DWORD status = CQvInfoviz::GetUpSellLink(link);
  // Returning here leaves linkCount as it was, so the text already stored in links[0] is not
  // counted as a link.
  if (status != 0) {
    NV_LOG_MASKED(4, CQvInfoviz::kSource, function, L"Failed to call GetUpSellLink, lRet = %d",
                  static_cast<int>(status));
    return static_cast<long>(status);
  }
  box.links[0].linkType = 3;
  box.links[0].target = link;
  box.linkCount = 1;
  return 0;
}

// One link to the product's own offer of the feature (when it is in the active package) or
// the partner's purchase link; text only when personalization is hidden.
static long offerLink(CQvInfoviz& model, InfovizBox& box, const wchar_t* function, uint32_t textId,
                      uint32_t hiddenTextId, const wchar_t* appCode, const wchar_t* page, const wchar_t* name) {
  std::wstring text;
  // Asked once and used for both the text and the link type, so the two always agree.
  const bool hidden = CQvInfoviz::IsPersonalizationHidden();
  DWORD status = model.LoadLoggedText(CQvInfoviz::kSource, function, hidden ? hiddenTextId : textId, kTextChars, text, L"%THIRD_PARTY_NAME%", name);
  if (status != 0) return static_cast<long>(status);
  box.links[0].text = text;
  // Leaves before the package and the purchase link are looked up, since a plain text needs
  // neither.
  if (hidden) {
    box.links[0].linkType = 0;
    box.linkCount = 1;
    return 0;
  }
  return featureOrPurchaseLink(box, function, true, appCode, page);
}

long CQvInfoviz::GenerateRealtimeScanBoxProperty_ThirdPartyTQJInstalled() {
  static const wchar_t kFunction[] = L"CQvInfoviz::GenerateRealtimeScanBoxProperty_ThirdPartyTQJInstalled";
  InfovizBox& box = m_boxes[0];
  const wchar_t* name = m_thirdPartyAV.displayName;
  // Any state other than STAT_ENABLED counts as off, giving status text 20229 and level 0.
  const bool enabled = m_thirdPartyAV.state == STAT_ENABLED;
  DWORD status = LoadLoggedText(kSource, kFunction, 2518, kTextChars, box.title, L"%THIRD_PARTY_NAME%", name);
  if (status == 0) status = LoadLoggedText(kSource, kFunction, enabled ? 20228 : 20229, kTextChars, box.status, L"%THIRD_PARTY_NAME%", name);
  if (status != 0) return static_cast<long>(status);
  setState(box, enabled ? 1 : 0, enabled ? 1 : 0);
  return offerLink(*this, box, kFunction, 2520, 2525, L"TQJ", L"personalization?appid=tqj", name);
}

long CQvInfoviz::GenerateRealtimeScanBoxProperty_NoTQJInstalled() {
  static const wchar_t kFunction[] = L"CQvInfoviz::GenerateRealtimeScanBoxProperty_NoTQJInstalled";
  InfovizBox& box = m_boxes[0];
  const wchar_t* name = m_thirdPartyAV.displayName;
  DWORD status = LoadLoggedText(kSource, kFunction, 2544, kTextChars, box.title, L"%THIRD_PARTY_NAME%", name);
  if (status == 0) status = LoadLoggedText(kSource, kFunction, 24960, kTextChars, box.status, L"%THIRD_PARTY_NAME%", name);
  if (status != 0) return static_cast<long>(status);
  // No antivirus at all is level 0 whatever the other inputs say, so this box is highlighted
  // unless the virus definition box is at level 0 too.
  setState(box, 0, 0);
  std::wstring text;
  status = LoadLoggedText(kSource, kFunction, 2524, kTextChars, text, L"%THIRD_PARTY_NAME%", name);
  if (status != 0) return static_cast<long>(status);
  box.links[0].text = text;
  // Hidden personalization here leads to the purchase link, not to plain text as in offerLink,
  // because the flag only rules out the product's own page.
  return featureOrPurchaseLink(box, kFunction, !IsPersonalizationHidden(), L"TQJ", L"personalization?appid=tqj");
}

long CQvInfoviz::GenerateVirusDefinitionBoxProperty() {
  static const wchar_t kFunction[] = L"CQvInfoviz::GenerateVirusDefinitionBoxProperty";
  InfovizBox& box = m_boxes[1];
  const int32_t updateType = AutoUpdateType();
  box = InfovizBox{};
  box.boxId = 1;
  const wchar_t* name = m_thirdPartyAV.displayName;
  // Starts with the case of automatic updates being off, level 2, which does not draw the
  // highlight. A failed update of the suite's antivirus comes first and gives 0; otherwise any
  // update type but 0 gives 1. Without the suite's antivirus, m_bAVUpdateOk is not considered.
  uint32_t titleId = 2078, statusId = 20229;
  int32_t state = 2;
  if (m_bSuiteAVPresent && !m_bAVUpdateOk) {
    titleId = 24961, statusId = 20236, state = 0;
  } else if (updateType != 0) {
    titleId = 24961, statusId = 24962, state = 1;
  }
  DWORD status = LoadLoggedText(kSource, kFunction, titleId, kTextChars, box.title, L"%THIRD_PARTY_NAME%", name);
  if (status == 0) status = LoadLoggedText(kSource, kFunction, statusId, kTextChars, box.status, L"%THIRD_PARTY_NAME%", name);
  if (status != 0) return static_cast<long>(status);
  setState(box, state, state);
  // The result is ignored on purpose of the flow: title, status and links still stand when the
  // notes cannot be built.
  AddNotesToVirusDefinitionBox();
  return GetInfovizBoxLinkProperties(box, kVirusDefinitionLinks, rowsOf(kVirusDefinitionLinks));
}

// The suite's firewall comes first, then a third-party one, and the Windows firewall only when
// neither is present; exactly one of them describes the box.
long CQvInfoviz::GenerateFirewallBoxProperty() {
  static const wchar_t kFunction[] = L"CQvInfoviz::GenerateFirewallBoxProperty";
  InfovizBox& box = m_boxes[2];
  box = InfovizBox{};
  // Set straight after the reset, because GetInfovizBoxLinkProperties uses the 2 to choose the
  // firewall's name over the antivirus name.
  box.boxId = 2;
  const wchar_t* name = m_thirdPartyFW.displayName;
  DWORD status = 0;
  if (m_bSuiteFWPresent) {
    status = LoadLoggedText(kSource, kFunction, 20207, kTextChars, box.title, L"%THIRD_PARTY_NAME%", name);
    if (status == 0) status = LoadLoggedText(kSource, kFunction, m_bFirewallOn ? 20228 : 20229, kTextChars, box.status, L"%THIRD_PARTY_NAME%", name);
    if (status != 0) return static_cast<long>(status);
    setState(box, m_bFirewallOn ? 1 : 0, m_bFirewallOn ? 1 : 0);
    long result = GetInfovizBoxLinkProperties(box, kSuiteFirewallLinks, rowsOf(kSuiteFirewallLinks));
    if (result != 0) return result;
    // Must follow the link table, which would overwrite it. Only the wording of the first link
    // changes while the firewall is off; its target remains the settings page. If this load fails,
    // the table's text stays.
    if (!m_bFirewallOn) return static_cast<long>(LoadLoggedText(kSource, kFunction, 2517, kTextChars, box.links[0].text, L"%THIRD_PARTY_NAME%", name));
    return 0;
  }
  if (m_thirdPartyFW.present()) {
    const bool enabled = m_thirdPartyFW.state == STAT_ENABLED;
    status = LoadLoggedText(kSource, kFunction, 2519, kTextChars, box.title, L"%THIRD_PARTY_NAME%", name);
    if (status == 0) status = LoadLoggedText(kSource, kFunction, enabled ? 20228 : 20229, kTextChars, box.status, L"%THIRD_PARTY_NAME%", name);
    if (status != 0) return static_cast<long>(status);
    setState(box, enabled ? 1 : 0, enabled ? 1 : 0);
    return offerLink(*this, box, kFunction, 2520, 2525, L"XRY", L"personalization?appid=xry", name);
  }
  const bool enabled = m_windowsFW.state == STAT_ENABLED;
  status = LoadLoggedText(kSource, kFunction, 20240, kTextChars, box.title, L"%THIRD_PARTY_NAME%", name);
  if (status == 0) status = LoadLoggedText(kSource, kFunction, enabled ? 20228 : 20229, kTextChars, box.status, L"%THIRD_PARTY_NAME%", name);
  if (status != 0) return static_cast<long>(status);
  // The Windows firewall follows the same rule as the others: enabled is 1, every other state 0.
  setState(box, enabled ? 1 : 0, enabled ? 1 : 0);
  return GetInfovizBoxLinkProperties(box, kWindowsFirewallLinks, rowsOf(kWindowsFirewallLinks));
}

long CQvInfoviz::GenerateInfovizBoxes() {
  InfovizBox& scan = m_boxes[0];
  // Reset here because the three scan generators do not do it themselves; the definition and
  // firewall generators reset their own box.
  scan = InfovizBox{};
  if (m_bSuiteAVPresent) {
    GenerateRealtimeScanBoxProperty_TQJInstalled();
  } else if (m_thirdPartyAV.present()) {
    GenerateRealtimeScanBoxProperty_ThirdPartyTQJInstalled();
  } else {
    GenerateRealtimeScanBoxProperty_NoTQJInstalled();
  }
  // The generators' results are not checked, so a box that could not load its texts does not keep
  // the others from being built, and this method returns 0 in every case.
  GenerateVirusDefinitionBoxProperty();
  GenerateFirewallBoxProperty();
  // Cleared for all boxes before the choice, so at most one is marked. The order is definitions,
  // scan, firewall: with levels 0 for scan, 2 for definitions and 0 for firewall, the scan box is
  // marked. With no level at 0, none is.
  for (InfovizBox& box : m_boxes) box.highlighted = 0;
  if (m_boxes[1].statusLevel == 0) {
    m_boxes[1].highlighted = 1;
  } else if (m_boxes[0].statusLevel == 0) {
    m_boxes[0].highlighted = 1;
  } else if (m_boxes[2].statusLevel == 0) {
    m_boxes[2].highlighted = 1;
  }
  return 0;
}
