// Settings of the suite's awareness tour: partner customisation key "ZDQAwareTour" (read with
// query access; a key or value that cannot be read counts as absent).
#pragma once

#include <windows.h>

#include <string>

#include "base/partner_customization.h"

namespace QvZDQAwarenessTour {

class CQvZDQTourSettings {
 public:
  // Initialises the customisation; a failure is recorded and the reads find nothing.
  CQvZDQTourSettings();
  bool initialized() const { return initialized_; }

  // Disabled without an active flex package or with the UI host on; else "TourEnabled" 0;
  // without it, by the package list.
  bool IsTourDisabled();
  // 0 when the active package is in "TourAvailablePackages", else 1.
  int IsPackageInTourList();
  // The UI host is on, the user turned it off (HKLM "...\Settings" "ZDQInterceptDisabledByUser"),
  // or "DisableIntercept" is not 0.
  bool IsInterceptDisabled();
  // "ToastLaunchSchedule" (default "2,365") and "InterceptLaunchSchedule" (default
  // "10,13,365"); a present empty value is an empty list.
  std::wstring GetToastLaunchSchedule();
  std::wstring GetInterceptLaunchSchedule();

 private:
  QvPartnerCustomizationBase custom_;
  bool initialized_ = false;
};

}  // namespace QvZDQAwarenessTour
