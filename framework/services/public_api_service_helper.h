// The header block that the public API's back-end services require of every request:
// application key, machine name and address, request time and a verification token (the
// SHA-256 of those values and the shared secret, in Base64).
//
// The application key and the shared secret are product configuration, not part of the
// binary: protected values (base/qv_registry.h, QV_REG_PROTECTED) under HKLM
// "SOFTWARE\Quorva\QWK":
//   "PublicApiAppKey"       REG_SZ, 32 upper-case hexadecimal digits followed by "QWK"
//   "PublicApiSharedSecret" REG_SZ, 44 characters of Base64 text (32 bytes)
// Without both, in these forms, no header block is built.
#pragma once

#include <windows.h>

#include <ctime>
#include <functional>
#include <memory>
#include <string>

namespace Tessel {
class WinSock2API;
}

namespace Norvel {
namespace PublicApi {

constexpr const wchar_t* kSuiteKey = L"SOFTWARE\\Quorva\\QWK";
constexpr const wchar_t* kAppKeyValue = L"PublicApiAppKey";
constexpr const wchar_t* kSharedSecretValue = L"PublicApiSharedSecret";
constexpr const wchar_t* kVendorId = L"1";

// "RequestDate" text: month/day/year, hour modulo 12, "AM"/"PM". Empty when it cannot be made.
std::wstring formatRequestDate(const std::tm& utc);
// The time text inside the token: year/month/day with the 24-hour hour.
std::wstring formatTokenTime(const std::tm& utc);
// Base64 of SHA-256 over the UTF-8 of the concatenated inputs; empty on any failure.
std::wstring computeVerificationToken(const std::wstring& machineName, const std::wstring& timeText,
                                      const std::wstring& ipAddress, const std::wstring& appKey,
                                      const std::wstring& sharedSecret, const std::wstring& method,
                                      const std::wstring& body);
// The header block with the values of "AppKey" and "VerificationToken" masked, for logs.
std::wstring maskHeaderBlock(const std::wstring& headers);

// Reads one protected string of the suite's key: 0, or the registry error (2 when missing).
using ProtectedStringRead = std::function<DWORD(const wchar_t* valueName, std::wstring& value)>;
ProtectedStringRead defaultProtectedStringRead();

}  // namespace PublicApi
}  // namespace Norvel

class CQvPublicApiServiceHelper {
 public:
  CQvPublicApiServiceHelper();
  virtual ~CQvPublicApiServiceHelper();

  virtual bool Initialize();
  virtual bool GetLogFolder();
  virtual bool IsDataEmissionEnabled();

  bool readMachineIdentity();
  // Appends the block to `headers`. GET callers pass no body.
  bool BuildRequestHeader(std::wstring& headers, const wchar_t* method, const wchar_t* body = nullptr);
  bool readOptHeaderValue(const std::wstring& valueName, std::wstring& value);

  // Seams for tests.
  void setSocketApi(std::shared_ptr<Tessel::WinSock2API> api) { m_sockets = std::move(api); }
  void setConfigurationRead(Norvel::PublicApi::ProtectedStringRead read) { m_readConfig = std::move(read); }
  void setClock(std::function<time_t()> clock) { m_clock = std::move(clock); }

  const std::wstring& machineName() const { return m_machineName; }
  const std::wstring& ipAddress() const { return m_ipAddress; }
  const std::wstring& logFolder() const { return m_logFolder; }

 protected:
  bool loadCredentials();

  std::wstring m_appKey;
  std::wstring m_sharedSecret;
  std::wstring m_method = L"GET";
  std::wstring m_machineName;
  std::wstring m_ipAddress;
  bool m_ready = false;
  std::tm m_requestTime = {};
  std::wstring m_logFolder;
  std::wstring m_productShortForm = L"QWK";

 private:
  std::shared_ptr<Tessel::WinSock2API> m_sockets;
  Norvel::PublicApi::ProtectedStringRead m_readConfig;
  std::function<time_t()> m_clock;
};
