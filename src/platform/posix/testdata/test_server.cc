// A tiny in-process server for the activation tests. It serves every class identifier that it
// is asked for; registry values of the class steer it:
//   Run      the status that IRunnableObject::Run answers (hex), default S_OK
//   Runnable "no": the object offers no IRunnableObject
//   Factory  "none": DllGetClassObject answers CLASS_E_CLASSNOTAVAILABLE
// TestServerLiveObjects tells how many of its objects (factories included) are alive.
#include <atomic>
#include <cstdlib>
#include <string>

#include "platform/com_object.h"
#include "platform/posix/class_registry.h"

namespace {

// Serves COM activation from inside the process: DllGetClassObject hands out a factory, whose
// CreateInstance makes objects for the same class identifier. Registry values read through
// ClassValue decide whether a factory is given and how each object behaves. Factories and objects
// share one reference-counting base, whose constructor and destructor keep this process-wide
// total, so a reference that a caller fails to release shows up in TestServerLiveObjects.
std::atomic<int> live_objects{0};

// The lookup's status is ignored: if it stores nothing, the result is an empty string, which
// callers treat as the default.
std::string ClassValue(REFCLSID clsid, const char* name) {
  std::string value;
  CoReadClassValue(clsid, name, &value);
  return value;
}

// Counts the live objects of the server.
class Live {
 public:
  Live() { ++live_objects; }
  ~Live() { --live_objects; }
};

class Object final : public ComUnknown<Object, IRunnableObject>, public Live {
 public:
  explicit Object(REFCLSID clsid)
      : ComUnknown(IID_IRunnableObject),
        run_status_(
            static_cast<HRESULT>(std::strtoul(ClassValue(clsid, "Run").c_str(), nullptr, 16))),
        runnable_(ClassValue(clsid, "Runnable") != "no") {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    if (riid == IID_IRunnableObject && !runnable_) {
      *object = nullptr;
      return E_NOINTERFACE;
    }
    return ComUnknown::QueryInterface(riid, object);
  }
  HRESULT STDMETHODCALLTYPE GetRunningClass(CLSID*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Run(IBindCtx*) override { return run_status_; }
  BOOL STDMETHODCALLTYPE IsRunning() override { return TRUE; }
  HRESULT STDMETHODCALLTYPE LockRunning(BOOL, BOOL) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE SetContainedObject(BOOL) override { return S_OK; }

 private:
  HRESULT run_status_;
  bool runnable_;
};

class Factory final : public ComUnknown<Factory, IClassFactory>, public Live {
 public:
  explicit Factory(REFCLSID clsid) : ComUnknown(IID_IClassFactory), clsid_(clsid) {}

  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID riid, void** object) override {
    *object = nullptr;
    if (outer != nullptr) return CLASS_E_NOAGGREGATION;
    auto* created = new Object(clsid_);
    HRESULT status = created->QueryInterface(riid, object);
    created->Release();
    return status;
  }
  HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }

 private:
  CLSID clsid_;
};

}  // namespace

extern "C" __attribute__((visibility("default"))) HRESULT DllGetClassObject(REFCLSID clsid,
                                                                            REFIID riid,
                                                                            LPVOID* object) {
  *object = nullptr;
  // Read on every call and before riid is looked at, so "none" refuses any interface without
  // creating a factory.
  if (ClassValue(clsid, "Factory") == "none") return CLASS_E_CLASSNOTAVAILABLE;
  auto* factory = new Factory(clsid);
  HRESULT status = factory->QueryInterface(riid, object);
  // Drops the creation reference: the factory lives on only if QueryInterface gave the caller one.
  factory->Release();
  return status;
}

extern "C" __attribute__((visibility("default"))) int TestServerLiveObjects() {
  return live_objects;
}
