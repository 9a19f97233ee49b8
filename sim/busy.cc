/*
 * Keeps one process-wide count of calls still to refuse and the filter's latest answer;
 * RefuseAsBusy uses the count until a filter has taken over.
 */
#include "sim/busy.h"

#include <atomic>

namespace sim {
namespace {

std::atomic<std::uint64_t> g_busy_calls_left{0};
std::atomic<bool> g_filter_refuses{false};
std::atomic<bool> g_delivered_refusal{false};

}  // namespace

void StartBusyPeriod(std::uint64_t calls) { g_busy_calls_left.store(calls); }

bool TakeBusyCall() {
  std::uint64_t left = g_busy_calls_left.load();
  while (left != 0) {
    // A failed exchange reloads left, so two threads cannot spend the same call and the count
    // stops at zero.
    if (g_busy_calls_left.compare_exchange_weak(left, left - 1)) return true;
  }
  return false;
}

void RefuseBusyCallsInMessageFilter() { g_filter_refuses.store(true); }

void NoteFilterAnswer(bool refused) { g_delivered_refusal.store(refused); }

bool RefuseAsBusy() {
  if (!g_filter_refuses.load()) return TakeBusyCall();
  return g_delivered_refusal.exchange(false);
}

}  // namespace sim
