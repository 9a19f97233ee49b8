// A generated address space: `depth` levels of `branches` branches each and `items` items in
// every branch of the deepest level, computed from the numbers as the tree is browsed, so that
// the server's memory does not grow with the number of items.
//
// Names: branches "B0", "B1", ..., items "I0", "I1", ...; item IDs join the names from the
// root with ".": "B3.B0.B7.I42". Each item has the properties 1, 100, 101 and 200 and
// `properties` more from 102 up (200 skipped).
#ifndef TAGSIFT_SIM_GENERATED_SPACE_H_
#define TAGSIFT_SIM_GENERATED_SPACE_H_

#include <map>
#include <vector>

#include "sim/address_space.h"
#include "sim/scenario.h"

namespace sim {

class GeneratedSpace : public AddressSpace {
 public:
  GeneratedSpace(const GenerateShape& shape, const std::map<DWORD, OleString>& descriptions);

  // branches^depth × items.
  std::uint64_t ItemCount() const;

  Node Root() const override;
  const PositionFaults* Faults(const Node& at) const override;
  std::uint64_t BranchCount(const Node& at) const override;
  void BranchName(const Node& at, std::uint64_t index, OleString* name) const override;
  BranchEntry EnterBranch(const Node& at, std::uint64_t index) const override;
  bool FindBranch(const Node& at, const OLECHAR* name, std::uint64_t* index) const override;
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
  struct Column {
    DWORD id;
    OleString description;
    VARTYPE type;
    int extra;  // the number of an additional property, or -1 for a mandatory one
  };

  GenerateShape shape_;
  std::vector<Column> columns_;      // ascending IDs
  std::vector<std::int32_t> by_id_;  // property ID to column, -1 where none
};

}  // namespace sim

#endif  // TAGSIFT_SIM_GENERATED_SPACE_H_
