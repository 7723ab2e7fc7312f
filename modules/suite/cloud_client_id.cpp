#include "suite/cloud_client_id.h"

#include "base/com_owners.h"
#include "base/logging.h"
#include "runtime/trust_validator.h"
#include "suite/suite_com.h"

namespace Norvel {

std::wstring cloudClientId(const wchar_t* logSource, const wchar_t* logFunction) {
  ScopedCoInit com(COINIT_APARTMENTTHREADED);
  std::wstring result;
  ComPtr<IQvNVBClient> client;
  // The server HKLM registers for the class passes the trust check before any of it runs.
  HRESULT hr =
      createValidatedInstance(CLSID_QvNVBClient, nullptr, CLSCTX_ALL, IID_IQvNVBClient, client.putVoid(), true);
  if (FAILED(hr)) {
    if (isLogLevelEnabled(ETWLogging::LevelError)) {
      writeLog(ETWLogging::LevelError, logSource, logFunction, __LINE__, L"Unable to create QvNVBClient instance, err=0x%x",
               hr);
    }
    return result;
  }
  UniqueBstr appId(SysAllocString(kCloudApplicationId));
  UniqueBstr clientId;
  hr = client->GetClientId(appId.get(), clientId.put());
  if (FAILED(hr)) {
    if (isLogLevelEnabled(ETWLogging::LevelError)) {
      writeLog(ETWLogging::LevelError, logSource, logFunction, __LINE__, L"Failed in clientAPI->GetClientId,err= 0x%x",
               hr);
    }
  } else if (clientId.get() != nullptr) {
    result.assign(clientId.get(), SysStringLen(clientId.get()));
  }
  client.reset();
  return result;
}

}  // namespace Norvel
