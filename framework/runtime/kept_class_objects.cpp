#include "runtime/kept_class_objects.h"

namespace Norvel {

namespace {

thread_local KeptClassObjects* t_kept = nullptr;

}  // namespace

KeptClassObjects::KeptClassObjects() : previous_(t_kept) {
  APTTYPE type{};
  APTTYPEQUALIFIER qualifier{};
  apartment_ = SUCCEEDED(CoGetApartmentType(&type, &qualifier));
  t_kept = this;
}

KeptClassObjects::~KeptClassObjects() {
  kept.clear();
  t_kept = previous_;
}

HRESULT createKeptInstance(REFCLSID classId, DWORD context, REFIID interfaceId, void** out) {
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  KeptClassObjects* scope = t_kept;
  if (scope == nullptr || !scope->keeps()) return CoCreateInstance(classId, nullptr, context, interfaceId, out);
  KeptClassObjects::Kept* found = nullptr;
  for (KeptClassObjects::Kept& entry : scope->kept) {
    if (IsEqualCLSID(entry.classId, classId) && entry.context == context) found = &entry;
  }
  if (found == nullptr) {
    KeptClassObjects::Kept entry{classId, context, E_FAIL, {}};
    entry.result = CoGetClassObject(classId, context, nullptr, IID_IClassFactory, entry.factory.putVoid());
    if (SUCCEEDED(entry.result) && !entry.factory) entry.result = E_NOINTERFACE;
    scope->kept.push_back(std::move(entry));
    found = &scope->kept.back();
  }
  if (FAILED(found->result)) return CoCreateInstance(classId, nullptr, context, interfaceId, out);
  return found->factory->CreateInstance(nullptr, interfaceId, out);
}

}  // namespace Norvel
