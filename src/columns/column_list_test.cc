/*
 * Checks the catalogue of standard properties and the bytes of the header line. HeaderLine
 * completes the set, builds the list from it and writes both through a stream into a temporary
 * file, so the tests cover captions, column order and conversion together.
 */
#include "columns/column_list.h"

#include <gtest/gtest.h>

#include <iterator>

#include "base/output_stream.h"
#include "base/test_stream_file.h"
#include "opc/opc_properties.h"

namespace {

TEST(PropertyCatalogueTest, StandardNamesAndExclusions) {
  ASSERT_EQ(std::size(kStandardProperties), 36u);
  std::vector<DWORD> ids;
  for (const StandardProperty& property : kStandardProperties) ids.push_back(property.id);
  std::vector<DWORD> expected;
  // Inclusive runs of 6, 9, 8 and 13 IDs, which make up the 36 entries; the comparison also fixes
  // their order.
  for (const auto& run : {std::make_pair(1, 6), {100, 108}, {200, 207}, {300, 312}}) {
    for (int id = run.first; id <= run.second; ++id) expected.push_back(id);
  }
  EXPECT_EQ(ids, expected);
  EXPECT_EQ(OleString(StandardPropertyName(108)), OLESTR("Item Timezone"));
  EXPECT_EQ(OleString(StandardPropertyName(311)), OLESTR("Rate of Change Limit"));
  EXPECT_EQ(StandardPropertyName(109), nullptr);
  for (const DWORD id : {2u, 3u, 4u, 201u, 202u, 203u, 300u, 305u}) {
    EXPECT_TRUE(IsExcludedPropertyId(id)) << id;
  }
  for (const DWORD id : {0u, 1u, 5u, 66u, 100u, 101u, 200u, 204u, 301u, 320u, 0x80000002u}) {
    EXPECT_FALSE(IsExcludedPropertyId(id)) << id;
  }
}

// Taken by value, so completing the set leaves the caller's map as it was.
std::string HeaderLine(PropertyNameMap column_set) {
  CompleteColumnSet(column_set);
  const ColumnList columns(column_set);
  TestStreamFile file;
  {
    OutputStream stream(file.get(), false);
    WriteHeaderLine(stream, columns, column_set);
  }
  return file.Contents();
}

TEST(ColumnListTest, NothingDiscoveredGivesTheFourMandatoryColumns) {
  EXPECT_EQ(HeaderLine({}),
            "ItemID\tItem Canonical DataType\tEU Units\tItem Description\tDefault Display\r\n");
}

// Discovered captions stand as they are, empty or strange; columns go by unsigned ID.
TEST(ColumnListTest, DiscoveredColumnsKeepTheirCaptionsInIdOrder) {
  // 0x80000000 comes last only when IDs compare as unsigned. 101 is mandatory but keeps its
  // discovered caption, while 100 is missing and gets its standard name.
  const PropertyNameMap discovered = {
      {0x80000000u, OLESTR("Top bit")},
      {101, OLESTR("Beschreibung")},
      {5, OLESTR("")},
      {7, {0x65E5, 0x672C}},
      {102, OLESTR("High\tEU\n")},
  };
  EXPECT_EQ(HeaderLine(discovered),
            "ItemID\tItem Canonical DataType\t\t??\tEU Units\tBeschreibung\tHigh\tEU\r\n"
            "\tDefault Display\tTop bit\r\n");
}

}  // namespace
