/*
 * Finds the SKU in two stages: first a registry value, then an OEM ini file whose path and section
 * name are themselves put together from registry values. read() runs the stages in order and
 * writes the caller's string only once a non-empty SKU is in hand. Registry text goes through
 * readMachineText and file text through readSkuFromFile, and both leave their output alone on
 * failure, so an empty local string stands for a failed read as well as an empty value.
 */
#include "suite/sku_reader.h"

#include <algorithm>
#include <cwchar>

#include "base/logging.h"

namespace CloudEnlist {
namespace {

constexpr wchar_t kQueryParamsKey[] = L"SOFTWARE\\Quorva\\QWK\\AppInfo\\Substitute\\QueryParams\\";
constexpr wchar_t kPartnerOemKey[] = L"Software\\Quorva\\Allymark\\OEM\\";
constexpr wchar_t kSuiteOemKey[] = L"Software\\Quorva\\QWK\\OEM\\";
constexpr wchar_t kSubstituteKey[] = L"Software\\Quorva\\QWK\\AppInfo\\Substitute\\";
constexpr wchar_t kOemInfoKey[] = L"Software\\Quorva\\OemInfo\\substitute\\";
constexpr wchar_t kPartnerOemFolder[] = L"Quorva\\Allymark\\oeminfo\\";
constexpr wchar_t kSuiteOemFolder[] = L"Quorva\\QWK\\oeminfo\\";
constexpr wchar_t kOemFileName[] = L"\\KORVI.ini";
constexpr wchar_t kNoSku[] = L"DEADBEEF";
constexpr DWORD kStringBufferBytes = 520;
constexpr size_t kMaxStringChars = 259;
constexpr DWORD kProfileBufferChars = 260;
// The SKU look-up logs under its own name, whichever of its steps writes the record.
constexpr wchar_t kSkuFunction[] = L"DataGatherer::_getSubscriptionSKUData";

// The build key names one folder below "oeminfo": a value that would lead elsewhere is refused.
bool isFolderName(const std::wstring& name) {
  // The value is joined into a path, so "." and ".." are refused, as is text holding a separator
  // or colon: "ABC" passes, "..\ABC" and "C:ABC" do not. Empty text fails too, which is how
  // oemFileSku notices that neither key gave a build key.
  if (name.empty() || name == L"." || name == L"..") return false;
  return name.find_first_of(L"\\/:") == std::wstring::npos;
}

}  // namespace

bool readMachineText(QvRegAPI& registry, const wchar_t* subKey, const wchar_t* valueName, std::wstring& text) {
  // One character more than the bytes given to the read, so the text always ends in the buffer.
  wchar_t buffer[kStringBufferBytes / sizeof(wchar_t) + 1] = {};
  DWORD type = REG_SZ;
  DWORD size = kStringBufferBytes;
  DWORD rc = registry.RegReadValue(HKEY_LOCAL_MACHINE, subKey, valueName, &type, buffer, &size, 0);
  if (rc != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ)) {
    NV_LOG_ERROR(L"DataGatherer::_getSZRegKeyValue", L"Failed to query key registry value from %s", valueName);
    return false;
  }
  // The size is in bytes and may count the terminator, so the text ends at the first null or at
  // the cap. "en" stored with its null gives size 6, stored 3 and a length of 2.
  const size_t stored = std::min<size_t>(size / sizeof(wchar_t), kMaxStringChars);
  text.assign(buffer, wcsnlen(buffer, stored));
  return true;
}

SkuReader::SkuReader(std::shared_ptr<QvRegAPI> registry, std::shared_ptr<Norvel::ShlObjAPI> shell)
    : registry_(registry ? std::move(registry) : std::make_shared<QvRegAPI>()),
      shell_(shell ? std::move(shell) : std::make_shared<Norvel::ShlObjAPI>()) {}

