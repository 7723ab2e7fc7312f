// What one protection status query reads once for all of its steps. The steps of a query ask the
// same things several times: whether an application is registered (about twenty times), the
// provider's object (for the type, each of its problems and its alerts), the account manager
// (the trade-up notice and its package names), the security center's WMI connection (the
// antivirus and the firewall products), the Windows firewall (the product states and the status
// message), the lightweight library's statistics (the activity statistics, the boxes, the status
// message) and the security status record the query wrote (each status code of the status
// message), the packages' registry (each link and type that depends on a package) and the
// partner customisation's hive stack (its settings overlay, built by several steps), and the
// class object of its XML documents (runtime/kept_class_objects.h). While a
// QueryReads::Scope lives on a thread, the readers below answer from their
// first read on that thread; outside a scope, and on other threads, they read anew every time.
// A scope lasts one query (the module's query holds one from the making of its objects to their
// end), so the next query reads everything again, and what a scope holds is released on the
// query's own thread.
#pragma once

#include <windows.h>
#include <unknwn.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

class CQvPackagesInfor;
struct IWbemServices;
struct ProductStatusRecord;
struct QvStatisticRecord;
struct SecurityStatusFixed;

namespace QueryReads {

class Scope {
 public:
  Scope();
  ~Scope();
  Scope(const Scope&) = delete;
  Scope& operator=(const Scope&) = delete;

  struct State;

 private:
  State* previous_;
  std::unique_ptr<State> state_;
};

// True while a scope lives on this thread.
bool active();

// The scope of a query's part: the query's own scope when one lives on this thread (the part is
// one of its steps), else a scope of its own (the part is the whole query).
class PartScope {
 public:
  PartScope() {
    if (!active()) own_.emplace();
  }

 private:
  std::optional<Scope> own_;
};

// IsAppInstalled (status/qv_task.h): the suite's application list, read once a scope.
bool appInstalled(const wchar_t* appId);

// The packages' registry as CQvPackagesInfor reads it (the active packages, their features and
// app codes): read once a scope; outside a scope a reading of the caller's own.
std::shared_ptr<const CQvPackagesInfor> packages();

// An object made through the validating class factory of its server
// (Norvel::createInstanceViaValidatingFactory): within a scope one object a class, context and
// interface (a failure is kept as well, so a refused server is not checked again), handed out
// with a reference of the caller's own.
HRESULT validatedInstance(REFCLSID classId, DWORD classContext, REFIID interfaceId, void** out);

// The security center's WMI connection (CWMI_Service::GetService): within a scope `connect` runs
// for the first call, and the connection it gave is held until the scope ends (`release` gives
// it back), so every call of the query shares it; a failed connect is kept too, and the query's
// later calls do without. Returns a connection with a reference of the caller's own (released
// as usual), or null.
IWbemServices* wmiConnection(const std::function<IWbemServices*()>& connect,
                             const std::function<void(IWbemServices*)>& release);

// The Windows firewall's product record: `read` runs once a scope.
ProductStatusRecord windowsFirewall(const std::function<ProductStatusRecord()>& read);

// A statistic of the lightweight library (CQvLightWeightAPIWrapper::GetStatisticData): the
// call's result, value and record, once a scope for each key path and value name.
HRESULT statistic(const wchar_t* keyPath, const wchar_t* valueName, VARIANT* value, QvStatisticRecord* record);

// The stored "SecurityStatus" record as CQvProtStatusRegCache reads it: `read` runs when the
// scope has none; `forget` drops it (the query wrote a new one).
std::shared_ptr<const SecurityStatusFixed> securityStatusRecord(
    const std::function<std::shared_ptr<const SecurityStatusFixed>()>& read);
void forgetSecurityStatusRecord();

}  // namespace QueryReads
