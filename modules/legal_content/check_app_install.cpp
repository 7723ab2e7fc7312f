#include <objbase.h>

#include <cwchar>
#include <memory>
#include <vector>

#include "base/app_info_reg.h"
#include "base/unique_handle.h"
#include "dsa.h"
#include "services/secret_mask.h"

namespace Norvel {

bool isAppInstalled() {
  UniqueHandle mutex(CreateMutexW(nullptr, FALSE, kAppListMutexName));
  auto storage = std::make_unique<CQvRegStorage>();
  storage->Init(L"HKEY_LOCAL_MACHINE");
  CAppInfoReg applications(std::move(storage), mutex.release());
  DWORD count = 0;
  wchar_t** list = nullptr;
  uint32_t result = applications.QueryAppList(&count, &list);
  // The array and every code are the caller's to free.
  UniqueCoTaskMem<wchar_t*> array(list);
  std::vector<UniqueCoTaskMem<wchar_t>> codes;
  for (DWORD i = 0; list != nullptr && i < count; ++i) codes.emplace_back(list[i]);
  if (result != 0 || count == 0) {
    NV_LOG_MASKED(4, L"CheckAppInstall", L"isAppInstalled", L"QueryAppList(): returned %d.", static_cast<int>(result));
    return false;
  }
  for (const auto& code : codes) {
    if (code && _wcsicmp(code.get(), L"TQJ") == 0) return true;
  }
  return false;
}

}  // namespace Norvel
