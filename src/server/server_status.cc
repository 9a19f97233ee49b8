#include "server/server_status.h"

#include <algorithm>
#include <thread>

#include "base/failure.h"
#include "platform/task_mem.h"
#include "server/server_call.h"

namespace {

// One answer of GetStatus: the structure and, inside it, the vendor text, two blocks of the
// server's, freed together.
class ServerStatus {
 public:
  ServerStatus() = default;
  ServerStatus(const ServerStatus&) = delete;
  ServerStatus& operator=(const ServerStatus&) = delete;
  ~ServerStatus() { Free(); }

  // Each try frees what the one before handed out: a server may hand out a structure with a
  // busy answer too.
  HRESULT Get(IOPCServer* server) {
    return CallServer([&] {
      Free();
      return server->GetStatus(status_.Receive());
    });
  }

  // A server may succeed without the structure; that says nothing of its state.
  bool StillStarting() const {
    return status_ && status_.get()->dwServerState == OPC_STATUS_NOCONFIG;
  }

 private:
  void Free() {
    if (status_) CoTaskMemFree(status_.get()->szVendorInfo);
    status_.Reset();
  }

  TaskMem<OPCSERVERSTATUS> status_;
};

// True while the server is still filling its address space.
bool AskStillStarting(IOPCServer* server) {
  ServerStatus status;
  const HRESULT result = status.Get(server);
  if (FAILED(result) && IsTransitFailure(result)) {
    RaiseFailureWithInfo(result, server, IID_IOPCServer);
  }
  DropErrorObject();
  return SUCCEEDED(result) && status.StillStarting();
}

}  // namespace

void WaitWhileServerStarts(const ComPtr<IOPCServer>& server, std::chrono::milliseconds wait) {
  gOperationLabel = kGetStatusLabel;
  using Clock = std::chrono::steady_clock;
  const Clock::time_point end = Clock::now() + wait;
  // The wait's bound holds the questions too: none is asked once it has passed.
  while (AskStillStarting(server.get())) {
    const Clock::time_point now = Clock::now();
    if (now >= end) return;
    {
      const OutsideServerCall pausing;
      std::this_thread::sleep_for(std::min<Clock::duration>(kStatusPollInterval, end - now));
    }
    if (Clock::now() >= end) return;
  }
}
