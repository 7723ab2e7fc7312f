#include "status/prot_provider_shim.h"

#include "runtime/trust_validator.h"
#include "status/query_reads.h"

const IID IID_IQvProtectionCShim = {0x8F72BF9C, 0x108D, 0x49C7, {0xB7, 0x9C, 0xB4, 0xAB, 0x5F, 0x98, 0xA3, 0x93}};

HRESULT QvCreateInstance2(REFCLSID classId, IUnknown*, DWORD, REFIID interfaceId, void** out) {
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  // The server HKLM registers for the class passes the trust check before anything of it runs;
  // one query makes one object a class.
  return QueryReads::validatedInstance(classId, CLSCTX_ALL, interfaceId, out);
}
