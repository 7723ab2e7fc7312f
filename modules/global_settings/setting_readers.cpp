/*
 * Fills settings drawers from the registry and from the alert and ignore-rule adaptors, and stores
 * a changed drawer the same way. A read puts the fixed texts into the drawer first, then appends
 * one option per choice; a write takes its values from those options. The three registry drawers
 * share readSwitch and writeSwitch and hold one option each, on only when the DWORD is exactly 1.
 * The two adaptor drawers run inside guarded, so a COM failure comes back as false, and they save
 * while holding the adaptor's mutex.
 */
#include "setting_readers.h"

#include <exception>
#include <map>
#include <string>

#include "alert_settings_adaptor.h"
#include "base/logging.h"
#include "base/qv_registry.h"
#include "ignore_rules_adaptor.h"
#include "links/qv_vorp_locale2.h"
#include "variant_arrays.h"

namespace Norvel {
namespace {

const wchar_t kSchedulerKey[] = L"SOFTWARE\\Quorva\\Platform\\Scheduler";
const wchar_t kAccessProtectionKey[] = L"SOFTWARE\\Quorva\\AP\\QvGritIns";
const wchar_t kDelayBootKey[] =
    L"Software\\Quorva\\QWK\\overrides\\B6229FD2-AB40-40ac-B70A-68E0303E0546\\Settings\\DelayBoot";

// The texts of one drawer: string resources, and its fixed fields.
struct DrawerTexts {
  UINT name;
  UINT header;
  UINT ignoreText;  // 0: none
  int32_t id;
  const wchar_t* helpTopic;
  DWORD chars;  // buffer of one text
};

const DrawerTexts kGeneral{24972, 25003, 0, 1, L"CTXH_QWK_GENERAL_SETTINGS_PROTALERTS", 260};
const DrawerTexts kInfoAlerts{25001, 25004, 24971, 2, L"CTXH_QWK_GENERAL_SETTINGS_INFOALERTS", 260};
const DrawerTexts kSecurityAlerts{25002, 25005, 0, 3, L"CTXH_QWK_GENERAL_SETTINGS_PROTALERTS", 260};
const DrawerTexts kAccessProtection{25011, 25012, 0, 4, L"CTXH_QWK_GENERAL_SETTINGS_ACCESSPROT", 260};
const DrawerTexts kDelayBoot{1657, 1658, 0, 5, L"CTXH_QWK_GENERAL_SETTINGS_ZEROBOOT", 1024};

// Loads texts through one locale object, which the constructor initializes so that it is ready
// before the first text() call.
class Strings {
 public:
  explicit Strings(DWORD chars) : chars_(chars) { locale_.Initialize(nullptr, 0); }
  std::wstring text(UINT id) {
    std::wstring buffer(chars_, L'\0');
    // The test of id comes first, so a drawer without an ignore text (id 0) asks for no resource;
    // that and a failed load both give an empty string.
    if (id == 0 || locale_.LoadString(id, &buffer[0], chars_) != ERROR_SUCCESS) return std::wstring();
    return std::wstring(buffer.c_str());
  }

