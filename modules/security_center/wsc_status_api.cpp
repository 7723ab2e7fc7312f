#include "wsc_status_api.h"

#include <new>

#include "base/logging.h"
#include "base/qv_registry.h"
#include "services/analytics_tracker.h"

namespace Norvel {

const wchar_t kRegistrationMaskKey[] = L"SOFTWARE\\Quorva\\QWK\\Settings\\QvProMgr";
const wchar_t kRegistrationMaskValue[] = L"RegisterAVWithWSC";

const WscProviderBuild kAntivirusBuild = {1, &Wsc::IID_IWscAVStatus, L"AV", L"IWscAVStatus"};
const WscProviderBuild kFirewallBuild = {2, &Wsc::IID_IWscFWStatus, L"FW", L"IWscFWStatus"};
const WscProviderBuild kAntispywareBuild = {4, &Wsc::IID_IWscASStatus, L"AS", L"IWscASStatus"};

namespace {

constexpr int kAttempts = 4;
constexpr DWORD kRetryWaitMs = 1000;

void sendRegistrationEvent(const wchar_t* eventName, const WscProviderBuild& build, bool forced,
                           const std::wstring& result) {
  auto hit = Analytics::makeTrackerEvent(eventName);
  hit.Add(L"Hit.Label.1", std::to_wstring(build.bit))
      .Add(L"Hit.Label.2", forced ? L"forced" : L"normal")
      .Add(L"Hit.Result", result);
  hit.send();
}

}  // namespace

DWORD readRegistrationMask(DWORD viewFlag) {
  DWORD mask = 0;
  DWORD type = 0;
  DWORD size = sizeof mask;
  DWORD error = QvRegQueryValue(HKEY_LOCAL_MACHINE, kRegistrationMaskKey, kRegistrationMaskValue, &type, &mask,
                                &size, QV_REG_PROTECTED | viewFlag);
  if (error != ERROR_SUCCESS || size != sizeof mask) return 0;
  return mask;
}

void writeRegistrationMask(DWORD mask, DWORD viewFlag) {
  // A failed write is not reported: the next write registers again.
  QvRegSetValue(HKEY_LOCAL_MACHINE, kRegistrationMaskKey, kRegistrationMaskValue, REG_DWORD, &mask, sizeof mask,
                QV_REG_PROTECTED | viewFlag);
}

namespace {

// `status` was obtained for the build's interface.
template <typename Call>
HRESULT onInterface(const WscProviderBuild& build, IUnknown* status, Call call) {
  switch (build.bit) {
    case 2:
      return call(static_cast<Wsc::IWscFWStatus*>(status));
    case 4:
      return call(static_cast<Wsc::IWscASStatus*>(status));
    default:
      return call(static_cast<Wsc::IWscAVStatus*>(status));
  }
}

}  // namespace

HRESULT callRegister(const WscProviderBuild& build, IUnknown* status, BSTR path, BSTR displayName) {
  return onInterface(build, status, [&](auto* i) { return i->Register(path, displayName, TRUE, TRUE); });
}

HRESULT callUnregister(const WscProviderBuild& build, IUnknown* status) {
  return onInterface(build, status, [](auto* i) { return i->Unregister(); });
}

HRESULT callUpdateStatus(const WscProviderBuild& build, IUnknown* status, LONG state, bool signaturesUpToDate) {
  if (build.bit == 2) return static_cast<Wsc::IWscFWStatus*>(status)->UpdateStatus(state);
  const BOOL flag = signaturesUpToDate ? TRUE : FALSE;
  if (build.bit == 4) return static_cast<Wsc::IWscASStatus*>(status)->UpdateStatus(state, flag);
  return static_cast<Wsc::IWscAVStatus*>(status)->UpdateStatus(state, flag);
}

HRESULT WscRegisterProduct(WscComAPI& api, const WscProviderBuild& build, ComPtr<IUnknown> status,
                           const wchar_t* remediationPath, const wchar_t* displayName, bool forced) {
  DWORD mask = readRegistrationMask();
  if (forced) {
    NV_LOG_INFO(L"WscRegisterProduct", L"Forced registration for id = %d", static_cast<int>(build.bit));
    mask &= ~build.bit;
  }
  if ((mask & build.bit) != 0) return S_OK;
  // Windows starts the remediation program later, for the user: it is checked now, once.
  if (remediationPath != nullptr && *remediationPath != L'\0') {
    const uint32_t refused = api.checkRemediationProgram(remediationPath);
    if (refused != 0) {
      NV_LOG_ERROR(L"WscRegisterProduct",
                   L"Remediation program %s refused (%u): only a trusted program of the suite's install folders",
                   remediationPath, refused);
      return E_ACCESSDENIED;
    }
  }
  UniqueBstr path(SysAllocString(remediationPath != nullptr ? remediationPath : L""));
  UniqueBstr name(SysAllocString(displayName != nullptr ? displayName : L""));
  if (!path || !name) return E_OUTOFMEMORY;
  const HRESULT hr = callRegister(build, status.get(), path.get(), name.get());
  path.reset();
  name.reset();
  if (FAILED(hr)) {
    sendRegistrationEvent(L"kyb_wsc_registration_failed", build, forced, std::to_wstring(static_cast<long>(hr)));
    NV_LOG_ERROR(L"WscRegisterProduct", L"Failed to register product id: %s", displayName);
  } else {
    sendRegistrationEvent(L"kyb_wsc_provider_enabled", build, forced, L"0");
    NV_LOG_NORMAL(L"WscRegisterProduct", L"%s.Register(%s, %s) OK", build.interfaceName,
                  std::to_wstring(build.bit).c_str(), displayName);
    writeRegistrationMask(readRegistrationMask() | build.bit);
  }
  return hr;
}

HRESULT WriteWscProductStatus(WscComAPI& api, const WscProviderBuild& build, const wchar_t* remediationPath,
                              const wchar_t* displayName, int32_t state, bool signaturesUpToDate) {
  NV_LOG_INFO(L"WriteWscProductStatus",
              L"WriteWscProductStatus product = %d szDisplayName = %s szRemediationExePath = %s status = %d",
              static_cast<int>(build.bit), displayName != nullptr ? displayName : L"(null)",
              remediationPath != nullptr ? remediationPath : L"(null)", state);
  if (displayName == nullptr || remediationPath == nullptr) return E_INVALIDARG;
  ScopedCoInit com(COINIT_MULTITHREADED);
  ComPtr<IUnknown> status;
  HRESULT hr = api.createStatusObject(*build.iid, status.putVoid());
  if (FAILED(hr) || !status) {
    NV_LOG_ERROR(L"WriteWscProductStatus", L"Failed to retrieve interface for product %d",
                 static_cast<int>(build.bit));
    return FAILED(hr) ? hr : E_NOINTERFACE;
  }
  const int signatures = signaturesUpToDate ? 1 : 0;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    // The last attempt registers the product again, unless it is being switched off.
    const bool forced = attempt == kAttempts - 1 && state != Wsc::kProductStateOff;
    hr = WscRegisterProduct(api, build, status, remediationPath, displayName, forced);
    if (FAILED(hr)) continue;
    hr = callUpdateStatus(build, status.get(), state, signaturesUpToDate);
    if (SUCCEEDED(hr)) {
      NV_LOG_NORMAL(L"WriteWscProductStatus", L"%s.UpdateStatus(status %d, DAT %d) OK", build.interfaceName, state,
                    signatures);
      break;
    }
    NV_LOG_ERROR(L"WriteWscProductStatus", L"%s.UpdateStatus(status %d, DAT %d) FAILED 0x%x retry %d of %d",
                 build.interfaceName, state, signatures, static_cast<unsigned>(hr), attempt, kAttempts);
    api.sleep(kRetryWaitMs);
  }
  return hr;
}

