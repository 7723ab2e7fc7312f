#include "culture_from_subdb.h"

#include <objbase.h>

#include <map>
#include <vector>

#include "base/com_owners.h"
#include "base/logging.h"
#include "suite/subscription_reader.h"

namespace Norvel {

bool readCultureFromSubdb(CultureParameters& values, std::set<std::wstring>& missing) {
  static const wchar_t kFunction[] = L"readCultureFromSubdb";
  ScopedCoInit com(COINIT_APARTMENTTHREADED);
  ComPtr<IQvSubMgr> manager = createAccountManager(kFunction);
  if (!manager) return false;
  std::vector<std::wstring> codes;
  const uint32_t listResult = queryInstalledAppCodes(codes);
  if (listResult != 0 || codes.empty()) {
    NV_LOG_ERROR(kFunction, L"Failed QueryAppList %ld", static_cast<long>(listResult));
    return false;
  }
  const std::pair<const wchar_t*, std::wstring*> properties[] = {{L"applang", &values.culture},
                                                                 {L"lcid", &values.lcid},
                                                                 {L"website", &values.domain},
                                                                 {L"lang", &values.lang},
                                                                 {L"ocsku", &values.sku}};
  bool allRead = true;
  std::map<std::wstring, int> tally;
  for (const auto& code : codes) {
    if (code == L"QWK") continue;
    ComPtr<IQvSubInfo> info = openSubscription(*manager.get(), code, kFunction);
    if (!info) continue;
    for (const auto& [name, output] : properties) {
      std::wstring text;
      HRESULT hr = S_OK;
      if (readSubscriptionText(*info.get(), name, text, hr)) {
        *output = text;
      } else {
        NV_LOG_ERROR(kFunction, L"Failed on IQvSubMgr::GetProperty %s hr = %x ", name, hr);
        missing.insert(name);
        allRead = false;
      }
    }
    ++tally[values.culture];
  }
  if (tally.empty()) {
    NV_LOG_ERROR(kFunction, L"Failed to get culture from products");
    return false;
  }
  if (tally.size() > 1) NV_LOG_INFO(kFunction, L"more then one culture detected");
  NV_LOG_NORMAL(kFunction, L"subdb: culture = %s lcid = %s, domain = %s, lang = %s", values.culture.c_str(),
                values.lcid.c_str(), values.domain.c_str(), values.lang.c_str());
  return allRead;
}

}  // namespace Norvel
