// The Windows registry in both of its views. The process's own view is read through the component
// categories manager, as OPC clients find their servers; the other one (a 64-bit machine has both)
// from the keys that the manager reads, HKCR\CLSID\{...}\Implemented Categories, in one
// enumeration of that view's HKCR\CLSID.
//
// A machine may register tens of thousands of classes, and under Wine every registry call is a
// round trip to the Wine server: each view's CLSID key is opened once, every key below it is
// opened relative to it, and a value is read in one call where it fits a first buffer.
// Every open in the other view names its flag (KEY_WOW64_32KEY, KEY_WOW64_64KEY), so that no
// relative open of a 32-bit process is redirected out of the view its parent is in.
#include <cwchar>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "base/failure.h"
#include "platform/win32/registry_key.h"
#include "servers_list/registered_classes.h"
#include "servers_list/server_file.h"

namespace {

// The own view needs no flag, and Wine makes a new handle of HKEY_CLASSES_ROOT for every call
// through it that names one.
REGSAM ViewFlag(RegistryView view) {
  if (view == kOwnView) return 0;
  return view == RegistryView::k64Bit ? KEY_WOW64_64KEY : KEY_WOW64_32KEY;
}

LSTATUS OpenKey(HKEY parent, const wchar_t* path, REGSAM access, RegistryView view,
                RegistryKey* key) {
  return RegOpenKeyExW(parent, path, 0, access | ViewFlag(view), key->Receive());
}

void RaiseRegistryFailure(LSTATUS status) {
  RaiseFailure(HRESULT_FROM_WIN32(static_cast<DWORD>(status)));
}

// The default value of `key` as it is stored (an expandable string is not expanded); empty when
// it is missing or is not a string. Most values fit the first buffer: one call.
std::wstring DefaultValue(HKEY key) {
  const DWORD kinds = RRF_RT_REG_SZ | RRF_RT_REG_EXPAND_SZ | RRF_NOEXPAND;
  std::vector<wchar_t> text(256, L'\0');
  // The value may grow between two calls: ask again while it does.
  for (int attempt = 0; attempt < 4; ++attempt) {
    DWORD bytes = static_cast<DWORD>(text.size() * sizeof(wchar_t));
    const LSTATUS status = RegGetValueW(key, nullptr, nullptr, kinds, nullptr, text.data(), &bytes);
    if (status == ERROR_SUCCESS) return text.data();
    if (status != ERROR_MORE_DATA) return std::wstring();
    text.assign(bytes / sizeof(wchar_t) + 1, L'\0');
  }
  return std::wstring();
}

// The default value of the subkey `name` of `parent`; empty as above, and when there is no such
// subkey.
std::wstring SubkeyValue(HKEY parent, const wchar_t* name, RegistryView view) {
  RegistryKey key;
  if (OpenKey(parent, name, KEY_QUERY_VALUE, view, &key) != ERROR_SUCCESS) return std::wstring();
  return DefaultValue(key.get());
}

bool HasSubkey(HKEY parent, const wchar_t* name, RegistryView view) {
  RegistryKey key;
  return OpenKey(parent, name, KEY_QUERY_VALUE, view, &key) == ERROR_SUCCESS;
}

std::wstring GuidText(REFGUID guid) {
  wchar_t text[39];
  StringFromGUID2(guid, text, 39);
  return text;
}

// The OPC DA versions that the "Implemented Categories" below the class key `name` list.
DaVersions ImplementedDaVersions(HKEY classes, const wchar_t* name, RegistryView view) {
  RegistryKey categories;
  const std::wstring path = std::wstring(name) + L"\\Implemented Categories";
  // Most classes have none: one look suffices.
  if (OpenKey(classes, path.c_str(), KEY_QUERY_VALUE, view, &categories) != ERROR_SUCCESS) {
    return 0;
  }
  DaVersions versions = 0;
  for (std::size_t i = 0; i < std::size(kDaCategories); ++i) {
    if (HasSubkey(categories.get(), GuidText(kDaCategories[i].catid).c_str(), view)) {
      versions |= 1u << i;
    }
  }
  return versions;
}

// Calls `visit` with the name of every subkey of `parent`.
template <class Visit>
void ForEachSubkey(HKEY parent, Visit visit) {
  for (DWORD index = 0;; ++index) {
    gOperationLabel = "RegEnumKeyExW";
    wchar_t name[256];  // a key name has at most 255 characters
    DWORD length = static_cast<DWORD>(std::size(name));
    const LSTATUS status =
        RegEnumKeyExW(parent, index, name, &length, nullptr, nullptr, nullptr, nullptr);
    if (status == ERROR_NO_MORE_ITEMS) return;
    if (status != ERROR_SUCCESS) RaiseRegistryFailure(status);
    visit(name);
  }
}

// The class that a braced identifier names; false for any other text.
bool ParseClassName(const std::wstring& text, CLSID* clsid) {
  return !text.empty() && text[0] == L'{' && SUCCEEDED(CLSIDFromString(text.c_str(), clsid));
}

// Opens HKCR\<path> of `view` for `access`; false when it is not there.
bool OpenClassesRoot(const wchar_t* path, REGSAM access, RegistryView view, RegistryKey* key) {
  gOperationLabel = "RegOpenKeyExW";
  const LSTATUS status = OpenKey(HKEY_CLASSES_ROOT, path, access, view, key);
  if (status == ERROR_FILE_NOT_FOUND) return false;
  if (status != ERROR_SUCCESS) RaiseRegistryFailure(status);
  return true;
}

// Every ProgID with an `OPC` key below it, with the class it names, as DA 1.0 servers declare
// themselves. ProgIDs other than file types (".txt") are the keys of HKCR's top level, which
// both views share (only CLSID, Interface and a few others are kept per view), so they are read
// through the process's own view: asked through the other one, Wine makes a new handle of the
// top level for every call.
std::vector<DaClass> ScanProgIds() {
  std::vector<DaClass> found;
  const RegistryView shared = kOwnView;
  RegistryKey root;
  if (!OpenClassesRoot(L"", KEY_ENUMERATE_SUB_KEYS, shared, &root)) return found;
  ForEachSubkey(root.get(), [&](const wchar_t* name) {
    const std::wstring prog_id = name;
    if (prog_id[0] == L'.' || !HasSubkey(root.get(), (prog_id + L"\\OPC").c_str(), shared)) {
      return;
    }
    CLSID clsid;
    if (ParseClassName(SubkeyValue(root.get(), (prog_id + L"\\CLSID").c_str(), shared), &clsid)) {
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

// HKCR\CLSID of one view, opened once, and the classes it holds once it has been enumerated.
struct ViewClasses {
  bool opened = false;
  RegistryKey key;  // empty when the view has no CLSID key
  bool enumerated = false;
  std::set<CLSID, ClsidLess> registered;
};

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

  // The classes that the ProgIDs' OPC keys name. Those that an enumeration of `view` did not
  // meet are left out here; in a view not enumerated, ReadClassKeys finds them missing.
  std::vector<DaClass> FindProgIdDaClasses(RegistryView view) override {
    if (!prog_id_classes_read_) {
      prog_id_classes_ = ScanProgIds();
      prog_id_classes_read_ = true;
    }
    const ViewClasses& classes = Classes(view);
    std::vector<DaClass> found;
    for (const DaClass& declared : prog_id_classes_) {
      if (!classes.enumerated || classes.registered.count(declared.clsid) != 0) {
        found.push_back(declared);
      }
    }
    return found;
  }

  bool ReadClassKeys(RegistryView view, REFCLSID clsid, ClassKeys* keys) override {
    const HKEY classes = Classes(view).key.get();
    if (classes == nullptr) return false;
    RegistryKey key;
    const LSTATUS status = OpenKey(classes, GuidText(clsid).c_str(), KEY_QUERY_VALUE, view, &key);
    if (status == ERROR_FILE_NOT_FOUND) return false;
    if (status != ERROR_SUCCESS) return true;  // listed, but not to be read: a line of its own
    keys->description = DefaultValue(key.get());
    keys->prog_id = SubkeyValue(key.get(), L"VersionIndependentProgID", view);
    if (keys->prog_id.empty()) keys->prog_id = SubkeyValue(key.get(), L"ProgID", view);
    const struct {
      const wchar_t* key;
      ClassServer::Kind kind;
    } kServerKeys[] = {
        {L"InprocServer32", ClassServer::Kind::kInProcess},
        {L"LocalServer32", ClassServer::Kind::kLocal},
    };
    for (const auto& server : kServerKeys) {
      RegistryKey server_key;
      if (OpenKey(key.get(), server.key, KEY_QUERY_VALUE, view, &server_key) != ERROR_SUCCESS) {
        continue;
      }
      ClassServer found{server.kind, DefaultValue(server_key.get())};
      found.missing = IsServerFileMissing(found, view);
      keys->servers.push_back(std::move(found));
    }
    return true;
  }

 private:
  ViewClasses& Classes(RegistryView view) {
    ViewClasses& classes = views_[view];
    if (!classes.opened) {
      OpenClassesRoot(L"CLSID", KEY_ENUMERATE_SUB_KEYS | KEY_QUERY_VALUE, view, &classes.key);
      classes.opened = true;
    }
    return classes;
  }

  // Every class key of the view, and those that declare an OPC DA category.
  std::vector<DaClass> ScanView(RegistryView view) {
    ViewClasses& classes = Classes(view);
    std::vector<DaClass> found;
    if (classes.key.get() == nullptr) return found;
    ForEachSubkey(classes.key.get(), [&](const wchar_t* name) {
      CLSID clsid;
      if (!ParseClassName(name, &clsid)) return;
      classes.registered.insert(clsid);
      const DaVersions versions = ImplementedDaVersions(classes.key.get(), name, view);
      if (versions != 0) found.push_back({clsid, versions, {}});
    });
    classes.enumerated = true;
    return found;
  }

  std::map<RegistryView, ViewClasses> views_;
  bool prog_id_classes_read_ = false;
  std::vector<DaClass> prog_id_classes_;  // of both views, read once
};

}  // namespace

std::unique_ptr<RegisteredClasses> MachineRegisteredClasses() {
  return std::make_unique<WindowsRegistry>();
}
