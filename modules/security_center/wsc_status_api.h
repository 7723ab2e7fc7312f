// The suite's products in Windows Security Center: registration, state writes (registering
// first when needed, with retries) and unregistration through the status class's interfaces,
// and the protected registration mask that remembers which provider types are registered.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

#include "base/com_owners.h"
#include "wsc_interfaces.h"
#include "wsc_platform_api.h"

namespace Norvel {

// HKLM "SOFTWARE\Quorva\QWK\Settings\QvProMgr" "RegisterAVWithWSC" (protected DWORD):
// bit 1 antivirus, 2 firewall, 4 antispyware registered.
extern const wchar_t kRegistrationMaskKey[];
extern const wchar_t kRegistrationMaskValue[];
// A missing or unreadable mask is 0.
DWORD readRegistrationMask(DWORD viewFlag = 0);
void writeRegistrationMask(DWORD mask, DWORD viewFlag = 0);

// What differs between the builds of one provider type.
struct WscProviderBuild {
  uint32_t bit;                 // the product id: 1, 2 or 4
  const IID* iid;               // the build's status interface
  const wchar_t* shortName;     // "AV", "FW" or "AS"
  const wchar_t* interfaceName; // "IWscAVStatus", ...
};
extern const WscProviderBuild kAntivirusBuild;
extern const WscProviderBuild kFirewallBuild;
extern const WscProviderBuild kAntispywareBuild;

// Calls through the three status interfaces, whose methods sit at the same positions; the
// firewall's UpdateStatus takes the state alone.
HRESULT callRegister(const WscProviderBuild& build, IUnknown* status, BSTR path, BSTR displayName);
HRESULT callUnregister(const WscProviderBuild& build, IUnknown* status);
HRESULT callUpdateStatus(const WscProviderBuild& build, IUnknown* status, LONG state, bool signaturesUpToDate);

// Registers the product unless its bit is set (a forced registration ignores the bit). A
// remediation program outside the suite's install folders or failing the trust check is not
// offered to the security center: E_ACCESSDENIED without Register. Sends one analytics event per Register call and sets the
// bit after a successful one. The reference `status` holds is released.
HRESULT WscRegisterProduct(WscComAPI& api, const WscProviderBuild& build, ComPtr<IUnknown> status,
                           const wchar_t* remediationPath, const wchar_t* displayName, bool forced);

// Writes the product's state in up to four attempts (the last one registering again unless the
// product is being switched off); E_INVALIDARG for a null text, else the last attempt's code.
HRESULT WriteWscProductStatus(WscComAPI& api, const WscProviderBuild& build, const wchar_t* remediationPath,
                              const wchar_t* displayName, int32_t state, bool signaturesUpToDate);

// Unregisters the product and clears its bit after a successful Unregister.
HRESULT VistaSP1WSCUnregisterAPI(WscComAPI& api, const WscProviderBuild& build);

}  // namespace Norvel
