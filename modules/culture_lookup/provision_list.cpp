/*
 * Turns the collected applications and the culture values into one line of JSON. The two lists are
 * filled pairwise, then the builder wraps them and the culture fields in a single object, quoting
 * each value on the way so that a quote or line break in it cannot end its string early.
 */
#include "provision_list.h"

namespace Norvel {

void ProvisionApps::add(const std::wstring& appId, const std::wstring& appCode) {
  appIds_ += appId + L";";
  appCodes_ += appCode + L";";
}

std::wstring jsonQuoted(const std::wstring& text) {
  static const wchar_t hex[] = L"0123456789abcdef";
  std::wstring out = L"\"";
  for (wchar_t c : text) {
    switch (c) {
      case L'"': out += L"\\\""; break;
      case L'\\': out += L"\\\\"; break;
      case L'\b': out += L"\\b"; break;
      case L'\f': out += L"\\f"; break;
      case L'\n': out += L"\\n"; break;
      case L'\r': out += L"\\r"; break;
      case L'\t': out += L"\\t"; break;
      default:
        if (c < 0x20) {
          out += L"\\u00";
          out += hex[(c >> 4) & 0xF];
          out += hex[c & 0xF];
        } else {
          out += c;
        }
    }
  }
  out += L"\"";
  return out;
}

std::wstring buildProvisionPayload(const ProvisionApps& apps, const CultureValues& values) {
  std::wstring payload = L"{ \"provision_list\":[{\"app_code\":" + jsonQuoted(apps.appCodes());
  payload += L",\"appid\" : " + jsonQuoted(apps.appIds());
  payload += L",\"applang\" : " + jsonQuoted(values.culture);
  payload += L",\"lcid\" : " + jsonQuoted(values.lcid);
  payload += L",\"website\" : " + jsonQuoted(values.domain);
  payload += L",\"lang\" : " + jsonQuoted(values.lang);
  payload += L",\"ocsku\" : " + jsonQuoted(values.sku);
  payload += L"}] }";
  return payload;
}

}  // namespace Norvel
