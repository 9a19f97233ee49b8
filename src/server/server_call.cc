#include "server/server_call.h"

#include <atomic>
#include <thread>

namespace {

constexpr std::uint32_t kRetryLater = 2;  // SERVERCALL_RETRYLATER

// Read by COM's message filter, which may run on the thread of any call the tool makes.
std::atomic<std::int64_t> gBusyBudgetMs{kDefaultBusyBudget.count()};

}  // namespace

void SetBusyBudget(std::chrono::milliseconds budget) { gBusyBudgetMs = budget.count(); }

std::chrono::milliseconds BusyBudget() { return std::chrono::milliseconds(gBusyBudgetMs.load()); }

long RetryDelay(std::uint32_t elapsed, std::uint32_t reject_type) {
  if (reject_type != kRetryLater || elapsed >= BusyBudget().count()) return -1;
  return static_cast<long>(kBusyRetryPause.count());
}

BusyRetry::BusyRetry() : give_up_(std::chrono::steady_clock::now() + BusyBudget()) {}

bool BusyRetry::PauseBeforeNextTry() {
  const std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now();
  if (now >= give_up_) return false;
  const OutsideServerCall pausing;
  std::this_thread::sleep_for(kBusyRetryPause);
  return true;
}
