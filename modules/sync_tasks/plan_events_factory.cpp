// The deliverable's factory pair behind the entry table, and its log identity.
#include <windows.h>

#include <new>

#include "runtime/json2cpp_maps.h"
#include "plan_events_impl.h"
#include "plan_events_log.h"
#include "runtime/module_status.h"

namespace Norvel {

uint32_t createModule(Module** place) {
  if (place == nullptr) return MODULE_STATUS_INVALID_PARAMETER;
  auto* module = new (std::nothrow) PlanEventsImpl();
  if (module == nullptr) return MODULE_STATUS_NO_MEMORY;
  *place = module;
  if (isLogLevelEnabled(ETWLogging::LevelNormal)) {
    writeLog(ETWLogging::LevelNormal, L"PlanEvents", L"Norvel::createModule", __LINE__, L"Successfully created module");
  }
  return MODULE_STATUS_SUCCESS;
}

void destroyModule(Module* module) {
  if (module == nullptr) return;
  delete module;
  if (isLogLevelEnabled(ETWLogging::LevelNormal)) {
    writeLog(ETWLogging::LevelNormal, L"PlanEvents", L"Norvel::destroyModule", __LINE__, L"Successfully destroyed module");
  }
}

}  // namespace Norvel

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) {
    setLogContext(nullptr, L"PlanEvents", instance, nullptr, 0);
    Norvel::Json2CppUtils::setLogHook(&Norvel::printingJsonHook());
  }
  return TRUE;
}
