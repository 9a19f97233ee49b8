// regsvr32's entry points of the in-process server: the demo classes, served by this DLL.
#include "platform/com.h"
#include "sim/com_boundary.h"
#include "sim/registration_win32.h"

STDAPI DllRegisterServer() {
  return sim::AtComBoundary([]() -> HRESULT {
    const std::wstring dll = ModulePath();
    if (dll.empty()) return HRESULT_FROM_WIN32(GetLastError());
    return RegisterDemoClasses(kInprocServer, dll, FolderOf(dll) + L"scenarios\\");
  });
}

STDAPI DllUnregisterServer() {
  return sim::AtComBoundary([]() -> HRESULT { return UnregisterDemoClasses(kInprocServer); });
}
