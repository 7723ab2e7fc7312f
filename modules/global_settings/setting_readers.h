// The five drawers of the general settings page, each read from and written back to its own
// store by one reader: general (idle-time scheduling, registry), information alerts (default
// configuration), security alerts (ignore rules of the default configuration), access
// protection and delay boot (registry). Texts are the product's string resources; a text that
// does not load is empty. Readers hold no state: every call opens its stores afresh.
#pragma once

#include <windows.h>

#include <memory>
#include <vector>

#include "base/partner_customization.h"
#include "gs_json_records.h"

class AlertSettingsAdaptor;

namespace Norvel {

class QvGsSettingReader {
 public:
  virtual ~QvGsSettingReader() = default;
  virtual bool readFromConfig(QvGsSettingDrawer& drawer) = 0;
  virtual bool writeToConfig(const QvGsSettingDrawer& drawer) = 0;
};

// Drawer 1: "idle_wait" of "SOFTWARE\Quorva\Platform\Scheduler" (a missing value takes the
// partner default and is written).
class QvGsSettingReaderGeneral : public QvGsSettingReader {
 public:
  bool readFromConfig(QvGsSettingDrawer& drawer) override;
  bool writeToConfig(const QvGsSettingDrawer& drawer) override;
};

// Drawer 2: the information alerts and the switch that ignores them all.
class QvGsSettingReaderInfoAlert : public QvGsSettingReader {
 public:
  bool readFromConfig(QvGsSettingDrawer& drawer) override;
  bool writeToConfig(const QvGsSettingDrawer& drawer) override;
};

// Drawer 3: the ignorable protection problems.
class QvGsSettingReaderSecurityAlert : public QvGsSettingReader {
 public:
  bool readFromConfig(QvGsSettingDrawer& drawer) override;
  bool writeToConfig(const QvGsSettingDrawer& drawer) override;
};

// Drawer 4: "APEnabled" of "SOFTWARE\Quorva\AP\QvGritIns".
class QvGsSettingReaderSecurityAccessProtection : public QvGsSettingReader {
 public:
  bool readFromConfig(QvGsSettingDrawer& drawer) override;
  bool writeToConfig(const QvGsSettingDrawer& drawer) override;
};

// Drawer 5: "EnableDelayBootFeature" of the delay-boot override.
class QvGsSettingReaderZeroBoot : public QvGsSettingReader {
 public:
  bool readFromConfig(QvGsSettingDrawer& drawer) override;
  bool writeToConfig(const QvGsSettingDrawer& drawer) override;
};

// The five readers in drawer order.
std::vector<std::shared_ptr<QvGsSettingReader>> makeSettingReaders();

// Fills the information-alert drawer from the adaptor (which then holds its alert list).
bool QvGsSettingReaderInfoAlertReadFromConfig(QvGsSettingDrawer& drawer, AlertSettingsAdaptor& adaptor);

// Partner settings read through the registry overlay.
class CustomSettingRegVisitor : public QvPartnerCustomizationBase {
 public:
  // "generalSettings\gensettings" "ShowInformationAlerts" (1 when absent) is 1.
  bool readShowInformationAlerts();
};

// "TaskScheduler" "wait_for_idle_master" of the overlay rooted at "SOFTWARE\Quorva\Platform"
// (1 when absent); `found` only when the overlay, the key and the value were all there.
void readWaitForIdleMaster(bool& found, DWORD& value);

// Tells the product's protection-status listeners that the ignore rules changed.
void notifyProtectionStatusChange();

}  // namespace Norvel
