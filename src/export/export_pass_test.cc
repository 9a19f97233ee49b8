#include "export/export_pass.h"

#include <gtest/gtest.h>

#include "base/failure.h"
#include "base/output_stream.h"
#include "base/test_stream_file.h"
#include "server/test_browse_server.h"

namespace {

class ExportPassTest : public testing::Test {
 protected:
  // Runs the pass over `root` for the columns `ids`; the table's bytes land in `table_`.
  void Export(FakeBranch root, std::vector<DWORD> ids) {
    FakeBrowseServer server(std::move(root));
    server.AddRef();
    {
      const ComPtr<IOPCBrowseServerAddressSpace> browse(&server);
      OutputStream stream(table_.get(), false);
      try {
        WriteItemLines(stream, browse, OPC_NS_HIERARCHIAL, static_cast<DWORD>(ids.size()),
                       ids.data());
      } catch (const Failure& failure) {
        status_ = failure.Error();
      }
    }
    EXPECT_EQ(server.references(), 0u);
  }

  TestStreamFile table_;
  HRESULT status_ = S_OK;
};

// A count without the arrays that should come with it is taken as a failed answer: the item's
// line is its ID alone, and the arrays that did come are still cleared and freed.
TEST_F(ExportPassTest, AnswerWithoutItsArraysGivesShortLine) {
  const std::vector<FakeProperty> properties = {{100, OLESTR("Units"), OLESTR("m")},
                                                {101, OLESTR("Text"), OLESTR("Pump\ttwo")}};
  FakeBranch root;
  root.items = {{OLESTR("full"), properties},
                {OLESTR("no values"), properties},
                {OLESTR("no statuses"), properties}};
  root.items[1].omit_values = true;
  root.items[2].omit_errors = true;
  Export(std::move(root), {1, 100, 101, 200});
  EXPECT_EQ(status_, S_OK);
  EXPECT_EQ(table_.Contents(), "full\t\tm\tPump\ttwo\t\r\nno values\r\nno statuses\r\n");
}

}  // namespace
