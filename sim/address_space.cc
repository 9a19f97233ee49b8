/*
 * Default lookups by name for a space with no faster way: they ask for one name after another
 * until one matches, so the cost grows with the number of entries, and by default nothing is held
 * back from a listing.
 */
#include "sim/address_space.h"

#include "sim/text.h"

namespace sim {

bool AddressSpace::FindBranch(const Node& at, const OLECHAR* name, std::uint64_t* index) const {
  OleString listed;
  const std::uint64_t count = BranchCount(at);
  for (std::uint64_t i = 0; i < count; ++i) {
    BranchName(at, i, &listed);
    // Of duplicate names the lowest index wins; on a miss *index stays unwritten.
    if (SameText(name, listed)) {
      *index = i;
      return true;
    }
  }
  return false;
}

bool AddressSpace::FindLeaf(const Node& at, const OLECHAR* name, std::uint64_t* index) const {
  OleString listed;
  const std::uint64_t count = LeafCount(at);
  for (std::uint64_t i = 0; i < count; ++i) {
    LeafName(at, i, &listed);
    if (SameText(name, listed)) {
      *index = i;
      return true;
    }
  }
  return false;
}

bool AddressSpace::Listed(const Node&, BrowseKind, std::uint64_t, const Moment&) const {
  return true;
}

}  // namespace sim
