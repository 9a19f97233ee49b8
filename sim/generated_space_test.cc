/*
 * Tests compare what browsing the generated space yields with what the numbers of its shape
 * predict. Most build a GeneratedSpace directly from a GenerateShape and take their Nodes and
 * LeafRefs from the space itself, starting at Root() and going down through EnterBranch. The last
 * one goes through the COM browse interface of a server made from scenario text, where the
 * position is state that each ChangeBrowsePosition moves.
 */
#include "sim/generated_space.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <utility>

#include "sim/enum_string.h"
#include "sim/test_util.h"

namespace sim {
namespace {

// Walks the whole space through the interface as the tool walks a server, counting the items
// and checking that every item ID leads back to its item.
std::uint64_t CountItems(const GeneratedSpace& space, const Node& at) {
  // The leaves of this node are counted here; the loop below only checks their IDs.
  std::uint64_t items = space.LeafCount(at);
  OleString id;
  for (std::uint64_t i = 0; i < space.LeafCount(at); ++i) {
    const LeafRef leaf = space.LeafAt(at, i);
    space.ItemId(leaf, &id);
    LeafRef found;
    EXPECT_TRUE(space.FindItem(id.c_str(), &found));
    EXPECT_EQ(found.parent.path, leaf.parent.path);
    EXPECT_EQ(found.index, leaf.index);
  }
  // Recursion goes as deep as the shape, and every node is visited, so this suits small shapes.
  for (std::uint64_t b = 0; b < space.BranchCount(at); ++b) {
    items += CountItems(space, space.EnterBranch(at, b).entered);
  }
  return items;
}

TEST(GeneratedSpaceTest, ItemCountsOfItsShapes) {
  struct Case {
    std::uint32_t depth, branches, items;
    std::uint64_t expected;
  };
  // The expected count is branches^depth × items: 10^3 × 2 = 2000. At depth 0 the root itself
  // holds the items and the 5 branches play no part; with 0 branches below the root nothing is
  // reachable, so the 9 items per branch give 0.
  const Case cases[] = {
      {0, 5, 7, 7}, {1, 3, 4, 12}, {3, 10, 2, 2000}, {2, 0, 9, 0}, {40, 1, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.depth << "/" << c.branches << "/" << c.items);
    GenerateShape shape;
    shape.depth = c.depth;
    shape.branches = c.branches;
    shape.items = c.items;
    shape.types = {VT_R8};
    GeneratedSpace space(shape, {});
    EXPECT_EQ(space.ItemCount(), c.expected);
    EXPECT_EQ(CountItems(space, space.Root()), c.expected);
  }
}

TEST(GeneratedSpaceTest, NamesIdsAndProperties) {
  GenerateShape shape;
  shape.depth = 2;
  shape.branches = 12;
  shape.items = 3;
  shape.properties = 100;  // reaches past 200, which is skipped
  shape.types = {VT_R8, VT_BSTR, VT_BOOL, VT_I4};
  GeneratedSpace space(shape, {{102, ToOle("Setpoint")}});
  const Node b11 = space.EnterBranch(space.EnterBranch(space.Root(), 11).entered, 0).entered;
  OleString text;
  space.LeafName(b11, 2, &text);
  EXPECT_EQ(text, ToOle("I2"));
  space.ItemId(space.LeafAt(b11, 2), &text);
  EXPECT_EQ(text, ToOle("B11.B0.I2"));
  LeafRef leaf;
  // In order: a branch past B11, an item past I2, a level too few, a level too many, a leading
  // zero, an empty item name, an empty ID, and a name without a number.
  for (const char* bad :
       {"B12.B0.I2", "B11.B0.I3", "B11.I2", "B11.B0.B0.I2", "B11.B00.I2", "B11.B0.", "", "X"}) {
    EXPECT_FALSE(space.FindItem(ToOle(bad).c_str(), &leaf)) << bad;
  }
  ASSERT_TRUE(space.FindItem(ToOle("B11.B0.I2").c_str(), &leaf));
  // The 4 mandatory properties and the 100 additional ones.
  ASSERT_EQ(space.PropertyCount(leaf), 104u);
  std::vector<DWORD> ids;
  for (std::uint32_t i = 0; i < space.PropertyCount(leaf); ++i)
    ids.push_back(space.PropertyAt(leaf, i).id);
  EXPECT_TRUE(std::is_sorted(ids.begin(), ids.end()));
  EXPECT_EQ(std::count(ids.begin(), ids.end(), DWORD{200}), 1);
  // 102 to 199 are 98 IDs; with 200 left to the mandatory property, the remaining two are 201 and
  // 202.
  EXPECT_EQ(ids.back(), 202u);
  std::uint32_t index = 0;
  ASSERT_TRUE(space.FindProperty(leaf, 102, &index));
  EXPECT_EQ(*space.PropertyAt(leaf, index).description, ToOle("Setpoint"));
  EXPECT_EQ(space.PropertyAt(leaf, index).type, VT_R8);
  // 103 has no entry in the descriptions passed in, so it shows the default text; its type is the
  // second of the shape's list, as 102 has the first.
  ASSERT_TRUE(space.FindProperty(leaf, 103, &index));
  EXPECT_EQ(*space.PropertyAt(leaf, index).description, ToOle("Low EU"));
  EXPECT_EQ(space.PropertyAt(leaf, index).type, VT_BSTR);
  // The read below still uses the index of 103, so it relies on a failed lookup leaving `index`
  // alone.
  EXPECT_FALSE(space.FindProperty(leaf, 2, &index));
  VARIANT value;
  VariantInit(&value);
  EXPECT_EQ(space.PropertyValue(leaf, index, &value), S_OK);
  EXPECT_EQ(value.vt, VT_BSTR);
  VariantClear(&value);
}

// The benchmark's worst case for the export's memo of converted texts: no value of a number type
// comes twice, neither within an item nor across items.
TEST(GeneratedSpaceTest, NoNumberValueRepeats) {
  GenerateShape shape;
  shape.depth = 1;
  shape.branches = 30;
  shape.items = 40;
  shape.properties = 12;
  shape.types = {VT_R8, VT_I4, VT_CY, VT_DATE, VT_R4, VT_UI8};
  GeneratedSpace space(shape, {});
  // The type is part of the key, since equal bits under different types are different values.
  std::set<std::pair<VARTYPE, std::uint64_t>> seen;
  std::size_t values = 0;
  for (std::uint64_t b = 0; b < shape.branches; ++b) {
    const Node branch = space.EnterBranch(space.Root(), b).entered;
    for (std::uint64_t i = 0; i < shape.items; ++i) {
      const LeafRef leaf = space.LeafAt(branch, i);
      for (std::uint32_t p = 0; p < space.PropertyCount(leaf); ++p) {
        if (space.PropertyAt(leaf, p).id < 102 || space.PropertyAt(leaf, p).id == 200) continue;
        VARIANT value;
        // Zeroed in full, which VariantInit does not promise: a 4-byte value such as VT_I4 is read
        // below through the 8-byte ullVal, and stray upper bytes could hide a repeat.
        std::memset(&value, 0, sizeof value);
        ASSERT_EQ(space.PropertyValue(leaf, p, &value), S_OK);
        const std::uint64_t bits = value.vt == VT_R4 ? value.ulVal : value.ullVal;
        EXPECT_TRUE(seen.emplace(value.vt, bits).second) << value.vt << " " << bits;
        ++values;
      }
    }
  }
  // Shows that the loops reached every additional property: 102 to 113 on each item, none of them
  // near 200.
  EXPECT_EQ(values, 30u * 40u * 12u);
}

TEST(GeneratedSpaceTest, FlatListNamesAMillionItemsInOrder) {
  GenerateShape shape;
  shape.depth = 3;
  shape.branches = 10;
  shape.items = 1000;
  shape.types = {VT_R8};
  auto space = std::make_shared<GeneratedSpace>(shape, std::map<DWORD, OleString>{});
  std::unique_ptr<NameSource> names = ListNames(space, space->Root(), kFlatList);
  OleString name;
  std::uint64_t count = 0;
  OleString last;
  while (names->Next(&name)) {
    if (count == 0) {
      EXPECT_EQ(name, ToOle("B0.B0.B0.I0"));
    }
    ++count;
    last = name;
  }
  // 10^3 branches at the deepest level × 1000 items.
  EXPECT_EQ(count, 1000000u);
  EXPECT_EQ(last, ToOle("B9.B9.B9.I999"));
}

TEST(GeneratedSpaceTest, ChainServesOneItemAtTheBottom) {
  ComPtr<IOPCBrowseServerAddressSpace> browse = MakeServer(R"({"chain": 300})");
  for (int level = 0; level < 300; ++level) {
    // A level above the bottom has no items of its own, only the branch B0 to go down.
    ASSERT_EQ(Browse(browse.get(), OPC_LEAF), std::vector<std::string>{}) << level;
    ASSERT_EQ(browse->ChangeBrowsePosition(OPC_BROWSE_DOWN, OLESTR("B0")), S_OK) << level;
  }
  EXPECT_EQ(Browse(browse.get(), OPC_LEAF), std::vector<std::string>{"I0"});
  EXPECT_EQ(Browse(browse.get(), OPC_BRANCH), std::vector<std::string>{});
  TaskMem<OLECHAR> id;
  OleString name = ToOle("I0");
  ASSERT_EQ(browse->GetItemID(name.data(), id.Receive()), S_OK);
  // Each of the 300 levels adds "B0." (3 characters) and the item adds "I0" (2): 902.
  EXPECT_EQ(OleLength(id.get()), 300u * 3 + 2);
}

}  // namespace
}  // namespace sim
