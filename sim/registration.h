// Where a class of the simulation server finds its scenario: the registry value `Scenario` of
// its class identifier (Windows: HKEY_CLASSES_ROOT\CLSID\{...}, value "Scenario"; elsewhere: the
// substitute's registry file, `value {...} Scenario <path>`).
#ifndef TAGSIFT_SIM_REGISTRATION_H_
#define TAGSIFT_SIM_REGISTRATION_H_

#include <string>

#include "platform/com.h"

// Sets `path` (UTF-8 on Linux; the ANSI code page's text on Windows, as fopen takes it) and
// returns true when the registry names a scenario for `clsid`; false when it does not, which
// DllGetClassObject answers with CLASS_E_CLASSNOTAVAILABLE.
bool ReadScenarioPath(REFCLSID clsid, std::string* path);

#endif  // TAGSIFT_SIM_REGISTRATION_H_
