// The COM substitute's registry file: one view, the process's own, whose categories the
// substitute's component categories manager reads.
#include <sys/stat.h>

#include <cerrno>
#include <string>

#include "base/failure.h"
#include "platform/posix/class_registry.h"
#include "platform/task_mem.h"
#include "servers_list/registered_classes.h"

namespace {

// The file's texts are UTF-8.
OleString FromUtf8(const std::string& text) {
  // The first call has no buffer and returns the length in UTF-16 units, which sizes the string
  // for the second. The byte count is passed, so no terminator is counted: the two bytes of "é"
  // give 1.
  const int length =
      MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  OleString wide(static_cast<std::size_t>(length > 0 ? length : 0), u'\0');
  if (length > 0) {
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(),
                        length);
  }
  return wide;
}

// dlopen takes the library's path as it stands and searches the library path for a name without
// a slash, which is therefore not looked up here. A folder is not a library.
bool IsMissing(const std::string& library) {
  if (library.find('/') == std::string::npos) return false;
  struct stat status;
  if (stat(library.c_str(), &status) == 0) return S_ISDIR(status.st_mode);
  return errno == ENOENT || errno == ENOTDIR;
}

class SubstituteRegistry final : public RegisteredClasses {
 public:
  std::vector<RegistryView> Views() override { return {kOwnView}; }

  // The view is ignored here and below, since Views() offers only one.
  std::vector<DaClass> FindDaClasses(RegistryView) override {
    return FindDaClassesThroughCategoryManager();
  }

  std::vector<DaClass> FindProgIdDaClasses(RegistryView) override {
    gOperationLabel = "CoFindProgIdsWithKey";
    std::vector<ProgIdClass> found;
    const HRESULT status = CoFindProgIdsWithKey("OPC", &found);
    if (FAILED(status)) RaiseFailure(status);
    std::vector<DaClass> classes;
    for (ProgIdClass& entry : found) {
      // Two ProgIDs that name one class give two entries, which DaClassesOf merges by CLSID.
      classes.push_back({entry.clsid, kDa10, std::move(entry.prog_id)});
    }
    return classes;
  }

  // Every class that the file names is registered in its one view.
  bool ReadClassKeys(RegistryView, REFCLSID clsid, ClassKeys* found) override {
    ClassKeys& keys = *found;
    LPOLESTR prog_id = nullptr;
    if (SUCCEEDED(ProgIDFromCLSID(clsid, &prog_id))) {
      TaskMem<OLECHAR> held(prog_id);
      keys.prog_id = held.get();
    }
    std::string text;
    if (CoReadClassDescription(clsid, &text)) keys.description = FromUtf8(text);
    if (CoReadInprocServerPath(clsid, &text)) {
      keys.servers.push_back({ClassServer::Kind::kInProcess, FromUtf8(text), IsMissing(text)});
    }
    return true;
  }
};

}  // namespace

std::unique_ptr<RegisteredClasses> MachineRegisteredClasses() {
  return std::make_unique<SubstituteRegistry>();
}
