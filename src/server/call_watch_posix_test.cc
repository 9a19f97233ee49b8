// The watchdog against the orders of events that a pipe makes possible: a reader that reads late
// and slowly, and a hung call that returns while the watchdog is still writing out the table.
// Each run is a child process of its own, since a time-out ends the process; the test is the
// reader of the child's table pipe, and so decides when the child's writes may go on.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>

#include "base/exit_status.h"
#include "base/failure.h"
#include "base/main_thread_activity.h"
#include "base/output_stream.h"
#include "base/table_output.h"
#include "server/call_watch.h"

namespace {

using std::chrono::milliseconds;

constexpr char kHungCall[] = "RecursiveBrowseItems:GetItemProperties";
constexpr char kTimeOutLine[] =
    "RecursiveBrowseItems:GetItemProperties: Error 8001011F (This operation returned because the "
    "timeout period expired): No answer.\r\n";

struct ChildRun {
  std::string table;
  std::string errors;
  int exit_status = -1;
};

// What the child is given: the table's stream and standard error's, and a pipe on which it tells
// the test that a call has returned.
struct ChildEnds {
  std::FILE* table;
  std::FILE* errors;
  int notice;
};

std::string ReadAll(int fd) {
  std::string bytes;
  char chunk[4096];
  for (ssize_t got; (got = read(fd, chunk, sizeof chunk)) > 0;) bytes.append(chunk, got);
  return bytes;
}

// Runs `child` in a child process whose table goes to a pipe of one page, the least a pipe
// holds, so that the child's writes wait for the test. `read_table` is the test's reading of it,
// given the table pipe and the notice pipe; what is left is read once it returns.
ChildRun RunChild(const std::function<int(const ChildEnds&)>& child,
                  const std::function<std::string(int table, int notice)>& read_table) {
  int table[2], errors[2], notice[2];
  if (pipe(table) != 0 || pipe(errors) != 0 || pipe(notice) != 0) return {};
  fcntl(table[1], F_SETPIPE_SZ, 4096);
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    close(table[0]);
    close(errors[0]);
    close(notice[0]);
    const ChildEnds ends{fdopen(table[1], "wb"), fdopen(errors[1], "wb"), notice[1]};
    _exit(ProcessExitStatus(child(ends)));
  }
  close(table[1]);
  close(errors[1]);
  close(notice[1]);
  ChildRun run;
  run.table = read_table(table[0], notice[0]);
  run.table += ReadAll(table[0]);
  run.errors = ReadAll(errors[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  run.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  close(table[0]);
  close(errors[0]);
  close(notice[0]);
  return run;
}

// Lines of the table the children write: `count` of them, each 20 bytes with its CR LF.
std::string Lines(int count, char letter) {
  std::string lines;
  for (int i = 0; i < count; ++i) {
    char line[32];
    std::snprintf(line, sizeof line, "%c%016d\n", letter, i);
    lines += line;
  }
  return lines;
}

// Where two tables part, for a failure message that does not print tables of 200 KB.
std::string Difference(const std::string& actual, const std::string& expected) {
  if (actual == expected) return "";
  std::size_t at = 0;
  while (at < actual.size() && at < expected.size() && actual[at] == expected[at]) ++at;
  return "the table has " + std::to_string(actual.size()) + " bytes, not " +
         std::to_string(expected.size()) + "; it differs from byte " + std::to_string(at) +
         " on: \"" + actual.substr(at, 60) + "\"";
}

std::string WithCrLf(const std::string& text) {
  std::string bytes;
  for (char c : text) {
    if (c == '\n') bytes += '\r';
    bytes += c;
  }
  return bytes;
}

// Writes the beginning of a table and makes a call that never returns, for the watchdog to end.
HRESULT HangInACall(TableOutput& table) {
  table.stream().Narrow("ItemID\nFIC100");
  gOperationLabel = kHungCall;
  const InsideServerCall inside;
  std::this_thread::sleep_for(std::chrono::seconds(20));
  return S_OK;
}

// The test reads the table only once the child has ended.
std::string ReadNothingEarly(int, int) { return std::string(); }

// Calls that each end within the limit (a tenth of it), twice the limit together, and a wait of
// the tool's own that outlasts it ten times: none of them is a hung call. Then a call that does
// not return: the table's buffered bytes reach their destination, the error line names the label
// with RPC_E_TIMEOUT and the description, and the process ends with that status.
TEST(CallWatchPipeTest, OnlyACallThatOutlivesTheLimitEndsTheProcess) {
  const ChildRun run = RunChild(
      [](const ChildEnds& ends) {
        TableOutput table(nullptr, ends.table);
        OutputStream errors(ends.errors, false);
        CallWatch watch(table, errors, OLESTR("No answer."));
        watch.Start(milliseconds(100));
        for (int call = 0; call < 20; ++call) {
          const InsideServerCall inside;
          std::this_thread::sleep_for(milliseconds(10));
        }
        {
          const OutsideServerCall writing;
          std::this_thread::sleep_for(milliseconds(1000));
        }
        return HangInACall(table);
      },
      ReadNothingEarly);
  EXPECT_EQ(run.table, "ItemID\r\nFIC100");
  EXPECT_EQ(run.errors, kTimeOutLine);
  EXPECT_EQ(run.exit_status, ProcessExitStatus(kCallTimedOut) & 0xFF);
}

// A reader that lets the table wait two seconds, ten times the limit, and then reads it slowly,
// one page every 40 ms: every write of the table waits for it, longer than the limit, between
// calls that answer at once. No write counts against the limit; the run ends whole.
TEST(CallWatchPipeTest, WritesThatWaitForTheReaderAreNotTimedOut) {
  const std::string text = Lines(10000, 'A');  // 200,000 bytes: three buffers and more
  const ChildRun run = RunChild(
      [&text](const ChildEnds& ends) {
        TableOutput table(nullptr, ends.table);
        OutputStream errors(ends.errors, false);
        CallWatch watch(table, errors, OLESTR("No answer."));
        watch.Start(milliseconds(200));
        for (std::size_t at = 0; at < text.size(); at += 20) {
          { const InsideServerCall inside; }
          table.stream().Narrow(text.substr(at, 20).c_str());
        }
        return table.Finish(errors, S_OK);
      },
      [](int table, int) {
        std::this_thread::sleep_for(milliseconds(2000));
        std::string bytes;
        char page[4096];
        for (ssize_t got; (got = read(table, page, sizeof page)) > 0;) {
          bytes.append(page, got);
          std::this_thread::sleep_for(milliseconds(40));
        }
        return bytes;
      });
  EXPECT_EQ(Difference(run.table, WithCrLf(text)), "");
  EXPECT_EQ(run.errors, "");
  EXPECT_EQ(run.exit_status, 0);
}

// A call that hangs past the limit, with the table's last 40,000 bytes still in its buffer and a
// reader that reads nothing: the watchdog's write of them waits. The call then returns (after
// ten times the limit) and the test waits a while longer before it reads. The main thread
// must stay where it is: the table is the lines before the call, whole and alone, and the line
// names the call that hung, not the one the main thread would have made next.
TEST(CallWatchPipeTest, ACallThatReturnsDuringTheWatchdogsWriteChangesNothing) {
  const std::string before = Lines(2000, 'A');
  const ChildRun run = RunChild(
      [&before](const ChildEnds& ends) {
        TableOutput table(nullptr, ends.table);
        OutputStream errors(ends.errors, false);
        CallWatch watch(table, errors, OLESTR("No answer."));
        watch.Start(milliseconds(200));
        table.stream().Narrow(before.c_str());
        gOperationLabel = kHungCall;
        {
          const InsideServerCall inside;
          std::this_thread::sleep_for(milliseconds(2000));
          const char returned = 'r';
          if (write(ends.notice, &returned, 1) != 1) return E_FAIL;
        }
        gOperationLabel = "RecursiveBrowseItems:Next";
        for (int line = 0; line < 5000; ++line) table.stream().Narrow("B is written after\n");
        { const InsideServerCall inside; }
        return table.Finish(errors, S_OK);
      },
      [](int, int notice) {
        char returned = 0;
        if (read(notice, &returned, 1) != 1) return std::string("(no notice)");
        std::this_thread::sleep_for(milliseconds(300));
        return std::string();
      });
  EXPECT_EQ(Difference(run.table, WithCrLf(before)), "");
  EXPECT_EQ(run.errors, kTimeOutLine);
  EXPECT_EQ(run.exit_status, ProcessExitStatus(kCallTimedOut) & 0xFF);
}

// A time-out whose own write of the table fails (a full disk): the line that says so follows the
// time-out line, and the status stays the time-out's.
TEST(CallWatchPipeTest, AFailedWriteAfterATimeOutIsReportedAfterIt) {
  const ChildRun run = RunChild(
      [](const ChildEnds& ends) {
        TableOutput table("/dev/full", nullptr);
        OutputStream errors(ends.errors, false);
        CallWatch watch(table, errors, OLESTR("No answer."));
        watch.Start(milliseconds(200));
        return HangInACall(table);
      },
      ReadNothingEarly);
  EXPECT_EQ(run.errors,
            std::string(kTimeOutLine) + "Could not write output file: No space left on device\r\n");
  EXPECT_EQ(run.exit_status, ProcessExitStatus(kCallTimedOut) & 0xFF);
}

}  // namespace
