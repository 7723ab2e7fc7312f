// The query parameters that tell the product's own web pages who and where the user is: the
// account e-mail, the machine and Windows ids, the system country and the product's UI
// language, the cloud device id and the subscription segment. Each operation appends to the
// URL it is given ("&", the name, "=", the value) and never removes anything; a source that
// fails leaves its parameter out with a level-4 record.
//
// Every value is percent-encoded (UTF-8, everything but letters, digits and "-._~"), so an
// e-mail with "+", "&", "#" or blanks reaches the page as it is. The e-mail and the ids may go
// out as a salted digest instead: its two salts are protected settings of the product, HKLM
// "SOFTWARE\Quorva\QWK" "QueryDigestSalt" (15 printable ASCII characters) and
// "QueryScrambleSalt" (17), shared with the pages; while either is missing or malformed the
// digest parameters are left out.
//
// The account-manager readers initialise COM (multithreaded) on the calling thread for their
// call when it has none.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

namespace QvQueryText {

// "&" + name + "=" + the value percent-encoded (Norvel::percentEncode), appended.
void appendParameter(std::wstring& url, const wchar_t* name, const std::wstring& value);

// The two salts of the digest.
struct DigestSalts {
  std::wstring digest;    // 15 printable ASCII characters
  std::wstring scramble;  // 17
};

constexpr wchar_t kDigestSaltValue[] = L"QueryDigestSalt";
constexpr wchar_t kScrambleSaltValue[] = L"QueryScrambleSalt";
constexpr size_t kDigestSaltLength = 15;
constexpr size_t kScrambleSaltLength = 17;

// Both salts read from the product's protected settings: true when both are there in their
// form; else false after a level-4 record naming the value at fault (source `source`,
// function `function`).
bool readDigestSalts(DigestSalts& salts, const wchar_t* source, const wchar_t* function);

}  // namespace QvQueryText

// The digest of a query value: 32 lower-case hexadecimal digits of the MD5 of the first salt
// and the value (in the thread's ANSI code page), then each UTF-16 unit of the value combined
// by exclusive-or with the second salt's unit at (i + 1) modulo 17, in hexadecimal of at least
// two digits. Empty for an empty value or when the hash cannot be made.
std::wstring digestQueryValue(const std::wstring& value, const QvQueryText::DigestSalts& salts);

class CQvQueryParams {
 public:
  CQvQueryParams() = delete;

  // "&email=": the first account e-mail of the installed applications besides "QWK" (digest
  // when `encrypt` is not 0).
  static void AddEmailQString(std::wstring& url, int32_t encrypt);
  // "&hardware_id=" and "&windows_id=" (digests when `encrypt` is not 0). The ids are asked of
  // the utility library until the first success in the process, then kept.
  static void AddHWId(std::wstring& url, int32_t encrypt);
  // "&os_country=": the system default locale's ISO 3166 country name, when there is one.
  static void AddOsCountry(std::wstring& url);
  // "&os_culture=": the ISO 639 language of the product's UI locale; appended even when empty.
  static void AddOsCulture(std::wstring& url);
  // "&rtmui_lcid=": the product's UI locale id in decimal.
  static void AddRtMuiLcid(std::wstring& url);
  // "&cui=": the cloud device id.
  static void AddNVBDeviceID(std::wstring& url);
  // "&cdi=": the cloud device id, else the analytics device id (HKLM
  // "SOFTWARE\Quorva\QvClientAnalytics" "DeviceID").
  static void AddCdi(std::wstring& url);
  // "&segmentid=", "&segmenttypeid=", "&segmenttypeconfigid=": those the first application's
  // subscription holds.
  static void AddSegmentParams(std::wstring& url);
};

// One application's subscription values.
struct SubMgrRecord {
  std::wstring appId;
  std::unordered_map<std::wstring, std::wstring> properties;
};

class QvSubMgrHelper {
 public:
  QvSubMgrHelper() = delete;

  // "segmentid", "segmenttypeid" and "segmenttypeconfigid" of every installed application
  // besides "QWK" whose subscription opens, in list order; empty on any failure.
  static std::vector<SubMgrRecord> GetSubMgrProperties();
};

// The first non-empty value of the subscription property `attribute` over the installed
// applications besides "QWK": true with `value`, else false with `value` empty.
bool ReadAttributeFromSubDB(std::wstring& value, const std::wstring& attribute);
