// The entry points of the server library: the class object of every class whose scenario the
// registry names, and whether the library may be unloaded.
#include "platform/com.h"
#include "sim/com_boundary.h"
#include "sim/counts.h"
#include "sim/registration.h"
#include "sim/server.h"

STDAPI DllGetClassObject(REFCLSID clsid, REFIID riid, LPVOID* object) {
  if (object == nullptr) return E_POINTER;
  *object = nullptr;
  return sim::AtComBoundary([&]() -> HRESULT {
    std::string path;
    if (!ReadScenarioPath(clsid, &path)) return CLASS_E_CLASSNOTAVAILABLE;
    return sim::GetClassObject(clsid, path, riid, object);
  });
}

STDAPI DllCanUnloadNow() { return sim::ModuleLocked() ? S_FALSE : S_OK; }
