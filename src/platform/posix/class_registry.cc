// The process's class registry: read from its file when first needed, kept until the last
// CoUninitialize.
#include "platform/posix/class_registry.h"

#include <dlfcn.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>

#include "platform/posix/class_registry_file.h"
#include "platform/posix/com_internal.h"

namespace {

// The registry file: the one the environment names, else com_registry beside this library.
// An empty TAGSIFT_COM_REGISTRY counts as unset.
std::string RegistryPath() {
  const char* named = std::getenv("TAGSIFT_COM_REGISTRY");
  if (named != nullptr && named[0] != '\0') return named;
  Dl_info info;
  if (dladdr(reinterpret_cast<void*>(&RegistryPath), &info) == 0 || info.dli_fname == nullptr) {
    return "com_registry";
  }
  std::string library = info.dli_fname;
  std::size_t slash = library.rfind('/');
  return slash == std::string::npos ? "com_registry"
                                    : library.substr(0, slash + 1) + "com_registry";
}

struct LoadedRegistry {
  std::mutex mutex;
  std::unique_ptr<ClassRegistryFile> file;
};

LoadedRegistry& Loaded() {
  static LoadedRegistry* loaded = new LoadedRegistry;  // servers read it during exit too
  return *loaded;
}

// The registry, read if not yet; call with the lock held. A missing or unreadable file is an
// empty registry, as a machine without the keys would be.
const ClassRegistryFile& Registry(LoadedRegistry& loaded) {
  if (loaded.file == nullptr) {
    std::ifstream stream(RegistryPath(), std::ios::binary);
    std::ostringstream text;
    if (stream) text << stream.rdbuf();
    loaded.file = std::make_unique<ClassRegistryFile>(ClassRegistryFile::Parse(text.str()));
  }
  return *loaded.file;
}

}  // namespace

HRESULT CLSIDFromProgID(LPCOLESTR progId, CLSID* clsid) {
  if (progId == nullptr || clsid == nullptr) return E_INVALIDARG;
  LoadedRegistry& loaded = Loaded();
  std::lock_guard<std::mutex> lock(loaded.mutex);
  return Registry(loaded).FindClass(progId, clsid) ? S_OK : CO_E_CLASSSTRING;
}

bool CoReadClassValue(REFCLSID clsid, const char* name, std::string* value) {
  if (name == nullptr || value == nullptr) return false;
  LoadedRegistry& loaded = Loaded();
  std::lock_guard<std::mutex> lock(loaded.mutex);
  const std::string* found = Registry(loaded).FindValue(clsid, name);
  if (found == nullptr) return false;
  *value = *found;
  return true;
}

HRESULT ProgIDFromCLSID(REFCLSID clsid, LPOLESTR* progId) {
  if (progId == nullptr) return E_INVALIDARG;
  *progId = nullptr;
  std::u16string found;
  {
    LoadedRegistry& loaded = Loaded();
    std::lock_guard<std::mutex> lock(loaded.mutex);
    const std::u16string* spelling = Registry(loaded).FindProgId(clsid);
    if (spelling == nullptr) return REGDB_E_CLASSNOTREG;
    found = *spelling;
  }
  const std::size_t bytes = (found.size() + 1) * sizeof(OLECHAR);
  auto* copy = static_cast<LPOLESTR>(CoTaskMemAlloc(bytes));
  if (copy == nullptr) return E_OUTOFMEMORY;
  std::memcpy(copy, found.c_str(), bytes);
  *progId = copy;
  return S_OK;
}

bool CoReadClassDescription(REFCLSID clsid, std::string* description) {
  if (description == nullptr) return false;
  LoadedRegistry& loaded = Loaded();
  std::lock_guard<std::mutex> lock(loaded.mutex);
  const std::string* found = Registry(loaded).FindDescription(clsid);
  if (found == nullptr) return false;
  *description = *found;
  return true;
}

bool CoReadInprocServerPath(REFCLSID clsid, std::string* path) {
  return path != nullptr && FindInprocServer(clsid, path);
}

std::vector<CLSID> FindClassesOfCategories(ULONG count, const CATID* categories) {
  LoadedRegistry& loaded = Loaded();
  std::lock_guard<std::mutex> lock(loaded.mutex);
  return Registry(loaded).ClassesImplementing(count, categories);
}

std::vector<CATID> FindImplementedCategories(REFCLSID clsid) {
  LoadedRegistry& loaded = Loaded();
  std::lock_guard<std::mutex> lock(loaded.mutex);
  return Registry(loaded).ImplementedCategories(clsid);
}

bool FindInprocServer(REFCLSID clsid, std::string* path) {
  LoadedRegistry& loaded = Loaded();
  std::lock_guard<std::mutex> lock(loaded.mutex);
  const std::string* found = Registry(loaded).FindServer(clsid);
  if (found == nullptr) return false;
  *path = *found;
  return true;
}

void ForgetClassRegistry() {
  LoadedRegistry& loaded = Loaded();
  std::lock_guard<std::mutex> lock(loaded.mutex);
  loaded.file.reset();
}
