/*
 * Owns the module's one file logger: attachModuleFileLog publishes it only once Init succeeds, so
 * moduleFileLog can return null.
 */
#include "module_file_log.h"

#include <new>

namespace Norvel {

namespace {
CQvFileLog* g_slot = nullptr;
}  // namespace

CQvFileLog* moduleFileLog() { return g_slot; }

void attachModuleFileLog(HMODULE self, FileSystemAPI& files) {
  g_slot = nullptr;
  auto* logger = new (std::nothrow) CQvFileLog(files);
  if (logger == nullptr) return;
  if (logger->Init(L"VORP", self, nullptr) == 0) {
    logger->AddRef();
    g_slot = logger;
  } else {
    delete logger;
  }
  if (g_slot != nullptr) g_slot->LogNormal(L"dllmain", L"DllMain", 17, L"PlanActions.dll loaded");
}

void detachModuleFileLog() {
  if (g_slot == nullptr) return;
  g_slot->LogNormal(L"dllmain", L"DllMain", 20, L"PlanActions.dll unloaded");
  // The slot is emptied only at a count of zero; while other references remain, moduleFileLog
  // keeps returning the logger.
  if (g_slot->Release() == 0) g_slot = nullptr;
}

}  // namespace Norvel
