// Every call to the server passes MakeServerCall, which marks it for the watchdog of the call
// time limit (server/call_watch.h); the calls after activation pass CallServer, which also gives
// a busy server time.
//
// A server that is busy rejects a call with SERVERCALL_RETRYLATER (out of process, through its
// message filter) or answers RPC_E_SERVERCALL_RETRYLATER itself; OPC clients try such a call
// again for a while, since a server is busy mostly for moments (while it loads its address space,
// or serves another client). Two mechanisms lead here:
// - On Windows, COM asks the caller's message filter (BusyMessageFilter) what to do with a call
//   that the server rejected, and tries again after the pause it names.
// - Where COM hands the rejection through as the call's status (Wine does, and an in-process
//   server's own answer never meets a filter), CallServer tries again itself (BusyRetry).
// Both pause kBusyRetryPause between tries and give up once the call has been rejected for the
// busy budget; the call's status is then RPC_E_SERVERCALL_RETRYLATER, a failure in transit.
#ifndef TAGSIFT_SERVER_SERVER_CALL_H_
#define TAGSIFT_SERVER_SERVER_CALL_H_

#include <chrono>
#include <cstdint>

#include "base/main_thread_activity.h"
#include "platform/com.h"
#include "platform/com_ptr.h"

// RPC_E_SERVERCALL_RETRYLATER: the server is busy, try again later.
constexpr HRESULT kServerBusy = static_cast<HRESULT>(0x8001010Au);
constexpr std::chrono::milliseconds kBusyRetryPause{100};
// The busy budget until SetBusyBudget says otherwise (TAGSIFT_BUSY_RETRY's default).
constexpr std::chrono::milliseconds kDefaultBusyBudget{10000};

// How long one call is tried again while the server rejects it as busy; zero: not at all.
void SetBusyBudget(std::chrono::milliseconds budget);
std::chrono::milliseconds BusyBudget();

// What the message filter tells COM for a call that the server rejected `elapsed` ms after its
// first try, with `reject_type` (SERVERCALL_REJECTED 1, SERVERCALL_RETRYLATER 2): the pause
// before the next try, or -1 to give up. A call rejected outright is not taken later either.
long RetryDelay(std::uint32_t elapsed, std::uint32_t reject_type);

// CallServer's own retries, after a first kServerBusy.
class BusyRetry {
 public:
  BusyRetry();
  // Pauses before the next try and returns true, or returns false when the budget is spent.
  bool PauseBeforeNextTry();

 private:
  std::chrono::steady_clock::time_point give_up_;
};

// Makes one call into the server, marked for the watchdog (InsideServerCall): `call` returns the
// call's status.
template <class Call>
HRESULT MakeServerCall(Call&& call) {
  const InsideServerCall inside;
  return call();
}

// Makes one server call of the walks or the questions around them, marked for the watchdog;
// while it answers kServerBusy, it is made again after a pause, until the busy budget is spent.
// Returns the last status.
template <class Call>
HRESULT CallServer(Call call) {
  HRESULT status = MakeServerCall(call);
  if (status != kServerBusy) return status;
  BusyRetry retry;
  while (status == kServerBusy && retry.PauseBeforeNextTry()) status = MakeServerCall(call);
  return status;
}

// A reference to an object of the server's, whose release is a call into the server, marked for
// the watchdog like the others.
template <class T>
class ServerPtr : public ComPtr<T> {
 public:
  ServerPtr() = default;
  ServerPtr(const ServerPtr&) = delete;
  ServerPtr& operator=(const ServerPtr&) = delete;
  ~ServerPtr() { Release(); }

  // Releases the held reference, if any.
  void Release() {
    if (!*this) return;
    const InsideServerCall inside;
    this->Reset();
  }
};

// Installs the message filter on the calling thread's apartment for the holder's lifetime, and
// puts the filter it replaced back when it goes. Made after CoInitialize, gone before
// CoUninitialize. Where COM has no message filters (our substitute), it does nothing.
class BusyMessageFilter {
 public:
  BusyMessageFilter();
  ~BusyMessageFilter();
  BusyMessageFilter(const BusyMessageFilter&) = delete;
  BusyMessageFilter& operator=(const BusyMessageFilter&) = delete;

 private:
  // Only Windows installs a filter; elsewhere these stay unused.
  [[maybe_unused]] void* previous_ = nullptr;  // the IMessageFilter installed before, if any
  [[maybe_unused]] bool installed_ = false;
};

#endif  // TAGSIFT_SERVER_SERVER_CALL_H_
