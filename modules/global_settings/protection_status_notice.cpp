#include "base/logging.h"
#include "setting_readers.h"
#include "suite/qv_light_weight_api_wrapper.h"

namespace Norvel {

void notifyProtectionStatusChange() {
  HRESULT hr = lightWeightApi().NotifyProtectionStatusChange();
  if (FAILED(hr)) {
    NV_LOG_ERROR(L"QvGsSettingReaderSecurityAlert::writeToConfig", L"NotifyProtectionStatusChange failed, hr = 0x%08X",
                 static_cast<unsigned>(hr));
  }
}

}  // namespace Norvel
