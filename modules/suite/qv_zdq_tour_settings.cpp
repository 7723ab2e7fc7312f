/*
 * Decides from registry settings whether the tour and the intercept are off, and supplies their
 * launch schedules. The constructor opens the customization settings that the readers then query
 * under one tour key. Each reader has its own fallback for a missing value.
 */
#include "suite/qv_zdq_tour_settings.h"

#include "links/core_ui_helper.h"
#include "services/secret_mask.h"
#include "suite/qv_provisioning_helper.h"

namespace QvZDQAwarenessTour {
namespace {

constexpr wchar_t kTourKey[] = L"ZDQAwareTour";
constexpr REGSAM kQuery = KEY_QUERY_VALUE;

}  // namespace

CQvZDQTourSettings::CQvZDQTourSettings() {
  initialized_ = SUCCEEDED(custom_.Initialize());
  if (!initialized_) {
    NV_LOG_MASKED(4, L"CQvZDQTourSettings", L"QvZDQAwarenessTour::CQvZDQTourSettings::CQvZDQTourSettings",
                  L"Error on opening customization key.");
    custom_.overlay().reset();
  }
}

// 0 means listed, 1 not listed; a missing list also gives 1.
int CQvZDQTourSettings::IsPackageInTourList() {
  const auto list = Norvel::Provisioning::readString(custom_, kTourKey, kQuery, L"TourAvailablePackages");
  return list && Norvel::Provisioning::isActivePackageListed(*list) ? 0 : 1;
}

bool CQvZDQTourSettings::IsTourDisabled() {
  if (!IsFlexSkuPackage() || CoreUIHelper::IsEnabled()) return true;
  // A present value settles the matter: 0 disables the tour, 1 enables it without a look at the
  // package list. Only without it does the list decide.
  if (const auto enabled = Norvel::Provisioning::readDword(custom_, kTourKey, kQuery, L"TourEnabled")) {
    return *enabled == 0;
  }
  return IsPackageInTourList() != 0;
}

bool CQvZDQTourSettings::IsInterceptDisabled() {
  if (CoreUIHelper::IsEnabled()) return true;
  // Tested before the customization value, so a DisableIntercept of 0 cannot override the user's
  // choice.
  if (Norvel::Provisioning::machineDwordSet(L"SOFTWARE\\Quorva\\QWK\\Settings", L"ZDQInterceptDisabledByUser")) {
    return true;
  }
  if (const auto disabled = Norvel::Provisioning::readDword(custom_, kTourKey, kQuery, L"DisableIntercept")) {
    return *disabled != 0;
  }
  return false;
}

std::wstring CQvZDQTourSettings::GetToastLaunchSchedule() {
  const auto list = Norvel::Provisioning::readString(custom_, kTourKey, kQuery, L"ToastLaunchSchedule");
  // The default applies only when the read gives no value.
  return list ? *list : L"2,365";
}

std::wstring CQvZDQTourSettings::GetInterceptLaunchSchedule() {
  const auto list = Norvel::Provisioning::readString(custom_, kTourKey, kQuery, L"InterceptLaunchSchedule");
  return list ? *list : L"10,13,365";
}

}  // namespace QvZDQAwarenessTour
