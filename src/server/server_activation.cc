#include "server/server_activation.h"

#include <cstring>
#include <vector>

#include "base/failure.h"
#include "server/server_call.h"

namespace {

// Class context 7: in-process server, in-process handler or local server, never a remote one.
constexpr DWORD kServerContext = CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER | CLSCTX_LOCAL_SERVER;

// The argument in UTF-16, terminator included, converted in the thread's ANSI code page. The
// conversion's own result is not looked at: a bad conversion leaves a text that the class lookup
// then rejects.
std::vector<OLECHAR> WidenArgument(const char* argument) {
  const std::size_t length = std::strlen(argument);
  std::vector<OLECHAR> wide(length + 1, 0);
  MultiByteToWideChar(CP_THREAD_ACP, 0, argument, static_cast<int>(length + 1), wide.data(),
                      static_cast<int>(length + 1));
  return wide;
}

CLSID LookUpClass(const char* server_argument) {
  const bool braced = server_argument[0] == '{';
  gOperationLabel = braced ? kClassFromStringLabel : kClassFromProgIdLabel;
  const std::vector<OLECHAR> wide = WidenArgument(server_argument);
  CLSID clsid = {};
  const HRESULT status =
      braced ? CLSIDFromString(wide.data(), &clsid) : CLSIDFromProgID(wide.data(), &clsid);
  if (FAILED(status)) RaiseFailure(status);
  return clsid;
}

// Creates the object, puts it into its running state and asks it for IOPCServer. The plain
// IUnknown reference is released whatever happens; only the IOPCServer reference is kept.
void CreateServer(REFCLSID clsid, ComPtr<IOPCServer>* server) {
  gOperationLabel = kCreateInstanceLabel;
  server->Reset();
  ServerPtr<IUnknown> object;
  HRESULT status = MakeServerCall([&] {
    return CoCreateInstance(clsid, nullptr, kServerContext, IID_IUnknown, object.ReceiveVoid());
  });
  // A class factory that reports success without an object must not be run or asked.
  if (SUCCEEDED(status) && !object) status = E_POINTER;
  if (SUCCEEDED(status)) {
    status = MakeServerCall([&] { return OleRun(object.get()); });
    if (SUCCEEDED(status)) status = MakeServerCall([&] { return object.QueryInterface(server); });
    object.Release();
  }
  if (FAILED(status)) RaiseFailure(status);
}

void QueryBrowseInterface(const ComPtr<IOPCServer>& server,
                          ComPtr<IOPCBrowseServerAddressSpace>* browse) {
  gOperationLabel = kBrowseInterfaceLabel;
  browse->Reset();
  if (!server) RaiseFailure(E_POINTER);
  const HRESULT status = MakeServerCall([&] { return server.QueryInterface(browse); });
  if (FAILED(status)) RaiseFailure(status);
}

}  // namespace

void ActivateServer(const char* server_argument, ServerReferences* references) {
  const CLSID clsid = LookUpClass(server_argument);
  CreateServer(clsid, &references->server);
  QueryBrowseInterface(references->server, &references->browse);
}

ServerReferences::~ServerReferences() {
  const char* const label = gOperationLabel;
  gOperationLabel = kReleaseLabel;
  browse.Release();
  server.Release();
  gOperationLabel = label;
}

void QueryOrganization(const ComPtr<IOPCBrowseServerAddressSpace>& browse, DWORD* namespace_type) {
  gOperationLabel = kQueryOrganizationLabel;
  if (!browse) RaiseFailure(E_POINTER);
  OPCNAMESPACETYPE organization = static_cast<OPCNAMESPACETYPE>(0);
  // Activation absorbs failures of its own (OleRun takes an object without IRunnableObject for a
  // running one); no error object a server left for one of them may describe this call's.
  DropErrorObject();
  const HRESULT status = CallServer([&] { return browse->QueryOrganization(&organization); });
  if (FAILED(status)) {
    RaiseFailureWithInfo(status, browse.get(), IID_IOPCBrowseServerAddressSpace);
  }
  // The run goes on from a success, which may come with an error object too (S_FALSE, say):
  // it must not describe the failure of a later call that sets none.
  DropErrorObject();
  *namespace_type = organization;
}
