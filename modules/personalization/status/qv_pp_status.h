// The state of the suite's own protection features (the firewall "XRY", the real-time scanner
// "TQJ"): installed per the utility library's "IsPPInstalled", reported by the cached security
// status, and switched off or on in the per-user "FeatureStatus" of the user who runs the
// suite's UI ("QvUICnt.exe"), read while impersonating that user.
//
// Also the first firewall product of the security center (FirewallProductQuery) and whether the
// suite's firewall problem is an ignored rule of the default configuration.
#pragma once

#include <windows.h>
#include <wbemidl.h>

#include <cstdint>
#include <memory>
#include <string>

#include "base/com_owners.h"
#include "status/security_status_record.h"

namespace Quorva::Platform::Core {

// The calls GetPPStatus makes on the machine (a test gives its own).
class PPStatusPlatform {
 public:
  virtual ~PPStatusPlatform() = default;
  // "IsPPInstalled"(app code) of the utility library; -1 when the library or its entry is missing.
  virtual int isPPInstalled(const wchar_t* appCode);
  // The calling thread impersonates the user of the trusted "QvUICnt.exe".
  virtual bool impersonateLoggedOnUser();
  virtual void revertToSelf();
  // The hive of the user the thread acts for (RegOpenCurrentUser).
  virtual LSTATUS openCurrentUser(REGSAM access, HKEY* key);
  // The service is installed and its status query says it is not running.
  virtual bool serviceNotRunning(const wchar_t* serviceName);
  // No active ignore rule of the suite's firewall provider with a non-zero id.
  virtual bool firewallRuleNotIgnored();
};

// The id of the first trusted "QvUICnt.exe" process; 0 when there is none.
DWORD findProcessId();
bool impersonateLoggedOnUser();

class CQvPPStatus {
 public:
  static const wchar_t kFeatureStatusKey[];  // "SOFTWARE\Quorva\QWK\Settings\FeatureStatus" (the user's)

  explicit CQvPPStatus(std::shared_ptr<PPStatusPlatform> platform = nullptr);

  // 0 to 4 (see the status values of the firewall functions).
  int GetPPStatus(int32_t state, const wchar_t* appCode, const wchar_t* featureValue);
  // 0 without a cache; else GetPPStatus for "XRY" "Firewall" with the problem 512 reported.
  int GetFirewallStatus(const CQvProtStatusRegCache* cache);
  // 1 to 5: 3 also for 2 with the firewall service "QvXRYSvc" not running; 5 for 4 with the
  // problem's rule ignored.
  int GetFirewallStatusEx(const CQvProtStatusRegCache* cache);

 private:
  std::shared_ptr<PPStatusPlatform> platform_;
};

}  // namespace Quorva::Platform::Core

// No active ignore rule of provider "0F167695-3F7C-421c-89E8-40544CE9D1A1" with a non-zero id in
// the default configuration (true also when the configuration cannot be read).
bool IsFirewallRuleNotIgnored();

// The "ProductState" of the first firewall product in "root\securitycenter2".
class FirewallProductQuery {
 public:
  virtual ~FirewallProductQuery() = default;
  virtual void Connect();
  // "Select ProductState From FirewallProduct": the enumerator, or null.
  virtual IEnumWbemClassObject* Execute();
  virtual IWbemClassObject* NextWmiObject(IEnumWbemClassObject* enumerator);
  // The decimal text of a 32-bit "ProductState"; empty when it cannot be read.
  virtual std::wstring ReadProductState(IWbemClassObject* object);
  // The first product's state text; false when no connection, result or object was obtained.
  virtual bool FirstProductState(std::wstring& state);

 protected:
  // The process's own COM calls of Connect: the WMI locator (in-process) and the proxy blanket of
  // the namespace connection.
  virtual HRESULT CreateLocator(IWbemLocator** locator);
  virtual HRESULT SetProxyBlanket(IWbemServices* services);

  Norvel::ComPtr<IWbemLocator> locator_;
  Norvel::ComPtr<IWbemServices> services_;
  uint32_t connected_ = 0;
};
