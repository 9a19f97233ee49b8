#include "server/browse_walk.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/failure.h"
#include "platform/com_ptr.h"
#include "server/test_browse_server.h"

namespace {

// Labels that name their calls, so that the fake's log shows which one was set for each call.
constexpr BrowseWalkLabels kLabels = {
    "qi", "items", "next item", "item id", "branches", "next branch", "move",
};

class ItemRecorder : public BrowseItemVisitor {
 public:
  void VisitItem(IOPCItemProperties* properties, LPWSTR, LPWSTR item_id) override {
    EXPECT_NE(properties, nullptr);
    item_ids.push_back(AsciiOf(item_id));
  }
  std::vector<std::string> item_ids;
};

struct Walked {
  HRESULT status = S_OK;
  std::string description;  // the failure's, if any
  std::string label;        // the operation label when the walk ended
  std::vector<std::string> item_ids;
  int deepest = 0;
  std::vector<std::string> calls;
};

Walked Walk(FakeBranch root) {
  FakeBrowseServer server(std::move(root));
  ItemRecorder recorder;
  Walked walked;
  gOperationLabel = nullptr;
  server.AddRef();
  {
    const ComPtr<IOPCBrowseServerAddressSpace> browse(&server);
    try {
      const std::uint64_t items =
          WalkBrowseTree(browse.get(), OPC_NS_HIERARCHIAL, kLabels, recorder);
      // The count is of the visits: an item listed twice is met twice.
      EXPECT_EQ(items, recorder.item_ids.size());
    } catch (const Failure& failure) {
      walked.status = failure.Error();
      walked.description = AsciiOf(failure.Description().get());
    }
  }
  // Every enumerator and properties interface went, on the way out of a failure too.
  EXPECT_EQ(server.references(), 0u);
  walked.label = gOperationLabel != nullptr ? gOperationLabel : "";
  walked.item_ids = std::move(recorder.item_ids);
  walked.deepest = server.deepest();
  walked.calls = server.calls();
  return walked;
}

// The depth bound: 256 levels below the start are walked, a 257th is not entered, and a branch
// that leads back to the root ends there too instead of running the stack out.
TEST(BrowseWalkTest, DepthBound) {
  FakeBranch cycle;
  cycle.items = {{OLESTR("A"), {}}};
  cycle.branches = {{OLESTR("again"), {}, {}, true}};
  const HRESULT too_deep = HRESULT_FROM_WIN32(ERROR_STACK_OVERFLOW);
  struct Case {
    const char* name;
    FakeBranch root;
    HRESULT status;
    std::size_t items;  // how many item visits the walk made
  };
  const Case cases[] = {
      {"256 levels", FakeChain(kMaxBrowseDepth), S_OK, 1},
      {"257 levels", FakeChain(kMaxBrowseDepth + 1), too_deep, 0},
      {"a cycle", cycle, too_deep, kMaxBrowseDepth + 1},  // A at each level, the start's too
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Walked walked = Walk(c.root);
    EXPECT_EQ(walked.status, c.status);
    EXPECT_EQ(walked.deepest, kMaxBrowseDepth);
    EXPECT_EQ(walked.item_ids.size(), c.items);
    if (c.status != S_OK) {
      EXPECT_EQ(walked.label, "move");
      EXPECT_EQ(walked.description, AsciiOf(kBrowseTooDeepDescription));
    }
  }
  std::string bottom;
  for (int level = 0; level < kMaxBrowseDepth; ++level) bottom += "b.";
  EXPECT_EQ(Walk(FakeChain(kMaxBrowseDepth)).item_ids, std::vector<std::string>{bottom + "bottom"});
}

// Every call in order with the label set for it, and when each enumerator and each level's
// properties interface goes: the enumerator first, on the way out of a failure as well. Every
// advance runs under its enumeration's label, also the one after a whole subtree, since a failed
// advance ends the walk.
TEST(BrowseWalkTest, LabelOfEachCallAndReleaseOrder) {
  FakeBranch root;
  root.items = {{OLESTR("A"), {}}};
  root.branches = {{OLESTR("Area1"), {{OLESTR("B"), {}}}, {}},
                   {OLESTR("Area2"), {{OLESTR("C"), {}}}, {}}};
  root.branches[1].items[0].get_item_id_status = E_FAIL;
  const Walked walked = Walk(root);
  EXPECT_EQ(walked.status, E_FAIL);
  EXPECT_EQ(walked.item_ids, (std::vector<std::string>{"A", "Area1.B"}));
  const std::vector<std::string> expected = {
      "QueryInterface IOPCItemProperties @qi",
      "BrowseOPCItemIDs leaf @items",
      "Next @next item",
      "GetItemID A @item id",
      "Next @next item",
      "Release IEnumString",
      "BrowseOPCItemIDs branch @branches",
      "Next @next branch",
      "ChangeBrowsePosition down Area1 @move",
      "QueryInterface IOPCItemProperties @qi",
      "BrowseOPCItemIDs leaf @items",
      "Next @next item",
      "GetItemID B @item id",
      "Next @next item",
      "Release IEnumString",
      "BrowseOPCItemIDs branch @branches",
      "Next @next branch",
      "Release IEnumString",
      "Release IOPCItemProperties",
      "ChangeBrowsePosition up @move",
      "Next @next branch",
      "ChangeBrowsePosition down Area2 @move",
      "QueryInterface IOPCItemProperties @qi",
      "BrowseOPCItemIDs leaf @items",
      "Next @next item",
      "GetItemID C @item id",
      "Release IEnumString",  // Area2's items, as the failure unwinds
      "Release IOPCItemProperties",
      "Release IEnumString",  // the start's branches
      "Release IOPCItemProperties",
  };
  EXPECT_EQ(walked.calls, expected);
}

}  // namespace