 private:
  CQvVORPLocale2 locale_;
  DWORD chars_;
};

// Sets everything but the options, which it does not clear. The readers append to them, so a
// drawer should arrive empty: one that is read twice would hold its options twice.
void fillTexts(QvGsSettingDrawer& drawer, const DrawerTexts& texts, Strings& strings) {
  drawer.name = strings.text(texts.name);
  drawer.header = strings.text(texts.header);
  drawer.id = texts.id;
  drawer.help_topic = texts.helpTopic;
  drawer.ignore_text = strings.text(texts.ignoreText);
  // -1 stands for no switch or an unknown one. Only the information alerts replace it, with 1 for
  // shown or 0 for ignored.
  drawer.ignore = -1;
}

QvGsSettingOption option(int32_t id, const std::wstring& uid, const std::wstring& text, bool val) {
  QvGsSettingOption result;
  result.id = id;
  result.uid = uid;
  result.text = text;
  result.val = val;
  return result;
}

// A plain DWORD of HKLM in the default view; the registry's status (13 for another type).
DWORD readDword(const wchar_t* key, const wchar_t* name, DWORD& value) {
  DWORD data = 0, type = 0, size = sizeof data;
  DWORD status = QvRegQueryValue(HKEY_LOCAL_MACHINE, key, name, &type, &data, &size, 0);
  if (status != ERROR_SUCCESS) return status;
  if (type != REG_DWORD || size != sizeof data) return ERROR_INVALID_DATA;
  // Assigned only here, after the type and size tests, so on failure the caller's own value stays.
  value = data;
  return ERROR_SUCCESS;
}

DWORD writeDword(const wchar_t* key, const wchar_t* name, DWORD value) {
  return QvRegSetValue(HKEY_LOCAL_MACHINE, key, name, REG_DWORD, &value, sizeof value, 0);
}

// A drawer of one switch over a registry value.
bool readSwitch(QvGsSettingDrawer& drawer, const DrawerTexts& texts, UINT optionText, bool on) {
  Strings strings(texts.chars);
  fillTexts(drawer, texts, strings);
  drawer.options.push_back(option(1, L"", strings.text(optionText), on));
  return true;
}

// The first option decides the value: true stores 1, false stores 0, which the readers tell apart
// by testing for 1. A drawer without options returns false before the registry is touched.
bool writeSwitch(const QvGsSettingDrawer& drawer, const wchar_t* key, const wchar_t* name) {
  if (drawer.options.empty()) return false;
  writeDword(key, name, drawer.options[0].val ? 1 : 0);
  return true;
}

// The adaptors raise their COM failures; a reader reports them as its own failure.
template <typename Body>
bool guarded(const wchar_t* function, Body body) {
  return GlobeSetCom::guarded(function, false, body);
}

}  // namespace

// --- partner settings ------------------------------------------------------------------------

bool CustomSettingRegVisitor::readShowInformationAlerts() {
  DWORD value = 0, type = 0, size = sizeof value;
  if (FAILED(override_.OpenKey(L"generalSettings\\gensettings", KEY_READ)) ||
      FAILED(override_.ReadValue(L"ShowInformationAlerts", &type, &value, &size)) || type != REG_DWORD ||
      size != sizeof value) {
    value = 1;
  }
  return value == 1;
}

void readWaitForIdleMaster(bool& found, DWORD& value) {
  // Both outputs get their fallback before the first return, so each failure below leaves found
  // false and value 1.
  found = false;
  value = 1;
  QvPartnerCustomizationBase partner;
  if (FAILED(partner.Initialize(L"SOFTWARE\\Quorva\\Platform"))) return;
  if (FAILED(partner.overlay().OpenKey(L"TaskScheduler", KEY_READ))) return;
  DWORD data = 0, type = 0, size = sizeof data;
  if (FAILED(partner.overlay().ReadValue(L"wait_for_idle_master", &type, &data, &size)) || type != REG_DWORD ||
      size != sizeof data) {
    return;
  }
  value = data;
  found = true;
}

// --- general ---------------------------------------------------------------------------------

bool QvGsSettingReaderGeneral::readFromConfig(QvGsSettingDrawer& drawer) {
  DWORD idleWait = 0;
  // Any failed status leads in here, not just a missing value: a value of another type gives
  // ERROR_INVALID_DATA and is replaced as well.
  if (readDword(kSchedulerKey, L"idle_wait", idleWait) != ERROR_SUCCESS) {
    // No setting yet: the partner's default becomes the setting.
    bool found = false;
    DWORD value = 1;
    readWaitForIdleMaster(found, value);
    idleWait = found ? value : 1;
    // Once this is stored, later reads find a setting and no longer ask the partner. A partner
    // value of 5 is stored as 5, and the switch below shows off because it is not 1.
    writeDword(kSchedulerKey, L"idle_wait", idleWait);
  }
  return readSwitch(drawer, kGeneral, 35201, idleWait == 1);
}

bool QvGsSettingReaderGeneral::writeToConfig(const QvGsSettingDrawer& drawer) {
  return writeSwitch(drawer, kSchedulerKey, L"idle_wait");
}

// --- information alerts ----------------------------------------------------------------------

bool QvGsSettingReaderInfoAlertReadFromConfig(QvGsSettingDrawer& drawer, AlertSettingsAdaptor& adaptor) {
  Strings strings(kInfoAlerts.chars);
  fillTexts(drawer, kInfoAlerts, strings);
  bool ignoreAll = false;
  const DWORD switchRead = adaptor.Get_GlobalIgnore(ignoreAll);
  if (switchRead == ERROR_SUCCESS) {
    // drawer.ignore is the reverse of the stored flag: true becomes 0 and false becomes 1.
    // writeToConfig turns it back.
    drawer.ignore = ignoreAll ? 0 : 1;
  } else if (switchRead == ERROR_INVALID_DATA || switchRead == ERROR_INVALID_PARAMETER) {
    // The configuration has no switch yet: the partner's default.
    CustomSettingRegVisitor partner;
    partner.Initialize();
    drawer.ignore = partner.readShowInformationAlerts() ? 1 : 0;
  }
  // Otherwise the configuration could not be read: the switch stays unknown (-1), and a drawer
  // written back with it leaves the stored one alone.
  Norvel::UniqueVariant indexes, ids, displays, flags;
  // Four parallel arrays: element i of each describes the same alert. The call also leaves the
  // list in the adaptor, which writeToConfig relies on when it sets states by index.
  if (adaptor.GetAlertList(indexes.addressOf(), ids.addressOf(), displays.addressOf(), flags.addressOf()) !=
      ERROR_SUCCESS) {
    NV_LOG_ERROR(L"QvGsSettingReaderInfoAlertReadFromConfig", L"failed to read Alert Settings");
    return false;
  }
  GlobeSetCom::VariantArray indexArray(indexes.get()), idArray(ids.get()), displayArray(displays.get()),
      flagArray(flags.get());
  for (LONG i = indexArray.lower(); i <= indexArray.upper(); ++i) {
    Norvel::UniqueVariant index = indexArray.element(i, VT_I4);
    Norvel::UniqueVariant on = flagArray.element(i, VT_BOOL);
    // The index becomes the option's id and the alert's id its uid; writeToConfig needs the uid to
    // find the alert again after the list has moved.
    drawer.options.push_back(option(V_I4(&index.get()), GlobeSetCom::textOf(idArray.element(i, VT_BSTR).get()),
                                    GlobeSetCom::textOf(displayArray.element(i, VT_BSTR).get()),
                                    V_BOOL(&on.get()) == VARIANT_TRUE));
  }
  return true;
}

bool QvGsSettingReaderInfoAlert::readFromConfig(QvGsSettingDrawer& drawer) {
  return guarded(L"QvGsSettingReaderInfoAlert::readFromConfig", [&] {
    AlertSettingsAdaptor adaptor;
    return QvGsSettingReaderInfoAlertReadFromConfig(drawer, adaptor);
  });
}

bool QvGsSettingReaderInfoAlert::writeToConfig(const QvGsSettingDrawer& drawer) {
  static const wchar_t kFunction[] = L"QvGsSettingReaderInfoAlert::writeToConfig";
  return guarded(kFunction, [&] {
    AlertSettingsAdaptor adaptor;
    // The list, the states and the switch are read, changed and saved under one hold of the
    // mutex: a change another writer stores meanwhile waits, and one stored before is read.
    auto hold = adaptor.holdMutex();
    if (hold.status() != ERROR_SUCCESS) return false;
    QvGsSettingDrawer scratch;
    QvGsSettingReaderInfoAlertReadFromConfig(scratch, adaptor);  // loads the adaptor's list
    // An option names its alert by its uid; its id is the alert's place in the list the drawer
    // was read from, which another writer may have moved since. An alert the list no longer
    // holds is not written (its place may hold another one now).
    std::map<std::wstring, int32_t> placeOf;
    for (const auto& current : scratch.options) placeOf.emplace(current.uid, current.id);
    GlobeSetCom::VariantList ids, values;
    for (const auto& choice : drawer.options) {
      int32_t place = choice.id;
      if (!choice.uid.empty()) {
        // Say the drawer was read with alert b at 101, and alert a at 100 has since been deleted:
        // b is now at 100, so its state goes to 100 and not to 101.
        auto found = placeOf.find(choice.uid);
        if (found == placeOf.end()) continue;
        place = found->second;
      }
      // Both lists grow together, and the continue above skips both, so element i of ids and
      // element i of values belong to one alert.
      ids.appendI4(place);
      values.appendBool(choice.val);
    }
    Norvel::UniqueVariant idArray, valueArray;
    ids.appendTo(idArray.addressOf());
    values.appendTo(valueArray.addressOf());
    DWORD status = adaptor.SetAlertStates(idArray.get(), valueArray.get());
    // kNoAlertList means there was no alert to set, which does not stop the switch from being
    // stored below.
    if (status != ERROR_SUCCESS && status != kNoAlertList) {
      NV_LOG_ERROR(kFunction, L"Failed to write to m_objAlertSettings %d", static_cast<int>(status));
      return false;
    }
    if (drawer.ignore != 0 && drawer.ignore != 1) return true;  // no switch to store
    const bool ignoreAll = drawer.ignore != 1;
    bool stored = false;
    // Only a switch that was read successfully and is already right skips the save; one that
    // cannot be read is set and saved.
    if (adaptor.Get_GlobalIgnore(stored) == ERROR_SUCCESS && stored == ignoreAll) return true;  // as it is
    status = adaptor.Set_GlobalIgnore(ignoreAll);
    if (status == ERROR_SUCCESS) status = adaptor.SaveToXMLConfigFile();
    if (status != ERROR_SUCCESS) {
      NV_LOG_ERROR(kFunction, L"failed to store the switch of the information alerts, lRetVal = %u",
                   static_cast<unsigned>(status));
      return false;
    }
    return true;
  });
}

// --- security alerts -------------------------------------------------------------------------

bool QvGsSettingReaderSecurityAlert::readFromConfig(QvGsSettingDrawer& drawer) {
  Strings strings(kSecurityAlerts.chars);
  // Done outside guarded, so the drawer has its texts even when the rules cannot be read and the
  // result is false.
  fillTexts(drawer, kSecurityAlerts, strings);
  return guarded(L"QvGsSettingReaderSecurityAlert::readFromConfig", [&] {
    IgnoreRulesAdaptor adaptor;
    adaptor.Reload();
    if (!adaptor.configurationRead()) {
      // The registry's defaults alone are not the user's choices: no option is offered (and so
      // none written back).
      NV_LOG_ERROR(L"QvGsSettingReaderSecurityAlert::readFromConfig", L"failed to read the ignore rules");
      return false;
    }
    Norvel::UniqueVariant rows, descriptions, flags;
    adaptor.GetIgnoreRules(rows.addressOf(), descriptions.addressOf(), flags.addressOf());
    GlobeSetCom::VariantArray rowArray(rows.get()), textArray(descriptions.get()), flagArray(flags.get());
    for (LONG i = rowArray.lower(); i <= rowArray.upper(); ++i) {
      Norvel::UniqueVariant row = rowArray.element(i, VT_I4);
      Norvel::UniqueVariant ignored = flagArray.element(i, VT_BOOL);
      // The row is the key for writing back: writeToConfig passes the id to SetIgnoreRuleInfo as
      // the row. The uid is the same text for every rule and tells none apart.
      drawer.options.push_back(option(V_I4(&row.get()), L"0", GlobeSetCom::textOf(textArray.element(i, VT_BSTR).get()),
                                      V_BOOL(&ignored.get()) == VARIANT_TRUE));
    }
    return true;
  });
}

bool QvGsSettingReaderSecurityAlert::writeToConfig(const QvGsSettingDrawer& drawer) {
  return guarded(L"QvGsSettingReaderSecurityAlert::writeToConfig", [&] {
    IgnoreRulesAdaptor adaptor;
    for (const auto& choice : drawer.options) {
      Norvel::UniqueVariant row, ignored;
      V_VT(row.addressOf()) = VT_I4;
      V_I4(row.addressOf()) = choice.id;
      V_VT(ignored.addressOf()) = VT_BOOL;
      V_BOOL(ignored.addressOf()) = choice.val ? VARIANT_TRUE : VARIANT_FALSE;
      adaptor.SetIgnoreRuleInfo(row.get(), ignored.get());
    }
    // Load, change and save under one hold of the mutex; without it nothing is written.
    auto hold = adaptor.holdMutex();
    if (hold.status() != ERROR_SUCCESS) return false;
    DWORD status = adaptor.Init();
    // A merge result other than 1 saves nothing and still counts as success; listeners are told
    // only after the file was saved.
    if (status == ERROR_SUCCESS && adaptor.Merge_IgnoredRuleList(adaptor.rules(), true) == 1) {
      status = adaptor.SaveToXMLConfigFile();
      if (status == ERROR_SUCCESS) notifyProtectionStatusChange();
    }
    if (status != ERROR_SUCCESS) {
      NV_LOG_ERROR(L"QvGsSettingReaderSecurityAlert::writeToConfig", L"failed to store the ignore rules, lRetVal = %u",
                   static_cast<unsigned>(status));
      return false;
    }
    return true;
  });
}

// --- access protection and delay boot ----------------------------------------------------------

bool QvGsSettingReaderSecurityAccessProtection::readFromConfig(QvGsSettingDrawer& drawer) {
  DWORD enabled = 0;
  if (readDword(kAccessProtectionKey, L"APEnabled", enabled) != ERROR_SUCCESS) enabled = 0;
  return readSwitch(drawer, kAccessProtection, 24986, enabled == 1);
}

bool QvGsSettingReaderSecurityAccessProtection::writeToConfig(const QvGsSettingDrawer& drawer) {
  return writeSwitch(drawer, kAccessProtectionKey, L"APEnabled");
}

bool QvGsSettingReaderZeroBoot::readFromConfig(QvGsSettingDrawer& drawer) {
  DWORD enabled = 0;
  DWORD status = readDword(kDelayBootKey, L"EnableDelayBootFeature", enabled);
  // Missing means on, but a value that is there and cannot be used means off: for a REG_SZ value
  // readDword gives ERROR_INVALID_DATA, and enabled becomes 0.
  if (status == ERROR_FILE_NOT_FOUND) {
    enabled = 1;
  } else if (status != ERROR_SUCCESS) {
    enabled = 0;
  }
  return readSwitch(drawer, kDelayBoot, 1659, enabled == 1);
}

bool QvGsSettingReaderZeroBoot::writeToConfig(const QvGsSettingDrawer& drawer) {
  return writeSwitch(drawer, kDelayBootKey, L"EnableDelayBootFeature");
}

// Makes new readers for each call, in the order of the drawer ids: position 2, counted from 0,
// holds the security alerts, whose drawer id is 3.
std::vector<std::shared_ptr<QvGsSettingReader>> makeSettingReaders() {
  return {std::make_shared<QvGsSettingReaderGeneral>(), std::make_shared<QvGsSettingReaderInfoAlert>(),
          std::make_shared<QvGsSettingReaderSecurityAlert>(),
          std::make_shared<QvGsSettingReaderSecurityAccessProtection>(), std::make_shared<QvGsSettingReaderZeroBoot>()};
}

}  // namespace Norvel
