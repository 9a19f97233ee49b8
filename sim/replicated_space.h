// A scenario's tree served many times over ("replicate": n): the server's root lists the branches
// Copy0 ... Copy<n-1>, each of which holds the whole tree, and the item IDs of a copy are those of
// the tree after "Copy<i>.". So a plant of a hundred items becomes one of any size, with the
// tree's values and distinct item IDs, at the memory cost of one tree.
#ifndef TAGSIFT_SIM_REPLICATED_SPACE_H_
#define TAGSIFT_SIM_REPLICATED_SPACE_H_

#include <memory>

#include "sim/address_space.h"
#include "sim/tree_space.h"

namespace sim {

class ReplicatedSpace : public AddressSpace {
 public:
  ReplicatedSpace(std::shared_ptr<const TreeSpace> tree, std::uint64_t copies);

  Node Root() const override;
  const PositionFaults* Faults(const Node& at) const override;
  std::uint64_t BranchCount(const Node& at) const override;
  void BranchName(const Node& at, std::uint64_t index, OleString* name) const override;
  BranchEntry EnterBranch(const Node& at, std::uint64_t index) const override;
  bool FindBranch(const Node& at, const OLECHAR* name, std::uint64_t* index) const override;
  bool Listed(const Node& at, BrowseKind list, std::uint64_t index,
              const Moment& now) const override;
  std::uint64_t LeafCount(const Node& at) const override;
  void LeafName(const Node& at, std::uint64_t index, OleString* name) const override;
  LeafRef LeafAt(const Node& at, std::uint64_t index) const override;
  bool FindLeaf(const Node& at, const OLECHAR* name, std::uint64_t* index) const override;
  bool FindItem(const OLECHAR* item_id, LeafRef* leaf) const override;
  bool ItemId(const LeafRef& leaf, OleString* id) const override;
  const LeafFaults* Faults(const LeafRef& leaf) const override;
  std::uint32_t PropertyCount(const LeafRef& leaf) const override;
  PropertyInfo PropertyAt(const LeafRef& leaf, std::uint32_t index) const override;
  bool FindProperty(const LeafRef& leaf, DWORD id, std::uint32_t* index) const override;
  HRESULT PropertyValue(const LeafRef& leaf, std::uint32_t index, VARIANT* value) const override;

 private:
  std::shared_ptr<const TreeSpace> tree_;
  std::uint64_t copies_;
};

}  // namespace sim

#endif  // TAGSIFT_SIM_REPLICATED_SPACE_H_
