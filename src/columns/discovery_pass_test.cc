#include "columns/discovery_pass.h"

#include <gtest/gtest.h>

#include <deque>
#include <string>

#include "server/test_browse_server.h"

namespace {

// Runs the pass over `root` and hands back what it collected.
PropertyNameMap Discover(FakeBranch root) {
  FakeBrowseServer server(std::move(root));
  PropertyNameMap column_set;
  server.AddRef();
  const ComPtr<IOPCBrowseServerAddressSpace> browse(&server);
  DiscoverColumns(column_set, browse, OPC_NS_HIERARCHIAL);
  EXPECT_EQ(server.depth(), 0);
  return column_set;
}

TEST(DiscoveryPassTest, CollectsReportedPropertiesLaterCaptionsWinning) {
  FakeBranch root;
  root.items = {
      {OLESTR("A"),
       {{1, OLESTR("Type A"), nullptr},
        {2, OLESTR("Value"), nullptr},    // excluded
        {305, OLESTR("Limit"), nullptr},  // excluded
        {100, OLESTR("Units"), nullptr},
        {0x80000001u, OLESTR(""), nullptr}}},
      {OLESTR("B"), {{100, nullptr, nullptr}, {7, nullptr, nullptr}}},  // null: no change
  };
  root.branches = {{OLESTR("Area"), {{OLESTR("C"), {{1, OLESTR("Type C"), nullptr}}}}, {}}};
  const PropertyNameMap expected = {
      {1, OLESTR("Type C")}, {100, OLESTR("Units")}, {0x80000001u, OLESTR("")}};
  EXPECT_EQ(Discover(std::move(root)), expected);
}

// A count without the arrays that should come with it is taken as a failed answer; the arrays
// that did come are still freed (the sanitizer build sees a leak otherwise).
TEST(DiscoveryPassTest, AnswerWithoutItsArraysAddsNothing) {
  const std::vector<FakeProperty> properties = {{101, OLESTR("Text"), nullptr},
                                                {102, OLESTR("High"), nullptr}};
  FakeBranch root;
  root.items = {{OLESTR("no ids"), properties},
                {OLESTR("no descriptions"), properties},
                {OLESTR("no types"), {{103, OLESTR("Low"), nullptr}}}};
  root.items[0].omit_ids = true;
  root.items[1].omit_descriptions = true;
  root.items[2].omit_types = true;  // the types are never read, so this answer counts
  const PropertyNameMap expected = {{103, OLESTR("Low")}};
  EXPECT_EQ(Discover(std::move(root)), expected);
}

// Servers report their IDs in any order: each ID keeps the description of its last report
// however far apart its reports stand, within one answer too.
TEST(DiscoveryPassTest, LastCaptionWinsWhateverTheOrderOfTheIds) {
  std::deque<OleString> texts;
  auto property = [&](DWORD id, const char* item) {
    std::string text = std::string(item) + " " + std::to_string(id);
    texts.emplace_back(text.begin(), text.end());
    return FakeProperty{id, texts.back().c_str(), nullptr};
  };
  FakeItem descending{OLESTR("descending"), {}};
  for (DWORD id = 5030; id > 5000; --id) descending.properties.push_back(property(id, "D"));
  FakeItem every_seventh{OLESTR("every seventh"), {}};
  for (DWORD id = 5001; id <= 5030; id += 7) every_seventh.properties.push_back(property(id, "S"));
  FakeItem twice{OLESTR("twice"), {property(5030, "T"), property(7, "T"), property(5030, "U")}};
  FakeBranch root;
  root.items = {descending, every_seventh, twice};

  PropertyNameMap expected;
  for (DWORD id = 5001; id <= 5030; ++id) {
    const char* item = id == 5030 ? "U" : (id - 5001) % 7 == 0 ? "S" : "D";
    const std::string text = std::string(item) + " " + std::to_string(id);
    expected[id] = OleString(text.begin(), text.end());
  }
  expected[7] = OLESTR("T 7");
  EXPECT_EQ(Discover(std::move(root)), expected);
}

}  // namespace
