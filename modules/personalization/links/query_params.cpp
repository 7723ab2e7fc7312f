#include "links/query_params.h"

#include <windows.h>

#include <cwchar>
#include <functional>
#include <mutex>

#include "base/com_owners.h"
#include "base/qv_registry.h"
#include "base/qv_util_loader.h"
#include "base/value_scrambler.h"
#include "links/cloud_link_info.h"
#include "links/links_log.h"
#include "runtime/rt_mui.h"
#include "services/percent_encoding.h"
#include "services/public_api_service_helper.h"
#include "suite/subscription_reader.h"

namespace {

constexpr wchar_t kQueryParams[] = L"CQvQueryParams";
constexpr wchar_t kSubMgrHelper[] = L"QvSubMgrHelper";
constexpr wchar_t kSubscriptionReporting[] = L"SubscriptionReporting";
constexpr wchar_t kOwnApplication[] = L"QWK";
constexpr DWORD kMachineIdChars = 1024;
constexpr int kLocaleNameChars = 260;
constexpr wchar_t kAnalyticsKey[] = L"SOFTWARE\\Quorva\\QvClientAnalytics";
constexpr DWORD kDeviceIdBytes = 520;

// The subscription properties the segment readers ask for, in this order.
const std::vector<std::wstring>& segmentProperties() {
  static const std::vector<std::wstring> names = {L"segmentid", L"segmenttypeid", L"segmenttypeconfigid"};
  return names;
}

bool isPrintableAscii(const std::wstring& text) {
  for (wchar_t c : text) {
    if (c < 0x20 || c > 0x7E) return false;
  }
  return true;
}

// Calls `visit` (index in the list, application code, its subscription) for each installed
// application besides "QWK" whose subscription opens, in list order, until it answers true.
// Failures are logged with `source` and `function`.
void forEachSubscription(const wchar_t* source, const wchar_t* function,
                         const std::function<bool(size_t, const std::wstring&, Norvel::IQvSubInfo&)>& visit) {
  Norvel::ScopedCoInit com(COINIT_MULTITHREADED);
  Norvel::ComPtr<Norvel::IQvSubMgr> manager = Norvel::createAccountManager(function);
  if (!manager) return;
  std::vector<std::wstring> codes;
  const uint32_t status = Norvel::queryInstalledAppCodes(codes);
  if (status != 0 || codes.empty()) {
    LINKS_LOG(4, source, function, L"Failed QueryAppList %ld", static_cast<long>(status));
    return;
  }
  for (size_t i = 0; i < codes.size(); ++i) {
    if (_wcsicmp(codes[i].c_str(), kOwnApplication) == 0) continue;
    Norvel::ComPtr<Norvel::IQvSubInfo> info = Norvel::openSubscription(*manager.get(), codes[i], function);
    if (!info) continue;
    if (visit(i, codes[i], *info.get())) return;
  }
}

// A property that counts: the call succeeded with status 7000 and a non-empty text.
bool readCounting(Norvel::IQvSubInfo& info, const std::wstring& name, size_t index, const std::wstring& code,
                  const wchar_t* source, const wchar_t* function, std::wstring& value) {
  HRESULT hr = S_OK;
  std::wstring text;
  const bool read = Norvel::readSubscriptionText(info, name.c_str(), text, hr);
  if (FAILED(hr)) {
    LINKS_LOG(4, source, function, L"Failed on IQvSubMgr::GetProperty hr = %x, ppAppIDList[%d] = %s",
              static_cast<unsigned>(hr), static_cast<int>(index), code.c_str());
  }
  if (!read || text.empty()) return false;
  value = text;
  return true;
}

// The ids of this machine, asked of the utility library until the first success.
struct MachineIds {
  std::mutex lock;
  bool known = false;
  std::wstring hardware;
  std::wstring windows;
};

MachineIds& machineIds() {
  static MachineIds ids;
  return ids;
}

// The digests of the values, or nothing (after a record) when the salts are not configured.
bool digests(const std::vector<const std::wstring*>& values, std::vector<std::wstring>& out, const wchar_t* function) {
  QvQueryText::DigestSalts salts;
  if (!QvQueryText::readDigestSalts(salts, kQueryParams, function)) return false;
  for (const std::wstring* value : values) {
    out.push_back(digestQueryValue(*value, salts));
    if (out.back().empty()) return false;
  }
  return true;
}

std::wstring localeText(LCID locale, LCTYPE what) {
  wchar_t buffer[kLocaleNameChars] = {};
  if (GetLocaleInfoW(locale, what, buffer, kLocaleNameChars) == 0) return std::wstring();
  buffer[kLocaleNameChars - 1] = L'\0';
  return buffer;
}

}  // namespace

