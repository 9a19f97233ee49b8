// The IEnumString enumerators that BrowseOPCItemIDs hands out, and the lists they walk: the
// leaves or the branches of one position, or every leaf below it (the flat list), each computed
// from the address space one name at a time.
#ifndef TAGSIFT_SIM_ENUM_STRING_H_
#define TAGSIFT_SIM_ENUM_STRING_H_

#include <memory>
#include <optional>

#include "sim/address_space.h"
#include "sim/scenario.h"

namespace sim {

class NameSource {
 public:
  virtual ~NameSource() = default;
  // Writes the next name into `name`; false at the end.
  virtual bool Next(OleString* name) = 0;
  virtual void Reset() = 0;
  virtual std::unique_ptr<NameSource> Clone() const = 0;
};

// The leaves (kLeafList), the branches (kBranchList) of `at`, or every leaf below it (kFlatList)
// depth first, each named by its path from `at` (branch names and leaf name joined with ".");
// the flat list does not follow links. With `now`, only what has appeared by then is listed (a
// branch not yet there hides what it holds). The source keeps the space alive.
std::unique_ptr<NameSource> ListNames(std::shared_ptr<const AddressSpace> space, const Node& at,
                                      BrowseKind kind, std::optional<Moment> now = std::nullopt);
std::unique_ptr<NameSource> NoNames();

// A new enumerator over `source`, which answers `fault` instead of the name at its index; the
// caller owns one reference. It offers ISupportErrorInfo, whose InterfaceSupportsErrorInfo
// answers `supports_error_info` for IEnumString and S_FALSE for every other interface.
IEnumString* NewEnumString(std::unique_ptr<NameSource> source, std::optional<Fault> fault,
                           HRESULT supports_error_info = S_OK);

}  // namespace sim

#endif  // TAGSIFT_SIM_ENUM_STRING_H_
