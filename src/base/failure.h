// Failure reporting: how a failed call ends the run.
//
// Before each call that can end the run, the code points gOperationLabel at a constant text
// naming the call. A failed status is raised as a Failure; each program catches it at one point
// (TableOutput::Produce), releasing what it holds on the way, and writes one error line naming
// the label, the status, a message text for the status and, where the server supplied one, the
// server's own description.
#ifndef TAGSIFT_BASE_FAILURE_H_
#define TAGSIFT_BASE_FAILURE_H_

#include <cstddef>
#include <memory>

#include "platform/com.h"
#include "platform/com_ptr.h"
#include "platform/owned_bstr.h"

class OutputStream;

// The operation in progress: one of the tool's constant texts, null until the first is set. It is
// overwritten before each labelled call and never restored, so after a failure it names the
// operation that failed. Written by the main thread alone; the watchdog of the call time limit
// (server/call_watch.h) reads it once, to name the call that hangs, while the main thread waits
// in that call.
extern const char* gOperationLabel;

// The failure carrier: a failed status and, optionally, the rich error object that the server
// left for the failed call. A copy shares the error object and makes its own message text.
class Failure {
 public:
  // Takes over the caller's reference to `error_info`, which may be null.
  explicit Failure(HRESULT status, IErrorInfo* error_info = nullptr);
  Failure(const Failure& other);
  Failure& operator=(const Failure&) = delete;
  ~Failure() = default;

  HRESULT Error() const { return status_; }
  // Borrowed: the carrier keeps its reference.
  IErrorInfo* ErrorInfo() const { return error_info_.get(); }
  // The system's text for the status, or a fallback text; made on the first call and kept. Null
  // only when not even the short fallback text could be allocated.
  const char* ErrorMessage() const;
  // The error object's description, or null when there is no object or it has no text.
  OwnedBstr Description() const;

 private:
  using MessageText = std::unique_ptr<char, void (*)(char*)>;

  HRESULT status_;
  ComPtr<IErrorInfo> error_info_;
  mutable bool message_made_ = false;
  mutable MessageText message_;
};

// Raises a carrier with `status` and no error object.
[[noreturn]] void RaiseFailure(HRESULT status);

// Raises a carrier with `status` and, when `object` says through ISupportErrorInfo that it
// reports errors for interface `iid`, the thread's error object. Used right after a call on
// `object` through `iid` failed, before any other call can replace the thread's error object.
[[noreturn]] void RaiseFailureWithInfo(HRESULT status, IUnknown* object, REFIID iid);

// Takes the thread's error object, if it holds one, and releases it. Called after every answer of
// the server that the tool goes on from: a failure it absorbs, an answer that stands for
// "nothing", and a success too, since a server may set an error object and then succeed. An
// object left behind would otherwise be taken for the description of a later, unrelated failure
// whose server sets none.
void DropErrorObject();

// True for a status that says the call never got its answer from the server rather than what
// the server answered: the system ran short of memory (E_OUTOFMEMORY), the call failed in COM's
// transport (any failure of facility RPC, 0x8001xxxx: disconnected, busy, timed out), the RPC
// run time failed it (Win32 RPC errors 0x6A4..0x7CF as HRESULTs: server unavailable, call
// failed), or the object is no longer connected (CO_E_OBJNOTCONNECTED). Such a failure ends the
// run wherever the tool would otherwise take a failure as the server's answer about one item.
bool IsTransitFailure(HRESULT status);

// Raises a carrier with `status` and an error object of our own that holds `description`, for a
// failure that the tool itself detects but that deserves more words than the status has.
[[noreturn]] void RaiseFailureWithDescription(HRESULT status, const OLECHAR* description);

// The carrier that RaiseFailureWithDescription raises, for a failure reported without a throw.
Failure FailureWithDescription(HRESULT status, const OLECHAR* description);

// Cuts the line end that the system's message texts carry: a final LF (unless the text is that
// LF alone) and then a CR before it. Inner line breaks and blanks stay.
void TrimMessageText(char* text);

// The text for a status that has no system text: "IDispatch error #n" for the dispatch range
// 0x80040201..0x8004FFFF, else "Unknown error 0x<status in hex>". Fits kFallbackMessageSize.
constexpr std::size_t kFallbackMessageSize = 32;
void FallbackMessageText(HRESULT status, char* buffer);

// Writes "<label>: Error <status> (<message>): <description>\n" as one print call; a missing
// label, message or description shows as "(null)".
void WriteErrorLine(OutputStream& stream, const Failure& failure);
// The same line under `label`, for a thread that must not read gOperationLabel again.
void WriteErrorLine(OutputStream& stream, const Failure& failure, const char* label);

#endif  // TAGSIFT_BASE_FAILURE_H_
