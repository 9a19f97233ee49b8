// The IUnknown of the small objects that the server hands out (enumerators, value objects):
// real reference counting, a count of the live object (counts.h), and the trace line
// "Release <kind>" when the last reference goes.
#ifndef TAGSIFT_SIM_COM_OBJECT_H_
#define TAGSIFT_SIM_COM_OBJECT_H_

#include <atomic>

#include "platform/com.h"
#include "sim/counts.h"
#include "sim/trace.h"

namespace sim {

template <class Interface>
class ComObject : public Interface, public CountedObject {
 public:
  // `kind` names the object in the trace and in the report; `iid` and `also` (when not null)
  // are the interfaces it offers besides IUnknown.
  ComObject(const char* kind, const IID& iid, const IID* also = nullptr)
      : CountedObject(kind), iid_(iid), also_(also) {}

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
    if (left == 0) {
      TraceLine("Release").Word(kind()).Emit();
      delete this;
      FlushTraceIfIdle();
    }
    return left;
  }

 private:
  const IID& iid_;
  const IID* also_;
  std::atomic<ULONG> references_{1};
};

}  // namespace sim

#endif  // TAGSIFT_SIM_COM_OBJECT_H_
