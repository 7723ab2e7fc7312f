/*
 * Fills one record with facts about the installed product and Windows, taken from registry values,
 * the token expander and the utility library. Init clears the initialised flag, reads the two
 * required facts first and sets the flag again once the optional readers have run. The text
 * readers share two helpers, one for registry values and one for tokens, and both leave their
 * output untouched on failure. An optional reader therefore stores its default before it asks for
 * the real value.
 */
#include "links/misc_info.h"

#include <cwchar>
#include <cwctype>
#include <new>
#include <vector>

#include "base/os_info_proxy.h"
#include "base/qv_registry.h"
#include "base/qv_util_loader.h"
#include "base/registry_text.h"
#include "base/unique_handle.h"
#include "links/links_log.h"
#include "links/token_substitution.h"
#include "links_build_config.h"

namespace {

constexpr wchar_t kSource[] = L"MiscInfo";
constexpr wchar_t kSubstituteKey[] = L"SOFTWARE\\Quorva\\QWK\\AppInfo\\Substitute";
constexpr wchar_t kSuiteKey[] = L"SOFTWARE\\Quorva\\QWK";
// 520 bytes are 260 UTF-16 units, the form in which readTerminatedText passes the limit on.
constexpr DWORD kTextBytes = 520;


// A text value of the default view (REG_SZ or REG_EXPAND_SZ, at most 520 bytes; an empty value
// is an empty text), by the framework's registry text rules.
bool readTerminatedText(const wchar_t* keyPath, const wchar_t* name, std::wstring& text) {
  Norvel::UniqueHKey key;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, keyPath, 0, KEY_READ, key.put()) != ERROR_SUCCESS) return false;
  return Tessel::readRegistryText(key.get(), name, kTextBytes / sizeof(wchar_t), true, text) == ERROR_SUCCESS;
}

// readTerminatedText into `out` (left as it was on failure), with the record of either outcome.
bool readLoggedText(const wchar_t* keyPath, const wchar_t* name, const wchar_t* function, const wchar_t* failed,
                    const wchar_t* found, std::wstring& out) {
  // Reading into a local keeps `out` intact on failure; ReadReleaseName relies on this to keep the
  // default it has just stored.
  std::wstring text;
  if (!readTerminatedText(keyPath, name, text)) {
    LINKS_LOG(4, kSource, function, failed);
    return false;
  }
  out = text;
  LINKS_LOG(1, kSource, function, found, out.c_str());
  return true;
}

// The text with its tokens substituted (no query parameters).
bool expandToken(const wchar_t* token, const wchar_t* function, std::wstring& text) {
  DWORD size = 0;
  // The first call has no buffer and only asks for the size; the second call fills the buffer. A
  // failure of either ends at the common log line below.
  DWORD status = QvExpandEnvironmentStringEx(token, false, nullptr, &size);
  if (status == ERROR_SUCCESS) {
    std::vector<wchar_t> buffer;
    try {
      // One unit more than reported, zero-filled, so a reported size of 5 gives a buffer of 6.
      buffer.assign(size + 1, L'\0');
    } catch (const std::bad_alloc&) {
      LINKS_LOG(4, kSource, function, L"- mem.\r\n");
      return false;
    }
    DWORD capacity = size + 1;
    status = QvExpandEnvironmentStringEx(token, false, buffer.data(), &capacity);
    if (status == ERROR_SUCCESS) {
      text = buffer.data();
      return true;
    }
  }
  LINKS_LOG(4, kSource, function, L"QvExpandEnvironmentStringEx returned error %d.\r\n", static_cast<int>(status));
  return false;
}

}  // namespace

CMiscInfo::CMiscInfo() : domain_(NORVEL_DEFAULT_WEB_DOMAIN) {}

bool CMiscInfo::Init() {
  initialised_ = false;
  // The language id is read first, and when it fails the version is not read at all. Either
  // failure leaves the Windows facts and the optional facts as they were before the call.
  if (!ReadLangId() || !ReadQWKVersion()) return false;
  Tessel::internal::OSInfoProxy<> os;
  Tessel::OSVersionRecord record;
  os.getVersionInfo(record);
  osMajor_ = record.major;
  osMinor_ = record.minor;
  servicePack_ = record.servicePackMajor;
  buildType_ = L"64";
  // The results of these four readers are ignored on purpose of the record's rules: each leaves a
  // usable default behind, so none can make Init fail.
  ReadLocaleId();
  ReadAffId();
  ReadDomain();
  ReadReleaseName();
  initialised_ = true;
  return true;
}

