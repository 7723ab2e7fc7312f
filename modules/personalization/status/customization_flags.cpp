#include "status/customization_flags.h"

#include <windows.h>

#include <cwchar>

#include "base/partner_customization.h"
#include "base/qv_registry.h"
#include "packages_infor.h"

namespace {

// A text value of at most `bytes` bytes (64-bit view); false when it cannot be read as text.
bool readText(const wchar_t* key, const wchar_t* name, DWORD bytes, std::wstring& text) {
  std::wstring buffer(bytes / sizeof(wchar_t) + 1, L'\0');
  DWORD type = 0, size = bytes;
  if (QvRegQueryValue(HKEY_LOCAL_MACHINE, key, name, &type, &buffer[0], &size, QV_REG_VIEW_64) != 0) return false;
  if (type != REG_SZ && type != REG_EXPAND_SZ) return false;
  text = buffer.c_str();
  return true;
}

}  // namespace

bool ListHoldsActivePackage(const std::wstring& list) {
  const std::wstring active = std::to_wstring(GetActivePackage());
  size_t start = 0;
  while (start <= list.size()) {
    size_t end = list.find_first_of(L";, ", start);
    if (end == std::wstring::npos) end = list.size();
    if (list.compare(start, end - start, active) == 0 && end - start == active.size()) return true;
    start = end + 1;
  }
  return false;
}

bool IsEulaAccepted() {
  std::wstring state;
  return readText(L"software\\quorva\\qwk\\appinfo\\substitute\\queryparams", L"EulaState", 260, state) &&
         _wcsicmp(state.c_str(), L"1") == 0;
}

bool IsFlexSkuPackage() {
  QvPartnerCustomizationBase custom;
  if (FAILED(custom.Initialize())) return false;
  if (FAILED(custom.overlay().OpenKey(L"misc", KEY_READ | KEY_WOW64_64KEY))) return false;
  wchar_t buffer[261] = L"";
  DWORD type = 0, size = 520;
  if (FAILED(custom.overlay().ReadValue(L"FlexSkuPackages", &type, buffer, &size))) return false;
  if (type != REG_SZ && type != REG_EXPAND_SZ) return false;
  buffer[260] = L'\0';
  return ListHoldsActivePackage(buffer);
}

bool IsOemPType2() {
  std::wstring type;
  return readText(L"Software\\Quorva\\Allymark\\OemInfo\\EAInfo", L"PType", 520, type) && !type.empty() &&
         type[0] == L'2';
}
