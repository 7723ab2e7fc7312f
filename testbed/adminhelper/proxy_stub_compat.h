/* Forced first include of the widl-made proxy/stub sources when they are built with mingw-w64:
   its headers drop the const of REFIID only for proxies, and its C headers do not declare
   rpcrt4's IUnknown proxies. The structured-exception blocks become plain blocks. */
#define __WIDL_proxy 1
#define USE_COMPILER_EXCEPTIONS 1
#define __try if (1)
#define __except(filter) else if (0)
#define __finally
#include <objbase.h>
HRESULT STDMETHODCALLTYPE IUnknown_QueryInterface_Proxy(IUnknown *This, REFIID riid, void **ppvObject);
ULONG STDMETHODCALLTYPE IUnknown_AddRef_Proxy(IUnknown *This);
ULONG STDMETHODCALLTYPE IUnknown_Release_Proxy(IUnknown *This);
