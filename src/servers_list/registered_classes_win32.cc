// The Windows registry in both of its views. The process's own view is read through the component
// categories manager, which sees that view only; the other one (a 64-bit machine has both) is
// read from the same keys the manager reads, HKCR\CLSID\{...}\Implemented Categories, opened with
// KEY_WOW64_32KEY or KEY_WOW64_64KEY. Every key is opened from HKEY_CLASSES_ROOT by its whole
// path with the view's flag, so that no handle carries one view into the other.
#include <iterator>
#include <string>
#include <vector>

#include "base/failure.h"
#include "platform/win32/registry_key.h"
#include "servers_list/registered_classes.h"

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

// Every class key of the view that declares an OPC DA category.
std::vector<DaClass> ScanView(RegistryView view) {
  gOperationLabel = "RegOpenKeyExW";
  RegistryKey classes;
  LSTATUS status = OpenClassesKey(L"CLSID", KEY_ENUMERATE_SUB_KEYS, view, &classes);
  if (status == ERROR_FILE_NOT_FOUND) return {};
  if (status != ERROR_SUCCESS) RaiseFailure(HRESULT_FROM_WIN32(static_cast<DWORD>(status)));
  std::vector<DaClass> found;
  gOperationLabel = "RegEnumKeyExW";
  for (DWORD index = 0;; ++index) {
    wchar_t name[256];  // a key name has at most 255 characters
    DWORD length = static_cast<DWORD>(std::size(name));
    status = RegEnumKeyExW(classes.get(), index, name, &length, nullptr, nullptr, nullptr, nullptr);
    if (status == ERROR_NO_MORE_ITEMS) return found;
    if (status != ERROR_SUCCESS) RaiseFailure(HRESULT_FROM_WIN32(static_cast<DWORD>(status)));
    CLSID clsid;
    if (name[0] != L'{' || FAILED(CLSIDFromString(name, &clsid))) continue;
    const DaVersions versions = ImplementedDaVersions(std::wstring(L"CLSID\\") + name, view);
    if (versions != 0) found.push_back({clsid, versions});
  }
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
        keys.servers.push_back({server.kind, DefaultValue(path + server.key, view)});
      }
    }
    return keys;
  }
};

}  // namespace

std::unique_ptr<RegisteredClasses> MachineRegisteredClasses() {
  return std::make_unique<WindowsRegistry>();
}
