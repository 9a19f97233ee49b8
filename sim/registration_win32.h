// Registration of the demo classes in the Windows registry, shared by the in-process server
// (regsvr32 tagsift_sim.dll) and the local server (tagsift_sim_local.exe /RegServer).
#ifndef TAGSIFT_SIM_REGISTRATION_WIN32_H_
#define TAGSIFT_SIM_REGISTRATION_WIN32_H_

#include <string>

#include "platform/com.h"

struct DemoClass {
  const wchar_t* progid;
  const wchar_t* clsid;
  const wchar_t* scenario;  // file name in the folder "scenarios" beside the server
};

inline constexpr DemoClass kDemoClasses[] = {
    {L"Tagsift.Demo", L"{6C1D3A58-2B7E-4F0A-9E43-7A5B2C9D1E01}", L"demo.json"},
    {L"Tagsift.DemoFlat", L"{6C1D3A58-2B7E-4F0A-9E43-7A5B2C9D1E02}", L"demo_flat.json"},
};

// The subkeys of HKCR\CLSID\{...} that name the server.
inline constexpr wchar_t kInprocServer[] = L"InprocServer32";
inline constexpr wchar_t kLocalServer[] = L"LocalServer32";

// Registers every demo class with `server_key` (kInprocServer or kLocalServer) set to `server`
// (the DLL's path, or the EXE's command line) and Scenario to a file of `scenario_folder` (which
// ends in a backslash).
HRESULT RegisterDemoClasses(const wchar_t* server_key, const std::wstring& server,
                            const std::wstring& scenario_folder);

// Removes `server_key` of every demo class, and the class itself once neither server key is left.
HRESULT UnregisterDemoClasses(const wchar_t* server_key);

// The full path of the module (DLL or EXE) that holds this code; empty when it cannot be had.
std::wstring ModulePath();

// The folder part of `path`, with its final backslash.
std::wstring FolderOf(const std::wstring& path);

#endif  // TAGSIFT_SIM_REGISTRATION_WIN32_H_
