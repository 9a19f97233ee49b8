/*
 * Plays out a fault on the calling thread: an interruptible wait, then the COM error object, then
 * the status. Every wait watches one shared flag, so one EndDelays wakes them all.
 */
#include "sim/fault_answer.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "platform/com_ptr.h"

namespace sim {
namespace {

std::mutex gDelayMutex;
std::condition_variable gDelayEnded;
bool gDelaysEnded = false;

void Delay(std::uint32_t ms) {
  std::unique_lock<std::mutex> lock(gDelayMutex);
  // The predicate resumes the wait after a spurious wakeup and skips it when the flag is already
  // set.
  gDelayEnded.wait_for(lock, std::chrono::milliseconds(ms), [] { return gDelaysEnded; });
}

}  // namespace

void EndDelays() {
  {
    std::lock_guard<std::mutex> lock(gDelayMutex);
    gDelaysEnded = true;
  }
  gDelayEnded.notify_all();
}

void AllowDelays() {
  std::lock_guard<std::mutex> lock(gDelayMutex);
  gDelaysEnded = false;
}

void WaitDelayOf(const Fault& fault) {
  if (fault.delay_ms != 0) Delay(fault.delay_ms);
}

HRESULT AnswerFault(const Fault& fault, REFIID iid) {
  WaitDelayOf(fault);
  if (fault.sets_error) SetErrorObject(fault.error_description, iid);
  return fault.status;
}

void SetErrorObject(const NullableText& description, REFIID iid) {
  ComPtr<ICreateErrorInfo> create;
  // A failure here leaves the thread's earlier error object in place.
  if (FAILED(CreateErrorInfo(create.Receive()))) return;
  create->SetGUID(iid);
  if (description) {
    OleString text = *description;  // SetDescription takes a writable pointer
    create->SetDescription(text.data());
  }
  ComPtr<IErrorInfo> info;
  // SetErrorInfo takes its own reference, so `info` may release its own.
  if (SUCCEEDED(create.QueryInterface(&info))) SetErrorInfo(0, info.get());
}

}  // namespace sim
