/* Forced first include of the widl-made proxy/stub sources when they are built with mingw-w64:
   its headers drop the const of REFIID only for proxies, and its C headers do not declare
   rpcrt4's IUnknown proxies. The proxies are interpreted ones (widl -Oif): rpcrt4 makes each
   call and turns a failed one (the server gone, say) into the call's HRESULT, where the structured
   exception blocks of compiled proxies would be plain blocks under GCC and crash the caller. */
#define __WIDL_proxy 1
#include <objbase.h>
HRESULT STDMETHODCALLTYPE IUnknown_QueryInterface_Proxy(IUnknown *This, REFIID riid, void **ppvObject);
ULONG STDMETHODCALLTYPE IUnknown_AddRef_Proxy(IUnknown *This);
ULONG STDMETHODCALLTYPE IUnknown_Release_Proxy(IUnknown *This);
