#include "qv_util_api.h"

namespace CloudEnlist {
DWORD QvUtilAPI::Initialize() { return loader_.Initialize(); }

DWORD QvUtilAPI::CreateTask(const wchar_t* taskName, const QVTASKINFO* taskInfo) {
  auto create = reinterpret_cast<QvCreateTaskFn>(loader_.QvCreateTask);
  if (create == nullptr) return 0;
  return create(taskName, taskInfo);
}

DWORD QvUtilAPI::DeleteTask(const wchar_t* taskName) {
  auto remove = reinterpret_cast<QvDeleteTaskFn>(loader_.QvDeleteTask);
  if (remove == nullptr) return 0;
  return remove(taskName);
}

DWORD QvUtilAPI::GetMachineID(wchar_t* hardwareId, DWORD hardwareLength, wchar_t* softwareId,
                              DWORD softwareLength) {
  QvGetMachineIDFn query = loader_.getMachineID();
  if (query == nullptr) return ERROR_FUNCTION_NOT_CALLED;
  return query(hardwareId, hardwareLength, softwareId, softwareLength);
}

}  // namespace CloudEnlist
