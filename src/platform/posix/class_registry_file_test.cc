/*
 * Checks the registry parser end to end: each test parses a registry text held in a string and
 * queries the resulting object, so no file on disk is needed. The lookups answer a missing entry
 * with false, null or an empty list, and two helpers turn the null into a printable marker. The
 * tests share only constant identifiers, so they can run in any order. The texts mix good and
 * malformed lines, and many expectations rest on the order of those lines.
 */
#include "platform/posix/class_registry_file.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

// The two identifiers differ only in their last byte, 01 against 02, so in byte order the first
// sorts before the second. The listing test relies on that.
const CLSID kFirst = {0x6C1D3A58, 0x2B7E, 0x4F0A, {0x9E, 0x43, 0x7A, 0x5B, 0x2C, 0x9D, 0x1E, 0x01}};
const CLSID kSecond = {
    0x6C1D3A58, 0x2B7E, 0x4F0A, {0x9E, 0x43, 0x7A, 0x5B, 0x2C, 0x9D, 0x1E, 0x02}};

// The marker keeps a missing entry apart from one with empty text, and a failed comparison prints
// it instead of dereferencing null.
std::string ServerOf(const ClassRegistryFile& registry, REFCLSID clsid) {
  const std::string* path = registry.FindServer(clsid);
  return path == nullptr ? "<none>" : *path;
}

std::string ValueOf(const ClassRegistryFile& registry, REFCLSID clsid, const char* name) {
  const std::string* value = registry.FindValue(clsid, name);
  return value == nullptr ? "<none>" : *value;
}

TEST(ClassRegistryFileTest, ReadsTheThreeEntries) {
  ClassRegistryFile registry = ClassRegistryFile::Parse(
      "# demo classes\n"
      "progid Tagsift.Demo {6C1D3A58-2B7E-4F0A-9E43-7A5B2C9D1E01}\n"
      "  progid\tTagsift.Tabbed\t{6c1d3a58-2b7e-4f0a-9e43-7a5b2c9d1e02}  # trailing comment\n"
      "inproc {6C1D3A58-2B7E-4F0A-9E43-7A5B2C9D1E01} /opt/my servers/lib#1.so\r\n"
      "value  {6C1D3A58-2B7E-4F0A-9E43-7A5B2C9D1E01} Scenario /data/demo.json\n"
      "value {6C1D3A58-2B7E-4F0A-9E43-7A5B2C9D1E01} Empty\n"
      "value {6C1D3A58-2B7E-4F0A-9E43-7A5B2C9D1E02} Scenario  two blanks kept inside  \n"
      "progid Tagsift.\xC3\x9C {6C1D3A58-2B7E-4F0A-9E43-7A5B2C9D1E02}");  // no final line feed
  CLSID clsid;
  // ASSERT rather than EXPECT, because clsid starts uninitialised and may be compared only after a
  // successful lookup.
  ASSERT_TRUE(registry.FindClass(u"Tagsift.Demo", &clsid));
  EXPECT_EQ(clsid, kFirst);
  ASSERT_TRUE(registry.FindClass(u"TAGSIFT.TABBED", &clsid));
  EXPECT_EQ(clsid, kSecond);
  // The entry spells this letter as the UTF-8 bytes C3 9C, which is U+00DC, so the match also
  // shows that the text is converted to UTF-16.
  ASSERT_TRUE(registry.FindClass(u"tagsift.\u00DC", &clsid));
  EXPECT_FALSE(registry.FindClass(u"tagsift.\u00FC", &clsid)) << "case folds in ASCII only";
  // A path runs to the end of the line: its blank and its # stay, while the carriage return is
  // dropped. On the progid line above, # after blanks starts a comment.
  EXPECT_EQ(ServerOf(registry, kFirst), "/opt/my servers/lib#1.so");
  EXPECT_EQ(ServerOf(registry, kSecond), "<none>");
  EXPECT_EQ(ValueOf(registry, kFirst, "Scenario"), "/data/demo.json");
  // An entry with a name and no text yields an empty string, not null.
  EXPECT_EQ(ValueOf(registry, kFirst, "Empty"), "");
  EXPECT_EQ(ValueOf(registry, kFirst, "Other"), "<none>");
  // The blanks before the value are separators and go; the two at its end belong to it and stay.
  EXPECT_EQ(ValueOf(registry, kSecond, "Scenario"), "two blanks kept inside  ");
}

