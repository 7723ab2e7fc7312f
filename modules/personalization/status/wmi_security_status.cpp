/*
 * Asks WMI's security center for the products of one class and reduces them to a single status
 * record. CWMI_Service holds the process's shared connection, CWMI_Data borrows it and owns the
 * open queries, and WmiQueryResult walks the objects of one query. GetWMIStatus drives them in a
 * fixed order: open the query, step with Next before reading properties with Get, then close it.
 * Which namespace answered decides how a product's state is read, so that flag travels with the
 * connection.
 */
#include "status/wmi_security_status.h"

#include <set>
#include <string>

#include "base/com_owners.h"
#include "services/secret_mask.h"
#include "status/query_reads.h"

namespace {

const wchar_t kSource[] = L"..\\..\\QWKShim\\WardkeepShim\\WMISecurityStatus";
const wchar_t kFunction[] = L"GetWMIStatus";
constexpr CLSID kWbemLocatorClass = {0x4590F811, 0x1D3A, 0x11D0, {0x89, 0x1F, 0x00, 0xAA, 0x00, 0x4B, 0x2E, 0x24}};
constexpr IID kWbemLocatorIid = {0xDC12A687, 0x737F, 0x11CF, {0x88, 0x4D, 0x00, 0xAA, 0x00, 0x4B, 0x2E, 0x24}};

#define WMI_LOG(level, ...) NV_LOG_MASKED(level, kSource, kFunction, __VA_ARGS__)

// The null user, password and authority make WMI connect with the caller's own security context.
HRESULT connect(IWbemLocator* locator, const wchar_t* space, IWbemServices** services) {
  Norvel::UniqueBstr name = Norvel::UniqueBstr::from(space);
  return locator->ConnectServer(name.get(), nullptr, nullptr, nullptr, 0, nullptr, nullptr, services);
}

std::wstring quoted(const wchar_t* name) {
  return name != nullptr ? std::wstring(L"L\"") + name + L"\"" : std::wstring(L"NULL");
}

std::wstring braces(const ProductStatusRecord& r) {
  return std::wstring(L"{ ") + productStateName(r.state) + L", " + upToDateName(r.upToDate) + L" }";
}

// The display name when it is a string.
void readName(WmiProductQuery& query, ProductStatusRecord& candidate) {
  Norvel::UniqueVariant name;
  if (SUCCEEDED(query.Get(L"displayName", name.put())) && name.get().vt == VT_BSTR) {
    candidate.setName(name.get().bstrVal);
  }
}

}  // namespace

CWMI_Service& CWMI_Service::instance() {
  // One per loaded deliverable; every holder has released its connection by the time the
  // library is unloaded (each query releases what it took).
  static CWMI_Service service;
  return service;
}

bool CWMI_Service::newNamespace() {
  CQvLockGuard guard(this);
  return m_bNewNamespace;
}

// Returns a counted reference that the caller gives back through ReleaseService. The lock is held
// while connecting, so threads arriving together share one connection. After a failure nothing is
// cached, and the next call tries again.
IWbemServices* CWMI_Service::GetService() {
  CQvLockGuard guard(this);
  if (m_pServices != nullptr) {
    m_pServices->AddRef();
    return m_pServices;
  }
  IWbemLocator* locator = nullptr;
  if (FAILED(CoCreateInstance(kWbemLocatorClass, nullptr, CLSCTX_INPROC_SERVER, kWbemLocatorIid,
                              reinterpret_cast<void**>(&locator))) ||
      locator == nullptr) {
    return nullptr;
  }
  IWbemServices* services = nullptr;
  // The newer namespace is tried first, and the older one only when it cannot be opened. The flag
  // records which one answered, because their product objects carry different properties.
  m_bNewNamespace = SUCCEEDED(connect(locator, L"ROOT\\SecurityCenter2", &services)) && services != nullptr;
  if (!m_bNewNamespace) {
    services = nullptr;
    if (FAILED(connect(locator, L"ROOT\\SecurityCenter", &services))) services = nullptr;
  }
  // The proxy needs call-level authentication and impersonation set before use; a connection that
  // cannot get them is dropped instead of cached.
  if (services != nullptr &&
      SUCCEEDED(CoSetProxyBlanket(services, RPC_C_AUTHN_WINNT, RPC_C_AUTHZ_NONE, nullptr, RPC_C_AUTHN_LEVEL_CALL,
                                  RPC_C_IMP_LEVEL_IMPERSONATE, nullptr, EOAC_NONE))) {
    m_pLocator = locator;
    // The cached pointer adds no reference of its own: the one made by connecting goes to this
    // first caller. That is why ReleaseService can take a count of zero to mean that the last
    // holder is gone.
    m_pServices = services;
    return services;
  }
  if (services != nullptr) services->Release();
  locator->Release();
  return nullptr;
}

