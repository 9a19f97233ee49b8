// The class registry of the COM substitute: a text file standing in for HKEY_CLASSES_ROOT. It maps
// ProgIDs to class identifiers and class identifiers to in-process server libraries and to named
// values that a server reads for itself. One entry a line; '#' starts a comment:
//
//   progid <ProgID> <{CLSID}>
//   inproc <{CLSID}> <path of the shared library, to the end of the line>
//   value  <{CLSID}> <name> <text, to the end of the line>
//
// The file is the one named by the environment variable TAGSIFT_COM_REGISTRY, or else the file
// com_registry in the folder of libtagsift_com itself. It is read when first needed and kept
// until the last CoUninitialize.
#ifndef TAGSIFT_PLATFORM_POSIX_CLASS_REGISTRY_H_
#define TAGSIFT_PLATFORM_POSIX_CLASS_REGISTRY_H_

#include <string>

#include "platform/com.h"

// The value `name` that the registry holds for `clsid`, for in-process servers that keep their
// settings there. False when the registry has no such value.
bool CoReadClassValue(REFCLSID clsid, const char* name, std::string* value);

#endif  // TAGSIFT_PLATFORM_POSIX_CLASS_REGISTRY_H_
