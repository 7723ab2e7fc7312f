// The connector's ties to the rest of the framework: the caller's path and the trust-checked
// COM creation.
#include <windows.h>

#include "base/common_replacements.h"
#include "runtime/trust_validator.h"
#include "services/analytics_transport.h"

namespace Norvel {
namespace Analytics {

std::wstring callerPath() {
  std::wstring path = L"$(App.Path)";
  Tessel::CommonReplacements().replace(path);
  return path;
}

InstanceCreator validatedInstanceCreator() { return &createValidatedInstance; }

}  // namespace Analytics
}  // namespace Norvel
