// What the generated proxy/stub code includes for opc_base.idl: the toolchain's own declarations
// of the types and interfaces that file describes to widl.
#ifndef TAGSIFT_SIM_PROXY_OPC_BASE_H_
#define TAGSIFT_SIM_PROXY_OPC_BASE_H_

// objidl.h and oaidl.h take windows.h's declarations as given: this order must not move.
// clang-format off
#include <windows.h>
#include <objidl.h>
#include <oaidl.h>
// clang-format on

// The IUnknown methods of every interpreted proxy, exported by rpcrt4 but declared in none of
// the toolchain's headers.
HRESULT STDMETHODCALLTYPE IUnknown_QueryInterface_Proxy(IUnknown* This, REFIID riid,
                                                        void** ppvObject);
ULONG STDMETHODCALLTYPE IUnknown_AddRef_Proxy(IUnknown* This);
ULONG STDMETHODCALLTYPE IUnknown_Release_Proxy(IUnknown* This);

#endif  // TAGSIFT_SIM_PROXY_OPC_BASE_H_
