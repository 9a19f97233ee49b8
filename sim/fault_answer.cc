#include "sim/fault_answer.h"

#include <chrono>
#include <thread>

#include "platform/com_ptr.h"

namespace sim {

HRESULT AnswerFault(const Fault& fault, REFIID iid) {
  if (fault.delay_ms != 0) std::this_thread::sleep_for(std::chrono::milliseconds(fault.delay_ms));
  if (fault.sets_error) SetErrorObject(fault.error_description, iid);
  return fault.status;
}

void SetErrorObject(const NullableText& description, REFIID iid) {
  ComPtr<ICreateErrorInfo> create;
  if (FAILED(CreateErrorInfo(create.Receive()))) return;
  create->SetGUID(iid);
  if (description) {
    OleString text = *description;  // SetDescription takes a writable pointer
    create->SetDescription(text.data());
  }
  ComPtr<IErrorInfo> info;
  if (SUCCEEDED(create.QueryInterface(&info))) SetErrorInfo(0, info.get());
}

}  // namespace sim
