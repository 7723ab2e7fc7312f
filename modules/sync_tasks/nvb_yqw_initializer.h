// The device discovery of the cloud platform: the component is initialised with this
// installation's client id parameters once per product key and device entitlement, and
// discovery is started or stopped when the wanted state changes. What was applied last lives in
// the registry (HKLM "SOFTWARE\Quorva\QWK\SubManager"); a write the module's rights refuse is
// made by the suite's admin privilege helper. COM must be initialised on the calling thread.
#pragma once

#include <windows.h>

#include <json/value.h>

#include <string>

namespace Norvel {

// The registry calls of the device discovery (protected values with flag 1).
class DiscoveryRegistry {
 public:
  virtual ~DiscoveryRegistry() = default;
  virtual DWORD query(const wchar_t* key, const wchar_t* name, DWORD* type, void* data, DWORD* size, DWORD flags);
  virtual DWORD set(const wchar_t* key, const wchar_t* name, DWORD type, const void* data, DWORD size, DWORD flags);
};

struct ClientIdParameters {
  std::wstring accountId, appId, clientId, subRefId, callerType, deviceEntitlementId;
  // The JSON object of the six members, each text in UTF-8.
  Json::Value toJson() const;
};

// JsonCpp's styled text of the parameters, as wide text.
bool toStyledJsonText(const ClientIdParameters& parameters, std::wstring& text);

class NVBYQWInitializer {
 public:
  explicit NVBYQWInitializer(DiscoveryRegistry* registry = nullptr);
  // Either text missing: nothing.
  void InitNVBYQW(const wchar_t* accountId, const wchar_t* productKey);
  void StartDeviceDiscovery();

 private:
  DiscoveryRegistry own_;
  DiscoveryRegistry& registry_;
};

}  // namespace Norvel