namespace QvQueryText {

void appendParameter(std::wstring& url, const wchar_t* name, const std::wstring& value) {
  url += L"&";
  url += name;
  url += L"=";
  url += Norvel::percentEncode(value);
}

bool readDigestSalts(DigestSalts& salts, const wchar_t* source, const wchar_t* function) {
  const auto read = Norvel::PublicApi::defaultProtectedStringRead();
  const std::pair<const wchar_t*, size_t> wanted[] = {{kDigestSaltValue, kDigestSaltLength},
                                                      {kScrambleSaltValue, kScrambleSaltLength}};
  std::wstring* const targets[] = {&salts.digest, &salts.scramble};
  for (size_t i = 0; i < 2; ++i) {
    std::wstring text;
    const DWORD error = read(wanted[i].first, text);
    if (error != 0 || text.size() != wanted[i].second || !isPrintableAscii(text)) {
      LINKS_LOG(4, source, function,
                L"Query digest salt missing or malformed: HKLM\\%s value %s error %lu (%u printable ASCII characters "
                L"wanted); the digest parameters are left out",
                Norvel::PublicApi::kSuiteKey, wanted[i].first, error != 0 ? error : static_cast<DWORD>(ERROR_INVALID_DATA),
                static_cast<unsigned>(wanted[i].second));
      SecureZeroMemory(&text[0], text.size() * sizeof(wchar_t));
      return false;
    }
    *targets[i] = text;
  }
  return true;
}

}  // namespace QvQueryText

std::wstring digestQueryValue(const std::wstring& value, const QvQueryText::DigestSalts& salts) {
  if (value.empty() || salts.scramble.empty()) return std::wstring();
  const std::wstring salted = salts.digest + value;
  const int bytes = WideCharToMultiByte(CP_THREAD_ACP, 0, salted.data(), static_cast<int>(salted.size()), nullptr, 0,
                                        nullptr, nullptr);
  if (bytes <= 0) return std::wstring();
  std::string ansi(static_cast<size_t>(bytes), '\0');
  WideCharToMultiByte(CP_THREAD_ACP, 0, salted.data(), static_cast<int>(salted.size()), &ansi[0], bytes, nullptr,
                      nullptr);
  // As many bytes as the salted text has UTF-16 units: what the pages check against.
  const size_t hashed = salted.size() < ansi.size() ? salted.size() : ansi.size();
  uint8_t hash[16] = {};
  if (md5Digest(ansi.data(), hashed, hash, sizeof hash) != 0) return std::wstring();
  std::wstring digest;
  wchar_t hex[8] = {};
  for (uint8_t byte : hash) {
    swprintf(hex, 8, L"%02x", byte);
    digest += hex;
  }
  for (size_t i = 0; i < value.size(); ++i) {
    const unsigned combined = static_cast<unsigned>(value[i]) ^
                              static_cast<unsigned>(salts.scramble[(i + 1) % salts.scramble.size()]);
    swprintf(hex, 8, combined < 0x10 ? L"0%x" : L"%x", combined);
    digest += hex;
  }
  return digest;
}

void CQvQueryParams::AddEmailQString(std::wstring& url, int32_t encrypt) {
  const wchar_t* const kFunction = L"CQvQueryParams::AddEmailQString";
  std::wstring email;
  forEachSubscription(kQueryParams, kFunction,
                      [&](size_t index, const std::wstring& code, Norvel::IQvSubInfo& info) {
                        return readCounting(info, L"e_mail", index, code, kQueryParams, kFunction, email);
                      });
  if (email.empty()) return;
  if (encrypt == 0) {
    QvQueryText::appendParameter(url, L"email", email);
    return;
  }
  std::vector<std::wstring> digest;
  if (digests({&email}, digest, kFunction)) url += L"&email=" + digest[0];
}

