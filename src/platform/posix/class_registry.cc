// The process's class registry: read from its file when first needed, kept until the last
// CoUninitialize.
#include "platform/posix/class_registry.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>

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

// The whole text of the regular file at `path`; false when there is none there or it cannot be
// read (a folder, no permission, a read error).
bool ReadWholeFile(const std::string& path, std::string* text) {
  const int file = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (file < 0) return false;
  struct stat status;
  bool read_whole = fstat(file, &status) == 0 && S_ISREG(status.st_mode);
  char block[64 * 1024];
  while (read_whole) {
    const ssize_t count = read(file, block, sizeof block);
    if (count == 0) break;
    if (count < 0) {
      read_whole = errno == EINTR;
      continue;
    }
    text->append(block, static_cast<std::size_t>(count));
  }
  close(file);
  return read_whole;
}

// The registry, read if not yet; call with the lock held. Null when its file names nothing
// readable: a missing registry is a fault of the installation, not a machine without classes,
// so every lookup answers REGDB_E_READREGDB, as Windows does for a registry it cannot read. The
// file is tried again at the next lookup.
const ClassRegistryFile* Registry(LoadedRegistry& loaded) {
  if (loaded.file == nullptr) {
    std::string text;
    if (!ReadWholeFile(RegistryPath(), &text)) return nullptr;
    loaded.file = std::make_unique<ClassRegistryFile>(ClassRegistryFile::Parse(text));
  }
  return loaded.file.get();
}

// Runs `read` on the registry under its lock: its status, or REGDB_E_READREGDB when the file
// cannot be read.
template <class Read>
HRESULT WithRegistry(Read read) {
  LoadedRegistry& loaded = Loaded();
  std::lock_guard<std::mutex> lock(loaded.mutex);
  const ClassRegistryFile* registry = Registry(loaded);
  return registry == nullptr ? REGDB_E_READREGDB : read(*registry);
}

// S_OK with a copy of the text found, S_FALSE when none was.
HRESULT CopyFound(const std::string* found, std::string* text) {
  if (found == nullptr) return S_FALSE;
  *text = *found;
  return S_OK;
}

}  // namespace

HRESULT CLSIDFromProgID(LPCOLESTR progId, CLSID* clsid) {
  if (progId == nullptr || clsid == nullptr) return E_INVALIDARG;
  return WithRegistry([&](const ClassRegistryFile& registry) {
    return registry.FindClass(progId, clsid) ? S_OK : CO_E_CLASSSTRING;
  });
}

bool CoReadClassValue(REFCLSID clsid, const char* name, std::string* value) {
  if (name == nullptr || value == nullptr) return false;
  return WithRegistry([&](const ClassRegistryFile& registry) {
           return CopyFound(registry.FindValue(clsid, name), value);
         }) == S_OK;
}

HRESULT ProgIDFromCLSID(REFCLSID clsid, LPOLESTR* progId) {
  if (progId == nullptr) return E_INVALIDARG;
  *progId = nullptr;
  std::u16string found;
  const HRESULT status = WithRegistry([&](const ClassRegistryFile& registry) {
    const std::u16string* spelling = registry.FindProgId(clsid);
    if (spelling == nullptr) return REGDB_E_CLASSNOTREG;
    found = *spelling;
    return S_OK;
  });
  if (FAILED(status)) return status;
  const std::size_t bytes = (found.size() + 1) * sizeof(OLECHAR);
  auto* copy = static_cast<LPOLESTR>(CoTaskMemAlloc(bytes));
  if (copy == nullptr) return E_OUTOFMEMORY;
  std::memcpy(copy, found.c_str(), bytes);
  *progId = copy;
  return S_OK;
}

bool CoReadClassDescription(REFCLSID clsid, std::string* description) {
  if (description == nullptr) return false;
  return WithRegistry([&](const ClassRegistryFile& registry) {
           return CopyFound(registry.FindDescription(clsid), description);
         }) == S_OK;
}

bool CoReadInprocServerPath(REFCLSID clsid, std::string* path) {
  return path != nullptr && FindInprocServer(clsid, path) == S_OK;
}

HRESULT CoFindProgIdsWithKey(const char* key, std::vector<ProgIdClass>* found) {
  if (key == nullptr || found == nullptr) return E_INVALIDARG;
  found->clear();
  return WithRegistry([&](const ClassRegistryFile& registry) {
    for (auto& [prog_id, clsid] : registry.ProgIdsWithKey(key)) {
      found->push_back({std::move(prog_id), clsid});
    }
    return S_OK;
  });
}

HRESULT FindClassesOfCategories(ULONG count, const CATID* categories, std::vector<CLSID>* classes) {
  return WithRegistry([&](const ClassRegistryFile& registry) {
    *classes = registry.ClassesImplementing(count, categories);
    return S_OK;
  });
}

HRESULT FindImplementedCategories(REFCLSID clsid, std::vector<CATID>* categories) {
  return WithRegistry([&](const ClassRegistryFile& registry) {
    *categories = registry.ImplementedCategories(clsid);
    return S_OK;
  });
}

HRESULT FindInprocServer(REFCLSID clsid, std::string* path) {
  return WithRegistry([&](const ClassRegistryFile& registry) {
    return CopyFound(registry.FindServer(clsid), path);
  });
}

void ForgetClassRegistry() {
  LoadedRegistry& loaded = Loaded();
  std::lock_guard<std::mutex> lock(loaded.mutex);
  loaded.file.reset();
}
