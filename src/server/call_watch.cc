#include "server/call_watch.h"

#include "base/exit_status.h"
#include "base/failure.h"
#include "base/main_thread_activity.h"
#include "base/output_stream.h"
#include "base/progress_line.h"
#include "base/table_output.h"

namespace {

// How often the watchdog looks: eight times per limit, so that it fires at most an eighth late,
// but no more often than every 10 ms and at least once a second.
std::chrono::milliseconds LookInterval(std::chrono::milliseconds limit) {
  const std::chrono::milliseconds interval = limit / 8;
  if (interval < std::chrono::milliseconds(10)) return std::chrono::milliseconds(10);
  if (interval > std::chrono::seconds(1)) return std::chrono::seconds(1);
  return interval;
}

}  // namespace

CallWatch::CallWatch(TableOutput& table, OutputStream& errors, const OLECHAR* description,
                     ProgressLine* progress)
    : table_(table), errors_(errors), description_(description), progress_(progress) {}

CallWatch::~CallWatch() {
  if (!watchdog_.joinable()) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  stop_requested_.notify_one();
  watchdog_.join();
}

void CallWatch::Start(std::chrono::milliseconds limit) {
  if (limit.count() <= 0 || watchdog_.joinable()) return;
  watchdog_ = std::thread([this, limit] { Watch(limit); });
}

void CallWatch::Watch(std::chrono::milliseconds limit) {
  namespace activity = main_thread_activity;
  using Clock = std::chrono::steady_clock;
  const std::chrono::milliseconds interval = LookInterval(limit);
  std::uint64_t seen = activity::gCounter.load(std::memory_order_acquire);
  Clock::time_point since = Clock::now();
  std::unique_lock<std::mutex> lock(mutex_);
  while (!stop_requested_.wait_for(lock, interval, [this] { return stopping_; })) {
    const std::uint64_t now_seen = activity::gCounter.load(std::memory_order_acquire);
    const Clock::time_point now = Clock::now();
    if (now_seen != seen || (now_seen & activity::kStateBits) == activity::kOutside) {
      seen = now_seen;
      since = now;
      continue;
    }
    if (now - since < limit) continue;
    // The main thread has not moved since `since`. Taking the counter over makes sure that it
    // has not moved since the last look either; once it is taken, the main thread stops at its
    // next move. The label is the one it set before the call that hangs.
    if (activity::gCounter.compare_exchange_strong(seen, seen | activity::kWatchdogFired,
                                                   std::memory_order_acq_rel)) {
      activity::MarkWatchdogThread();
      const char* const label = gOperationLabel;
      if ((seen & activity::kStateBits) == activity::kInServerCall) TakeOverQuietThread(label);
      EndBesideBusyThread(label);
    }
    since = now;  // the counter moved just now; `seen` holds its new value
  }
}

// The main thread is inside the call, or stopped once it returns: the streams, and the progress
// line that it last wrote before the call, are this thread's.
void CallWatch::TakeOverQuietThread(const char* label) {
  try {
    table_.stream().Flush();
  } catch (const WriteFailure&) {
  }
  if (progress_ != nullptr) progress_->Erase();
  WriteErrorLine(errors_, FailureWithDescription(kCallTimedOut, description_), label);
  errors_.Flush();
  EndProcessNow(table_.FinishAfterFailure(errors_, kCallTimedOut));
}

// The main thread may be writing to its streams: the table stays as far as it has reached its
// destination, a prefix of itself, and the error line goes out through a stream of its own.
void CallWatch::EndBesideBusyThread(const char* label) {
  OutputStream line(errors_.file(), false);
  WriteErrorLine(line, FailureWithDescription(kCallTimedOut, description_), label);
  line.Flush();
  EndProcessNow(kCallTimedOut);
}
