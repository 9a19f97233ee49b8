// The address space that a server object browses: one interface, served either by the tree of a
// scenario file (tree_space.h) or by a generator that computes every branch and item from its
// numbers (generated_space.h), so that a generated space of any size costs no memory.
//
// Positions and items are small values, not objects: a Node names a branch (or the root) and a
// LeafRef an item, each as the space itself understands them.
#ifndef TAGSIFT_SIM_ADDRESS_SPACE_H_
#define TAGSIFT_SIM_ADDRESS_SPACE_H_

#include <cstdint>

#include "platform/com.h"
#include "sim/scenario.h"

namespace sim {

struct Node {
  const void* branch = nullptr;  // the tree's Branch
  std::uint64_t path = 0;        // generated: the branch's number among those of its level
  std::uint32_t level = 0;       // generated: the depth below the root
};

struct LeafRef {
  const void* leaf = nullptr;  // the tree's Leaf
  Node parent;                 // generated: the branch that holds it
  std::uint64_t index = 0;     // generated: its number in that branch
};

// What a move down into a listed branch does.
struct BranchEntry {
  Node entered;                            // where the move lands (a link's target)
  const PositionFaults* faults = nullptr;  // the faults of the listed branch itself
  bool is_link = false;
};

struct PropertyInfo {
  DWORD id = 0;
  const OleString* description = nullptr;  // null: no description
  VARTYPE type = VT_EMPTY;
};

class AddressSpace {
 public:
  virtual ~AddressSpace() = default;

  virtual Node Root() const = 0;
  // Faults of a browse position; null when it has none.
  virtual const PositionFaults* Faults(const Node& at) const = 0;

  virtual std::uint64_t BranchCount(const Node& at) const = 0;
  // Writes the name of a branch into `name` (replacing what it held).
  virtual void BranchName(const Node& at, std::uint64_t index, OleString* name) const = 0;
  virtual BranchEntry EnterBranch(const Node& at, std::uint64_t index) const = 0;
  // The first branch of that name; false when there is none.
  virtual bool FindBranch(const Node& at, const OLECHAR* name, std::uint64_t* index) const;

  // Whether an enumeration made at `now` lists the leaf (kLeafList) or branch (kBranchList)
  // `index` of `at`: not before its `appears` (scenario.h). Every entry by default.
  virtual bool Listed(const Node& at, BrowseKind list, std::uint64_t index,
                      const Moment& now) const;

  virtual std::uint64_t LeafCount(const Node& at) const = 0;
  virtual void LeafName(const Node& at, std::uint64_t index, OleString* name) const = 0;
  virtual LeafRef LeafAt(const Node& at, std::uint64_t index) const = 0;
  virtual bool FindLeaf(const Node& at, const OLECHAR* name, std::uint64_t* index) const;

  // The item whose ID this is; false when there is none.
  virtual bool FindItem(const OLECHAR* item_id, LeafRef* leaf) const = 0;
  // Writes the item ID; false for a null ID.
  virtual bool ItemId(const LeafRef& leaf, OleString* id) const = 0;
  virtual const LeafFaults* Faults(const LeafRef& leaf) const = 0;

  virtual std::uint32_t PropertyCount(const LeafRef& leaf) const = 0;
  virtual PropertyInfo PropertyAt(const LeafRef& leaf, std::uint32_t index) const = 0;
  virtual bool FindProperty(const LeafRef& leaf, DWORD id, std::uint32_t* index) const = 0;
  // Fills `value` (empty on entry) with a value the caller owns; returns the property's status.
  // Allocations are the caller's to mark (counts.h).
  virtual HRESULT PropertyValue(const LeafRef& leaf, std::uint32_t index, VARIANT* value) const = 0;
};

}  // namespace sim

#endif  // TAGSIFT_SIM_ADDRESS_SPACE_H_
