// The Windows registry in both of its views. The process's own view is read through the component
// categories manager, which sees that view only; the other one (a 64-bit machine has both) is
// read from the same keys the manager reads, HKCR\CLSID\{...}\Implemented Categories, opened with
// KEY_WOW64_32KEY or KEY_WOW64_64KEY. Every key is opened from HKEY_CLASSES_ROOT by its whole
// path with the view's flag, so that no handle carries one view into the other.
#include <cwchar>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "base/failure.h"
#include "platform/win32/registry_key.h"
#include "servers_list/registered_classes.h"
#include "servers_list/server_file.h"

namespace {

REGSAM ViewFlag(RegistryView view) {
  return view == RegistryView::k64Bit ? KEY_WOW64_64KEY : KEY_WOW64_32KEY;
}

LSTATUS OpenClassesKey(const std::wstring& path, REGSAM access, RegistryView view,
                       RegistryKey* key) {
  return RegOpenKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, access | ViewFlag(view), key->Receive());
}

// The default value of HKCR\<path> as it is stored (an expandable string is not expanded); empty
// when the key or the value is missing or is not a string.
std::wstring DefaultValue(const std::wstring& path, RegistryView view) {
  RegistryKey key;
  if (OpenClassesKey(path, KEY_QUERY_VALUE, view, &key) != ERROR_SUCCESS) return std::wstring();
  const DWORD kinds = RRF_RT_REG_SZ | RRF_RT_REG_EXPAND_SZ | RRF_NOEXPAND;
  // The value may change between the two calls: ask again while it grows.
  for (int attempt = 0; attempt < 4; ++attempt) {
    DWORD bytes = 0;
    if (RegGetValueW(key.get(), nullptr, nullptr, kinds, nullptr, nullptr, &bytes) !=
        ERROR_SUCCESS) {
      return std::wstring();
    }
    std::vector<wchar_t> text(bytes / sizeof(wchar_t) + 1, L'\0');
    bytes = static_cast<DWORD>(text.size() * sizeof(wchar_t));
    const LSTATUS status =
        RegGetValueW(key.get(), nullptr, nullptr, kinds, nullptr, text.data(), &bytes);
    if (status == ERROR_SUCCESS) return text.data();
    if (status != ERROR_MORE_DATA) return std::wstring();
  }
  return std::wstring();
}

bool KeyExists(const std::wstring& path, RegistryView view) {
  RegistryKey key;
  return OpenClassesKey(path, KEY_QUERY_VALUE, view, &key) == ERROR_SUCCESS;
}

std::wstring ClassKeyPath(REFCLSID clsid) {
  wchar_t text[39];
  StringFromGUID2(clsid, text, 39);
  return std::wstring(L"CLSID\\") + text;
}

std::wstring GuidText(REFGUID guid) {
  wchar_t text[39];
  StringFromGUID2(guid, text, 39);
  return text;
}

// The OPC DA versions that the class's "Implemented Categories" list in `view`.
DaVersions ImplementedDaVersions(const std::wstring& class_path, RegistryView view) {
  const std::wstring categories = class_path + L"\\Implemented Categories\\";
  if (!KeyExists(categories, view)) return 0;  // most classes have none: one look suffices
  DaVersions versions = 0;
  for (std::size_t i = 0; i < std::size(kDaCategories); ++i) {
    if (KeyExists(categories + GuidText(kDaCategories[i].catid), view)) versions |= 1u << i;
  }
  return versions;
}

// Calls `visit` with the name of every subkey of HKCR\<path> in `view`; nothing when that key
// is missing.
template <class Visit>
void ForEachSubkey(const wchar_t* path, RegistryView view, Visit visit) {
  gOperationLabel = "RegOpenKeyExW";
  RegistryKey parent;
  LSTATUS status = OpenClassesKey(path, KEY_ENUMERATE_SUB_KEYS, view, &parent);
  if (status == ERROR_FILE_NOT_FOUND) return;
  if (status != ERROR_SUCCESS) RaiseFailure(HRESULT_FROM_WIN32(static_cast<DWORD>(status)));
  for (DWORD index = 0;; ++index) {
    gOperationLabel = "RegEnumKeyExW";
    wchar_t name[256];  // a key name has at most 255 characters
    DWORD length = static_cast<DWORD>(std::size(name));
    status = RegEnumKeyExW(parent.get(), index, name, &length, nullptr, nullptr, nullptr, nullptr);
    if (status == ERROR_NO_MORE_ITEMS) return;
    if (status != ERROR_SUCCESS) RaiseFailure(HRESULT_FROM_WIN32(static_cast<DWORD>(status)));
    visit(name);
  }
}

