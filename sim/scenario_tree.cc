// The tree of the scenario format: properties, leaves, branches and links, and the generated
// address spaces.
#include "sim/scenario_parse.h"

namespace sim {
namespace parse {
namespace {

// Needs just the id. The description falls back to the scenario's table and the declared type to
// the type of the value, so a scenario can give a "type" that differs from what its "value" holds.
Property PropertyOf(const Json& object, const std::string& where, const Scenario& scenario) {
  CheckKeys(object, where, {"id", "description", "type", "value", "status"});
  Property property;
  const Json* id = Find(object, "id");
  if (id == nullptr) Fail(where, "a property needs an id");
  property.id = Unsigned32Of(*id, where + ".id");
  // A "description" of the property's own wins over the scenario's table. The table is keyed by
  // property id, so the id has to be read before this point.
  if (const Json* description = Find(object, "description")) {
    property.description = NullableTextOf(*description, where + ".description");
  } else {
    auto it = scenario.descriptions.find(property.id);
    if (it != scenario.descriptions.end()) property.description = it->second;
  }
  if (const Json* value = Find(object, "value")) property.value = ValueOf(*value, where + ".value");
  // Set after the value is read and before "type" is looked at, because this is the default that
  // an explicit type overwrites.
  property.type = property.value.vt;
  if (const Json* type = Find(object, "type")) {
    if (type->is_string()) {
      if (!ParseTypeName(type->get<std::string>(), &property.type)) {
        Fail(where + ".type", "unknown type \"" + type->get<std::string>() + "\"");
      }
    } else {
      const std::int64_t number = IntegerOf(*type, where + ".type");
      // Checked before the cast, which would keep just the low 16 bits: 65539 would otherwise pass
      // as 3, which is VT_I4.
      if (number < 0 || number > 0xFFFF) Fail(where + ".type", "a VARTYPE is a 16-bit number");
      property.type = static_cast<VARTYPE>(number);
    }
  }
  if (const Json* status = Find(object, "status")) property.status = StatusOf(*status, where);
  return property;
}

Appearance AppearanceOf(const Json& object, const std::string& where) {
  CheckKeys(object, where, {"browse_call", "ms"});
  const Json* call = Find(object, "browse_call");
  const Json* ms = Find(object, "ms");
  // The two tests are equal when both keys are missing and when both are present, so exactly one
  // key gets past this line. The else branch below relies on that when it dereferences ms.
  if ((call == nullptr) == (ms == nullptr)) Fail(where, "give one of \"browse_call\" and \"ms\"");
  Appearance appears;
  if (call != nullptr) {
    appears.browse_call = Unsigned32Of(*call, where + ".browse_call");
    if (appears.browse_call == 0) Fail(where + ".browse_call", "calls are counted from 1");
  } else {
    appears.ms = Unsigned32Of(*ms, where + ".ms");
  }
  return appears;
}

Leaf LeafOf(const Json& object, const std::string& where, const OleString& prefix,
            const Scenario& scenario) {
  CheckKeys(object, where, {"name", "id", "properties", "faults", "appears", "disappears"});
  Leaf leaf;
  const Json* name = Find(object, "name");
  if (name == nullptr) Fail(where, "a leaf needs a name");
  leaf.name = TextOf(*name, where + ".name");
  if (const Json* id = Find(object, "id")) {
    leaf.id = NullableTextOf(*id, where + ".id");
  } else {
    // With the prefix "Plant.Area" and the name "Level" the id becomes "Plant.Area.Level". Under
    // an empty prefix it is just "Level", with no leading dot.
    leaf.id = prefix.empty() ? leaf.name : prefix + OLECHAR('.') + leaf.name;
  }
  if (const Json* properties = Find(object, "properties")) {
    if (!properties->is_array()) Fail(where + ".properties", "expected a list");
    for (std::size_t i = 0; i < properties->size(); ++i) {
      leaf.properties.push_back(
          PropertyOf((*properties)[i], where + ".properties[" + std::to_string(i) + "]", scenario));
    }
  }
  if (const Json* faults = Find(object, "faults"))
    leaf.faults = FaultSetOf(*faults, where + ".faults", FaultPlace::kLeaf);
  if (const Json* appears = Find(object, "appears"))
    leaf.appears = AppearanceOf(*appears, where + ".appears");
  if (const Json* disappears = Find(object, "disappears"))
    leaf.disappears = AppearanceOf(*disappears, where + ".disappears");
  return leaf;
}

// Where a move down into `branch` lands: the branch itself, or what its link names.
const Branch* Resolve(const Branch& root, const Branch* branch, int hops) {
  if (!branch->is_link) return branch;
  if (branch->link_target != nullptr) return branch->link_target;
  // Counts how deep links nest, not how long a path is: all steps of one path pass the same hops +
  // 1. Two links that name each other go down to 65 and end here instead of using up the stack. An
  // honest chain nested that deep is refused as well.
  if (hops > 64) throw ParseError("link: the links lead round in a circle of links");
  const Branch* at = &root;
  for (const OleString& name : branch->link_path) {
    const Branch* next = nullptr;
    for (const Branch& child : at->branches) {
      // BranchOf accepts siblings with equal names; a link reaches the first of them in list
      // order.
      if (child.name == name) {
        next = &child;
        break;
      }
    }
    if (next == nullptr) throw ParseError("link: no branch on the path of a link");
    // When the step is a link, the next name is looked up under its target, because the link has
    // no branches of its own.
    at = Resolve(root, next, hops + 1);
  }
  return at;
}

}  // namespace

// Fills *branch in place and recurses into its children. `prefix` is the dotted path of this
// branch itself, which its leaves put before their names. Links are just recorded as paths of
// names; ResolveLinks must run once the whole tree is read, since a link may name a branch that
// comes later.
void BranchOf(const Json& object, const std::string& where, const OleString& prefix, bool root,
              const Scenario& scenario, Branch* branch) {
  CheckKeys(object, where,
            {"name", "leaves", "branches", "faults", "link", "appears", "disappears"});
  if (const Json* name = Find(object, "name")) {
    branch->name = TextOf(*name, where + ".name");
  } else if (!root) {
    Fail(where, "a branch needs a name");
  }
  if (const Json* appears = Find(object, "appears")) {
    if (root) Fail(where + ".appears", "the root is always there");
    branch->appears = AppearanceOf(*appears, where + ".appears");
  }
  if (const Json* disappears = Find(object, "disappears")) {
    if (root) Fail(where + ".disappears", "the root is always there");
    branch->disappears = AppearanceOf(*disappears, where + ".disappears");
  }
  if (const Json* faults = Find(object, "faults")) {
    branch->faults = FaultSetOf(*faults, where + ".faults", FaultPlace::kPosition);
  }
  if (const Json* link = Find(object, "link")) {
    if (root) Fail(where, "the root cannot be a link");
    if (Find(object, "leaves") || Find(object, "branches")) {
      Fail(where, "a link has no leaves or branches of its own");
    }
    if (!link->is_array()) Fail(where + ".link", "expected a list of branch names");
    branch->is_link = true;
    for (std::size_t i = 0; i < link->size(); ++i) {
      branch->link_path.push_back(TextOf((*link)[i], where + ".link[" + std::to_string(i) + "]"));
    }
    // Returning here leaves a link without leaves and branches, so ResolveLinks and AnyAppearance
    // can recurse through the tree without going round through links.
    return;
  }
  if (const Json* leaves = Find(object, "leaves")) {
    if (!leaves->is_array()) Fail(where + ".leaves", "expected a list");
    for (std::size_t i = 0; i < leaves->size(); ++i) {
      branch->leaves.push_back(
          LeafOf((*leaves)[i], where + ".leaves[" + std::to_string(i) + "]", prefix, scenario));
    }
  }
  if (const Json* branches = Find(object, "branches")) {
    if (!branches->is_array()) Fail(where + ".branches", "expected a list");
    // Sized once up front, so that each child is filled at the address it keeps.
    branch->branches.resize(branches->size());
    for (std::size_t i = 0; i < branches->size(); ++i) {
      const std::string at = where + ".branches[" + std::to_string(i) + "]";
      const Json& child = (*branches)[i];
      // The child's name is needed for its prefix before the rest of it is read.
      OleString child_prefix;
      // A child without a name gets an empty prefix and still goes to BranchOf, which reports the
      // missing name with its place.
      if (child.is_object() && child.contains("name")) {
        const OleString name = TextOf(child["name"], at + ".name");
        child_prefix = prefix.empty() ? name : prefix + OLECHAR('.') + name;
      }
      BranchOf(child, at, child_prefix, false, scenario, &branch->branches[i]);
    }
  }
}

// link_target points into the tree itself. After this call the branch lists must not grow or be
// reallocated, and a copy of the tree would still point into the original.
void ResolveLinks(const Branch& root, Branch* branch) {
  if (branch->is_link) branch->link_target = Resolve(root, branch, 0);
  for (Branch& child : branch->branches) ResolveLinks(root, &child);
}

GenerateShape GenerateOf(const Json& object, const std::string& where) {
  CheckKeys(object, where, {"depth", "branches", "items", "properties", "types"});
  GenerateShape recipe;
  const auto number = [&](const char* key, std::uint32_t fallback) {
    const Json* value = Find(object, key);
    return value == nullptr ? fallback : Unsigned32Of(*value, where + "." + key);
  };
  recipe.depth = number("depth", 1);
  recipe.branches = number("branches", 1);
  recipe.items = number("items", 1);
  recipe.properties = number("properties", 0);
  if (const Json* types = Find(object, "types")) {
    if (!types->is_array()) Fail(where + ".types", "expected a list of type names");
    for (const Json& name : *types) {
      VARTYPE type = 0;
      if (!name.is_string() || !ParseTypeName(name.get<std::string>(), &type) ||
          !(IsIntegerType(type) || IsRealType(type) || type == VT_CY || type == VT_BOOL ||
            type == VT_BSTR)) {
        Fail(where + ".types", "types are plain integer, real, CY, BOOL or BSTR names");
      }
      recipe.types.push_back(type);
    }
  }
  // Covers both a missing "types" and an empty list, so the list that is returned has at least one
  // type.
  if (recipe.types.empty()) recipe.types.push_back(VT_R8);
  // The item count must stay an exact double and fit the path numbers.
  double items = recipe.items;
  // Every level multiplies the items by the branches: 1000 items, 100 branches and depth 6 give
  // 1e15 and pass, while depth 7 gives 1e17 and fails. The limit of 9e15 lies just under 2^53, up
  // to which a double holds every integer.
  for (std::uint32_t level = 0; level < recipe.depth && items <= 9e15; ++level)
    items *= recipe.branches;
  if (items > 9e15) Fail(where, "too many items");
  if (recipe.depth > 100000) Fail(where, "too deep");
  if (recipe.properties > 100000) Fail(where, "too many properties");
  return recipe;
}

// Stops at the first timed branch or leaf it meets. A link counts by its own keys; its target is
// not followed, but is visited at its own place in the tree.
bool AnyAppearance(const Branch& branch) {
  if (branch.appears || branch.disappears) return true;
  for (const Leaf& leaf : branch.leaves) {
    if (leaf.appears || leaf.disappears) return true;
  }
  for (const Branch& child : branch.branches) {
    if (AnyAppearance(child)) return true;
  }
  return false;
}

}  // namespace parse
}  // namespace sim
