/*
 * Looks up a class's scenario in the substitute registry; an empty value counts as none.
 */
#include "platform/posix/class_registry.h"
#include "sim/registration.h"

bool ReadScenarioPath(REFCLSID clsid, std::string* path) {
  return CoReadClassValue(clsid, "Scenario", path) && !path->empty();
}
