// The time limit on server calls. A server that stops answering (stopped, not dead) would keep a
// call waiting for ever, and COM cancels no call on its own; so a watchdog thread watches the
// main thread's progress and ends the process when one call has taken longer than the limit.
//
// The main thread moves its activity counter (base/main_thread_activity.h) at each server call
// (NoteServerCall) and around each hand-over of bytes to the system or pause of its own
// (OutsideServerCall); the watchdog wakes a few times per limit, and fires when it sees the same
// count for longer than the limit while no write is in progress or pause. A write may wait for the
// reader of a pipe as long as the reader likes; all else the main thread does between two calls
// takes no time worth counting, so an unchanged count means a call (or a release of the server's
// object) that does not return.
#ifndef TAGSIFT_SERVER_CALL_WATCH_H_
#define TAGSIFT_SERVER_CALL_WATCH_H_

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

#endif  // TAGSIFT_SERVER_CALL_WATCH_H_