void CWMI_Service::ReleaseService(IWbemServices* services) {
  if (services == nullptr) return;
  CQvLockGuard guard(this);
  if (services != m_pServices) {
    services->Release();
    return;
  }
  // At zero the object no longer exists, so the cached pointer is cleared under the same lock;
  // otherwise GetService would call AddRef on freed memory. The locator goes with it, and the next
  // GetService connects anew.
  if (services->Release() == 0) {
    m_pServices = nullptr;
    if (m_pLocator != nullptr) m_pLocator->Release();
    m_pLocator = nullptr;
  }
}

// Frees only the current object; the enumerator is released by CWMI_Data before it deletes the
// result.
WmiQueryResult::~WmiQueryResult() {
  if (current_ != nullptr) current_->Release();
}

bool WmiQueryResult::Next() {
  if (enumerator_ == nullptr) return false;
  // The old object goes before the next is fetched, so once Next has returned false, Get answers
  // E_POINTER.
  if (current_ != nullptr) {
    current_->Release();
    current_ = nullptr;
  }
  ULONG returned = 0;
  IWbemClassObject* object = nullptr;
  HRESULT hr = enumerator_->Next(static_cast<long>(WBEM_INFINITE), 1, &object, &returned);
  // The end of the results is reported as a success code other than S_OK, so SUCCEEDED would not
  // be enough. An error ends the walk in the same way.
  if (hr != S_OK || returned != 1 || object == nullptr) {
    if (object != nullptr) object->Release();
    return false;
  }
  current_ = object;
  return true;
}

HRESULT WmiQueryResult::Get(const wchar_t* property, VARIANT* value) {
  if (current_ == nullptr || value == nullptr) return E_POINTER;
  return current_->Get(property, 0, value, nullptr, nullptr);
}

CWMI_Data::CWMI_Data() {
  CWMI_Service& service = CWMI_Service::instance();
  // A query connects once: its later calls share the connection it holds, or, when none could
  // be made, do without.
  services_ = QueryReads::wmiConnection([&service] { return service.GetService(); },
                                        [&service](IWbemServices* held) { service.ReleaseService(held); });
  newNamespace_ = services_ != nullptr && service.newNamespace();
}

// Queries left open are closed here, before the connection they came from is given back.
CWMI_Data::~CWMI_Data() {
  CQvLockGuard guard(this);
  for (auto& entry : queries_) {
    if (entry.second->enumerator_ != nullptr) entry.second->enumerator_->Release();
    delete entry.second;
  }
  queries_.clear();
  CWMI_Service::instance().ReleaseService(services_);
}

// The result stays owned by this object and is valid until CloseQuery or destruction. Asking again
// for a class that is still open returns the same query at its present position, not a fresh walk.
WmiProductQuery* CWMI_Data::Query(const wchar_t* className) {
  CQvLockGuard guard(this);
  if (services_ == nullptr || className == nullptr) return nullptr;
  auto found = queries_.find(className);
  if (found != queries_.end() && found->second->enumerator_ != nullptr) return found->second;
  Norvel::UniqueBstr language = Norvel::UniqueBstr::from(L"WQL");
  Norvel::UniqueBstr text = Norvel::UniqueBstr::from(std::wstring(L"SELECT * FROM ") + className);
  IEnumWbemClassObject* enumerator = nullptr;
  // Returns before the results are ready, so some query errors appear only in Next. Forward-only
  // results cannot be rewound; a second pass needs CloseQuery and a new Query.
  HRESULT hr = services_->ExecQuery(language.get(), text.get(), WBEM_FLAG_RETURN_IMMEDIATELY | WBEM_FLAG_FORWARD_ONLY,
                                    nullptr, &enumerator);
  if (FAILED(hr) || enumerator == nullptr) return nullptr;
  auto* result = new WmiQueryResult(this, enumerator);
  if (found != queries_.end()) {
    delete found->second;
    found->second = result;
  } else {
    queries_.emplace(className, result);
  }
  return result;
}

// Deletes the query, so the caller's pointer is dead afterwards. A pointer that is not in the map
// is ignored.
void CWMI_Data::CloseQuery(WmiProductQuery* query) {
  CQvLockGuard guard(this);
  for (auto it = queries_.begin(); it != queries_.end(); ++it) {
    if (it->second != query) continue;
    if (it->second->enumerator_ != nullptr) it->second->enumerator_->Release();
    delete it->second;
    queries_.erase(it);
    return;
  }
}

