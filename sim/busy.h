// A busy period of the server: the first n calls after a server object's creation are refused
// with RPC_E_SERVERCALL_RETRYLATER, as a server busy with something else refuses them. Out of
// process the local server's message filter refuses them before they reach a method (where the
// platform's COM honours the filter's answer); in process, where COM applies no message filter,
// the server's methods answer so themselves.
#ifndef TAGSIFT_SIM_BUSY_H_
#define TAGSIFT_SIM_BUSY_H_

#include <cstdint>

namespace sim {

// Starts a busy period of `calls` calls (0: none), ending any earlier one; at each creation of a
// server object.
void StartBusyPeriod(std::uint64_t calls);

// Counts one call against the busy period; true when it falls inside it (the call is refused).
bool TakeBusyCall();

// From now on the calls of the busy period are the message filter's to refuse. The local
// server says so when it registers its filter.
void RefuseBusyCallsInMessageFilter();

// The message filter's word on the call it was just asked about (true: refused). A platform
// whose COM delivers a refused call all the same (Wine 8 does) leaves the method to refuse it.
void NoteFilterAnswer(bool refused);

// Whether the call that a method is answering is refused as busy: in process, by the busy
// period's count; behind a message filter, when the filter refused it and COM delivered it
// anyway. Takes the filter's word, so that it answers one call only.
bool RefuseAsBusy();

}  // namespace sim

#endif  // TAGSIFT_SIM_BUSY_H_