bool SkuReader::readSkuFromFile(const std::wstring& path, const std::wstring& section, std::wstring& sku) {
  wchar_t value[kProfileBufferChars] = {};
  // The profile call returns the default text when the file, section or key is missing, so kNoSku
  // marks "not found" and a length of 0 means a present but empty value. Both count as no SKU.
  DWORD length =
      GetPrivateProfileStringW(section.c_str(), L"sku", kNoSku, value, kProfileBufferChars, path.c_str());
  if (length == 0 || std::wstring(value, length) == kNoSku) return false;
  sku.assign(value, length);
  return true;
}

void SkuReader::read(std::wstring& sku) {
  std::wstring value;
  if (!readMachineText(*registry_, kQueryParamsKey, L"ocsku", value)) {
    NV_LOG_ERROR(kSkuFunction, L"Failed to open/query sku value from QWK/AppInfo/QueryParams");
  }
  // A failed read leaves the value empty, so a missing and an empty registry value both go on to
  // the file.
  if (!value.empty()) {
    sku = value;
    return;
  }
  NV_LOG_INFO(kSkuFunction, L"Failed to get sku value from registry, trying KORVI.ini");
  std::wstring found;
  if (!oemFileSku(found)) {
    NV_LOG_ERROR(kSkuFunction, L"Defaulting to empty SKU value");
    return;
  }
  sku = found;
}

bool SkuReader::oemFileSku(std::wstring& sku) {
  std::wstring buildKey;
  if (!readMachineText(*registry_, kPartnerOemKey, L"buildkey", buildKey)) {
    NV_LOG_ERROR(kSkuFunction, L"Failed to open/query build key registry from partner, looking in core");
  }
  // The suite's key is read when the partner's read failed or gave an empty value. A failure here
  // does not return at once, because the folder name check below catches the empty key.
  if (buildKey.empty() && !readMachineText(*registry_, kSuiteOemKey, L"buildkey", buildKey)) {
    NV_LOG_ERROR(kSkuFunction, L"Failed to open/query build key registry value");
  }
  if (!isFolderName(buildKey)) {
    NV_LOG_ERROR(kSkuFunction, L"Failed to obtain build key");
    return false;
  }
  std::wstring lcid;
  if (!readMachineText(*registry_, kSubstituteKey, L"lcid", lcid)) {
    NV_LOG_ERROR(kSkuFunction, L"Failed to open/query lcid registry value");
    return false;
  }
  std::wstring terms;
  if (!readMachineText(*registry_, kOemInfoKey, L"terms", terms)) {
    NV_LOG_ERROR(kSkuFunction, L"Failed to open/query terms registry value");
    return false;
  }
  // With lcid "1033" and terms "3" the section is "1033_terms_3". Either part may be empty, since
  // only a failed read stops the look-up.
  const std::wstring section = lcid + L"_terms_" + terms;
  NV_LOG_INFO(kSkuFunction, L"strSection = %s (%s + %s + %s)", section.c_str(), lcid.c_str(), L"_terms_",
              terms.c_str());
  wchar_t folderBuffer[MAX_PATH + 1] = {};
  if (!shell_->getSpecialFolderPath(nullptr, folderBuffer, CSIDL_PROGRAM_FILES, FALSE) || folderBuffer[0] == 0) {
    NV_LOG_ERROR(kSkuFunction, L"Failed to get path to program files");
    return false;
  }
  std::wstring folder(folderBuffer, wcsnlen(folderBuffer, MAX_PATH));
  std::replace(folder.begin(), folder.end(), L'/', L'\\');
  // The test above made sure that the folder has at least one character, so back() is valid here.
  if (folder.back() != L'\\') folder += L'\\';
  // The partner's file wins, and the suite's file is read only when that one gives no SKU. With
  // "C:\Program Files" and build key "ABC" the first path is C:\Program
  // Files\Quorva\Allymark\oeminfo\ABC\KORVI.ini.
  if (readSkuFromFile(folder + kPartnerOemFolder + buildKey + kOemFileName, section, sku) ||
      readSkuFromFile(folder + kSuiteOemFolder + buildKey + kOemFileName, section, sku)) {
    return true;
  }
  NV_LOG_ERROR(kSkuFunction, L"Failed to sku");
  return false;
}

}  // namespace CloudEnlist
