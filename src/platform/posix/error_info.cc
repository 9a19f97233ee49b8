// Rich error objects: CreateErrorInfo's object, and the one slot per thread that SetErrorInfo
// fills and GetErrorInfo empties.
#include <atomic>
#include <new>

#include "platform/com.h"
#include "platform/com_object.h"
#include "platform/posix/com_internal.h"

namespace {

// A BSTR that belongs to its holder.
class OwnedBstr {
 public:
  OwnedBstr() = default;
  OwnedBstr(const OwnedBstr&) = delete;
  OwnedBstr& operator=(const OwnedBstr&) = delete;
  ~OwnedBstr() { SysFreeString(text_); }

  // A null text stores none.
  HRESULT Set(const OLECHAR* text) {
    BSTR copy = nullptr;
    if (text != nullptr) {
      copy = SysAllocString(text);
      if (copy == nullptr) return E_OUTOFMEMORY;
    }
    SysFreeString(text_);
    text_ = copy;
    return S_OK;
  }

  // A fresh copy for the caller to free; a null BSTR when none is stored.
  HRESULT Get(BSTR* copy) const {
    if (copy == nullptr) return E_INVALIDARG;
    *copy = nullptr;
    if (text_ == nullptr) return S_OK;
    *copy = SysAllocStringLen(text_, SysStringLen(text_));
    return *copy == nullptr ? E_OUTOFMEMORY : S_OK;
  }

 private:
  BSTR text_ = nullptr;
};

class ErrorObject final : public ComUnknown<ErrorObject, IErrorInfo, ICreateErrorInfo> {
 public:
  ErrorObject() : ComUnknown(IID_IErrorInfo, nullptr, IID_ICreateErrorInfo) {}

  HRESULT STDMETHODCALLTYPE GetGUID(GUID* guid) override {
    if (guid == nullptr) return E_INVALIDARG;
    *guid = guid_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetSource(BSTR* source) override { return source_.Get(source); }
  HRESULT STDMETHODCALLTYPE GetDescription(BSTR* description) override {
    return description_.Get(description);
  }
  HRESULT STDMETHODCALLTYPE GetHelpFile(BSTR* helpFile) override {
    return help_file_.Get(helpFile);
  }
  HRESULT STDMETHODCALLTYPE GetHelpContext(DWORD* helpContext) override {
    if (helpContext == nullptr) return E_INVALIDARG;
    *helpContext = help_context_;
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE SetGUID(REFGUID guid) override {
    guid_ = guid;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetSource(LPOLESTR source) override { return source_.Set(source); }
  HRESULT STDMETHODCALLTYPE SetDescription(LPOLESTR description) override {
    return description_.Set(description);
  }
  HRESULT STDMETHODCALLTYPE SetHelpFile(LPOLESTR helpFile) override {
    return help_file_.Set(helpFile);
  }
  HRESULT STDMETHODCALLTYPE SetHelpContext(DWORD helpContext) override {
    help_context_ = helpContext;
    return S_OK;
  }

 private:
  friend ComUnknown;
  ~ErrorObject() = default;  // only Release deletes

  GUID guid_ = GUID_NULL;
  OwnedBstr source_;
  OwnedBstr description_;
  OwnedBstr help_file_;
  DWORD help_context_ = 0;
};

// The thread's error object. Every answer that a client goes on from drops it, several times per
// item of a walk, so the slot is a plain pointer at a fixed offset from the thread pointer: no
// call to __tls_get_addr, no guard. That offset is known because this library is loaded with the
// program, before any in-process server (which finds it loaded), so its thread-local block is in
// the static area.
thread_local IErrorInfo* error_slot __attribute__((tls_model("initial-exec"))) = nullptr;

// Takes over `info`'s reference and releases the object it replaces.
void ResetErrorSlot(IErrorInfo* info) {
  IErrorInfo* old = error_slot;
  error_slot = info;
  if (old != nullptr) old->Release();
}

// Releases what the slot holds when the thread ends; the last CoUninitialize releases it
// earlier, while a server that made its own object is still loaded. Armed by every store of an
// object, so that only a thread that ever held one pays for the registration of its end.
class ErrorSlotRelease {
 public:
  ~ErrorSlotRelease() { ResetErrorSlot(nullptr); }
  void Arm() { armed_ = true; }

 private:
  bool armed_ = false;
};

thread_local ErrorSlotRelease error_slot_release;

}  // namespace

HRESULT SetErrorInfo(ULONG reserved, IErrorInfo* info) {
  if (reserved != 0) return E_INVALIDARG;
  if (info != nullptr) {
    info->AddRef();
    error_slot_release.Arm();
  }
  ResetErrorSlot(info);
  return S_OK;
}

HRESULT GetErrorInfo(ULONG reserved, IErrorInfo** info) {
  if (reserved != 0 || info == nullptr) return E_INVALIDARG;
  *info = error_slot;
  error_slot = nullptr;
  return *info == nullptr ? S_FALSE : S_OK;
}

HRESULT CreateErrorInfo(ICreateErrorInfo** info) {
  if (info == nullptr) return E_INVALIDARG;
  auto* object = new (std::nothrow) ErrorObject;
  *info = object;
  return object == nullptr ? E_OUTOFMEMORY : S_OK;
}

void ReleaseThreadErrorInfo() { ResetErrorSlot(nullptr); }
