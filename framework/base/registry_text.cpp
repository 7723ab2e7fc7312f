#include "base/registry_text.h"

#include <cwchar>
#include <vector>

namespace Tessel {

DWORD readRegistryText(HKEY key, const wchar_t* name, size_t units, bool allowExpand, std::wstring& out) {
  if (key == nullptr || units == 0) return ERROR_INVALID_PARAMETER;
  std::vector<wchar_t> buffer(units, L'\0');
  DWORD type = 0;
  DWORD size = static_cast<DWORD>(units * sizeof(wchar_t));
  LONG status = RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buffer.data()), &size);
  if (status != ERROR_SUCCESS) return static_cast<DWORD>(status);
  if (type != REG_SZ && !(allowExpand && type == REG_EXPAND_SZ)) return ERROR_INVALID_DATA;
  if (size % sizeof(wchar_t) != 0) return ERROR_INVALID_DATA;
  size_t count = size / sizeof(wchar_t);
  if (count > units) return ERROR_MORE_DATA;
  if (count > 0 && buffer[count - 1] != L'\0') return ERROR_INVALID_DATA;
  out.assign(buffer.data(), wcsnlen(buffer.data(), count));
  return ERROR_SUCCESS;
}

}  // namespace Tessel
