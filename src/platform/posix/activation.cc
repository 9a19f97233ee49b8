// Initialisation and the activation of in-process servers. Each server library is opened once
// and kept open until the last CoUninitialize of the process, as the system's COM keeps a DLL
// loaded; class objects are not cached: each activation asks DllGetClassObject afresh. A class
// object that the process registered itself comes first. The component categories manager is
// served by this library unless the registry names a server for its class (a test can so make
// its activation fail).
#include <dlfcn.h>

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/com.h"
#include "platform/posix/com_internal.h"

namespace {

constexpr char kEntryPoint[] = "DllGetClassObject";

struct Libraries {
  std::mutex mutex;
  int initialised_threads = 0;
  std::map<std::string, void*> by_path;
  std::vector<void*> in_load_order;
};

Libraries& Loaded() {
  static Libraries* libraries = new Libraries;  // unloading is CoUninitialize's job, not exit's
  return *libraries;
}

thread_local int thread_initialisations = 0;

// Class objects that the process registered itself (CoRegisterClassObject), by cookie.
struct RegisteredClass {
  CLSID clsid;
  DWORD context;
  IUnknown* object;  // one reference, the registration's
};

struct RegisteredClasses {
  std::mutex mutex;
  DWORD next_cookie = 1;
  std::map<DWORD, RegisteredClass> by_cookie;
};

RegisteredClasses& Registered() {
  static RegisteredClasses* registered = new RegisteredClasses;
  return *registered;
}

// The registered class object for `clsid` in `context`, with a reference for the caller; null
// when the process registered none.
IUnknown* FindRegisteredClass(REFCLSID clsid, DWORD context) {
  RegisteredClasses& registered = Registered();
  std::lock_guard<std::mutex> lock(registered.mutex);
  for (const auto& [cookie, entry] : registered.by_cookie) {
    if (entry.clsid == clsid && (entry.context & context) != 0) {
      entry.object->AddRef();
      return entry.object;
    }
  }
  return nullptr;
}

// The library's handle, opened now if it is not open yet; null when it cannot be opened. The
// lock is not held while the library opens: its constructors may call back in (CoInitialize,
// CoRegisterMallocSpy, ...).
void* OpenLibrary(const std::string& path) {
  Libraries& libraries = Loaded();
  {
    std::lock_guard<std::mutex> lock(libraries.mutex);
    auto found = libraries.by_path.find(path);
    if (found != libraries.by_path.end()) return found->second;
  }
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) return nullptr;
  std::lock_guard<std::mutex> lock(libraries.mutex);
  auto [entry, added] = libraries.by_path.emplace(path, handle);
  if (added) {
    libraries.in_load_order.push_back(handle);
  } else {
    dlclose(handle);  // another thread opened it meanwhile: drop the second reference
  }
  return entry->second;
}

// Unloads every server library, newest first. The lock is not held while a library's
// destructors run: they may call back in (CoTaskMemFree, CoRevokeMallocSpy, ...).
void UnloadLibraries() {
  std::vector<void*> handles;
  {
    Libraries& libraries = Loaded();
    std::lock_guard<std::mutex> lock(libraries.mutex);
    handles.swap(libraries.in_load_order);
    libraries.by_path.clear();
  }
  for (auto handle = handles.rbegin(); handle != handles.rend(); ++handle) dlclose(*handle);
}

}  // namespace

HRESULT CoInitialize(LPVOID) {
  if (thread_initialisations++ > 0) return S_FALSE;
  Libraries& libraries = Loaded();
  std::lock_guard<std::mutex> lock(libraries.mutex);
  ++libraries.initialised_threads;
  return S_OK;
}

void CoUninitialize() {
  if (thread_initialisations == 0) return;  // unbalanced: Windows ignores it too
  if (--thread_initialisations > 0) return;
  // The error object may come from a server library: release it while that is still loaded.
  ReleaseThreadErrorInfo();
  bool last;
  {
    Libraries& libraries = Loaded();
    std::lock_guard<std::mutex> lock(libraries.mutex);
    last = --libraries.initialised_threads == 0;
  }
  if (!last) return;
  UnloadLibraries();
  ForgetClassRegistry();
}

HRESULT CoRegisterClassObject(REFCLSID clsid, IUnknown* object, DWORD context, DWORD,
                              DWORD* cookie) {
  if (object == nullptr || cookie == nullptr) return E_INVALIDARG;
  *cookie = 0;
  RegisteredClasses& registered = Registered();
  std::lock_guard<std::mutex> lock(registered.mutex);
  for (const auto& [existing, entry] : registered.by_cookie) {
    if (entry.clsid == clsid && (entry.context & context) != 0) return CO_E_OBJISREG;
  }
  object->AddRef();
  *cookie = registered.next_cookie++;
  registered.by_cookie.emplace(*cookie, RegisteredClass{clsid, context, object});
  return S_OK;
}

HRESULT CoRevokeClassObject(DWORD cookie) {
  IUnknown* object = nullptr;
  {
    RegisteredClasses& registered = Registered();
    std::lock_guard<std::mutex> lock(registered.mutex);
    auto found = registered.by_cookie.find(cookie);
    if (found == registered.by_cookie.end()) return CO_E_OBJNOTREG;
    object = found->second.object;
    registered.by_cookie.erase(found);
  }
  object->Release();  // outside the lock: the object's destructor may call back in
  return S_OK;
}

HRESULT CoGetClassObject(REFCLSID clsid, DWORD context, LPVOID, REFIID riid, LPVOID* object) {
  if (object == nullptr) return E_INVALIDARG;
  *object = nullptr;
  if (thread_initialisations == 0) return CO_E_NOTINITIALIZED;
  if (IUnknown* registered = FindRegisteredClass(clsid, context)) {
    const HRESULT status = registered->QueryInterface(riid, object);
    registered->Release();
    return status;
  }
  if ((context & CLSCTX_INPROC_SERVER) == 0) return REGDB_E_CLASSNOTREG;
  std::string path;
  const HRESULT registered = FindInprocServer(clsid, &path);
  if (FAILED(registered)) return registered;
  if (registered != S_OK) {
    if (clsid == CLSID_StdComponentCategoriesMgr)
      return GetComponentCategoriesFactory(riid, object);
    return REGDB_E_CLASSNOTREG;
  }
  void* library = OpenLibrary(path);
  if (library == nullptr) return HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND);
  auto entry = reinterpret_cast<DllGetClassObjectFunction>(dlsym(library, kEntryPoint));
  if (entry == nullptr) return CO_E_ERRORINDLL;
  return entry(clsid, riid, object);
}

HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD context, REFIID riid,
                         LPVOID* object) {
  if (object == nullptr) return E_POINTER;
  *object = nullptr;
  IClassFactory* factory = nullptr;
  HRESULT status = CoGetClassObject(clsid, context, nullptr, IID_IClassFactory,
                                    reinterpret_cast<void**>(&factory));
  if (FAILED(status)) return status;
  if (factory == nullptr) return E_NOINTERFACE;  // a server that said yes and gave nothing
  status = factory->CreateInstance(outer, riid, object);
  factory->Release();
  if (FAILED(status)) *object = nullptr;
  return status;
}

HRESULT OleRun(IUnknown* object) {
  if (object == nullptr) return E_INVALIDARG;
  IRunnableObject* runnable = nullptr;
  if (FAILED(object->QueryInterface(IID_IRunnableObject, reinterpret_cast<void**>(&runnable))) ||
      runnable == nullptr) {
    return S_OK;
  }
  HRESULT status = runnable->Run(nullptr);
  runnable->Release();
  return status;
}
