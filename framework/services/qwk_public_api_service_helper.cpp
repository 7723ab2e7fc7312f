/*
 * Adds the machine's two identifiers and a registry switch to the base helper. Initialize succeeds
 * only when both the base identity and the identifiers are there, and a repeated call asks for the
 * identifiers again only if they are still not ready.
 */
#include "services/qwk_public_api_service_helper.h"

#include "base/logging.h"
#include "base/qv_registry.h"

CQvQwkPublicApiServiceHelper::CQvQwkPublicApiServiceHelper()
    : m_machineIdQuery(Norvel::Services::defaultMachineIdQuery()) {}

bool CQvQwkPublicApiServiceHelper::Initialize() {
  if (!m_idsReady) InitializeHardwareIdSoftwareId();
  readMachineIdentity();
  return m_ready && m_idsReady;
}

bool CQvQwkPublicApiServiceHelper::IsDataEmissionEnabled() {
  DWORD value = 0;
  DWORD type = 0;
  DWORD size = sizeof(value);
  if (QvRegQueryValue(HKEY_LOCAL_MACHINE, Norvel::PublicApi::kSuiteKey, L"emitqwkpasdata", &type, &value, &size, 0) !=
      0) {
    return false;
  }
  // The type counts too: a text value "1" leaves the switch off, as does a missing value.
  return type == REG_DWORD && value == 1;
}

bool CQvQwkPublicApiServiceHelper::InitializeHardwareIdSoftwareId() {
  std::wstring hardware, software;
  Norvel::Services::QvUtilStatus status;
  if (m_machineIdQuery) {
    status = m_machineIdQuery(hardware, software);
  } else {
    // Calling an empty std::function would throw, so it is reported as a load failure.
    status.loader = ERROR_MOD_NOT_FOUND;
  }
  if (status.loader != 0) {
    NV_LOG_ERROR(L"CQvQwkPublicApiServiceHelper::InitializeHardwareIdSoftwareId",
                 L"m_QvUtil.Initialize() failed with error code %d", static_cast<int>(status.loader));
    return false;
  }
  if (status.call != 0) {
    NV_LOG_ERROR(L"CQvQwkPublicApiServiceHelper::InitializeHardwareIdSoftwareId",
                 L"Unable to get machine ID with error code %d", static_cast<int>(status.call));
    return false;
  }
  // Reached only on success, so a failed query keeps identifiers read earlier.
  m_hardwareId = hardware;
  m_softwareId = software;
  m_idsReady = true;
  return true;
}
