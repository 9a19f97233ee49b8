/*
 * Carries a failed HRESULT from where it is noticed to the line that reports it. The Raise
 * functions throw a Failure that holds the status and perhaps a COM error object; WriteErrorLine
 * then prints the label, the status, a message text and the error object's description. The
 * message text is made on first request and kept, while the description is asked for anew on each
 * call.
 */
#include "base/failure.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>

#include "base/main_thread_activity.h"
#include "base/output_stream.h"

// Read when the line is printed, not when the failure is thrown, so it must still name the failed
// operation by then.
const char* gOperationLabel = nullptr;

namespace {

// The two owners a message text can have: the system's buffer from FormatMessageA, or our own
// fallback buffer.
void FreeSystemText(char* text) { LocalFree(text); }
void FreeOwnText(char* text) { delete[] text; }

}  // namespace

// Takes over the caller's reference to error_info, which may be null, without an AddRef of its
// own.
Failure::Failure(HRESULT status, IErrorInfo* error_info)
    : status_(status), error_info_(error_info), message_(nullptr, &FreeOwnText) {}

// The message buffer has a single owner, so a copy starts without one and makes its own text when
// asked.
Failure::Failure(const Failure& other) : status_(other.status_), message_(nullptr, &FreeOwnText) {
  if (other.error_info_) {
    other.error_info_->AddRef();
    error_info_ = ComPtr<IErrorInfo>(other.error_info_.get());
  }
}

const char* Failure::ErrorMessage() const {
  if (message_made_) return message_.get();
  // Set before the attempt, so a failed one is not repeated; the result then stays null.
  message_made_ = true;
  char* system_text = nullptr;
  const DWORD length = FormatMessageA(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, static_cast<DWORD>(status_), MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT),
      reinterpret_cast<LPSTR>(&system_text), 0, nullptr);
  if (length != 0 && system_text != nullptr) {
    TrimMessageText(system_text);
    message_ = MessageText(system_text, &FreeSystemText);
  } else if (char* own = new (std::nothrow) char[kFallbackMessageSize]) {
    FallbackMessageText(status_, own);
    message_ = MessageText(own, &FreeOwnText);
  }
  return message_.get();
}

// The error object may be the server's own, whose calls are the server's.
OwnedBstr Failure::Description() const {
  BSTR description = nullptr;
  if (error_info_) {
    const InsideServerCall inside;
    error_info_->GetDescription(&description);
  }
  return OwnedBstr(description);
}

namespace {

// Asks `object` through ISupportErrorInfo, calls into the server, marked as one.
bool ServerReportsErrorsFor(IUnknown* object, REFIID iid) {
  const InsideServerCall inside;
  ComPtr<ISupportErrorInfo> support;
  // A server may report success and hand back nothing; that is no ISupportErrorInfo either.
  if (FAILED(object->QueryInterface(IID_ISupportErrorInfo, support.ReceiveVoid())) || !support) {
    return false;
  }
  // S_FALSE is the answer for no, and it would pass a SUCCEEDED test.
  return support->InterfaceSupportsErrorInfo(iid) == S_OK;
}

}  // namespace

void RaiseFailure(HRESULT status) { throw Failure(status); }

void RaiseFailureWithInfo(HRESULT status, IUnknown* object, REFIID iid) {
  IErrorInfo* error_info = nullptr;
  // Without this check, an error object left on the thread by some earlier call could be taken for
  // this failure's.
  if (object != nullptr && ServerReportsErrorsFor(object, iid)) {
    // S_FALSE from GetErrorInfo means the thread holds no error object.
    if (GetErrorInfo(0, &error_info) != S_OK) error_info = nullptr;
  }
  throw Failure(status, error_info);
}

// For example, 0x800706BA lies between the two RPC bounds and 0x8001011F matches by its upper
// half, while E_FAIL (0x80004005) matches nothing.
bool IsTransitFailure(HRESULT status) {
  constexpr std::uint32_t kObjectNotConnected = 0x800401FDu;  // CO_E_OBJNOTCONNECTED
  constexpr std::uint32_t kFirstRpcError = 0x800706A4u;       // HRESULT_FROM_WIN32(1700)
  constexpr std::uint32_t kLastRpcError = 0x800707CFu;        // HRESULT_FROM_WIN32(1999)
  const std::uint32_t bits = static_cast<std::uint32_t>(status);
  return bits == static_cast<std::uint32_t>(E_OUTOFMEMORY) || (bits >> 16) == 0x8001u ||
         (bits >= kFirstRpcError && bits <= kLastRpcError) || bits == kObjectNotConnected;
}

void DropErrorObject() { SetErrorInfo(0, nullptr); }

void RaiseFailureWithDescription(HRESULT status, const OLECHAR* description) {
  throw FailureWithDescription(status, description);
}

Failure FailureWithDescription(HRESULT status, const OLECHAR* description) {
  ComPtr<IErrorInfo> error_info;
  ComPtr<ICreateErrorInfo> create;
  // If the error object cannot be made, the failure still goes out with its status and no
  // description.
  if (SUCCEEDED(CreateErrorInfo(create.Receive()))) {
    // SetDescription copies the text; it takes a non-const pointer only by its old declaration.
    create->SetDescription(const_cast<OLECHAR*>(description));
    if (FAILED(create.QueryInterface(&error_info))) error_info.Reset();
  }
  return Failure(status, error_info.Detach());
}

void TrimMessageText(char* text) {
  const std::size_t length = std::strlen(text);
  // The length test keeps length - 2 in range and leaves a lone newline as it is; "OK\r\n" loses
  // both end characters.
  if (length > 1 && text[length - 1] == '\n') {
    text[length - 1] = '\0';
    if (text[length - 2] == '\r') text[length - 2] = '\0';
  }
}

void FallbackMessageText(HRESULT status, char* buffer) {
  const std::uint32_t bits = static_cast<std::uint32_t>(status);
  // 0x80040201 gives 0x201 - 0x200 = 1 and prints as error #1; 0x80040200 gives 0 and takes the
  // unknown form.
  const int dispatch_code = static_cast<int>(bits & 0xFFFF) - 0x200;
  if (bits >= 0x80040200u && bits <= 0x8004FFFFu && dispatch_code != 0) {
    std::snprintf(buffer, kFallbackMessageSize, "IDispatch error #%d", dispatch_code);
  } else {
    std::snprintf(buffer, kFallbackMessageSize, "Unknown error 0x%0lX",
                  static_cast<unsigned long>(bits));
  }
}

void WriteErrorLine(OutputStream& stream, const Failure& failure) {
  WriteErrorLine(stream, failure, gOperationLabel);
}

void WriteErrorLine(OutputStream& stream, const Failure& failure, const char* label) {
  // Fetched before the first part of the line is written, because it may call into the server.
  const OwnedBstr description = failure.Description();
  stream.Narrow(label);
  stream.Narrow(": Error ");
  stream.Hex8(static_cast<std::uint32_t>(failure.Error()));
  stream.Narrow(" (");
  stream.Narrow(failure.ErrorMessage());
  stream.Narrow("): ");
  stream.Wide(description.get());
  stream.Char('\n');
  stream.EndPrint();
}
