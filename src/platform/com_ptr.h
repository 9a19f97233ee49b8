// ComPtr: the one holder of an interface pointer. It owns one reference and releases it when it
// is reset or destroyed, also while a failure unwinds the stack.
#ifndef TAGSIFT_PLATFORM_COM_PTR_H_
#define TAGSIFT_PLATFORM_COM_PTR_H_

#include "platform/com.h"

// The interface identifier of T. Each interface that is held in a ComPtr and asked for by type
// has a specialisation beside its declaration.
template <class T>
const IID& IidOf();

template <>
inline const IID& IidOf<IUnknown>() {
  return IID_IUnknown;
}
template <>
inline const IID& IidOf<IClassFactory>() {
  return IID_IClassFactory;
}
template <>
inline const IID& IidOf<IEnumString>() {
  return IID_IEnumString;
}
template <>
inline const IID& IidOf<IRunnableObject>() {
  return IID_IRunnableObject;
}
template <>
inline const IID& IidOf<ISupportErrorInfo>() {
  return IID_ISupportErrorInfo;
}
template <>
inline const IID& IidOf<IErrorInfo>() {
  return IID_IErrorInfo;
}
template <>
inline const IID& IidOf<ICreateErrorInfo>() {
  return IID_ICreateErrorInfo;
}
template <>
inline const IID& IidOf<IMalloc>() {
  return IID_IMalloc;
}
template <>
inline const IID& IidOf<IMallocSpy>() {
  return IID_IMallocSpy;
}

template <class T>
class ComPtr {
 public:
  ComPtr() = default;
  // Takes over a reference that the caller already owns; adds none.
  explicit ComPtr(T* adopted) : pointer_(adopted) {}
  ComPtr(const ComPtr&) = delete;
  ComPtr& operator=(const ComPtr&) = delete;
  ComPtr(ComPtr&& other) noexcept : pointer_(other.Detach()) {}
  ComPtr& operator=(ComPtr&& other) noexcept {
    if (this != &other) {
      Reset();
      pointer_ = other.Detach();
    }
    return *this;
  }
  ~ComPtr() { Reset(); }

  T* get() const { return pointer_; }
  T* operator->() const { return pointer_; }
  explicit operator bool() const { return pointer_ != nullptr; }

  // Releases the held reference, if any.
  void Reset() {
    if (pointer_ != nullptr) {
      T* old = pointer_;
      pointer_ = nullptr;
      old->Release();
    }
  }

  // Gives up ownership without releasing.
  T* Detach() {
    T* old = pointer_;
    pointer_ = nullptr;
    return old;
  }

  // For out-parameters: releases what is held and hands out the empty slot.
  T** Receive() {
    Reset();
    return &pointer_;
  }
  void** ReceiveVoid() { return reinterpret_cast<void**>(Receive()); }

  // QueryInterface for U into `result`, which is emptied first.
  template <class U>
  HRESULT QueryInterface(ComPtr<U>* result) const {
    return pointer_->QueryInterface(IidOf<U>(), result->ReceiveVoid());
  }

 private:
  T* pointer_ = nullptr;
};

#endif  // TAGSIFT_PLATFORM_COM_PTR_H_
