// For tests: an object that only counts its references (it lives on the test's stack, so the
// count reaching zero deletes nothing) and offers no interfaces beyond what it is. Its IDispatch
// methods all fail; a test that needs an answering object overrides Invoke.
#ifndef TAGSIFT_PLATFORM_POSIX_TESTDATA_COUNTED_DISPATCH_H_
#define TAGSIFT_PLATFORM_POSIX_TESTDATA_COUNTED_DISPATCH_H_

#include "platform/com.h"
#include "platform/com_object.h"

class CountedDispatch : public StackComUnknown<IDispatch> {
 public:
  CountedDispatch() : StackComUnknown(IID_IDispatch) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** object) override {
    *object = nullptr;
    return E_NOINTERFACE;
  }
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*,
                                   UINT*) override {
    return E_NOTIMPL;
  }
};

#endif  // TAGSIFT_PLATFORM_POSIX_TESTDATA_COUNTED_DISPATCH_H_
