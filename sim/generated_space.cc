/*
 * Computes a whole address space from a few shape numbers instead of storing it. Branches fill the
 * levels above `depth` and items sit only at `depth`; a node is just its level and a path number
 * whose digits in base `branches` are the branch numbers from the root. The constructor builds one
 * table of property columns that all items share, and the other methods only read it. Names, item
 * IDs and values are worked out on each call from the path, the index and the column, so the
 * forward and reverse calculations must stay in step.
 */
#include "sim/generated_space.h"

#include <algorithm>
#include <cstring>

#include "opc/opc_properties.h"
#include "sim/text.h"
#include "sim/values.h"

namespace sim {
namespace {

// A text value, built in a buffer that is reused from call to call.
HRESULT TextValue(const OleString& text, VARIANT* value) {
  // The type is set only after the allocation succeeded, so a failure never leaves a value marked
  // as a string with no string in it.
  value->bstrVal = HandOutBstr(text.data(), text.size());
  if (value->bstrVal == nullptr) return E_OUTOFMEMORY;
  value->vt = VT_BSTR;
  return S_OK;
}

// Each thread has one buffer, which keeps its capacity between calls. The next call on the same
// thread clears it, so two texts cannot be built at once.
OleString& Scratch() {
  thread_local OleString scratch;
  scratch.clear();
  return scratch;
}

void AppendAscii(const char* text, OleString* out) {
  for (; *text != 0; ++text) out->push_back(static_cast<OLECHAR>(*text));
}

}  // namespace

GeneratedSpace::GeneratedSpace(const GenerateShape& shape,
                               const std::map<DWORD, OleString>& descriptions)
    : shape_(shape) {
  // `extra` numbers the generated columns from 0 and feeds their types and values; -1 marks the
  // four fixed columns, whose values PropertyValue makes by id. A configured description wins over
  // the standard name, and an id with neither gets a text such as "Property 5000".
  const auto add = [&](DWORD id, VARTYPE type, int extra) {
    Column column{id, OleString(), type, extra};
    auto it = descriptions.find(id);
    if (it != descriptions.end()) {
      column.description = it->second;
    } else if (const OLECHAR* name = StandardPropertyName(id)) {
      column.description = name;
    } else {
      column.description = OLESTR("Property ");
      AppendDecimal(id, &column.description);
    }
    columns_.push_back(std::move(column));
  };
  add(kPropertyCanonicalDataType, VT_I2, -1);
  add(kPropertyEuUnits, VT_BSTR, -1);
  add(kPropertyItemDescription, VT_BSTR, -1);
  add(kPropertyDefaultDisplay, VT_BSTR, -1);
  DWORD id = 102;
  for (std::uint32_t extra = 0; extra < shape_.properties; ++extra, ++id) {
    // This id already has a fixed column; a second one would leave two columns for one id, of
    // which the lookup table could find only one.
    if (id == kPropertyDefaultDisplay) ++id;
    add(id, shape_.types[extra % shape_.types.size()], static_cast<int>(extra));
  }
  // The fixed columns were not added in id order relative to the generated ones. The table size
  // below relies on the last column having the largest id.
  std::sort(columns_.begin(), columns_.end(),
            [](const Column& a, const Column& b) { return a.id < b.id; });
  // Indexed directly by property id, with -1 for the ids in the gaps, so a lookup needs no search.
  by_id_.assign(columns_.back().id + 1, -1);
  for (std::size_t i = 0; i < columns_.size(); ++i)
    by_id_[columns_[i].id] = static_cast<std::int32_t>(i);
}

// With 10 items, 3 branches and depth 2 this is 10 * 3 * 3 = 90; with depth 0 the items sit at the
// root.
std::uint64_t GeneratedSpace::ItemCount() const {
  std::uint64_t count = shape_.items;
  for (std::uint32_t level = 0; level < shape_.depth; ++level) count *= shape_.branches;
  return count;
}

Node GeneratedSpace::Root() const { return Node(); }

const PositionFaults* GeneratedSpace::Faults(const Node&) const { return nullptr; }

std::uint64_t GeneratedSpace::BranchCount(const Node& at) const {
  return at.level < shape_.depth ? shape_.branches : 0;
}

void GeneratedSpace::BranchName(const Node&, std::uint64_t index, OleString* name) const {
  NumberedName("B", index, name);
}

BranchEntry GeneratedSpace::EnterBranch(const Node& at, std::uint64_t index) const {
  BranchEntry entry;
  entry.entered.level = at.level + 1;
  // With 10 branches per level, B3 gives path 0 * 10 + 3 = 3, and B7 below it gives 3 * 10 + 7 =
  // 37.
  entry.entered.path = at.path * shape_.branches + index;
  return entry;
}

bool GeneratedSpace::FindBranch(const Node& at, const OLECHAR* name, std::uint64_t* index) const {
  std::uint64_t number = 0;
  if (!ParseNumberedName(name, OleLength(name), "B", &number)) return false;
  // Below the last branch level the count is 0, so every name is turned down. `index` is written
  // only on success.
  if (number >= BranchCount(at)) return false;
  *index = number;
  return true;
}

std::uint64_t GeneratedSpace::LeafCount(const Node& at) const {
  return at.level == shape_.depth ? shape_.items : 0;
}

void GeneratedSpace::LeafName(const Node&, std::uint64_t index, OleString* name) const {
  NumberedName("I", index, name);
}

LeafRef GeneratedSpace::LeafAt(const Node& at, std::uint64_t index) const {
  LeafRef leaf;
  leaf.parent = at;
  leaf.index = index;
  return leaf;
}

bool GeneratedSpace::FindLeaf(const Node& at, const OLECHAR* name, std::uint64_t* index) const {
  std::uint64_t number = 0;
  if (!ParseNumberedName(name, OleLength(name), "I", &number)) return false;
  if (number >= LeafCount(at)) return false;
  *index = number;
  return true;
}

// Reads the ID from the root, one segment per dot. At depth 2, "B3.B7.I5" enters two branches and
// ends at item 5, while "B3.I5" fails because its last segment comes at level 1.
bool GeneratedSpace::FindItem(const OLECHAR* item_id, LeafRef* leaf) const {
  Node at;
  const OLECHAR* segment = item_id;
  for (;;) {
    const OLECHAR* end = segment;
    while (*end != 0 && *end != u'.') ++end;
    const std::size_t length = static_cast<std::size_t>(end - segment);
    std::uint64_t number = 0;
    if (*end == 0) {
      if (at.level != shape_.depth || !ParseNumberedName(segment, length, "I", &number) ||
          number >= shape_.items) {
        return false;
      }
      *leaf = LeafAt(at, number);
      return true;
    }
    if (at.level >= shape_.depth || !ParseNumberedName(segment, length, "B", &number) ||
        number >= shape_.branches) {
      return false;
    }
    at = EnterBranch(at, number).entered;
    segment = end + 1;
  }
}

bool GeneratedSpace::ItemId(const LeafRef& leaf, OleString* id) const {
  // The branch numbers from the root are the digits of the path in base `branches`.
  thread_local std::vector<std::uint64_t> digits;
  digits.resize(leaf.parent.level);
  std::uint64_t path = leaf.parent.path;
  for (std::uint32_t level = leaf.parent.level; level > 0; --level) {
    // The remainder is the deepest branch number, so the digits are filled from the end: path 37
    // in base 10 gives 7, then 3. With one branch per level each digit is 0, and the test also
    // keeps a count of 0 from being a divisor.
    digits[level - 1] = shape_.branches > 1 ? path % shape_.branches : 0;
    if (shape_.branches > 1) path /= shape_.branches;
  }
  id->clear();
  for (std::uint64_t digit : digits) {
    id->push_back(u'B');
    AppendDecimal(digit, id);
    id->push_back(u'.');
  }
  id->push_back(u'I');
  AppendDecimal(leaf.index, id);
  return true;
}

const LeafFaults* GeneratedSpace::Faults(const LeafRef&) const { return nullptr; }

std::uint32_t GeneratedSpace::PropertyCount(const LeafRef&) const {
  return static_cast<std::uint32_t>(columns_.size());
}

PropertyInfo GeneratedSpace::PropertyAt(const LeafRef&, std::uint32_t index) const {
  PropertyInfo info;
  info.id = columns_[index].id;
  // Points into the column table, so it is valid only as long as this space lives.
  info.description = &columns_[index].description;
  info.type = columns_[index].type;
  return info;
}

bool GeneratedSpace::FindProperty(const LeafRef&, DWORD id, std::uint32_t* index) const {
  // The size is tested first because the table ends at the largest known id.
  if (id >= by_id_.size() || by_id_[id] < 0) return false;
  *index = static_cast<std::uint32_t>(by_id_[id]);
  return true;
}

HRESULT GeneratedSpace::PropertyValue(const LeafRef& leaf, std::uint32_t index,
                                      VARIANT* value) const {
  static const char* const kUnitNames[] = {"degC", "bar", "m3/h", "%"};
  const Column& column = columns_[index];
  // Numbers the items across the whole tree: with 100 items per branch, path 37 and index 5 give
  // 3705.
  const std::uint64_t item = leaf.parent.path * shape_.items + leaf.index;
  OleString& text = Scratch();
  switch (column.id) {
    case kPropertyCanonicalDataType:
      value->vt = VT_I2;
      // The remainder needs at least one entry in `types`; the constructor needs the same once it
      // adds generated columns.
      value->iVal = static_cast<SHORT>(shape_.types[item % shape_.types.size()]);
      return S_OK;
    case kPropertyEuUnits:
      AppendAscii(kUnitNames[item % 4], &text);
      return TextValue(text, value);
    case kPropertyItemDescription:
      AppendAscii("Generated item ", &text);
      AppendDecimal(item, &text);
      return TextValue(text, value);
    case kPropertyDefaultDisplay:
      AppendAscii("Faceplate", &text);
      return TextValue(text, value);
    default:
      break;
  }
  // Each value of each item has a number of its own, so that no two values of a number type are
  // the same (BOOL aside): no text repeats anywhere in the table.
  const std::uint64_t number = item * shape_.properties + static_cast<std::uint64_t>(column.extra);
  switch (column.type) {
    case VT_BSTR:
      AppendAscii("Text ", &text);
      AppendDecimal(number, &text);
      return TextValue(text, value);
    case VT_BOOL:
      value->boolVal =
          (item + static_cast<std::uint64_t>(column.extra)) % 2 != 0 ? VARIANT_TRUE : VARIANT_FALSE;
      break;
    case VT_R4:
      // Below 2^22 the quarter is still exact.
      value->fltVal = static_cast<FLOAT>(number % 4000000) + 0.25f;
      break;
    case VT_R8:
      value->dblVal = static_cast<double>(number) + 0.25 * (column.extra % 4);
      break;
    case VT_DATE:
      // A minute apart from 2023-03-15 on: every date and time of day its own text.
      value->date = 45000.0 + static_cast<double>(number) / 1440.0;
      break;
    case VT_CY:
      // CY counts ten-thousandths, so number 17 is stored as 175000 and reads as 17.5.
      value->cyVal.int64 = static_cast<LONGLONG>(number) * 10000 + 5000;
      break;
    default:
      value->llVal = static_cast<LONGLONG>(number);  // each integer width takes its low bytes
  }
  value->vt = column.type;
  return S_OK;
}

}  // namespace sim
