// What the main thread is doing, as the watchdog of the call time limit (server/call_watch.h)
// sees it: one counter that the main thread moves and the watchdog only reads, so that the main
// thread pays an atomic addition per step and reads no clock.
//
// Bit 0 is set while the main thread waits for something other than the server (a hand-over of
// bytes to the system, which takes as long as the reader takes, or a pause of the tool's own): no
// time limit runs then. The other bits count the steps: two per server call, and the end of each
// such wait carries into them. kWatchdogFired marks the counter once the watchdog has taken over.
#ifndef TAGSIFT_BASE_MAIN_THREAD_ACTIVITY_H_
#define TAGSIFT_BASE_MAIN_THREAD_ACTIVITY_H_

#include <atomic>
#include <cstdint>

namespace main_thread_activity {

extern std::atomic<std::uint64_t> gCounter;
constexpr std::uint64_t kWatchdogFired = std::uint64_t{1} << 63;

// Called by a thread that finds kWatchdogFired set. The main thread stays here, for the watchdog
// ends the process; the watchdog's own thread goes on.
void StopIfNotWatchdog();
// Marks the calling thread as the watchdog's.
void MarkWatchdogThread();

// Moves the counter by `steps`.
inline void Count(std::uint64_t steps) {
  if (gCounter.fetch_add(steps, std::memory_order_acq_rel) & kWatchdogFired) StopIfNotWatchdog();
}

}  // namespace main_thread_activity

// Marks a stretch in which the main thread waits for something other than the server.
class OutsideServerCall {
 public:
  OutsideServerCall() { main_thread_activity::Count(1); }
  ~OutsideServerCall() { main_thread_activity::Count(1); }
  OutsideServerCall(const OutsideServerCall&) = delete;
  OutsideServerCall& operator=(const OutsideServerCall&) = delete;
};

#endif  // TAGSIFT_BASE_MAIN_THREAD_ACTIVITY_H_
