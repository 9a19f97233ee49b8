/*
 * Serves a scenario's tree by position and by name. The constructor walks the tree once and fills
 * one map of names for each branch and one of item IDs for the whole tree; later calls follow the
 * pointer held in a Node or LeafRef, or look a text up in those maps. The pointers and the name
 * keys refer straight into the scenario, so its vectors must not change. An index that a Find
 * method yields fits the by-position methods, which check no range.
 */
#include "sim/tree_space.h"

#include "sim/text.h"
#include "sim/values.h"

namespace sim {
namespace {

const Branch& BranchOf(const Node& at) { return *static_cast<const Branch*>(at.branch); }
const Leaf& LeafOf(const LeafRef& leaf) { return *static_cast<const Leaf*>(leaf.leaf); }

}  // namespace

TreeSpace::TreeSpace(std::shared_ptr<const Scenario> scenario) : scenario_(std::move(scenario)) {
  Index(scenario_->root);
}

void TreeSpace::Index(const Branch& branch) {
  BranchIndex& names = names_[&branch];
  names.leaves.reserve(branch.leaves.size());
  for (std::uint64_t i = 0; i < branch.leaves.size(); ++i) {
    const Leaf& leaf = branch.leaves[i];
    // emplace leaves an existing entry alone: leaves named A, B, A give A at 0 and B at 1, and
    // FindLeaf never yields the third.
    names.leaves.emplace(NameView(leaf.name), i);
    if (leaf.id) items_.emplace(*leaf.id, &leaf);
  }
  names.branches.reserve(branch.branches.size());
  for (std::uint64_t i = 0; i < branch.branches.size(); ++i) {
    names.branches.emplace(NameView(branch.branches[i].name), i);
  }
  // Leaves go in before child branches, so for a repeated ID a leaf here beats one deeper down. A
  // link's target is not visited, which keeps a link back to an ancestor from recursing for ever.
  for (const Branch& child : branch.branches) Index(child);
}

// The argument ends at its first NUL, so a listed name that holds one is never found.
bool TreeSpace::Find(const NameIndex& names, const OLECHAR* name, std::uint64_t* index) {
  auto it = names.find(NameView(name, OleLength(name)));
  if (it == names.end()) return false;
  *index = it->second;
  return true;
}

bool TreeSpace::FindLeaf(const Node& at, const OLECHAR* name, std::uint64_t* index) const {
  // at() throws std::out_of_range for a branch that Index did not visit, so a link's target must
  // itself be a branch of this tree.
  return Find(names_.at(&BranchOf(at)).leaves, name, index);
}

bool TreeSpace::FindBranch(const Node& at, const OLECHAR* name, std::uint64_t* index) const {
  return Find(names_.at(&BranchOf(at)).branches, name, index);
}

Node TreeSpace::Root() const {
  Node root;
  root.branch = &scenario_->root;
  return root;
}

const PositionFaults* TreeSpace::Faults(const Node& at) const { return BranchOf(at).faults.get(); }

std::uint64_t TreeSpace::BranchCount(const Node& at) const { return BranchOf(at).branches.size(); }

void TreeSpace::BranchName(const Node& at, std::uint64_t index, OleString* name) const {
  *name = BranchOf(at).branches[index].name;
}

BranchEntry TreeSpace::EnterBranch(const Node& at, std::uint64_t index) const {
  const Branch& listed = BranchOf(at).branches[index];
  BranchEntry entry;
  entry.entered.branch = listed.is_link ? listed.link_target : &listed;
  // These are the faults of the listed branch, the link itself, while Faults on the entered node
  // reads the target's.
  entry.faults = listed.faults.get();
  entry.is_link = listed.is_link;
  return entry;
}

bool TreeSpace::Listed(const Node& at, BrowseKind list, std::uint64_t index,
                       const Moment& now) const {
  const Branch& branch = BranchOf(at);
  if (list == kBranchList) {
    const Branch& listed = branch.branches[index];
    return IsListed(listed.appears, listed.disappears, now);
  }
  const Leaf& listed = branch.leaves[index];
  return IsListed(listed.appears, listed.disappears, now);
}

std::uint64_t TreeSpace::LeafCount(const Node& at) const { return BranchOf(at).leaves.size(); }

void TreeSpace::LeafName(const Node& at, std::uint64_t index, OleString* name) const {
  *name = BranchOf(at).leaves[index].name;
}

LeafRef TreeSpace::LeafAt(const Node& at, std::uint64_t index) const {
  LeafRef leaf;
  leaf.leaf = &BranchOf(at).leaves[index];
  return leaf;
}

bool TreeSpace::FindItem(const OLECHAR* item_id, LeafRef* leaf) const {
  auto it = items_.find(OleString(item_id));
  if (it == items_.end()) return false;
  leaf->leaf = it->second;
  return true;
}

bool TreeSpace::ItemId(const LeafRef& leaf, OleString* id) const {
  const Leaf& l = LeafOf(leaf);
  if (!l.id) return false;
  *id = *l.id;
  return true;
}

const LeafFaults* TreeSpace::Faults(const LeafRef& leaf) const { return LeafOf(leaf).faults.get(); }

std::uint32_t TreeSpace::PropertyCount(const LeafRef& leaf) const {
  return static_cast<std::uint32_t>(LeafOf(leaf).properties.size());
}

PropertyInfo TreeSpace::PropertyAt(const LeafRef& leaf, std::uint32_t index) const {
  const Property& property = LeafOf(leaf).properties[index];
  PropertyInfo info;
  info.id = property.id;
  // Points into the scenario's own text, not at a copy; null means no description.
  info.description = property.description ? &*property.description : nullptr;
  info.type = property.type;
  return info;
}

bool TreeSpace::FindProperty(const LeafRef& leaf, DWORD id, std::uint32_t* index) const {
  const std::vector<Property>& properties = LeafOf(leaf).properties;
  for (std::uint32_t i = 0; i < properties.size(); ++i) {
    if (properties[i].id == id) {
      *index = i;
      return true;
    }
  }
  return false;
}

HRESULT TreeSpace::PropertyValue(const LeafRef& leaf, std::uint32_t index, VARIANT* value) const {
  const Property& property = LeafOf(leaf).properties[index];
  const HRESULT made = MakeVariant(property.value, value);
  // A failure to build the value outranks the scenario's status. Otherwise that status is returned
  // as it stands, so a failing one can come with a filled value that the caller still has to
  // clear.
  return FAILED(made) ? made : property.status;
}

}  // namespace sim
