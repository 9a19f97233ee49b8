#include "columns/discovery_pass.h"

#include <gtest/gtest.h>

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

}  // namespace
