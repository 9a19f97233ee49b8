// ComUnknown: the IUnknown of a COM object that offers one interface, written once for the
// simulation server's objects, its class factories and the tests' fakes.
#ifndef TAGSIFT_PLATFORM_COM_OBJECT_H_
#define TAGSIFT_PLATFORM_COM_OBJECT_H_

#include <atomic>

#include "platform/com.h"

// Derive `Derived` from ComUnknown<Derived, Interface>. QueryInterface hands out the Interface
// pointer for IUnknown, `iid` and `also` (when not null); AddRef and Release count references,
// starting from the creator's one. When the last one goes, Release calls Derived's
// LastReferenceGone(), which deletes the object unless Derived declares its own (public).
template <class Derived, class Interface>
class ComUnknown : public Interface {
 public:
  ComUnknown(const ComUnknown&) = delete;
  ComUnknown& operator=(const ComUnknown&) = delete;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    if (object == nullptr) return E_POINTER;
    if (riid == IID_IUnknown || riid == iid_ || (also_ != nullptr && riid == *also_)) {
      *object = static_cast<Interface*>(this);
      AddRef();
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --references_;
    if (left == 0) static_cast<Derived*>(this)->LastReferenceGone();
    return left;
  }

  void LastReferenceGone() { delete static_cast<Derived*>(this); }

 protected:
  explicit ComUnknown(const IID& iid, const IID* also = nullptr) : iid_(iid), also_(also) {}
  ~ComUnknown() = default;

 private:
  const IID& iid_;
  const IID* also_;
  std::atomic<ULONG> references_{1};
};

#endif  // TAGSIFT_PLATFORM_COM_OBJECT_H_