void CQvQueryParams::AddHWId(std::wstring& url, int32_t encrypt) {
  const wchar_t* const kFunction = L"CQvQueryParams::AddHWId";
  MachineIds& ids = machineIds();
  std::wstring hardware, windows;
  {
    std::lock_guard<std::mutex> guard(ids.lock);
    if (ids.known) {
      LINKS_LOG(1, kQueryParams, kFunction, L"Getting machine ID from cache.");
    } else {
      LINKS_LOG(1, kQueryParams, kFunction, L"Getting machine ID from QvUtil.");
      QvUtilLoader utility;
      utility.Initialize();
      const QvGetMachineIDFn getMachineId = utility.getMachineID();
      std::vector<wchar_t> hardwareBuffer(kMachineIdChars, L'\0'), windowsBuffer(kMachineIdChars, L'\0');
      if (getMachineId == nullptr ||
          getMachineId(hardwareBuffer.data(), kMachineIdChars, windowsBuffer.data(), kMachineIdChars) != 0) {
        LINKS_LOG(4, kQueryParams, kFunction, L"Unable to get machine ID");
        return;
      }
      hardwareBuffer.back() = L'\0';
      windowsBuffer.back() = L'\0';
      ids.hardware = hardwareBuffer.data();
      ids.windows = windowsBuffer.data();
      ids.known = true;
    }
    hardware = ids.hardware;
    windows = ids.windows;
  }
  if (encrypt == 0) {
    QvQueryText::appendParameter(url, L"hardware_id", hardware);
    QvQueryText::appendParameter(url, L"windows_id", windows);
    return;
  }
  std::vector<std::wstring> digest;
  if (digests({&hardware, &windows}, digest, kFunction)) {
    url += L"&hardware_id=" + digest[0] + L"&windows_id=" + digest[1];
  }
}

void CQvQueryParams::AddOsCountry(std::wstring& url) {
  const std::wstring country = localeText(LOCALE_SYSTEM_DEFAULT, LOCALE_SISO3166CTRYNAME);
  if (!country.empty()) QvQueryText::appendParameter(url, L"os_country", country);
}

void CQvQueryParams::AddOsCulture(std::wstring& url) {
  const LCID locale = MAKELCID(Norvel::rtMuiGetMappedLocale(), SORT_DEFAULT);
  QvQueryText::appendParameter(url, L"os_culture", localeText(locale, LOCALE_SISO639LANGNAME));
}

void CQvQueryParams::AddRtMuiLcid(std::wstring& url) {
  url += L"&rtmui_lcid=" + std::to_wstring(static_cast<unsigned>(Norvel::rtMuiGetMappedLocale()));
}

void CQvQueryParams::AddNVBDeviceID(std::wstring& url) {
  const std::wstring id = GetNVBDeviceID();
  if (id.empty()) {
    LINKS_LOG(4, kQueryParams, L"CQvQueryParams::AddNVBDeviceID", L"Failed to retrieve device ID from NVB SDK!");
    return;
  }
  QvQueryText::appendParameter(url, L"cui", id);
}

void CQvQueryParams::AddCdi(std::wstring& url) {
  std::wstring id = GetNVBDeviceID();
  if (id.empty()) {
    wchar_t buffer[kDeviceIdBytes / sizeof(wchar_t)] = {};
    DWORD type = REG_NONE;
    DWORD size = kDeviceIdBytes - sizeof(wchar_t);  // at most 259 characters
    if (QvRegQueryValue(HKEY_LOCAL_MACHINE, kAnalyticsKey, L"DeviceID", &type, buffer, &size, 0) != 0 ||
        type != REG_SZ) {
      return;
    }
    id.assign(buffer, wcsnlen(buffer, size / sizeof(wchar_t)));
  }
  if (!id.empty()) QvQueryText::appendParameter(url, L"cdi", id);
}

void CQvQueryParams::AddSegmentParams(std::wstring& url) {
  const std::vector<SubMgrRecord> records = QvSubMgrHelper::GetSubMgrProperties();
  if (records.empty()) return;
  for (const auto& name : segmentProperties()) {
    auto found = records[0].properties.find(name);
    if (found != records[0].properties.end()) QvQueryText::appendParameter(url, name.c_str(), found->second);
  }
}

std::vector<SubMgrRecord> QvSubMgrHelper::GetSubMgrProperties() {
  const wchar_t* const kFunction = L"QvSubMgrHelper::GetSubMgrProperties";
  std::vector<SubMgrRecord> records;
  forEachSubscription(kSubMgrHelper, kFunction, [&](size_t index, const std::wstring& code, Norvel::IQvSubInfo& info) {
    SubMgrRecord record;
    record.appId = code;
    for (const auto& name : segmentProperties()) {
      std::wstring value;
      if (readCounting(info, name, index, code, kSubMgrHelper, kFunction, value)) record.properties[name] = value;
    }
    records.push_back(std::move(record));
    return false;
  });
  return records;
}

bool ReadAttributeFromSubDB(std::wstring& value, const std::wstring& attribute) {
  const wchar_t* const kFunction = L"ReadAttributeFromSubDB";
  value.clear();
  forEachSubscription(kSubscriptionReporting, kFunction,
                      [&](size_t index, const std::wstring& code, Norvel::IQvSubInfo& info) {
                        return readCounting(info, attribute, index, code, kSubscriptionReporting, kFunction, value);
                      });
  return !value.empty();
}
