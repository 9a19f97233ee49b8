// The wait for a server that is still starting. A server started by COM for this run may answer
// browse calls before its address space is complete, reporting OPC_STATUS_NOCONFIG from GetStatus
// until it is; a walk made then misses items, and with them columns.
#ifndef TAGSIFT_SERVER_SERVER_STATUS_H_
#define TAGSIFT_SERVER_SERVER_STATUS_H_

#include <chrono>

#include "opc/opc_da.h"
#include "platform/com.h"
#include "platform/com_ptr.h"

// The label of the status question.
inline constexpr char kGetStatusLabel[] = "GetStatus";

// How long the wait pauses between two questions.
constexpr std::chrono::milliseconds kStatusPollInterval{250};

// Asks `server` for its status under kGetStatusLabel, again every kStatusPollInterval while
// it reports OPC_STATUS_NOCONFIG, while `wait` has not passed since the first (zero: once only);
// then returns, whatever the state. Any other state returns at once. A GetStatus that the server
// refuses (E_NOTIMPL and the like) returns at once with its error object dropped; one that fails in
// transit (IsTransitFailure) is raised with the server's error object. Frees what every answer of
// GetStatus hands out, whatever its status.
void WaitWhileServerStarts(const ComPtr<IOPCServer>& server, std::chrono::milliseconds wait);

#endif  // TAGSIFT_SERVER_SERVER_STATUS_H_
