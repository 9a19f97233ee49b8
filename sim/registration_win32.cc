// Registration of the simulation server in the Windows registry.
//
// A class of this server is the keys that COM reads (HKCR\<ProgID>\CLSID and
// HKCR\CLSID\{...}\InprocServer32 or LocalServer32), the OPC DA 2.0 category under "Implemented
// Categories" by which OPC clients find it, plus the value Scenario under HKCR\CLSID\{...}, the
// path of the scenario that the class serves. `regsvr32 tagsift_sim.dll` registers the two demo
// classes in process, `tagsift_sim_local.exe /RegServer` as a local server, both with the
// scenarios that lie beside the file; the test harness writes the same keys for its own.
//
// HKCR is the merged view of HKLM\Software\Classes and HKCU\Software\Classes: writing to it lands
// in HKLM (which needs an elevated prompt on Windows) unless the key already exists under HKCU.
// A 32-bit process reads and writes the 32-bit view of HKCR\CLSID without asking for it, so a
// 32-bit regsvr32 registers the x86 DLL where a 32-bit client looks.
#include "sim/registration_win32.h"

#include <string>
#include <vector>

#include "opc/opc_categories.h"
#include "platform/com.h"
#include "platform/win32/registry_key.h"
#include "sim/registration.h"

namespace {

constexpr wchar_t kFriendlyName[] = L"tagsift simulation OPC DA server";

HRESULT FromRegistryStatus(LSTATUS status) {
  return status == ERROR_SUCCESS ? S_OK : HRESULT_FROM_WIN32(static_cast<DWORD>(status));
}

// Creates HKCR\<subkey> when it is missing and sets its value `name` (null: the default value).
HRESULT SetString(const std::wstring& subkey, const wchar_t* name, const std::wstring& value) {
  RegistryKey key;
  LSTATUS status = RegCreateKeyExW(HKEY_CLASSES_ROOT, subkey.c_str(), 0, nullptr, 0, KEY_SET_VALUE,
                                   nullptr, key.Receive(), nullptr);
  if (status != ERROR_SUCCESS) return FromRegistryStatus(status);
  const DWORD bytes = static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t));
  status = RegSetValueExW(key.get(), name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                          bytes);
  return FromRegistryStatus(status);
}

// A missing key counts as removed.
HRESULT DeleteTree(const std::wstring& subkey) {
  LSTATUS status = RegDeleteTreeW(HKEY_CLASSES_ROOT, subkey.c_str());
  return status == ERROR_FILE_NOT_FOUND ? S_OK : FromRegistryStatus(status);
}

std::wstring GuidText(REFGUID guid) {
  wchar_t text[39];
  StringFromGUID2(guid, text, 39);
  return text;
}

// True when HKCR\<subkey> exists in the given registry view (0: the process's own).
bool KeyExists(const std::wstring& subkey, REGSAM view) {
  RegistryKey key;
  return RegOpenKeyExW(HKEY_CLASSES_ROOT, subkey.c_str(), 0, KEY_READ | view, key.Receive()) ==
         ERROR_SUCCESS;
}

HRESULT RegisterDemoClass(const DemoClass& demo, const wchar_t* server_key,
                          const std::wstring& server, const std::wstring& scenarios) {
  const std::wstring clsid_key = std::wstring(L"CLSID\\") + demo.clsid;
  const std::wstring progid_key = demo.progid;
  const struct {
    std::wstring subkey;
    const wchar_t* name;
    std::wstring value;
  } entries[] = {
      {progid_key, nullptr, kFriendlyName},
      {progid_key + L"\\CLSID", nullptr, demo.clsid},
      {clsid_key, nullptr, kFriendlyName},
      {clsid_key, L"Scenario", scenarios + demo.scenario},
      {clsid_key + L"\\ProgID", nullptr, demo.progid},
      {clsid_key + L"\\" + server_key, nullptr, server},
      // How OPC clients find the server: the OPC DA 2.0 category.
      {clsid_key + L"\\Implemented Categories\\" + GuidText(CATID_OPCDAServer20), nullptr, L""},
  };
  for (const auto& entry : entries) {
    const HRESULT status = SetString(entry.subkey, entry.name, entry.value);
    if (FAILED(status)) return status;
  }
  // An in-process object is single-threaded: COM calls it on the thread that made it.
  if (std::wstring(server_key) == kInprocServer) {
    return SetString(clsid_key + L"\\" + server_key, L"ThreadingModel", L"Apartment");
  }
  return S_OK;
}

