// The IUnknown of our own COM objects, written once for the simulation server's objects, the COM
// substitute's and the tests' fakes, in three kinds: ComUnknown for an object on the heap that
// deletes itself with its last reference, StackComUnknown for one that its owner keeps (on the
// stack, or as a member) and whose count the owner reads, StaticComUnknown for one that lives as
// long as the process.
#ifndef TAGSIFT_PLATFORM_COM_OBJECT_H_
#define TAGSIFT_PLATFORM_COM_OBJECT_H_

#include <atomic>

#include "platform/com.h"

namespace com_object_internal {

template <class>
using IidOf = const IID&;

// QueryInterface, for all three: an object derived from Interface and each of More hands out
// its Interface pointer for IUnknown, `iid` and `also` (when not null), and its More pointers
// for their IIDs, given in the order of More; each answer counts a reference.
template <class Interface, class... More>
class Interfaces : public Interface, public More... {
 public:
  Interfaces(const Interfaces&) = delete;
  Interfaces& operator=(const Interfaces&) = delete;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    if (object == nullptr) return E_POINTER;
    *object = Find(riid);
    if (*object == nullptr) return E_NOINTERFACE;
    static_cast<Interface*>(this)->AddRef();  // each base names an AddRef: call the final one
    return S_OK;
  }

 protected:
  constexpr Interfaces(const IID& iid, const IID* also, IidOf<More>... more)
      : iid_(iid), also_(also), more_{&more..., nullptr} {}
  ~Interfaces() = default;

 private:
  void* Find(REFIID riid) {
    if (riid == IID_IUnknown || riid == iid_ || (also_ != nullptr && riid == *also_)) {
      return static_cast<Interface*>(this);
    }
    if constexpr (sizeof...(More) > 0) return FindMore<More...>(riid, more_);
    return nullptr;
  }
  template <class First, class... Rest>
  void* FindMore(REFIID riid, const IID* const* iids) {
    if (riid == **iids) return static_cast<First*>(this);
    if constexpr (sizeof...(Rest) > 0) return FindMore<Rest...>(riid, iids + 1);
    return nullptr;
  }

  const IID& iid_;
  const IID* also_;
  const IID* more_[sizeof...(More) + 1];  // one more, so that the array is never empty
};

}  // namespace com_object_internal

// Derive `Derived` from ComUnknown<Derived, Interface, More...>. AddRef and Release count
// references, from any thread, starting from the creator's one. When the last one goes, Release
// calls Derived's LastReferenceGone(), which deletes the object unless Derived declares its own
// (public).
template <class Derived, class Interface, class... More>
class ComUnknown : public com_object_internal::Interfaces<Interface, More...> {
 public:
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --references_;
    if (left == 0) static_cast<Derived*>(this)->LastReferenceGone();
    return left;
  }

  void LastReferenceGone() { delete static_cast<Derived*>(this); }

 protected:
  constexpr explicit ComUnknown(const IID& iid, const IID* also = nullptr,
                                com_object_internal::IidOf<More>... more)
      : com_object_internal::Interfaces<Interface, More...>(iid, also, more...) {}
  ~ComUnknown() = default;

 private:
  std::atomic<ULONG> references_{1};
};

// For an object whose owner keeps it and reads `references` to see what was taken and given
// back (a test's double); the count reaching zero deletes nothing. Not for threads.
template <class Interface, class... More>
class StackComUnknown : public com_object_internal::Interfaces<Interface, More...> {
 public:
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references; }
  ULONG STDMETHODCALLTYPE Release() override { return --references; }

  // The owner's one, and those that AddRef counted and Release did not give back.
  ULONG references = 1;

 protected:
  constexpr explicit StackComUnknown(const IID& iid, const IID* also = nullptr,
                                     com_object_internal::IidOf<More>... more)
      : com_object_internal::Interfaces<Interface, More...>(iid, also, more...) {}
  ~StackComUnknown() = default;
};

// For an object that lives as long as the process: its references mean nothing, so none is
// counted. AddRef answers 2 and Release 1, so that a caller who reads them sees an object that
// is still held.
template <class Interface, class... More>
class StaticComUnknown : public com_object_internal::Interfaces<Interface, More...> {
 public:
  ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }

 protected:
  constexpr explicit StaticComUnknown(const IID& iid, const IID* also = nullptr,
                                      com_object_internal::IidOf<More>... more)
      : com_object_internal::Interfaces<Interface, More...>(iid, also, more...) {}
  ~StaticComUnknown() = default;
};

#endif  // TAGSIFT_PLATFORM_COM_OBJECT_H_
