#include "platform/com.h"
#include "platform/com_object.h"
#include "server/server_call.h"

namespace {

// One filter serves the whole process; COM holds references to it while it is installed, so its
// reference count is not kept.
class RetryingFilter final : public StaticComUnknown<IMessageFilter> {
 public:
  constexpr RetryingFilter() : StaticComUnknown(IID_IMessageFilter) {}

  // The tool serves no calls of its own; whatever reaches it is handled as without a filter.
  DWORD STDMETHODCALLTYPE HandleInComingCall(DWORD, HTASK, DWORD, LPINTERFACEINFO) override {
    return SERVERCALL_ISHANDLED;
  }
  DWORD STDMETHODCALLTYPE RetryRejectedCall(HTASK, DWORD elapsed, DWORD reject_type) override {
    return static_cast<DWORD>(RetryDelay(elapsed, reject_type));
  }
  // Window messages that arrive while a call waits are dispatched as COM would without a filter.
  DWORD STDMETHODCALLTYPE MessagePending(HTASK, DWORD, DWORD) override {
    return PENDINGMSG_WAITDEFPROCESS;
  }
};

RetryingFilter gFilter;

}  // namespace

BusyMessageFilter::BusyMessageFilter() {
  IMessageFilter* previous = nullptr;
  installed_ = SUCCEEDED(CoRegisterMessageFilter(&gFilter, &previous));
  previous_ = previous;
}

BusyMessageFilter::~BusyMessageFilter() {
  if (!installed_) return;
  IMessageFilter* previous = static_cast<IMessageFilter*>(previous_);
  CoRegisterMessageFilter(previous, nullptr);
  if (previous != nullptr) previous->Release();
}
