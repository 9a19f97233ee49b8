// The OPC DA versions a class declares, and how the component categories manager finds the
// classes that declare any.
#ifndef TAGSIFT_SERVERS_LIST_DA_CLASSES_H_
#define TAGSIFT_SERVERS_LIST_DA_CLASSES_H_

#include <cstddef>
#include <cstring>
#include <vector>

#include "platform/com.h"

// One bit per entry of kDaCategories.
using DaVersions = unsigned;

struct DaCategory {
  CATID catid;
  const char* version;  // as the table shows it: "2.0"
};
extern const DaCategory kDaCategories[3];

// The bit of DA 1.0, which a server may also declare by an `OPC` key below its ProgID.
inline constexpr DaVersions kDa10 = 1u << 0;

struct DaClass {
  CLSID clsid;
  DaVersions versions;
  OleString prog_id = {};  // the ProgID whose `OPC` key declared the class, if it was found so
};

// Orders class identifiers by their bytes, for maps keyed by class.
struct ClsidLess {
  bool operator()(REFCLSID a, REFCLSID b) const { return std::memcmp(&a, &b, sizeof a) < 0; }
};

// The versions among `categories`; categories of other kinds are left out.
DaVersions DaVersionsOf(const std::vector<CATID>& categories);

// The classes that the component categories manager (ICatInformation) lists for any of the OPC
// DA categories, each with the versions it declares. COM must be initialised. Raises a Failure
// under the label of the call that failed.
std::vector<DaClass> FindDaClassesThroughCategoryManager();

#endif  // TAGSIFT_SERVERS_LIST_DA_CLASSES_H_
