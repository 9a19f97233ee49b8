// What the files of the COM substitute share among themselves; nothing here is for its users.
#ifndef TAGSIFT_PLATFORM_POSIX_COM_INTERNAL_H_
#define TAGSIFT_PLATFORM_POSIX_COM_INTERNAL_H_

#include <string>
#include <string_view>
#include <vector>

#include "platform/com.h"

// Reads the strict braced form {XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}, nothing before or after.
bool ParseBracedGuid(std::string_view text, GUID* guid);

// The library path of the `inproc` entry of `clsid`: S_OK, S_FALSE when the registry has none,
// REGDB_E_READREGDB when its file cannot be read.
HRESULT FindInprocServer(REFCLSID clsid, std::string* path);

// What the registry's category entries say (see ClassRegistryFile); REGDB_E_READREGDB when its
// file cannot be read.
HRESULT FindClassesOfCategories(ULONG count, const CATID* categories, std::vector<CLSID>* classes);
HRESULT FindImplementedCategories(REFCLSID clsid, std::vector<CATID>* categories);

// The class factory of CLSID_StdComponentCategoriesMgr, which the library serves itself.
HRESULT GetComponentCategoriesFactory(REFIID riid, void** object);

// Drops the registry read so far; the next lookup reads the file again.
void ForgetClassRegistry();

// Releases the calling thread's error object, if it holds one.
void ReleaseThreadErrorInfo();

#endif  // TAGSIFT_PLATFORM_POSIX_COM_INTERNAL_H_
