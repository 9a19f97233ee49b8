#include "server/call_watch.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "base/exit_status.h"
#include "base/failure.h"
#include "base/output_stream.h"
#include "server/server_call.h"

namespace {

using std::chrono::milliseconds;

std::string Contents(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << file.rdbuf();
  return bytes.str();
}

// Calls that each end within the limit, a write to the system and a pause of the tool's own that
// both outlast it: none of them is a hung call. Then a call that does not return: the table's
// buffered bytes reach the file, the error line names the label with RPC_E_TIMEOUT and the
// description, and the process ends with that status.
TEST(CallWatchDeathTest, OnlyACallThatOutlivesTheLimitEndsTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::string path = testing::TempDir() + "call_watch_table.txt";
  std::remove(path.c_str());
  const auto run = [&path] {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    OutputStream table(file, false, true);
    OutputStream errors(stderr, false);
    CallWatch watch(table, errors, OLESTR("No answer within the limit."));
    watch.Start(milliseconds(200));
    for (int call = 0; call < 10; ++call) {
      NoteServerCall();
      std::this_thread::sleep_for(milliseconds(50));
    }
    {
      const OutsideServerCall writing;
      std::this_thread::sleep_for(milliseconds(600));
    }
    table.Narrow("ItemID\nFIC100");
    gOperationLabel = "RecursiveBrowseItems:GetItemProperties";
    NoteServerCall();
    std::this_thread::sleep_for(std::chrono::seconds(20));
    std::fprintf(stderr, "the call returned\n");
    std::_Exit(0);
  };
  EXPECT_EXIT(run(), testing::ExitedWithCode(ProcessExitStatus(kCallTimedOut) & 0xFF),
              "^RecursiveBrowseItems:GetItemProperties: Error 8001011F \\(.*\\): No answer within "
              "the limit\\.\r\n$");
  EXPECT_EQ(Contents(path), "ItemID\r\nFIC100");
  std::remove(path.c_str());
}

// A watch that is never started, or started with no limit, ends nothing.
TEST(CallWatchTest, ZeroLimitWatchesNothing) {
  std::FILE* file = std::tmpfile();
  {
    OutputStream table(file, false, true);
    OutputStream errors(file, false);
    CallWatch unstarted(table, errors, OLESTR(""));
    CallWatch unlimited(table, errors, OLESTR(""));
    unlimited.Start(milliseconds(0));
    NoteServerCall();
    std::this_thread::sleep_for(milliseconds(50));
  }
  std::fclose(file);
}

}  // namespace
