// The time limit on server calls. A server that stops answering (stopped, not dead) would keep a
// call waiting for ever, and COM cancels no call on its own; so a watchdog thread watches the
// main thread's progress and ends the process when one call has taken longer than the limit.
//
// The main thread pays one atomic addition per server call (NoteServerCall) and two per hand-over
// of bytes to the system or pause of its own (OutsideServerCall), and reads no clock: the watchdog
// wakes a few times per limit, and fires when it sees the same count for longer than the limit
// while no write is in progress or pause. A write may wait for the reader of a pipe as long as the
// reader likes; all else the main thread does between two calls takes no time worth counting, so an
// unchanged count means a call (or a release of the server's object) that does not return.
#ifndef TAGSIFT_BASE_CALL_WATCH_H_
#define TAGSIFT_BASE_CALL_WATCH_H_

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

#include "platform/com.h"

class OutputStream;
class ProgressLine;

// RPC_E_TIMEOUT: the status of a run whose call outlived the limit.
constexpr HRESULT kCallTimedOut = static_cast<HRESULT>(0x8001011Fu);

namespace call_watch {

// Bit 0: a write to the system is in progress. The rest counts: two per server call, and the end
// of each write carries into it. kFired: the watchdog has taken over the process.
extern std::atomic<std::uint64_t> gProgress;
constexpr std::uint64_t kFired = std::uint64_t{1} << 63;

// Where the main thread stays once the watchdog has fired: it ends the process.
[[noreturn]] void Park();
void AfterFire();

}  // namespace call_watch

// Called right before each server call. A main thread whose hung call returns after all, once the
// watchdog has fired, stops here.
inline void NoteServerCall() {
  if (call_watch::gProgress.fetch_add(2, std::memory_order_acq_rel) & call_watch::kFired) {
    call_watch::AfterFire();
  }
}

// Marks a stretch in which the main thread waits for something other than the server: a
// hand-over of bytes to the system (a file, a pipe, a console), which takes as long as the reader
// takes, or a pause of the tool's own.
class OutsideServerCall {
 public:
  OutsideServerCall() { Bump(); }
  ~OutsideServerCall() { Bump(); }
  OutsideServerCall(const OutsideServerCall&) = delete;
  OutsideServerCall& operator=(const OutsideServerCall&) = delete;

 private:
  static void Bump() {
    if (call_watch::gProgress.fetch_add(1, std::memory_order_acq_rel) & call_watch::kFired) {
      call_watch::AfterFire();
    }
  }
};

// The watchdog of one run. Made before the server's references are taken, so that it outlives
// their release, and started once activation is done: activation keeps COM's own limits.
class CallWatch {
 public:
  // `table` and `errors` must outlive the watch. `description` (kept, not copied) describes the
  // time-out in the error line. `progress`, when given, is the progress line on `errors`, erased
  // before that line; it must outlive the watch.
  CallWatch(OutputStream& table, OutputStream& errors, const OLECHAR* description,
            ProgressLine* progress = nullptr);
  CallWatch(const CallWatch&) = delete;
  CallWatch& operator=(const CallWatch&) = delete;
  // Stops the watchdog.
  ~CallWatch();

  // From now on, a call that takes longer than `limit` ends the process: the table's buffered
  // bytes go to their destination, the error line names gOperationLabel with kCallTimedOut, and
  // the process exits with that status. A zero limit watches nothing.
  void Start(std::chrono::milliseconds limit);

 private:
  void Watch(std::chrono::milliseconds limit);
  [[noreturn]] void Fire();

  OutputStream& table_;
  OutputStream& errors_;
  const OLECHAR* description_;
  ProgressLine* const progress_;
  std::mutex mutex_;
  std::condition_variable stop_requested_;
  bool stopping_ = false;
  std::thread watchdog_;
};

#endif  // TAGSIFT_BASE_CALL_WATCH_H_
