/*
 * Plays both walks against DiscoveredItems, a run of Add calls followed by a run of Check calls,
 * and compares the unseen count and first unseen text. A second test gives ItemTextHash
 * near-identical texts and wants distinct hashes. The two belong together: Check compares hashes
 * alone, so a collision would hide a new item.
 */
#include "server/discovered_items.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace {

struct Case {
  const char* about;
  std::vector<std::u16string> discovered;
  std::vector<std::u16string> exported;
  // Counts checks, not distinct texts: A, N, N against a discovered A gives 2.
  std::uint64_t unseen;
  std::u16string first_unseen;
};

TEST(DiscoveredItemsTest, CountsTheExportsItemsThatTheDiscoveryDidNotMeet) {
  const Case cases[] = {
      {"the same items in the same order", {u"A", u"B.C", u"B.D"}, {u"A", u"B.C", u"B.D"}, 0, u""},
      {"fewer items", {u"A", u"B", u"C"}, {u"A", u"C"}, 0, u""},
      {"the same items in another order", {u"A", u"B", u"C"}, {u"C", u"A", u"B"}, 0, u""},
      {"one replaced by another: the same count", {u"A", u"B"}, {u"B", u"N"}, 1, u"N"},
      {"new items before and after the known ones", {u"A"}, {u"X", u"A", u"Y"}, 2, u"X"},
      {"an item listed twice, once discovered", {u"A", u"B"}, {u"A", u"A", u"B"}, 0, u""},
      {"nothing discovered", {}, {u"A", u"B"}, 2, u"A"},
      {"nothing exported", {u"A"}, {}, 0, u""},
      {"the same new item twice", {u"A"}, {u"A", u"N", u"N"}, 2, u"N"},
  };
  for (const Case& c : cases) {
    DiscoveredItems items;
    // Every Add precedes the first Check, because a check out of order sorts the hashes once, and
    // a later Add would break that order.
    for (const std::u16string& text : c.discovered) items.Add(text.c_str());
    // With A, B discovered and A, A, B exported, the second A meets B's hash, which triggers the
    // sort; it and B are then found by binary search.
    for (const std::u16string& text : c.exported) items.Check(text.c_str());
    EXPECT_EQ(items.unseen_count(), c.unseen) << c.about;
    EXPECT_EQ(items.first_unseen(), c.first_unseen) << c.about;
  }
}

// Texts that differ in one unit anywhere, in length alone, or in the high bits of a unit hash
// apart; the hash reads up to the first NUL.
TEST(DiscoveredItemsTest, SimilarTextsHashApart) {
  const std::u16string texts[] = {
      u"",
      u"A",
      u"AA",
      u"AAA",
      u"AAAA",
      u"AAAAA",
      u"AAAAAAAA",
      u"AAAAAAAAA",
      u"AAAB",
      u"BAAA",
      u"AAAAB",
      u"Area1.TI101",
      u"Area1.TI102",
      u"Area2.TI101",
      u"\u8041",
      u"\u0041\u0080",
      u"\uFFFF\uFFFF\uFFFF\uFFFF",
  };
  std::set<std::uint64_t> hashes;
  for (const std::u16string& text : texts) hashes.insert(ItemTextHash(text.c_str()));
  // The set drops duplicates, so equal sizes mean no two texts collided.
  EXPECT_EQ(hashes.size(), std::size(texts));
  const OLECHAR with_nul[] = {'A', 0, 'B', 0};
  EXPECT_EQ(ItemTextHash(with_nul), ItemTextHash(u"A"));
}

}  // namespace
