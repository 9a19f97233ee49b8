// The class registry of the COM substitute: a text file standing in for HKEY_CLASSES_ROOT. It maps
// ProgIDs to class identifiers and class identifiers to in-process server libraries, to their
// descriptions, to the component categories they implement and to named values that a server
// reads for itself. One entry a line; '#' starts a comment:
//
//   progid      <ProgID> <{CLSID}>
//   inproc      <{CLSID}> <path of the shared library, to the end of the line>
//   value       <{CLSID}> <name> <text, to the end of the line>
//   description <{CLSID}> <text, to the end of the line>     (the default value of the class key)
//   category    <{CLSID}> <{CATID}>                          (under "Implemented Categories")
//
// Words are separated by blanks or tabs. A comment is a line whose first word begins with '#',
// or what follows a progid or category entry; paths and texts run to the end of the line, '#'
// included (a trailing CR is dropped). The ProgID of a class (ProgIDFromCLSID) is the first of the
// ProgIDs that lead to it; the file knows no version-independent ProgID of its own. Lines of any
// other form are ignored; of two entries for the same key the later wins. The library path is
// handed to dlopen as it stands.
//
// The file is the one named by the environment variable TAGSIFT_COM_REGISTRY (when set and not
// empty), or else the file com_registry in the folder of libtagsift_com itself. It is read when
// first needed and kept until the last CoUninitialize. While that names nothing readable (no
// file, a folder, no permission), every call that needs the registry answers REGDB_E_READREGDB
// ("Could not read key from registry") and the functions below answer false.
#ifndef TAGSIFT_PLATFORM_POSIX_CLASS_REGISTRY_H_
#define TAGSIFT_PLATFORM_POSIX_CLASS_REGISTRY_H_

#include <string>
#include <vector>

#include "platform/com.h"

// The value `name` that the registry holds for `clsid`, for in-process servers that keep their
// settings there. False when the registry has no such value.
bool CoReadClassValue(REFCLSID clsid, const char* name, std::string* value);

// The class's description (UTF-8) and the path of its in-process server library, for programs
// that list classes without activating them. False when the registry has no such entry.
bool CoReadClassDescription(REFCLSID clsid, std::string* description);
bool CoReadInprocServerPath(REFCLSID clsid, std::string* path);

// The ProgIDs that have the key `key` below them and lead to a class, as the file spells them.
struct ProgIdClass {
  std::u16string prog_id;
  CLSID clsid;
};
HRESULT CoFindProgIdsWithKey(const char* key, std::vector<ProgIdClass>* found);

#endif  // TAGSIFT_PLATFORM_POSIX_CLASS_REGISTRY_H_
