// Prints the version resource of each file named on the command line as Windows itself reads it
// (GetFileVersionInfoW, VerQueryValueW: what Explorer's Properties and PowerShell's VersionInfo
// show), one line per file:
//
//   <file>: <fixed file version> FileVersion=... ProductVersion=... ProductName=...
//           OriginalFilename=... FileDescription=... LegalCopyright=...
//
// Exit status 1 when a file has no readable version resource.
#include <cstdio>
#include <initializer_list>
#include <string>
#include <vector>

#include "platform/com.h"

namespace {

// A value of the string table for US English, Unicode (the translation the resources declare).
std::wstring StringValue(const std::vector<BYTE>& info, const wchar_t* name) {
  std::wstring query = std::wstring(L"\\StringFileInfo\\040904B0\\") + name;
  void* value = nullptr;
  UINT length = 0;
  if (!VerQueryValueW(info.data(), query.c_str(), &value, &length) || length == 0) return L"-";
  return static_cast<const wchar_t*>(value);
}

bool PrintVersion(const wchar_t* file) {
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeW(file, &ignored);
  if (size == 0) return false;
  std::vector<BYTE> info(size);
  if (!GetFileVersionInfoW(file, 0, size, info.data())) return false;
  void* fixed_pointer = nullptr;
  UINT length = 0;
  if (!VerQueryValueW(info.data(), L"\\", &fixed_pointer, &length) ||
      length < sizeof(VS_FIXEDFILEINFO)) {
    return false;
  }
  const auto* fixed = static_cast<const VS_FIXEDFILEINFO*>(fixed_pointer);
  std::wprintf(L"%ls: %u.%u.%u.%u", file, HIWORD(fixed->dwFileVersionMS),
               LOWORD(fixed->dwFileVersionMS), HIWORD(fixed->dwFileVersionLS),
               LOWORD(fixed->dwFileVersionLS));
  for (const wchar_t* name : {L"FileVersion", L"ProductVersion", L"ProductName",
                              L"OriginalFilename", L"FileDescription", L"LegalCopyright"}) {
    std::wprintf(L" %ls=%ls", name, StringValue(info, name).c_str());
  }
  std::wprintf(L"\n");
  return true;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  int status = 0;
  for (int i = 1; i < argc; ++i) {
    if (!PrintVersion(argv[i])) {
      std::wprintf(L"%ls: no version resource\n", argv[i]);
      status = 1;
    }
  }
  return status;
}
