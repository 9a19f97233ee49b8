#include "server/call_watch.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "base/main_thread_activity.h"
#include "base/output_stream.h"
#include "base/table_output.h"

namespace {

using std::chrono::milliseconds;

// A watch that is never started, or started with no limit, ends nothing.
TEST(CallWatchTest, ZeroLimitWatchesNothing) {
  std::FILE* file = std::tmpfile();
  {
    TableOutput table(nullptr, file);
    OutputStream errors(file, false);
    CallWatch unstarted(table, errors, OLESTR(""));
    CallWatch unlimited(table, errors, OLESTR(""));
    unlimited.Start(milliseconds(0));
    const InsideServerCall inside;
    std::this_thread::sleep_for(milliseconds(50));
  }
  std::fclose(file);
}

}  // namespace