// The class that a braced identifier names; false for any other text.
bool ParseClassName(const std::wstring& text, CLSID* clsid) {
  return !text.empty() && text[0] == L'{' && SUCCEEDED(CLSIDFromString(text.c_str(), clsid));
}

// Every class key of the view that declares an OPC DA category.
std::vector<DaClass> ScanView(RegistryView view) {
  std::vector<DaClass> found;
  ForEachSubkey(L"CLSID", view, [&](const wchar_t* name) {
    CLSID clsid;
    if (!ParseClassName(name, &clsid)) return;
    const DaVersions versions = ImplementedDaVersions(std::wstring(L"CLSID\\") + name, view);
    if (versions != 0) found.push_back({clsid, versions, {}});
  });
  return found;
}

// Every ProgID with an `OPC` key below it, with the class it names, as DA 1.0 servers declare
// themselves. ProgIDs other than file types (".txt") are the keys of HKCR's top level. Both
// views share them; the 32-bit view of the top level, as a 64-bit process opens it, holds only
// the keys that are kept per view, so the ProgIDs are read through the 64-bit view (which a
// 32-bit Windows, having no other, ignores).
std::vector<DaClass> ScanProgIds() {
  std::vector<DaClass> found;
  const RegistryView shared = RegistryView::k64Bit;
  ForEachSubkey(L"", shared, [&](const wchar_t* name) {
    const std::wstring prog_id = name;
    if (prog_id[0] == L'.' || !KeyExists(prog_id + L"\\OPC", shared)) return;
    CLSID clsid;
    if (ParseClassName(DefaultValue(prog_id + L"\\CLSID", shared), &clsid)) {
      found.push_back({clsid, kDa10, prog_id});
    }
  });
  return found;
}

// A 32-bit process on 64-bit Windows finds SysWOW64 where a path says System32, but a path of
// the 64-bit view means the real System32: redirection is off while such paths are looked up.
class RealSystemFolder {
 public:
  explicit RealSystemFolder(RegistryView view)
      : active_(kOwnView == RegistryView::k32Bit && view == RegistryView::k64Bit &&
                Wow64DisableWow64FsRedirection(&saved_)) {}
  RealSystemFolder(const RealSystemFolder&) = delete;
  RealSystemFolder& operator=(const RealSystemFolder&) = delete;
  ~RealSystemFolder() {
    if (active_) Wow64RevertWow64FsRedirection(saved_);
  }

 private:
  PVOID saved_ = nullptr;
  bool active_;
};

std::wstring SystemFolder(UINT(WINAPI* query)(LPWSTR, UINT)) {
  wchar_t folder[MAX_PATH];
  const UINT length = query(folder, MAX_PATH);
  return length > 0 && length < MAX_PATH ? std::wstring(folder, length) : std::wstring();
}

// A path of the 32-bit view that says System32 means SysWOW64, which a 64-bit process must name.
std::wstring AsThe32BitViewMeansIt(const std::wstring& name) {
  const std::wstring system = SystemFolder(GetSystemDirectoryW);
  const std::wstring wow64 = SystemFolder(GetSystemWow64DirectoryW);
  if (system.empty() || wow64.empty() || name.size() <= system.size() ||
      name[system.size()] != L'\\' || _wcsnicmp(name.c_str(), system.c_str(), system.size()) != 0) {
    return name;
  }
  return wow64 + name.substr(system.size());
}

std::wstring ExpandedName(const std::wstring& name) {
  const DWORD length = ExpandEnvironmentStringsW(name.c_str(), nullptr, 0);
  std::vector<wchar_t> expanded(length + 1, L'\0');
  const DWORD written =
      ExpandEnvironmentStringsW(name.c_str(), expanded.data(), static_cast<DWORD>(expanded.size()));
  return written > 0 && written <= expanded.size() ? std::wstring(expanded.data()) : name;
}

