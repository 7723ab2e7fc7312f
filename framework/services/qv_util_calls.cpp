/*
 * Builds the two default queries through which the service clients reach the utility library. The
 * returned functions keep no state between calls, and each reports a load failure apart from a
 * failure of the call itself. The output strings are written only when the library call returned
 * 0, so a caller's earlier text survives a failure.
 */
#include "services/qv_util_calls.h"

#include <vector>

#include "base/qv_util_loader.h"

namespace Norvel {
namespace Services {

// Each call loads the library (after its signature check), calls, and releases it again.
MachineIdQuery defaultMachineIdQuery() {
  return [](std::wstring& hardwareId, std::wstring& softwareId) {
    QvUtilStatus status;
    QvUtilLoader util;
    status.loader = util.Initialize();
    if (status.loader != 0) return status;
    QvGetMachineIDFn query = util.getMachineID();
    if (!query) {
      status.call = ERROR_FUNCTION_NOT_CALLED;
      return status;
    }
    std::vector<wchar_t> hardware(1024, L'\0'), software(1024, L'\0');
    status.call = query(hardware.data(), 1024, software.data(), 1024);
    if (status.call == 0) {
      // Forces an end inside the buffer, because the assignments below read up to the first zero
      // character.
      hardware.back() = software.back() = L'\0';
      hardwareId = hardware.data();
      softwareId = software.data();
    }
    return status;
  };
}

AppDataFolderQuery defaultAppDataFolderQuery() {
  return [](std::wstring& folder) {
    QvUtilStatus status;
    QvUtilLoader util;
    status.loader = util.Initialize();
    // A failed load also leaves the pointer null, so here `call` becomes 1626 as well, while the
    // machine ID query leaves it 0.
    QvGetApplicationDataDirectoryFn query = status.loader == 0 ? util.getApplicationDataDirectory() : nullptr;
    if (!query) {
      status.call = ERROR_FUNCTION_NOT_CALLED;
      return status;
    }
    std::vector<wchar_t> buffer(520, L'\0');
    status.call = query(L"QWK", buffer.data(), 520);
    if (status.call == 0) {
      buffer.back() = L'\0';
      folder = buffer.data();
    }
    return status;
  };
}

}  // namespace Services
}  // namespace Norvel
