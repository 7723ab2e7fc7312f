// The best antivirus or firewall product registered with Windows Security Center, read through
// WMI ("ROOT\SecurityCenter2", else the older "ROOT\SecurityCenter").
//
// CWMI_Service holds the process's one shared connection; CWMI_Data makes the queries of one
// call over it. GetWMIStatus reads them through the small interfaces WmiProductSource and
// WmiProductQuery, which CWMI_Data and WmiQueryResult implement; a test gives its own.
#pragma once

#include <windows.h>
#include <wbemidl.h>

#include <map>
#include <memory>
#include <string>

#include "status/product_status.h"
#include "suite/qv_lock.h"

// The objects of one query, one at a time.
class WmiProductQuery {
 public:
  virtual ~WmiProductQuery() = default;
  // The next object becomes current: true only when there was one.
  virtual bool Next() = 0;
  // A property of the current object (the caller clears the VARIANT).
  virtual HRESULT Get(const wchar_t* property, VARIANT* value) = 0;
};

// The security center's product classes.
class WmiProductSource {
 public:
  virtual ~WmiProductSource() = default;
  // The connection reached "ROOT\SecurityCenter2".
  virtual bool NewNamespace() const = 0;
  // "SELECT * FROM <class>": a query the source owns until CloseQuery, or null.
  virtual WmiProductQuery* Query(const wchar_t* className) = 0;
  virtual void CloseQuery(WmiProductQuery* query) = 0;
};

// The shared connection: the locator and the namespace connection, made by the first
// GetService and dropped when the last holder releases it.
class CWMI_Service : public CQvLock {
 public:
  static CWMI_Service& instance();

  // The cached connection with a reference added, or a new one (the caller shares the cache's
  // reference); null when no namespace could be reached.
  IWbemServices* GetService();
  void ReleaseService(IWbemServices* services);
  bool newNamespace();

 private:
  CWMI_Service() = default;

  IWbemLocator* m_pLocator = nullptr;
  IWbemServices* m_pServices = nullptr;
  bool m_bNewNamespace = false;
};

class CWMI_Data;

class WmiQueryResult : public WmiProductQuery {
 public:
  WmiQueryResult(CWMI_Data* owner, IEnumWbemClassObject* enumerator) : owner_(owner), enumerator_(enumerator) {}
  ~WmiQueryResult() override;
  bool Next() override;
  HRESULT Get(const wchar_t* property, VARIANT* value) override;

 private:
  friend class CWMI_Data;
  CWMI_Data* owner_;
  IEnumWbemClassObject* enumerator_;  // one reference, released by CloseQuery
  IWbemClassObject* current_ = nullptr;
};

class CWMI_Data : public CQvLock, public WmiProductSource {
 public:
  CWMI_Data();
  ~CWMI_Data() override;

  bool NewNamespace() const override { return newNamespace_; }
  WmiProductQuery* Query(const wchar_t* className) override;
  void CloseQuery(WmiProductQuery* query) override;

 private:
  struct ByCodeUnits {
    bool operator()(const std::wstring& a, const std::wstring& b) const { return a < b; }
  };
  IWbemServices* services_ = nullptr;
  bool newNamespace_ = false;
  std::map<std::wstring, WmiQueryResult*, ByCodeUnits> queries_;
};

// The best product of the class: STAT_UNKNOWN without a connection or query, STAT_NOTINST when
// the class has no instance. `upToDateProperty` may be null.
ProductStatusRecord GetWMIStatus(const wchar_t* className, const wchar_t* enabledProperty,
                                 const wchar_t* upToDateProperty);
ProductStatusRecord GetWMIStatus(WmiProductSource& source, const wchar_t* className, const wchar_t* enabledProperty,
                                 const wchar_t* upToDateProperty);