HRESULT VistaSP1WSCUnregisterAPI(WscComAPI& api, const WscProviderBuild& build) {
  NV_LOG_NORMAL(L"VistaSP1WSCUnregisterAPI", L"VistaSP1WSCUnregister product id: %d", static_cast<int>(build.bit));
  ScopedCoInit com(COINIT_MULTITHREADED);
  ComPtr<IUnknown> status;
  HRESULT hr = api.createStatusObject(*build.iid, status.putVoid());
  if (FAILED(hr) || !status) {
    NV_LOG_ERROR(L"VistaSP1WSCUnregisterAPI", L"Failed to retrieve %sStatus interface", build.shortName);
    return FAILED(hr) ? hr : E_NOINTERFACE;
  }
  hr = callUnregister(build, status.get());
  if (FAILED(hr)) {
    NV_LOG_ERROR(L"VistaSP1WSCUnregisterAPI", L"IWsc%sStatus.Unregister() FAILED 0x%0X", build.shortName,
                 static_cast<unsigned>(hr));
  } else {
    NV_LOG_ERROR(L"VistaSP1WSCUnregisterAPI", L"IWsc%sStatus.Unregister() OK", build.shortName);
    writeRegistrationMask(readRegistrationMask(QV_REG_VIEW_64) & ~build.bit, QV_REG_VIEW_64);
  }
  return hr;
}

}  // namespace Norvel
