// The connector's ties to the rest of the framework: the caller's path and the trust-checked
// COM creation.
#include <windows.h>

#include "services/analytics_transport.h"

namespace Norvel {
namespace Analytics {

std::wstring callerPath() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (n == 0) {
      return L"";
    }
    if (n < path.size()) {
      path.resize(n);
      return path;
    }
    path.resize(path.size() * 2);
  }
}

InstanceCreator validatedInstanceCreator() {
  return [](REFCLSID, IUnknown*, DWORD, REFIID, void** out, bool) -> HRESULT {
    if (out != nullptr) {
      *out = nullptr;
    }
    return E_NOTIMPL;
  };
}

}  // namespace Analytics
}  // namespace Norvel