// True when no file of that name is there: a folder is no server file, and a name without a
// folder is searched for as LoadLibrary and CreateProcess search (the system folders, PATH).
bool IsFileMissing(const std::wstring& name) {
  if (name.find_first_of(L"\\/:") == std::wstring::npos) {
    wchar_t found[MAX_PATH];
    return SearchPathW(nullptr, name.c_str(), nullptr, MAX_PATH, found, nullptr) == 0 &&
           GetLastError() == ERROR_FILE_NOT_FOUND;
  }
  const DWORD attributes = GetFileAttributesW(name.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES) return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  const DWORD error = GetLastError();
  return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

// One name of a server file, looked up as the view means it. This process's environment
// variables would name the other view's folders (%ProgramFiles% differs), so such a name of the
// other view is not looked up.
bool IsNameMissing(const std::wstring& name, RegistryView view) {
  if (name.find(L'%') != std::wstring::npos) {
    return view == kOwnView && IsFileMissing(ExpandedName(name));
  }
  const bool other32 = kOwnView == RegistryView::k64Bit && view == RegistryView::k32Bit;
  return IsFileMissing(other32 ? AsThe32BitViewMeansIt(name) : name);
}

bool IsServerFileMissing(const ClassServer& server, RegistryView view) {
  const std::vector<OleString> names = WindowsServerFileNames(server.kind, server.path);
  if (names.empty()) return false;
  RealSystemFolder real_system_folder(view);
  for (const OleString& name : names) {
    if (!IsNameMissing(name, view)) return false;
  }
  return true;
}

// A 32-bit process sees the 64-bit view only on a 64-bit machine, where it runs under WOW64.
bool MachineHasOtherView() {
  if (kOwnView == RegistryView::k64Bit) return true;
  BOOL wow64 = FALSE;
  return IsWow64Process(GetCurrentProcess(), &wow64) && wow64;
}

class WindowsRegistry final : public RegisteredClasses {
 public:
  std::vector<RegistryView> Views() override {
    if (!MachineHasOtherView()) return {kOwnView};
    return {kOwnView,
            kOwnView == RegistryView::k64Bit ? RegistryView::k32Bit : RegistryView::k64Bit};
  }

  std::vector<DaClass> FindDaClasses(RegistryView view) override {
    return view == kOwnView ? FindDaClassesThroughCategoryManager() : ScanView(view);
  }

  // The classes of the ProgIDs' OPC keys that `view` registers.
  std::vector<DaClass> FindProgIdDaClasses(RegistryView view) override {
    if (!prog_id_classes_read_) {
      prog_id_classes_ = ScanProgIds();
      prog_id_classes_read_ = true;
    }
    std::vector<DaClass> found;
    for (const DaClass& declared : prog_id_classes_) {
      if (KeyExists(ClassKeyPath(declared.clsid), view)) found.push_back(declared);
    }
    return found;
  }

  ClassKeys ReadClassKeys(RegistryView view, REFCLSID clsid) override {
    const std::wstring path = ClassKeyPath(clsid);
    ClassKeys keys;
    keys.prog_id = DefaultValue(path + L"\\VersionIndependentProgID", view);
    if (keys.prog_id.empty()) keys.prog_id = DefaultValue(path + L"\\ProgID", view);
    keys.description = DefaultValue(path, view);
    const struct {
      const wchar_t* key;
      ClassServer::Kind kind;
    } kServerKeys[] = {
        {L"\\InprocServer32", ClassServer::Kind::kInProcess},
        {L"\\LocalServer32", ClassServer::Kind::kLocal},
    };
    for (const auto& server : kServerKeys) {
      if (KeyExists(path + server.key, view)) {
        ClassServer found{server.kind, DefaultValue(path + server.key, view)};
        found.missing = IsServerFileMissing(found, view);
        keys.servers.push_back(std::move(found));
      }
    }
    return keys;
  }

 private:
  bool prog_id_classes_read_ = false;
  std::vector<DaClass> prog_id_classes_;  // of both views, read once
};

}  // namespace

std::unique_ptr<RegisteredClasses> MachineRegisteredClasses() {
  return std::make_unique<WindowsRegistry>();
}
