// The product's variant of the public-API helper: also reads the machine's hardware and
// software identifiers, and has the "emitqwkpasdata" switch.
#pragma once

#include "services/public_api_service_helper.h"
#include "services/qv_util_calls.h"

class CQvQwkPublicApiServiceHelper : public CQvPublicApiServiceHelper {
 public:
  CQvQwkPublicApiServiceHelper();
  ~CQvQwkPublicApiServiceHelper() override = default;

  bool Initialize() override;
  bool IsDataEmissionEnabled() override;
  bool InitializeHardwareIdSoftwareId();

  void setMachineIdQuery(Norvel::Services::MachineIdQuery query) { m_machineIdQuery = std::move(query); }
  const std::wstring& hardwareId() const { return m_hardwareId; }
  const std::wstring& softwareId() const { return m_softwareId; }

 private:
  std::wstring m_hardwareId;
  std::wstring m_softwareId;
  bool m_idsReady = false;
  Norvel::Services::MachineIdQuery m_machineIdQuery;
};
