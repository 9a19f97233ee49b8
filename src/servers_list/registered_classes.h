// What tagsift-servers reads of the machine's class registry: which classes declare an OPC DA
// category, and what their keys hold. Nothing here activates a class.
//
// On Windows a 64-bit machine has two views of HKEY_CLASSES_ROOT\CLSID, the 64-bit and the
// 32-bit one, and a class registered by a DLL lives in the view of the DLL's architecture only.
// Both are read, so that one listing shows which build of tagsift an in-process server needs.
// Elsewhere the COM substitute's registry file is the one view, the process's own.
#ifndef TAGSIFT_SERVERS_LIST_REGISTERED_CLASSES_H_
#define TAGSIFT_SERVERS_LIST_REGISTERED_CLASSES_H_

#include <memory>
#include <vector>

#include "platform/com.h"
#include "servers_list/da_classes.h"

enum class RegistryView { k32Bit, k64Bit };
// The view that a process of this build reads without asking for another.
inline constexpr RegistryView kOwnView =
    sizeof(void*) == 8 ? RegistryView::k64Bit : RegistryView::k32Bit;

struct ClassServer {
  enum class Kind { kInProcess, kLocal };  // InprocServer32, LocalServer32
  Kind kind;
  OleString path;  // as the key holds it, arguments and environment variables included
  // The file that `path` names is certainly not there. A name that cannot be looked up as COM
  // would look it up (a library that the loader searches for, an environment variable of the
  // other view) counts as there.
  bool missing = false;
};

// The keys of one class in one view. Missing keys are empty texts and no server.
struct ClassKeys {
  OleString prog_id;      // VersionIndependentProgID where the class has one, else ProgID
  OleString description;  // the class key's default value
  std::vector<ClassServer> servers;  // in-process first
};

class RegisteredClasses {
 public:
  virtual ~RegisteredClasses() = default;

  // The views this machine has, the process's own first.
  virtual std::vector<RegistryView> Views() = 0;
  // The classes of `view` that declare at least one OPC DA category. Raises a Failure when the
  // registry cannot be read.
  virtual std::vector<DaClass> FindDaClasses(RegistryView view) = 0;
  // The classes that a ProgID declares as OPC DA 1.0 servers by an `OPC` key below it, as
  // servers registered before the categories existed do, each with that ProgID and the version
  // 1.0. Called after FindDaClasses of the same view; it may leave out classes that `view` does
  // not register, or leave that to ReadClassKeys. Raises a Failure when the registry cannot be
  // read.
  virtual std::vector<DaClass> FindProgIdDaClasses(RegistryView view) = 0;
  // Fills `keys` with the class's keys in `view`; false when `view` has no key of the class.
  virtual bool ReadClassKeys(RegistryView view, REFCLSID clsid, ClassKeys* keys) = 0;
};

// The registry of this machine. The process's own view is read through the component categories
// manager, as OPC clients find their servers, so COM must be initialised.
std::unique_ptr<RegisteredClasses> MachineRegisteredClasses();

#endif  // TAGSIFT_SERVERS_LIST_REGISTERED_CLASSES_H_
