// The suite platform's utility library as the enrollment module uses it, behind one small
// interface so that the logic can run against a substitute. The library is bound by the
// framework's loader; an entry point the library lacks gives the result stated per operation.
#pragma once

#include <windows.h>

#include "base/qv_util_loader.h"

namespace CloudEnlist {

class QvUtilAPI {
 public:
  QvUtilAPI() = default;
  virtual ~QvUtilAPI() = default;
  QvUtilAPI(const QvUtilAPI&) = delete;
  QvUtilAPI& operator=(const QvUtilAPI&) = delete;

  // Loads and binds the library: 0 when loaded, 126 when no trusted library was found.
  virtual DWORD Initialize();
  // QvCreateTask(task name, task record): non-zero for success; 0 when not bound.
  virtual DWORD CreateTask(const wchar_t* taskName, const QVTASKINFO* taskInfo);
  // QvDeleteTask(task name); 0 when not bound.
  virtual DWORD DeleteTask(const wchar_t* taskName);
  // QvGetMachineID(hardware id, its length, software id, its length), lengths in characters:
  // 0 and two terminated texts; 1626 (ERROR_FUNCTION_NOT_CALLED) when not bound.
  virtual DWORD GetMachineID(wchar_t* hardwareId, DWORD hardwareLength, wchar_t* softwareId, DWORD softwareLength);

 private:
  QvUtilLoader loader_;
};

}  // namespace CloudEnlist
