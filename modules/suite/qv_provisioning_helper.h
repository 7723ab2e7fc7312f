// Provisioning settings of the partner customisation: whether the device-provisioning home page
// is used, whether and when the add-device toast shows, whether more devices may be discovered.
// Keys "misc" and "AddDevices" of the partner customisation; a key or value that cannot be read
// counts as absent. Also the typed reads of the customisation that the tour settings share.
#pragma once

#include <windows.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "base/clock_api.h"
#include "base/partner_customization.h"

namespace Norvel {
namespace Provisioning {

// One value of `key` of an initialised customisation: a DWORD of 4 bytes; a string read into
// `bytes` bytes (REG_SZ, terminated within them). Absent: nullopt.
std::optional<DWORD> readDword(QvPartnerCustomizationBase& custom, const wchar_t* key, REGSAM access,
                               const wchar_t* name);
std::optional<std::wstring> readString(QvPartnerCustomizationBase& custom, const wchar_t* key, REGSAM access,
                                       const wchar_t* name, DWORD bytes = 520);
// True when the active package id ("activeuipackages", else "activepackages"), as decimal text,
// equals one of the list's entries (separated by ';', ',' or blanks).
bool isActivePackageListed(const std::wstring& list);
// HKLM `key` (default view) has a non-zero DWORD `name`.
bool machineDwordSet(const wchar_t* key, const wchar_t* name);

}  // namespace Provisioning
}  // namespace Norvel

// A package of "misc" "FlexSkuPackages" is active.
bool IsFlexSkuPackage();
// HKLM "SOFTWARE\Quorva\QWK\Settings" "DiscoverMoreDisabledByUser" is a non-zero DWORD.
bool IsDiscoverMoreDisabledByUser();

class CQvProvisioningHelper {
 public:
  static constexpr uint32_t kUndetermined = 255;

  explicit CQvProvisioningHelper(const Norvel::ClockAPI& clock = Norvel::ClockAPI::system());
  ~CQvProvisioningHelper();
  CQvProvisioningHelper(const CQvProvisioningHelper&) = delete;
  CQvProvisioningHelper& operator=(const CQvProvisioningHelper&) = delete;

  // Builds the customisation; a failure is recorded and the reads then find nothing.
  void Initialize();
  // 0: legacy home page, 1: provisioning home page (decided once per helper).
  uint32_t GetHomePageType();
  // 1 when device provisioning is not in effect for the active package (the legacy home page),
  // 0 when it is: not a flexible-SKU package, 1; else "ProvisioningEnabled" when it reads (1 for
  // 0, else 0); else IsPackageNotProvisioned.
  uint32_t IsProvisioningOff();
  // The active package is listed in "ProvisioningPkgs" (false also when the key or the value is
  // absent).
  bool IsPackageInProvisioningList();
  // 1 when the active package is not listed in "ProvisioningPkgs" (or the list is absent), else 0.
  uint32_t IsPackageNotProvisioned();
  bool IsAddDeviceToastAlertEnabled();
  // "ToastLaunchDays", default "2,10,30".
  std::wstring GetToastLaunchDays();
  // The next add-device toast time, 0 for none (no launch in the next week, or a start time in
  // the future).
  uint32_t GetNextToastTime();
  bool IsDiscoverMoreDisabled();

 private:
  std::optional<DWORD> addDevicesDword(const wchar_t* name);

  const Norvel::ClockAPI& clock_;
  uint32_t homePageType_ = kUndetermined;
  std::unique_ptr<QvPartnerCustomizationBase> custom_;
};