// True when either registry view still holds the class. The ProgID keys are shared between the
// 32-bit and the 64-bit view while HKCR\CLSID is not, so the x64 and the x86 DLL registered side
// by side share one ProgID.
bool ClassRegisteredInAnyView(const std::wstring& clsid_key) {
  return KeyExists(clsid_key, KEY_WOW64_32KEY) || KeyExists(clsid_key, KEY_WOW64_64KEY);
}

// Removes `server_key`; the class goes when neither server key is left (the DLL and the EXE may
// serve one class side by side), the ProgID only with the last of the two architectures.
HRESULT UnregisterDemoClass(const DemoClass& demo, const wchar_t* server_key) {
  const std::wstring clsid_key = std::wstring(L"CLSID\\") + demo.clsid;
  HRESULT status = DeleteTree(clsid_key + L"\\" + server_key);
  if (FAILED(status)) return status;
  if (KeyExists(clsid_key + L"\\" + kInprocServer, 0) ||
      KeyExists(clsid_key + L"\\" + kLocalServer, 0)) {
    return S_OK;
  }
  status = DeleteTree(clsid_key);
  if (FAILED(status)) return status;
  return ClassRegisteredInAnyView(clsid_key) ? S_OK : DeleteTree(demo.progid);
}

}  // namespace

// The full path of this module. GetModuleFileNameW truncates silently when the buffer is short
// (returning its size), so the buffer grows until the path fits.
std::wstring ModulePath() {
  HMODULE self = nullptr;
  GetModuleHandleExW(
      GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
      reinterpret_cast<LPCWSTR>(&ModulePath), &self);
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = GetModuleFileNameW(self, &path[0], static_cast<DWORD>(path.size()));
    if (length == 0) return std::wstring();
    if (length < path.size()) {
      path.resize(length);
      return path;
    }
    path.resize(path.size() * 2);
  }
}

std::wstring FolderOf(const std::wstring& path) {
  const std::wstring::size_type slash = path.find_last_of(L"\\/");
  return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash + 1);
}

HRESULT RegisterDemoClasses(const wchar_t* server_key, const std::wstring& server,
                            const std::wstring& scenario_folder) {
  for (const DemoClass& demo : kDemoClasses) {
    const HRESULT status = RegisterDemoClass(demo, server_key, server, scenario_folder);
    if (FAILED(status)) return status;
  }
  return S_OK;
}

HRESULT UnregisterDemoClasses(const wchar_t* server_key) {
  HRESULT result = S_OK;
  for (const DemoClass& demo : kDemoClasses) {
    const HRESULT status = UnregisterDemoClass(demo, server_key);
    if (FAILED(status) && SUCCEEDED(result)) result = status;
  }
  return result;
}

bool ReadScenarioPath(REFCLSID clsid, std::string* path) {
  wchar_t clsid_text[39];
  if (StringFromGUID2(clsid, clsid_text, 39) == 0) return false;
  const std::wstring subkey = std::wstring(L"CLSID\\") + clsid_text;
  // Asked twice: the size first, then the text. RRF_RT_REG_SZ alone: an expandable string
  // would be expanded behind our back.
  DWORD bytes = 0;
  if (RegGetValueW(HKEY_CLASSES_ROOT, subkey.c_str(), L"Scenario", RRF_RT_REG_SZ, nullptr, nullptr,
                   &bytes) != ERROR_SUCCESS) {
    return false;
  }
  std::vector<wchar_t> text(bytes / sizeof(wchar_t) + 1, L'\0');
  bytes = static_cast<DWORD>(text.size() * sizeof(wchar_t));
  if (RegGetValueW(HKEY_CLASSES_ROOT, subkey.c_str(), L"Scenario", RRF_RT_REG_SZ, nullptr,
                   text.data(), &bytes) != ERROR_SUCCESS) {
    return false;
  }
  // The scenario is opened through the C run time, whose narrow file names are in the ANSI
  // code page.
  const int length = WideCharToMultiByte(CP_ACP, 0, text.data(), -1, nullptr, 0, nullptr, nullptr);
  if (length <= 0) return false;
  std::string narrow(static_cast<std::size_t>(length), '\0');
  WideCharToMultiByte(CP_ACP, 0, text.data(), -1, &narrow[0], length, nullptr, nullptr);
  narrow.resize(static_cast<std::size_t>(length) - 1);
  *path = narrow;
  return true;
}
