// The time limit on server calls. A server that stops answering (stopped, not dead) would keep a
// call waiting for ever, and COM cancels no call on its own; so a watchdog thread watches the
// main thread's activity counter (base/main_thread_activity.h) and ends the process when one call
// has taken longer than the limit.
//
// The main thread marks each call into the server (InsideServerCall) and each wait of its own
// (OutsideServerCall: a write, which may wait for the reader of a pipe as long as the reader
// likes, or a pause); the watchdog wakes a few times per limit, and fires when it sees the
// counter unchanged for longer than the limit outside such a wait. Inside a call the main thread
// is quiet, and stays so once the call returns: the watchdog then writes out the table's buffered
// bytes and the error line itself. In the main thread's own work, which takes no time worth
// counting between two calls, an unchanged counter means a call that is not marked (a release
// of an object of the server's, say) and does not return; the main thread may still be writing
// there, so the watchdog leaves the table as it stands and writes the error line alone.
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
class TableOutput;

// RPC_E_TIMEOUT: the status of a run whose call outlived the limit.
constexpr HRESULT kCallTimedOut = static_cast<HRESULT>(0x8001011Fu);

// The watchdog of one run. Made and started before the server is activated, so that starting it
// is bounded too, and gone after the server's last reference is released.
class CallWatch {
 public:
  // `table` and `errors` must outlive the watch. `description` (kept, not copied) describes the
  // time-out in the error line. `progress`, when given, is the progress line on `errors`, erased
  // before that line; it must outlive the watch.
  CallWatch(TableOutput& table, OutputStream& errors, const OLECHAR* description,
            ProgressLine* progress = nullptr);
  CallWatch(const CallWatch&) = delete;
  CallWatch& operator=(const CallWatch&) = delete;
  // Stops the watchdog.
  ~CallWatch();

  // From now on, a call that takes longer than `limit` ends the process: the table's buffered
  // bytes go to their destination, the error line names gOperationLabel with kCallTimedOut (and
  // the line of a table that could not be written whole follows it), and the process exits with
  // that status. A zero limit watches nothing.
  void Start(std::chrono::milliseconds limit);

 private:
  void Watch(std::chrono::milliseconds limit);
  [[noreturn]] void TakeOverQuietThread(const char* label);
  [[noreturn]] void EndBesideBusyThread(const char* label);

  TableOutput& table_;
  OutputStream& errors_;
  const OLECHAR* description_;
  ProgressLine* const progress_;
  std::mutex mutex_;
  std::condition_variable stop_requested_;
  bool stopping_ = false;
  std::thread watchdog_;
};

#endif  // TAGSIFT_SERVER_CALL_WATCH_H_
