// Gathers the device and product context that the enrollment module sends to the cloud
// services platform client. For each requested context key a reader takes the current value
// from its source (the suite's registry, the account manager's subscription, the OEM data file,
// the platform utility library, the OS version, the UI language, the cloud cache) and stores it
// as text; a value it cannot read keeps the value it had (the caller's empty one).
#pragma once

#include <windows.h>

#include <memory>
#include <string>
#include <vector>

#include "base/com_owners.h"
#include "plane_json.h"
#include "qv_util_api.h"
#include "runtime/shlobj_api.h"
#include "suite/nvb_generic_cache_object_api.h"
#include "suite/qv_reg_api.h"
#include "suite/subscription_reader.h"
#include "suite/suite_com.h"

namespace CloudEnlist {

// Every context key, in the order of a full enrollment.
const std::vector<std::wstring>& allContextKeys();


class DataGatherer {
 public:
  // A null shell uses the real one.
  DataGatherer(std::shared_ptr<QvRegAPI> registry, std::shared_ptr<QvUtilAPI> utility,
               std::shared_ptr<Norvel::ShlObjAPI> shell = nullptr);
  virtual ~DataGatherer() = default;
  DataGatherer(const DataGatherer&) = delete;
  DataGatherer& operator=(const DataGatherer&) = delete;

  // The keys to gather, in request order; each enters the results with an empty value, so that
  // it is present even when no source fills it.
  void setRequestedKeys(const std::vector<std::wstring>& keys);
  // Runs the readers the requested keys need.
  void gather();
  const ContextMap& results() const { return results_; }

  // Logs "report all data:" and each pair (the product key masked).
  static void _reportAll(const ContextMap& results);

  // The product's SKU (suite/sku_reader.h, through this gatherer's registry and shell). Left
  // empty when none is found.
  void _getSubscriptionSKUData(std::wstring& sku);

 protected:
  // The account manager, created with its trust check (a refused server: E_ACCESSDENIED).
  virtual HRESULT createSubscriptionManager(Norvel::ComPtr<Norvel::IQvSubMgr>& manager);
  // The cloud cache wrapper, not yet initialised.
  virtual std::shared_ptr<NVBGenericCacheObjectAPI> makeCacheObject();

 private:
  bool requested(const wchar_t* key) const;

  void _getMachineID();
  void _gatherOSData();
  void _gatherSubscriptionData();
  void _getCohortData();
  bool _parseCohortData(const std::wstring& text);
  void _getUILanguage();
  // A string value of HKEY_LOCAL_MACHINE stored under `contextKey`; `failure` (a format with
  // the key and the value name) is logged when it cannot be read.
  void _readBuildValue(const wchar_t* contextKey, const wchar_t* subKey, const wchar_t* valueName,
                       const wchar_t* function, const wchar_t* failure);
  void _getIPTValue();
  bool _getCultureFromRegistry(std::wstring& culture);
  // A property of the opened subscription: false (and a record) unless it answers status 7000
  // with a BSTR.
  bool _getSubscriptionPropertyString(SubscriptionReader& subscription, const wchar_t* name, std::wstring& value);

  // A REG_SZ (or REG_EXPAND_SZ, unexpanded) value of HKEY_LOCAL_MACHINE, at most 259
  // characters; false (and a record) when it cannot be read.
  bool _getSZRegKeyValue(const wchar_t* subKey, const wchar_t* valueName, std::wstring& text);

  std::shared_ptr<QvRegAPI> registry_;
  std::shared_ptr<QvUtilAPI> utility_;
  std::shared_ptr<Norvel::ShlObjAPI> shell_;
  std::vector<std::wstring> requestedKeys_;
  ContextMap results_ = makeContextMap();
};

}  // namespace CloudEnlist
