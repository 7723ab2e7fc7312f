#include "suite/vorp_log_context.h"

#include <mutex>

#include "base/logging.h"

namespace Norvel {

void recordVorpLogContext() {
  static std::once_flag once;
  std::call_once(once, [] { setLogContext(nullptr, L"VORP", nullptr, nullptr, 0); });
}

void recordUpdMgrLogContext() {
  static std::once_flag once;
  std::call_once(once, [] { setLogContext(nullptr, L"UPDMGR", nullptr, nullptr, 0); });
}

}  // namespace Norvel
