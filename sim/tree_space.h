// The address space of a scenario's "root" tree.
#ifndef TAGSIFT_SIM_TREE_SPACE_H_
#define TAGSIFT_SIM_TREE_SPACE_H_

#include <memory>
#include <string_view>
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
  bool Listed(const Node& at, BrowseKind list, std::uint64_t index,
              const Moment& now) const override;
  std::uint64_t LeafCount(const Node& at) const override;
  void LeafName(const Node& at, std::uint64_t index, OleString* name) const override;
  LeafRef LeafAt(const Node& at, std::uint64_t index) const override;
  bool FindLeaf(const Node& at, const OLECHAR* name, std::uint64_t* index) const override;
  bool FindBranch(const Node& at, const OLECHAR* name, std::uint64_t* index) const override;
  bool FindItem(const OLECHAR* item_id, LeafRef* leaf) const override;
  bool ItemId(const LeafRef& leaf, OleString* id) const override;
  const LeafFaults* Faults(const LeafRef& leaf) const override;
  std::uint32_t PropertyCount(const LeafRef& leaf) const override;
  PropertyInfo PropertyAt(const LeafRef& leaf, std::uint32_t index) const override;
  bool FindProperty(const LeafRef& leaf, DWORD id, std::uint32_t* index) const override;
  HRESULT PropertyValue(const LeafRef& leaf, std::uint32_t index, VARIANT* value) const override;

 private:
  using NameView = std::basic_string_view<OLECHAR>;
  // The position of each name in one list of a branch, the first of a name winning. A level of
  // a real server may hold a hundred thousand items, each looked up by name.
  using NameIndex = std::unordered_map<NameView, std::uint64_t>;
  struct BranchIndex {
    NameIndex leaves;
    NameIndex branches;
  };

  void Index(const Branch& branch);
  static bool Find(const NameIndex& names, const OLECHAR* name, std::uint64_t* index);

  std::shared_ptr<const Scenario> scenario_;
  // Item ID to leaf, the first leaf in the tree's order winning; links are not followed.
  std::unordered_map<OleString, const sim::Leaf*> items_;
  // The names of every branch of the tree (the root included), viewing the scenario's texts.
  std::unordered_map<const Branch*, BranchIndex> names_;
};

}  // namespace sim

#endif  // TAGSIFT_SIM_TREE_SPACE_H_
