#include "base/main_thread_activity.h"

#include <chrono>
#include <thread>

namespace main_thread_activity {

std::atomic<std::uint64_t> gCounter{0};

namespace {

// The watchdog's own writes pass OutsideServerCall too; they must not stop it.
thread_local bool tOnWatchdog = false;

}  // namespace

void StopIfNotWatchdog() {
  if (tOnWatchdog) return;
  for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}

void MarkWatchdogThread() { tOnWatchdog = true; }

}  // namespace main_thread_activity
