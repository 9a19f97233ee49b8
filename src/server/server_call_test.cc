#include "server/server_call.h"

#include <gtest/gtest.h>

namespace {

// A busy server (SERVERCALL_RETRYLATER) is asked again after a short pause until the call has
// waited the busy budget; a call it rejects outright is not.
TEST(ServerCallTest, FilterRetriesOnlyBusyCallsForTheBudget) {
  struct Case {
    std::uint32_t elapsed, reject_type;
    long delay;
  };
  const long pause = static_cast<long>(kBusyRetryPause.count());
  const std::uint32_t budget = static_cast<std::uint32_t>(BusyBudget().count());
  ASSERT_EQ(BusyBudget(), kDefaultBusyBudget);
  const Case cases[] = {
      {0, 2, pause}, {budget - 1, 2, pause}, {budget, 2, -1}, {0xFFFFFFFF, 2, -1},
      {0, 1, -1},  // SERVERCALL_REJECTED
      {0, 0, -1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RetryDelay(c.elapsed, c.reject_type), c.delay) << c.elapsed << ' ' << c.reject_type;
  }
  SetBusyBudget(std::chrono::milliseconds(0));
  EXPECT_EQ(RetryDelay(0, 2), -1);
  SetBusyBudget(kDefaultBusyBudget);
}

// The tool's own retry: a call answered kServerBusy is made again until it answers otherwise, or
// until the budget is spent; any other answer is taken at once.
TEST(ServerCallTest, CallServerRetriesBusyAnswersForTheBudget) {
  SetBusyBudget(std::chrono::milliseconds(1000));
  struct Case {
    int busy_answers;  // the first n answers are kServerBusy
    HRESULT status;
    int calls;
  };
  const Case cases[] = {
      {0, S_OK, 1},
      {2, S_OK, 3},
      {100, kServerBusy, 0},  // as many as pauses of 100 ms fit in 1 s: at most 10, and 1
  };
  for (const Case& c : cases) {
    int calls = 0;
    const HRESULT status =
        CallServer([&] { return ++calls <= c.busy_answers ? kServerBusy : S_OK; });
    EXPECT_EQ(status, c.status) << c.busy_answers;
    if (c.calls != 0) {
      EXPECT_EQ(calls, c.calls) << c.busy_answers;
    } else {
      EXPECT_GE(calls, 2);
      EXPECT_LE(calls, 11);
    }
  }
  int calls = 0;
  EXPECT_EQ(CallServer([&] { return ++calls == 1 ? E_FAIL : S_OK; }), E_FAIL);
  EXPECT_EQ(calls, 1);
  SetBusyBudget(std::chrono::milliseconds(0));
  calls = 0;
  EXPECT_EQ(CallServer([&] { return ++calls, kServerBusy; }), kServerBusy);
  EXPECT_EQ(calls, 1);
  SetBusyBudget(kDefaultBusyBudget);
}

}  // namespace
