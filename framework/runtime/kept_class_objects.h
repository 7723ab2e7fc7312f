// Class objects kept for one piece of work on one thread. Each CoCreateInstance looks the class's
// server up in the registry again (under Wine about nine server calls); work that makes several
// objects of one class, such as the XML documents of one protection status query, can keep the
// class object instead. While a KeptClassObjects lives on a thread whose COM apartment was there
// before it, createKeptInstance asks COM for a class's object once and makes each instance from
// it; the class objects are released when it ends, on that thread. A class whose object COM does
// not give (CoGetClassObject ignores TreatAs under Wine) and every call outside such a scope go to
// CoCreateInstance, so the results are CoCreateInstance's.
#pragma once

#include <windows.h>
#include <unknwn.h>

#include <vector>

#include "base/com_owners.h"

namespace Norvel {

class KeptClassObjects {
 public:
  KeptClassObjects();
  ~KeptClassObjects();
  KeptClassObjects(const KeptClassObjects&) = delete;
  KeptClassObjects& operator=(const KeptClassObjects&) = delete;

  struct Kept {
    CLSID classId;
    DWORD context;
    HRESULT result;
    ComPtr<IClassFactory> factory;
  };
  // Whether the thread's apartment was there when the scope began (else nothing is kept).
  bool keeps() const { return apartment_; }
  std::vector<Kept> kept;

 private:
  KeptClassObjects* previous_;
  bool apartment_ = false;
};

// CoCreateInstance(classId, null, context, interfaceId, out), through a kept class object while
// a KeptClassObjects keeps them on this thread.
HRESULT createKeptInstance(REFCLSID classId, DWORD context, REFIID interfaceId, void** out);

}  // namespace Norvel