TEST(ClassRegistryFileTest, SkipsMalformedLinesAndLetsLaterEntriesWin) {
  ClassRegistryFile registry = ClassRegistryFile::Parse(
      "progid Broken.Clsid {6C1D3A58-2B7E-4F0A-9E43-7A5B2C9D1E0}\n"
      "progid Broken.Trailing {6C1D3A58-2B7E-4F0A-9E43-7A5B2C9D1E01} extra\n"
      "progid {6C1D3A58-2B7E-4F0A-9E43-7A5B2C9D1E01}\n"
      "PROGID Broken.Kind {6C1D3A58-2B7E-4F0A-9E43-7A5B2C9D1E01}\n"
      "inproc {6C1D3A58-2B7E-4F0A-9E43-7A5B2C9D1E02}\n"
      "inproc 6C1D3A58-2B7E-4F0A-9E43-7A5B2C9D1E02 /lib.so\n"
      "value {6C1D3A58-2B7E-4F0A-9E43-7A5B2C9D1E02}\n"
      "#progid Commented {6C1D3A58-2B7E-4F0A-9E43-7A5B2C9D1E01}\n"
      "garbage\n"
      "\n"
      "progid Twice {6C1D3A58-2B7E-4F0A-9E43-7A5B2C9D1E01}\n"
      "progid Twice {6C1D3A58-2B7E-4F0A-9E43-7A5B2C9D1E02}\n"
      "inproc {6C1D3A58-2B7E-4F0A-9E43-7A5B2C9D1E01} /old.so\n"
      "inproc {6C1D3A58-2B7E-4F0A-9E43-7A5B2C9D1E01} /new.so\n");
  CLSID clsid;
  for (const char16_t* progId :
       {u"Broken.Clsid", u"Broken.Trailing", u"Broken.Kind", u"Commented", u"garbage"}) {
    // In order: an identifier one digit short, text after the identifier, an entry word in
    // capitals, a commented line, and a line with no entry word.
    EXPECT_FALSE(registry.FindClass(progId, &clsid)) << testing::PrintToString(OleString(progId));
  }
  // Both inproc lines for this class are malformed, one without a path and one without braces, so
  // neither may register a server.
  EXPECT_EQ(ServerOf(registry, kSecond), "<none>");
  ASSERT_TRUE(registry.FindClass(u"Twice", &clsid));
  EXPECT_EQ(clsid, kSecond);
  EXPECT_EQ(ServerOf(registry, kFirst), "/new.so");
}

const CATID kDa20 = {0x63D5F432, 0xCFE4, 0x11D1, {0xB2, 0xC8, 0x00, 0x60, 0x08, 0x3B, 0xA1, 0xFB}};
const CATID kDa30 = {0xCC603642, 0x66D7, 0x48F1, {0xB6, 0x9A, 0xB6, 0x25, 0xE7, 0x36, 0x52, 0xD7}};