bool CMiscInfo::ReadLangId() {
  return readLoggedText(kSubstituteKey, L"Lang", L"CMiscInfo::ReadLangId", L"Failed to read LocaleId.\r\n",
                        L"LangId: %s\r\n", langId_);
}

bool CMiscInfo::ReadLocaleId() {
  // The buffer has 261 units and at most 520 bytes are requested, so the last unit stays zero and
  // the text ends even if the stored value has no terminator.
  wchar_t data[kTextBytes / sizeof(wchar_t) + 1] = {};
  DWORD type = REG_NONE;
  DWORD bytes = kTextBytes;
  bool read = QvRegQueryValue(HKEY_LOCAL_MACHINE, kSubstituteKey, L"lcid", &type, data, &bytes, QV_REG_VIEW_64) ==
                  ERROR_SUCCESS &&
              type == REG_SZ && std::iswdigit(data[0]);
  if (read) {
    // The digits are read as decimal: "1033" gives 1033 and "0409" gives 409. Parsing stops at the
    // first character that is not a digit.
    localeId_ = static_cast<uint32_t>(wcstoul(data, nullptr, 10));
  } else {
    LINKS_LOG(4, kSource, L"CMiscInfo::ReadLocaleId", L"Using def lcid.\r\n");
    // A missing value, another type or text that does not start with a digit ends here. The method
    // then returns false although localeId_ is set.
    localeId_ = GetSystemDefaultLCID();
  }
  LINKS_LOG(1, kSource, L"CMiscInfo::ReadLocaleId", L"LocaleId: %d\r\n", static_cast<int>(localeId_));
  return read;
}

bool CMiscInfo::ReadAffId() {
  affId_ = L"0";
  std::wstring text;
  if (!expandToken(L"%affid%", L"CMiscInfo::ReadAffId", text)) return false;
  // Keeps what precedes the first hyphen: "12-345" gives "12". Without a hyphen, find returns npos
  // and the whole text is kept.
  affId_ = text.substr(0, text.find(L'-'));
  LINKS_LOG(1, kSource, L"CMiscInfo::ReadAffId", L"Affid: %s\r\n", affId_.c_str());
  return true;
}

bool CMiscInfo::ReadQWKVersion() {
  QvUtilLoader utility;
  if (utility.Initialize() != ERROR_SUCCESS) {
    LINKS_LOG(4, kSource, L"CMiscInfo::ReadQWKVersion", L"- init QvUtil.\r\n");
    return false;
  }
  // The function pointer comes from `utility`, so that object has to stay alive until the call
  // below is done.
  auto version = reinterpret_cast<QvGetQWKVersionFn>(utility.QvGetQWKVersion);
  DWORD major = 0, minor = 0, third = 0;
  if (version == nullptr || version(&major, &minor, &third) != ERROR_SUCCESS) {
    LINKS_LOG(4, kSource, L"CMiscInfo::ReadQWKVersion", L"Failed to get QWK ver.\r\n");
    return false;
  }
  versionMajor_ = major;
  versionMinor_ = minor;
  LINKS_LOG(1, kSource, L"CMiscInfo::ReadQWKVersion", L"QWK version, major: %d\r\n", static_cast<int>(major));
  LINKS_LOG(1, kSource, L"CMiscInfo::ReadQWKVersion", L"QWK version, minor: %d\r\n", static_cast<int>(minor));
  return true;
}

bool CMiscInfo::ReadDomain() {
  domain_ = NORVEL_DEFAULT_WEB_DOMAIN;
  std::wstring text;
  if (!expandToken(L"%domain%", L"CMiscInfo::ReadDomain", text)) return false;
  // Without a "domain" value the token comes back as it was: no domain to use instead of the
  // default.
  if (text != L"%domain%") domain_ = text;
  LINKS_LOG(1, kSource, L"CMiscInfo::ReadDomain", L"Domain: %s\r\n", domain_.c_str());
  return true;
}

bool CMiscInfo::ReadReleaseName() {
  // Stored before the read, so a failed read on a repeated call gives the default and not the
  // earlier name.
  releaseName_ = L"kyb13.0";
  return readLoggedText(kSuiteKey, L"ReleaseName", L"CMiscInfo::ReadReleaseName", L"Failed to read ReleaseName.\r\n",
                        L"ReleaseName: %s\r\n", releaseName_);
}
