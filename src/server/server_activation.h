// Server activation: from the server argument of the command line to a running OPC DA server
// object, its browse interface and its namespace type.
#ifndef TAGSIFT_SERVER_SERVER_ACTIVATION_H_
#define TAGSIFT_SERVER_SERVER_ACTIVATION_H_

#include "opc/opc_da.h"
#include "platform/com.h"
#include "platform/com_ptr.h"
#include "server/server_call.h"

// The labels that activation and the organisation question set, each right before its call.
inline constexpr char kClassFromStringLabel[] = "CLSIDFromString";
inline constexpr char kClassFromProgIdLabel[] = "CLSIDFromProgID";
inline constexpr char kCreateInstanceLabel[] = "CoCreateInstance";
inline constexpr char kBrowseInterfaceLabel[] =
    "QueryInterface(IID_IOPCBrowseServerAddressSpacePtr)";
inline constexpr char kQueryOrganizationLabel[] = "QueryOrganization";
// The release of the run's references to the server, at the end.
inline constexpr char kReleaseLabel[] = "Release";

// The run's references to the server. Going, they release the browse interface, then the server,
// each a call of its own under kReleaseLabel; gOperationLabel is then put back, so that the error
// line of a failure that unwinds through them still names the call that failed.
struct ServerReferences {
  ServerReferences() = default;
  ServerReferences(const ServerReferences&) = delete;
  ServerReferences& operator=(const ServerReferences&) = delete;
  ~ServerReferences();

  ServerPtr<IOPCServer> server;
  ServerPtr<IOPCBrowseServerAddressSpace> browse;
};

// Looks the class up (a class identifier when `server_argument` begins with '{', else a ProgID),
// creates and runs the server object, and asks it for its browse interface. Fills `server` and
// `browse` of `references`. Each step sets its own gOperationLabel, and each call into the
// server is marked for the watchdog; any failure is raised as a Failure, leaving the holders as
// far as they were filled.
void ActivateServer(const char* server_argument, ServerReferences* references);

// Asks `browse` how its namespace is organised, under kQueryOrganizationLabel, into
// `namespace_type`; a failure is raised with the server's error object. Whichever success code
// the server answers, the organisation it gives is taken: S_FALSE and the like say nothing about
// the table, so they are not the run's status.
void QueryOrganization(const ComPtr<IOPCBrowseServerAddressSpace>& browse, DWORD* namespace_type);

#endif  // TAGSIFT_SERVER_SERVER_ACTIVATION_H_