// What a program that lists classes reads: descriptions, categories, and the ProgID of a class.
TEST(ClassRegistryFileTest, ReadsWhatAListingOfClassesNeeds) {
  ClassRegistryFile registry = ClassRegistryFile::Parse(
      "progid Demo.Old {6C1D3A58-2B7E-4F0A-9E43-7A5B2C9D1E02}\n"
      "progid Demo.First {6C1D3A58-2B7E-4F0A-9E43-7A5B2C9D1E01}\n"
      "progid Demo.Second {6C1D3A58-2B7E-4F0A-9E43-7A5B2C9D1E01}\n"
      "progid DEMO.OLD {6C1D3A58-2B7E-4F0A-9E43-7A5B2C9D1E01}  # now the first class's\n"
      "description {6C1D3A58-2B7E-4F0A-9E43-7A5B2C9D1E01} Reactor #1, K\xC3\xBChlung  \n"
      "category {6C1D3A58-2B7E-4F0A-9E43-7A5B2C9D1E01} {CC603642-66D7-48F1-B69A-B625E73652D7}\n"
      "category {6C1D3A58-2B7E-4F0A-9E43-7A5B2C9D1E01} {63D5F432-CFE4-11D1-B2C8-0060083BA1FB}\n"
      "category {6C1D3A58-2B7E-4F0A-9E43-7A5B2C9D1E01} {cc603642-66d7-48f1-b69a-b625e73652d7}\n"
      "category {6C1D3A58-2B7E-4F0A-9E43-7A5B2C9D1E02} {63D5F432-CFE4-11D1-B2C8-0060083BA1FB} x\n"
      "category {6C1D3A58-2B7E-4F0A-9E43-7A5B2C9D1E02} 63D5F432-CFE4-11D1-B2C8-0060083BA1FB\n"
      "value {6C1D3A58-2B7E-4F0A-9E43-7A5B2C9D1E02} Scenario /s.json\n");
  // Three ProgIDs lead to this class by the end of the text. Demo.Old wins because its first entry
  // is the earliest, although that entry named the other class.
  const std::u16string* progId = registry.FindProgId(kFirst);
  ASSERT_NE(progId, nullptr);
  // The ProgID keeps its first spelling and its place although a later entry moved it here.
  EXPECT_EQ(*progId, u"Demo.Old");
  EXPECT_EQ(registry.FindProgId(kSecond), nullptr) << "no ProgID leads to it any more";
  ASSERT_NE(registry.FindDescription(kFirst), nullptr);
  EXPECT_EQ(*registry.FindDescription(kFirst), "Reactor #1, K\xC3\xBChlung  ");
  EXPECT_EQ(registry.FindDescription(kSecond), nullptr);

  // Order of first entries, not sorted: the DA 3.0 category comes first, and its lower-case repeat
  // adds nothing.
  EXPECT_EQ(registry.ImplementedCategories(kFirst), (std::vector<CATID>{kDa30, kDa20}));
  EXPECT_TRUE(registry.ImplementedCategories(kSecond).empty()) << "malformed entries";
  EXPECT_EQ(registry.ClassesImplementing(1, &kDa20), std::vector<CLSID>{kFirst});
  const CATID both[] = {kDa20, kDa30};
  EXPECT_EQ(registry.ClassesImplementing(2, both), std::vector<CLSID>{kFirst}) << "listed once";
  // The second class has no valid category, but its value entry names it, and that is enough for
  // this count.
  EXPECT_EQ(registry.ClassesImplementing(static_cast<ULONG>(-1), nullptr),
            (std::vector<CLSID>{kFirst, kSecond}));
}

// A DA 1.0 server declares itself by a key below its ProgID, not by a category.
TEST(ClassRegistryFileTest, ProgIdsWithAKeyBelowThem) {
  ClassRegistryFile registry = ClassRegistryFile::Parse(
      "progidkey Vendor.Later OPC\n"
      "progidkey vendor.first OPC  # the ProgID's case does not matter\n"
      "progidkey Vendor.Later Other\n"
      "progidkey Vendor.Orphan OPC\n"
      "progidkey Vendor.Broken OPC extra\n"
      "progidkey Vendor.NoName\n"
      "progid Vendor.First {6C1D3A58-2B7E-4F0A-9E43-7A5B2C9D1E01}\n"
      "progid Vendor.Later {6C1D3A58-2B7E-4F0A-9E43-7A5B2C9D1E02}\n"
      "progid Vendor.Broken {6C1D3A58-2B7E-4F0A-9E43-7A5B2C9D1E02}\n"
      "progid Vendor.NoName {6C1D3A58-2B7E-4F0A-9E43-7A5B2C9D1E02}\n");
  using Listed = std::vector<std::pair<std::u16string, CLSID>>;
  // The progidkey lines come before the progid lines and name Vendor.Later first, yet the result
  // follows the progid lines in order and spelling. Vendor.Broken and Vendor.NoName do lead to a
  // class, so their absence shows that their malformed key lines were skipped.
  EXPECT_EQ(registry.ProgIdsWithKey("OPC"),
            (Listed{{u"Vendor.First", kFirst}, {u"Vendor.Later", kSecond}}))
      << "in the order of the ProgIDs, without one that leads nowhere";
  EXPECT_EQ(registry.ProgIdsWithKey("Other"), (Listed{{u"Vendor.Later", kSecond}}));
  EXPECT_EQ(registry.ProgIdsWithKey("opc").size(), 2u) << "nor does the key's";
}

TEST(ClassRegistryFileTest, AnEmptyFileKnowsNothing) {
  ClassRegistryFile registry = ClassRegistryFile::Parse("");
  CLSID clsid;
  EXPECT_FALSE(registry.FindClass(u"", &clsid));
  EXPECT_EQ(ServerOf(registry, kFirst), "<none>");
}

}  // namespace
