#include "culture_map_update.h"

#include <vector>

#include "base/logging.h"
#include "base/qv_registry.h"

namespace Norvel {

const wchar_t* const kCultureMapKeys[] = {
    L"software\\quorva\\qwk\\appinfo\\substitute",
    L"software\\quorva\\qwk\\appinfo\\substitute\\queryparams",
    L"software\\quorva\\oeminfo\\buildkey",
    L"software\\quorva\\oeminfo\\buildkey\\substitute",
    L"software\\quorva\\oeminfo\\substitute",
    L"software\\quorva\\allymark\\appinfo\\substitute",
    L"software\\quorva\\allymark\\appinfo\\substitute\\queryparams",
    L"software\\quorva\\hearthlan\\appinfo\\substitute",
    L"software\\quorva\\ztv\\appinfo\\substitute",
    L"software\\quorva\\ztv\\qelcore",
    L"software\\quorva\\qwk\\oem\\configcheck",
    L"software\\quorva\\oeminfo\\buildkey\\termsinfo",
    L"software\\quorva\\updmgr\\backup\\default",
    L"software\\quorva\\volatile\\qwk\\queryparams",
    L"software\\quorva\\volatile\\qwk\\substitute",
    L"software\\quorva\\volatile\\qwk\\substitute\\queryparams",
    L"software\\quorva\\pestrel\\installsettings\\substitute",
};
const size_t kCultureMapKeyCount = sizeof(kCultureMapKeys) / sizeof(kCultureMapKeys[0]);

namespace {
constexpr DWORD kTextCapacity = 260;  // characters
}

DWORD readRegText(const wchar_t* keyPath, const wchar_t* valueName, std::wstring& text) {
  std::vector<wchar_t> buffer(kTextCapacity, L'\0');
  DWORD type = REG_NONE;
  DWORD size = static_cast<DWORD>(buffer.size() * sizeof(wchar_t));
  DWORD status = QvRegQueryValue(HKEY_LOCAL_MACHINE, keyPath, valueName, &type, buffer.data(), &size, 0);
  if (status != ERROR_SUCCESS && status != ERROR_MORE_DATA) return status;
  if (type != REG_SZ && type != REG_EXPAND_SZ) return ERROR_UNSUPPORTED_TYPE;
  if (status != ERROR_SUCCESS) return status;
  buffer.back() = L'\0';
  text.assign(buffer.data());
  return ERROR_SUCCESS;
}

DWORD writeRegText(const wchar_t* keyPath, const wchar_t* valueName, const std::wstring& text) {
  return QvRegSetValue(HKEY_LOCAL_MACHINE, keyPath, valueName, REG_SZ, text.c_str(),
                       static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)), 0);
}

bool updateRegIfExists(const wchar_t* keyPath, const wchar_t* valueName, const std::wstring& text) {
  std::wstring current;
  DWORD status = readRegText(keyPath, valueName, current);
  // A copy too long to read is there all the same (written before values were checked): it is
  // rewritten, so that its readers can read it again.
  if (status != ERROR_SUCCESS && status != ERROR_MORE_DATA) {
    NV_LOG_INFO(L"updateRegIfExists", L"Failed on reading culture from registry %s/%s hr = %x ", keyPath, valueName,
                status);
    return false;
  }
  status = writeRegText(keyPath, valueName, text);
  if (status != ERROR_SUCCESS) {
    NV_LOG_INFO(L"updateRegIfExists", L"Failed on writing to registry  %s/%s hr = %x ", keyPath, valueName, status);
    return false;
  }
  NV_LOG_INFO(L"updateRegIfExists", L"updated %s\\%s", keyPath, valueName);
  return true;
}

bool updateCultureSettings(const std::wstring& culture, const std::wstring& lcid, const std::wstring& domain,
                           const std::wstring& lang) {
  NV_LOG_INFO(L"updateCultureSettings", L"updateCultureSettings culture=%s lcid=%s domain=%s lang=%s", culture.c_str(),
              lcid.c_str(), domain.c_str(), lang.c_str());
  const std::pair<const wchar_t*, const std::wstring*> values[] = {
      {L"culture", &culture}, {L"lcid", &lcid}, {L"domain", &domain}, {L"lang", &lang}};
  for (const wchar_t* key : kCultureMapKeys) {
    for (const auto& [name, input] : values) {
      if (!input->empty()) updateRegIfExists(key, name, *input);
    }
  }
  return true;
}

}  // namespace Norvel