ProductStatusRecord GetWMIStatus(const wchar_t* className, const wchar_t* enabledProperty,
                                 const wchar_t* upToDateProperty) {
  CWMI_Data data;
  return GetWMIStatus(data, className, enabledProperty, upToDateProperty);
}

ProductStatusRecord GetWMIStatus(WmiProductSource& source, const wchar_t* className, const wchar_t* enabledProperty,
                                 const wchar_t* upToDateProperty) {
  WMI_LOG(1, L"%s", (L"Entering GetWMIStatus(" + quoted(className) + L", " + quoted(enabledProperty) + L", " +
                     quoted(upToDateProperty) + L")").c_str());
  ProductStatusRecord result(STAT_UNKNOWN, UPTODATE_UNKNOWN);
  WmiProductQuery* query = className != nullptr ? source.Query(className) : nullptr;
  if (query == nullptr) {
    WMI_LOG(2, L"%s", (std::wstring(L"Failed to open WMI DB '") + (className ? className : L"") + L"'").c_str());
  } else {
    const bool newNamespace = source.NewNamespace();
    auto less = [](const ProductStatusRecord& a, const ProductStatusRecord& b) { return productStatusLess(a, b); };
    // Ordered by productStatusLess; products that compare equal collapse into the first one found.
    std::set<ProductStatusRecord, decltype(less)> found(less);
    while (query->Next()) {
      ProductStatusRecord candidate(STAT_INST, UPTODATE_UNKNOWN);
      if (newNamespace) {
        WMI_LOG(1, L"Windows Vista SP1 detected!");
        readName(*query, candidate);
        Norvel::UniqueVariant state;
        if (SUCCEEDED(query->Get(L"productState", state.put())) && state.get().vt == VT_I4) {
          const LONG bits = state.get().lVal;
          // Bit 0x1000 means enabled and bit 0x10 means out of date. For example, 397312 (0x61000)
          // gives enabled and up to date, 331792 (0x51010) enabled but out of date, 393216
          // (0x60000) disabled. The property names passed in are not read here; upToDateProperty
          // only tells whether the caller wants that part.
          candidate.state = (bits & 0x1000) ? STAT_ENABLED : STAT_DISABLED;
          if (upToDateProperty != nullptr) candidate.upToDate = (bits & 0x10) ? UPTODATE_NO : UPTODATE_YES;
        } else {
          WMI_LOG(2, L"Vista SP1 product state is missing");
        }
      } else {
        readName(*query, candidate);
        Norvel::UniqueVariant enabled;
        if (enabledProperty == nullptr || FAILED(query->Get(enabledProperty, enabled.put())) ||
            enabled.get().vt != VT_BOOL) {
          // Without a usable boolean the product stays installed, state unknown.
          WMI_LOG(2, L"%s",
                  (std::wstring(L"Cannot get property '") + (enabledProperty ? enabledProperty : L"") + L"'").c_str());
        } else if (enabled.get().boolVal == VARIANT_FALSE) {
          candidate.state = STAT_DISABLED;
        } else {
          candidate.state = STAT_ENABLED;
          // In the older namespace only an enabled product is asked whether it is up to date; a
          // disabled one keeps UPTODATE_UNKNOWN.
          if (upToDateProperty != nullptr) {
            Norvel::UniqueVariant upToDate;
            if (FAILED(query->Get(upToDateProperty, upToDate.put())) || upToDate.get().vt != VT_BOOL) {
              WMI_LOG(2, L"%s", (std::wstring(L"Cannot get property '") + upToDateProperty + L"'").c_str());
            } else {
              candidate.upToDate = upToDate.get().boolVal != VARIANT_FALSE ? UPTODATE_YES : UPTODATE_NO;
            }
          }
        }
      }
      found.insert(candidate);
      WMI_LOG(1, L"%s", (L"Product found: " + braces(candidate)).c_str());
    }
    // The greatest record in productStatusLess order stands for the whole class. No product gives
    // STAT_NOTINST, which differs from the STAT_UNKNOWN of a query that could not be opened.
    result = found.empty() ? ProductStatusRecord(STAT_NOTINST, UPTODATE_UNKNOWN) : *found.rbegin();
    source.CloseQuery(query);
  }
  WMI_LOG(1, L"%s", (L"GetWMIStatus returns " + braces(result)).c_str());
  return result;
}
