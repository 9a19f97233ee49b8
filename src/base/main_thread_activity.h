// What the main thread is doing, as the watchdog of the call time limit (server/call_watch.h)
// sees it: one counter that the main thread moves and the watchdog only reads, so that the main
// thread pays an atomic addition per step and reads no clock.
//
// Bits 0 and 1 say what the main thread does now: its own work (kOwnWork), a wait for something
// other than the server (kOutside: a hand-over of bytes to the system, which takes as long as the
// reader takes, or a pause of the tool's own), or a call into the server (kInServerCall), in
// which it touches nothing of the tool's. Each return to its own work carries into the bits
// above, which count. kWatchdogFired marks the counter once the watchdog has taken over.
#ifndef TAGSIFT_BASE_MAIN_THREAD_ACTIVITY_H_
#define TAGSIFT_BASE_MAIN_THREAD_ACTIVITY_H_

#include <atomic>
#include <cstdint>

namespace main_thread_activity {

extern std::atomic<std::uint64_t> gCounter;
constexpr std::uint64_t kStateBits = 3;
constexpr std::uint64_t kOwnWork = 0;
constexpr std::uint64_t kOutside = 1;
constexpr std::uint64_t kInServerCall = 2;
constexpr std::uint64_t kWatchdogFired = std::uint64_t{1} << 63;

// Called by a thread that finds kWatchdogFired set. The main thread stays here, for the watchdog
// ends the process; the watchdog's own thread goes on.
void StopIfNotWatchdog();
// Marks the calling thread as the watchdog's.
void MarkWatchdogThread();

// Moves the counter by `steps`: from kOwnWork, kOutside or kInServerCall into that state, and
// back to kOwnWork with 4 - state.
inline void Move(std::uint64_t steps) {
  if (gCounter.fetch_add(steps, std::memory_order_acq_rel) & kWatchdogFired) StopIfNotWatchdog();
}

}  // namespace main_thread_activity

// Marks a stretch of the main thread's own work in which it waits for something other than the
// server. No time limit runs in it.
class OutsideServerCall {
 public:
  OutsideServerCall() { main_thread_activity::Move(main_thread_activity::kOutside); }
  ~OutsideServerCall() { main_thread_activity::Move(4 - main_thread_activity::kOutside); }
  OutsideServerCall(const OutsideServerCall&) = delete;
  OutsideServerCall& operator=(const OutsideServerCall&) = delete;
};

// Marks one call into the server (or into an object the server handed out), made from the main
// thread's own work. The time limit runs in it; a call that returns after the watchdog has taken
// over stops when the stretch ends, before the main thread touches anything again.
class InsideServerCall {
 public:
  InsideServerCall() { main_thread_activity::Move(main_thread_activity::kInServerCall); }
  ~InsideServerCall() { main_thread_activity::Move(4 - main_thread_activity::kInServerCall); }
  InsideServerCall(const InsideServerCall&) = delete;
  InsideServerCall& operator=(const InsideServerCall&) = delete;
};

#endif  // TAGSIFT_BASE_MAIN_THREAD_ACTIVITY_H_
