/*
 * Keeps the results of costly reads for the length of one query, so that repeated questions get
 * the same answer. A Scope puts its state in a thread-local pointer; the functions fill that state
 * on first use and answer from it later, and without a scope they go straight to the source.
 * Scopes nest: an inner one starts empty and hides the outer one until it ends. As the state
 * belongs to one thread there are no locks, and a Scope must end on the thread that made it, in
 * reverse order of creation.
 */
#include "status/query_reads.h"

#include <wbemidl.h>

#include <map>
#include <optional>
#include <tuple>
#include <utility>
#include <vector>

#include "base/com_owners.h"
#include "base/partner_customization.h"
#include "runtime/kept_class_objects.h"
#include "runtime/trust_validator.h"
#include "status/product_status.h"
#include "status/security_status_record.h"
#include "suite/packages_infor.h"
#include "suite/qv_light_weight_api_wrapper.h"
#include "suite/qv_task.h"

namespace QueryReads {

namespace {

struct GuidLess {
  // Byte order is not the numeric order of the GUID fields, but it is consistent, which is what
  // the map needs.
  bool operator()(const GUID& a, const GUID& b) const { return memcmp(&a, &b, sizeof(GUID)) < 0; }
};

struct InstanceKey {
  GUID classId;
  DWORD context;
  GUID interfaceId;
  // Orders by class, then context, then interface; neither class being less means they are equal.
  // One class asked for with two interfaces makes two entries.
  bool operator<(const InstanceKey& o) const {
    GuidLess less;
    if (less(classId, o.classId)) return true;
    if (less(o.classId, classId)) return false;
    if (context != o.context) return context < o.context;
    return less(interfaceId, o.interfaceId);
  }
};

struct Instance {
  HRESULT result = E_FAIL;
  Norvel::ComPtr<IUnknown> object;
};

// The scope of this thread (a plain pointer: the state itself belongs to its Scope).
thread_local Scope::State* t_current = nullptr;

}  // namespace

struct Scope::State {
  // The partner customisation's hive stacks, built once a query.
  QvPartnerCustomizationBase::KeptStacks partnerStacks;
  // The class objects of the query's XML documents (each settings read of the update agent
  // makes one), asked of COM once a query.
  Norvel::KeptClassObjects classObjects;
  // Unset means not read yet, which an empty list could not express.
  std::optional<std::vector<std::wstring>> appIds;
  bool appListRead = false;
  std::shared_ptr<const CQvPackagesInfor> packages;
  std::map<InstanceKey, Instance> instances;
  std::optional<ProductStatusRecord> windowsFirewall;
  struct Statistic {
    HRESULT result = E_FAIL;
    Norvel::UniqueVariant value;
    QvStatisticRecord record{};
  };
  // Keys are compared exactly, so a path in different case is read again.
  std::map<std::pair<std::wstring, std::wstring>, Statistic> statistics;
  std::shared_ptr<const SecurityStatusFixed> securityStatus;
  bool wmiAsked = false;
  std::shared_ptr<IWbemServices> wmi;  // released last of all (declared last)
};

Scope::Scope() : previous_(t_current), state_(new State()) { t_current = state_.get(); }

Scope::~Scope() {
  // The pointer moves back first, so code run by the releases below cannot reach the state being
  // destroyed.
  t_current = previous_;
  // The objects kept for the query are released here, on the query's own thread.
  state_.reset();
}

bool active() { return t_current != nullptr; }

bool appInstalled(const wchar_t* appId) {
  Scope::State* state = t_current;
  if (state == nullptr) return IsAppInstalled(appId);
  if (appId == nullptr) return false;
  // The list is stored even when reading fails; appListRead then stays false and every later
  // question in this scope answers false without a retry.
  if (!state->appIds) {
    std::vector<std::wstring> ids;
    state->appListRead = ReadAppList(&ids);
    state->appIds = std::move(ids);
  }
  return state->appListRead && IsAppListed(*state->appIds, appId);
}

std::shared_ptr<const CQvPackagesInfor> packages() {
  Scope::State* state = t_current;
  if (state == nullptr) return std::make_shared<const CQvPackagesInfor>();
  // Shared ownership lets a caller keep the object after the scope has ended.
  if (!state->packages) state->packages = std::make_shared<const CQvPackagesInfor>();
  return state->packages;
}

HRESULT validatedInstance(REFCLSID classId, DWORD classContext, REFIID interfaceId, void** out) {
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  Scope::State* state = t_current;
  if (state == nullptr) {
    return Norvel::createInstanceViaValidatingFactory(classId, nullptr, classContext, interfaceId, out);
  }
  const InstanceKey key{classId, classContext, interfaceId};
  auto found = state->instances.find(key);
  // Failures are kept too, so a refused or missing class is not tried again in this scope.
  if (found == state->instances.end()) {
    Instance made;
    void* raw = nullptr;
    made.result = Norvel::createInstanceViaValidatingFactory(classId, nullptr, classContext, interfaceId, &raw);
    made.object.attach(static_cast<IUnknown*>(raw));
    // A success without an object becomes a failure, since the AddRef below needs a pointer.
    if (SUCCEEDED(made.result) && !made.object) made.result = E_NOINTERFACE;
    found = state->instances.emplace(key, std::move(made)).first;
  }
  if (FAILED(found->second.result)) return found->second.result;
  // The object was made for this interface: the pointer kept is of that interface.
  IUnknown* object = found->second.object.get();
  // The kept entry holds its own reference; this one is the caller's to release.
  object->AddRef();
  *out = object;
  return found->second.result;
}

IWbemServices* wmiConnection(const std::function<IWbemServices*()>& connect,
                             const std::function<void(IWbemServices*)>& release) {
  Scope::State* state = t_current;
  if (state == nullptr) return connect();
  if (!state->wmiAsked) {
    // Set before connecting, so a failed attempt is not repeated and later calls return null.
    state->wmiAsked = true;
    IWbemServices* held = connect();
    // A null must not be stored: shared_ptr would still call the release function with it. On the
    // first success connect runs twice, once for the scope and once for the caller. The release
    // function is copied and must stay usable until the scope ends.
    if (held != nullptr) state->wmi.reset(held, release);
  }
  // Each caller gets a reference of its own through the connection's owner.
  return state->wmi ? connect() : nullptr;
}

ProductStatusRecord windowsFirewall(const std::function<ProductStatusRecord()>& read) {
  Scope::State* state = t_current;
  if (state == nullptr) return read();
  // Later calls ignore their own reader and get a copy of the first result.
  if (!state->windowsFirewall) state->windowsFirewall = read();
  return *state->windowsFirewall;
}

HRESULT statistic(const wchar_t* keyPath, const wchar_t* valueName, VARIANT* value, QvStatisticRecord* record) {
  Scope::State* state = t_current;
  // With a null argument nothing can be keyed or copied, so the call goes to the API unchanged.
  if (state == nullptr || keyPath == nullptr || valueName == nullptr || value == nullptr || record == nullptr) {
    return lightWeightApi().GetStatisticData(keyPath, valueName, value, record);
  }
  const auto key = std::make_pair(std::wstring(keyPath), std::wstring(valueName));
  auto found = state->statistics.find(key);
  if (found == state->statistics.end()) {
    Scope::State::Statistic read;
    read.result = lightWeightApi().GetStatisticData(keyPath, valueName, read.value.put(), &read.record);
    found = state->statistics.emplace(key, std::move(read)).first;
  }
  // The caller's value gets a copy of its own (it clears it itself).
  VariantInit(value);
  // VariantCopy clears its target first, so the target must be initialised. Whatever the caller's
  // VARIANT held is overwritten without being freed.
  if (FAILED(VariantCopy(value, found->second.value.addressOf()))) {
    VariantInit(value);
    return E_OUTOFMEMORY;
  }
  *record = found->second.record;
  return found->second.result;
}

std::shared_ptr<const SecurityStatusFixed> securityStatusRecord(
    const std::function<std::shared_ptr<const SecurityStatusFixed>()>& read) {
  Scope::State* state = t_current;
  if (state == nullptr) return read();
  // A null result is not remembered, so the next call reads again.
  if (!state->securityStatus) state->securityStatus = read();
  return state->securityStatus;
}

void forgetSecurityStatusRecord() {
  // Drops the current scope's record only; outer scopes keep theirs, and callers still holding the
  // old one can go on using it.
  if (t_current != nullptr) t_current->securityStatus.reset();
}

}  // namespace QueryReads
