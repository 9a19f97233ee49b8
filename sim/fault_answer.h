// How the server answers a call that a scenario's fault strikes: the server object and its
// enumerators both answer so, and neither knows of the other.
#ifndef TAGSIFT_SIM_FAULT_ANSWER_H_
#define TAGSIFT_SIM_FAULT_ANSWER_H_

#include "platform/com.h"
#include "sim/scenario.h"

namespace sim {

// Sets the calling thread's error object with `description` (null: none) for `iid`.
void SetErrorObject(const NullableText& description, REFIID iid);

// Answers a call with `fault`: waits its delay, sets the error object when the fault names one
// (for `iid`), and returns its status.
HRESULT AnswerFault(const Fault& fault, REFIID iid);

// Waits the delay of `fault` as AnswerFault does, for a call that answers no status (a release).
void WaitDelayOf(const Fault& fault);

// A delay that outlasts its client (a hung call) holds a process that serves case after case; the
// end of the case cuts it short. EndDelays (from any thread) ends the delays under way and every
// later one at once, until AllowDelays.
void EndDelays();
void AllowDelays();

}  // namespace sim

#endif  // TAGSIFT_SIM_FAULT_ANSWER_H_
