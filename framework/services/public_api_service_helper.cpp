#include "services/public_api_service_helper.h"

#include <winsock2.h>
#include <ws2tcpip.h>
#include <shlobj.h>
#include <wincrypt.h>

#include <vector>

#include "base/cng_sha256.h"
#include "base/logging.h"
#include "base/qv_registry.h"
#include "base/utf8_text.h"
#include "base/wide_format.h"
#include "base/win_sock2_api.h"

namespace Norvel {
namespace PublicApi {

namespace {

bool isUpperHex(wchar_t c) { return (c >= L'0' && c <= L'9') || (c >= L'A' && c <= L'F'); }
bool isBase64(wchar_t c) {
  return (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z') || (c >= L'0' && c <= L'9') || c == L'+' ||
         c == L'/' || c == L'=';
}

bool validAppKey(const std::wstring& key) {
  if (key.size() != 35 || key.compare(32, 3, L"QWK") != 0) return false;
  for (size_t i = 0; i < 32; ++i) {
    if (!isUpperHex(key[i])) return false;
  }
  return true;
}

bool validSharedSecret(const std::wstring& secret) {
  if (secret.size() != 44) return false;
  for (wchar_t c : secret) {
    if (!isBase64(c)) return false;
  }
  return true;
}

}  // namespace

std::wstring formatRequestDate(const std::tm& t) {
  return Tessel::formatWide(L"%02d/%02d/%04d %02d:%02d:%02d.%03d %s", t.tm_mon + 1, t.tm_mday, t.tm_year + 1900,
                            t.tm_hour % 12, t.tm_min, t.tm_sec, 0, t.tm_hour > 11 ? L"PM" : L"AM");
}

std::wstring formatTokenTime(const std::tm& t) {
  return Tessel::formatWide(L"%04d/%02d/%02d %02d:%02d:%02d.%03d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday,
                            t.tm_hour, t.tm_min, t.tm_sec, 0);
}

std::wstring computeVerificationToken(const std::wstring& machineName, const std::wstring& timeText,
                                      const std::wstring& ipAddress, const std::wstring& appKey,
                                      const std::wstring& sharedSecret, const std::wstring& method,
                                      const std::wstring& body) {
  std::wstring text = machineName + timeText + ipAddress + appKey + sharedSecret + method + body + kVendorId;
  const std::string utf8 = Tessel::toUtf8(text);
  if (utf8.empty()) return std::wstring();
  std::vector<uint8_t> digest;
  if (!Tessel::cngSha256(utf8.data(), utf8.size(), digest)) return std::wstring();
  const DWORD flags = CRYPT_STRING_BASE64 | CRYPT_STRING_NOCRLF;
  DWORD chars = 0;
  if (!CryptBinaryToStringW(digest.data(), static_cast<DWORD>(digest.size()), flags, nullptr, &chars)) {
    return std::wstring();
  }
  std::vector<wchar_t> out(chars + 1, L'\0');
  if (!CryptBinaryToStringW(digest.data(), static_cast<DWORD>(digest.size()), flags, out.data(), &chars)) {
    return std::wstring();
  }
  return std::wstring(out.data());
}

std::wstring maskHeaderBlock(const std::wstring& headers) {
  std::wstring out = headers;
  for (const wchar_t* name : {L"AppKey: ", L"VerificationToken: "}) {
    size_t at = 0;
    while ((at = out.find(name, at)) != std::wstring::npos) {
      if (at != 0 && out[at - 1] != L'\n') {
        at += 1;
        continue;
      }
      size_t start = at + wcslen(name);
      size_t end = out.find(L"\r\n", start);
      if (end == std::wstring::npos) end = out.size();
      out.replace(start, end - start, L"****");
      at = start;
    }
  }
  return out;
}

ProtectedStringRead defaultProtectedStringRead() {
  return [](const wchar_t* valueName, std::wstring& value) -> DWORD {
    wchar_t buffer[260] = {};
    DWORD type = 0;
    DWORD size = sizeof(buffer) - sizeof(wchar_t);
    DWORD error = QvRegQueryValue(HKEY_LOCAL_MACHINE, kSuiteKey, valueName, &type, buffer, &size, QV_REG_PROTECTED);
    if (error != 0) return error;
    if (type != REG_SZ) return ERROR_INVALID_DATA;
    value = buffer;
    return 0;
  };
}

}  // namespace PublicApi
}  // namespace Norvel

using namespace Norvel::PublicApi;

CQvPublicApiServiceHelper::CQvPublicApiServiceHelper() : m_readConfig(defaultProtectedStringRead()) {
  m_clock = [] { return time(nullptr); };
  time_t now = time(nullptr);
  if (now != static_cast<time_t>(-1)) gmtime_s(&m_requestTime, &now);
}

CQvPublicApiServiceHelper::~CQvPublicApiServiceHelper() {
  SecureZeroMemory(&m_sharedSecret[0], m_sharedSecret.size() * sizeof(wchar_t));
}

bool CQvPublicApiServiceHelper::Initialize() {
  readMachineIdentity();
  return m_ready;
}

bool CQvPublicApiServiceHelper::IsDataEmissionEnabled() { return false; }

bool CQvPublicApiServiceHelper::GetLogFolder() {
  wchar_t folder[520] = {};
  if (!SHGetSpecialFolderPathW(nullptr, folder, CSIDL_COMMON_APPDATA, FALSE)) return false;
  m_logFolder = std::wstring(folder) + L"\\Quorva\\";
  if (!m_productShortForm.empty()) m_logFolder += m_productShortForm + L"\\";
  m_logFolder += L"log";
  return true;
}

bool CQvPublicApiServiceHelper::readMachineIdentity() {
  wchar_t name[16] = {};
  DWORD length = 16;
  if (!GetComputerNameW(name, &length)) return false;
  m_machineName = name;
  if (!m_sockets) m_sockets = std::make_shared<Tessel::WinSock2API>();
  WSADATA data;
  if (m_sockets->WSAStartup(0x0202, &data) != 0) return false;
  std::wstring address;
  ADDRINFOW* results = nullptr;
  if (GetAddrInfoW(name, nullptr, nullptr, &results) == 0) {
    for (ADDRINFOW* r = results; r && address.empty(); r = r->ai_next) {
      if (r->ai_family != AF_INET || !r->ai_addr) continue;
      wchar_t text[46] = {};
      DWORD chars = 46;
      if (WSAAddressToStringW(r->ai_addr, static_cast<DWORD>(r->ai_addrlen), nullptr, text, &chars) == 0) {
        address = text;
      }
    }
    FreeAddrInfoW(results);
  }
  m_sockets->WSACleanup();
  if (address.empty()) return false;
  m_ipAddress = address;
  m_ready = true;
  return true;
}

bool CQvPublicApiServiceHelper::loadCredentials() {
  if (!m_appKey.empty() && !m_sharedSecret.empty()) return true;
  std::wstring key, secret;
  DWORD error = m_readConfig(kAppKeyValue, key);
  if (error != 0 || !validAppKey(key)) {
    NV_LOG_ERROR(L"CQvPublicApiServiceHelper::BuildRequestHeader",
                 L"Public API application key missing or malformed: HKLM\\%s value %s error %lu", kSuiteKey,
                 kAppKeyValue, error ? error : static_cast<DWORD>(ERROR_INVALID_DATA));
    return false;
  }
  error = m_readConfig(kSharedSecretValue, secret);
  if (error != 0 || !validSharedSecret(secret)) {
    NV_LOG_ERROR(L"CQvPublicApiServiceHelper::BuildRequestHeader",
                 L"Public API shared secret missing or malformed: HKLM\\%s value %s error %lu", kSuiteKey,
                 kSharedSecretValue, error ? error : static_cast<DWORD>(ERROR_INVALID_DATA));
    SecureZeroMemory(&secret[0], secret.size() * sizeof(wchar_t));
    return false;
  }
  m_appKey = key;
  m_sharedSecret = secret;
  SecureZeroMemory(&secret[0], secret.size() * sizeof(wchar_t));
  return true;
}

bool CQvPublicApiServiceHelper::readOptHeaderValue(const std::wstring& valueName, std::wstring& value) {
  wchar_t buffer[260] = {};
  DWORD type = 0;
  DWORD size = sizeof(buffer) - sizeof(wchar_t);
  const wchar_t* key = L"SOFTWARE\\QUORVA\\QWK\\";
  DWORD error = QvRegQueryValue(HKEY_LOCAL_MACHINE, key, valueName.c_str(), &type, buffer, &size, 0);
  if (error == 0 && type != REG_SZ) error = ERROR_INVALID_DATA;
  if (error != 0) {
    NV_LOG_INFO(L"CQvPublicApiServiceHelper::readOptHeaderValue", L"Failed on reading %s/%s from registry hr = %x ",
                key, valueName.c_str(), error);
    return false;
  }
  value = buffer;
  return true;
}

bool CQvPublicApiServiceHelper::BuildRequestHeader(std::wstring& headers, const wchar_t* method, const wchar_t* body) {
  if (!method || !*method) return false;
  if (!loadCredentials()) return false;
  if (!m_ready) readMachineIdentity();
  time_t now = m_clock();
  std::tm utc = {};
  if (now == static_cast<time_t>(-1) || gmtime_s(&utc, &now) != 0) return false;
  m_requestTime = utc;
  m_method = method;
  const std::wstring bodyText = body ? body : L"";
  std::wstring token = computeVerificationToken(m_machineName, formatTokenTime(utc), m_ipAddress, m_appKey,
                                                m_sharedSecret, m_method, bodyText);
  if (token.empty()) return false;

  std::wstring block;
  auto line = [&block](const wchar_t* name, const std::wstring& value) {
    block += name;
    block += L": ";
    block += value;
    block += L"\r\n";
  };
  line(L"Accept", L"application/json");
  line(L"Authorization", L"eapi1");
  line(L"AppKey", m_appKey);
  line(L"IPAddress", m_ipAddress);
  line(L"MachineName", m_machineName);
  std::wstring date = formatRequestDate(utc);
  if (!date.empty()) line(L"RequestDate", date);
  line(L"VendorId", kVendorId);
  line(L"VerificationToken", token);
  line(L"Content-type", L"application/json");
  std::wstring edge;
  if (readOptHeaderValue(L"X-Akamai-Edgescape", edge)) line(L"X-Akamai-Edgescape", edge);
  headers += block;
  if (isLogLevelEnabled(ETWLogging::LevelInformation)) {
    NV_LOG_INFO(L"CQvPublicApiServiceHelper::BuildRequestHeader", L"http header: %s", maskHeaderBlock(block).c_str());
  }
  return true;
}
