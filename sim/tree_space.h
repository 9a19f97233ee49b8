// The address space of a scenario's "root" tree.
#ifndef TAGSIFT_SIM_TREE_SPACE_H_
#define TAGSIFT_SIM_TREE_SPACE_H_

#include <memory>
#include <unordered_map>

#include "sim/address_space.h"
#include "sim/scenario.h"

namespace sim {

class TreeSpace : public AddressSpace {
 public:
  // Keeps the scenario alive; it must have no `generate`.
  explicit TreeSpace(std::shared_ptr<const Scenario> scenario);

  Node Root() const override;
  const PositionFaults* Faults(const Node& at) const override;
  std::uint64_t BranchCount(const Node& at) const override;
  void BranchName(const Node& at, std::uint64_t index, OleString* name) const override;
  BranchEntry EnterBranch(const Node& at, std::uint64_t index) const override;
  std::uint64_t LeafCount(const Node& at) const override;
  void LeafName(const Node& at, std::uint64_t index, OleString* name) const override;
  LeafRef LeafAt(const Node& at, std::uint64_t index) const override;
  bool FindItem(const OLECHAR* item_id, LeafRef* leaf) const override;
  bool ItemId(const LeafRef& leaf, OleString* id) const override;
  const LeafFaults* Faults(const LeafRef& leaf) const override;
  std::uint32_t PropertyCount(const LeafRef& leaf) const override;
  PropertyInfo PropertyAt(const LeafRef& leaf, std::uint32_t index) const override;
  bool FindProperty(const LeafRef& leaf, DWORD id, std::uint32_t* index) const override;
  HRESULT PropertyValue(const LeafRef& leaf, std::uint32_t index, VARIANT* value) const override;

 private:
  void Index(const Branch& branch);

  std::shared_ptr<const Scenario> scenario_;
  // Item ID to leaf, the first leaf in the tree's order winning; links are not followed.
  std::unordered_map<OleString, const sim::Leaf*> items_;
};

}  // namespace sim

#endif  // TAGSIFT_SIM_TREE_SPACE_H_
