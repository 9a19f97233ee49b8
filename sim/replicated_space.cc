/*
 * Serves one shared tree as a set of numbered copies while keeping nothing per copy but the count.
 * A position inside a copy is the tree's own Node with the copy number and a level mark stamped on
 * it; EnterBranch stamps both again at each step down. Questions at the root are answered from the
 * count alone, and those inside a copy go to the tree. A leaf carries its copy in `parent`, from
 * which ItemId puts back the prefix that FindItem takes off.
 */
#include "sim/replicated_space.h"

#include "sim/text.h"

namespace sim {
namespace {

// A position of the tree names its branch alone (Node::branch), so the copy it belongs to rides
// along in `path`, and `level` tells the copies' root (0) from a position inside a copy (1).
constexpr char kCopyPrefix[] = "Copy";

bool AtTop(const Node& at) { return at.level == 0; }

Node InCopy(Node tree_node, std::uint64_t copy) {
  tree_node.path = copy;
  tree_node.level = 1;
  return tree_node;
}

}  // namespace

ReplicatedSpace::ReplicatedSpace(std::shared_ptr<const TreeSpace> tree, std::uint64_t copies)
    : tree_(std::move(tree)), copies_(copies) {}

Node ReplicatedSpace::Root() const { return Node(); }

const PositionFaults* ReplicatedSpace::Faults(const Node& at) const {
  return AtTop(at) ? nullptr : tree_->Faults(at);
}

std::uint64_t ReplicatedSpace::BranchCount(const Node& at) const {
  return AtTop(at) ? copies_ : tree_->BranchCount(at);
}

void ReplicatedSpace::BranchName(const Node& at, std::uint64_t index, OleString* name) const {
  if (AtTop(at)) {
    NumberedName(kCopyPrefix, index, name);
  } else {
    tree_->BranchName(at, index, name);
  }
}

BranchEntry ReplicatedSpace::EnterBranch(const Node& at, std::uint64_t index) const {
  if (AtTop(at)) {
    BranchEntry entry;
    entry.entered = InCopy(tree_->Root(), index);
    return entry;
  }
  BranchEntry entry = tree_->EnterBranch(at, index);
  // The entry comes back in the tree's terms, so the copy number of `at` is stamped on again;
  // ItemId needs it however deep the walk goes.
  entry.entered = InCopy(entry.entered, at.path);
  return entry;
}

bool ReplicatedSpace::FindBranch(const Node& at, const OLECHAR* name, std::uint64_t* index) const {
  if (!AtTop(at)) return tree_->FindBranch(at, name, index);
  std::uint64_t copy = 0;
  // Valid numbers run from 0 to copies_ - 1: with 3 copies "Copy2" gives index 2 and "Copy3" is
  // refused. `index` is written on success only.
  if (!ParseNumberedName(name, OleLength(name), kCopyPrefix, &copy) || copy >= copies_) {
    return false;
  }
  *index = copy;
  return true;
}

bool ReplicatedSpace::Listed(const Node& at, BrowseKind list, std::uint64_t index,
                             const Moment& now) const {
  // At the root `index` counts copies, not branches of the tree, so the tree must not be asked
  // about it there.
  return AtTop(at) || tree_->Listed(at, list, index, now);
}

std::uint64_t ReplicatedSpace::LeafCount(const Node& at) const {
  return AtTop(at) ? 0 : tree_->LeafCount(at);
}

void ReplicatedSpace::LeafName(const Node& at, std::uint64_t index, OleString* name) const {
  // Needs a position inside a copy: LeafCount is 0 at the root, so no index is valid there.
  tree_->LeafName(at, index, name);
}

LeafRef ReplicatedSpace::LeafAt(const Node& at, std::uint64_t index) const {
  LeafRef leaf = tree_->LeafAt(at, index);
  leaf.parent = at;
  return leaf;
}

bool ReplicatedSpace::FindLeaf(const Node& at, const OLECHAR* name, std::uint64_t* index) const {
  return !AtTop(at) && tree_->FindLeaf(at, name, index);
}

bool ReplicatedSpace::FindItem(const OLECHAR* item_id, LeafRef* leaf) const {
  // Only the first dot separates copy and tree: "Copy12.Area.Pump" is looked up as "Area.Pump" in
  // copy 12. An ID without a dot names no item.
  const OLECHAR* dot = item_id;
  while (*dot != 0 && *dot != u'.') ++dot;
  std::uint64_t copy = 0;
  if (*dot == 0 ||
      !ParseNumberedName(item_id, static_cast<std::size_t>(dot - item_id), kCopyPrefix, &copy) ||
      copy >= copies_ || !tree_->FindItem(dot + 1, leaf)) {
    return false;
  }
  // Replaces the parent with one that holds the copy number and otherwise a default Node, so it
  // does not say which branch the leaf is in.
  leaf->parent = InCopy(Node(), copy);
  return true;
}

bool ReplicatedSpace::ItemId(const LeafRef& leaf, OleString* id) const {
  OleString tree_id;
  // Asked before `id` is touched, so a leaf without an ID leaves the caller's string alone. With
  // copy 3 and tree ID "A.B" the result is "Copy3.A.B".
  if (!tree_->ItemId(leaf, &tree_id)) return false;
  NumberedName(kCopyPrefix, leaf.parent.path, id);
  id->push_back(u'.');
  id->append(tree_id);
  return true;
}

const LeafFaults* ReplicatedSpace::Faults(const LeafRef& leaf) const { return tree_->Faults(leaf); }

std::uint32_t ReplicatedSpace::PropertyCount(const LeafRef& leaf) const {
  return tree_->PropertyCount(leaf);
}

PropertyInfo ReplicatedSpace::PropertyAt(const LeafRef& leaf, std::uint32_t index) const {
  return tree_->PropertyAt(leaf, index);
}

bool ReplicatedSpace::FindProperty(const LeafRef& leaf, DWORD id, std::uint32_t* index) const {
  return tree_->FindProperty(leaf, id, index);
}

HRESULT ReplicatedSpace::PropertyValue(const LeafRef& leaf, std::uint32_t index,
                                       VARIANT* value) const {
  return tree_->PropertyValue(leaf, index, value);
}

}  // namespace sim
