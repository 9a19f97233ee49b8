/*
 * Checks the exact bytes the progress line sends to a console stream, and the wording of times and
 * of the closing line. The fixture's tests run on a hand-set clock: SetUp resets gNow, Report
 * advances it and passes on a count, and Written returns what reached the temporary file since the
 * previous call. Leaving out a Written call would push its bytes into the next comparison. The
 * text functions need neither clock nor file and are called directly.
 */
#include "base/progress_line.h"

#include <gtest/gtest.h>

#include <string>

#include "base/output_stream.h"
#include "base/test_stream_file.h"

namespace {

using namespace std::chrono_literals;

// The clock the line reads: moved on by the test alone.
ProgressLine::Clock::time_point gNow;
// ProgressLine takes its clock as a plain function pointer, which cannot carry state, so the time
// is a global.
ProgressLine::Clock::time_point Now() { return gNow; }

class ProgressLineTest : public testing::Test {
 protected:
  void SetUp() override { gNow = ProgressLine::Clock::time_point() + 1000s; }

  // What the line wrote since the last call.
  std::string Written() {
    console_.Flush();
    std::string all = file_.Contents();
    std::string added = all.substr(seen_);
    seen_ = all.size();
    return added;
  }

  // Moves the clock on by `later`, reports `items` and returns what the line wrote.
  std::string Report(ProgressLine& line, ProgressLine::Clock::duration later, std::uint64_t items) {
    gNow += later;
    line.ItemsSoFar(items);
    return Written();
  }

  TestStreamFile file_;
  // Declared after file_, whose handle it is built on, and so destroyed before it.
  OutputStream console_{file_.get(), true};
  std::size_t seen_ = 0;
};

TEST_F(ProgressLineTest, RewritesAtMostEveryQuarterSecondAndErasesAtTheEnd) {
  {
    ProgressLine line(console_, Now);
    EXPECT_EQ(Report(line, 0ms, 256), "") << "a run shorter than the interval shows nothing";
    EXPECT_EQ(Report(line, 250ms, 512), "\rFinding the columns: 512 items so far");
    // The skipped report does not restart the interval, so 1 ms more completes the 250 ms.
    EXPECT_EQ(Report(line, 249ms, 768), "");
    EXPECT_EQ(Report(line, 1ms, 1024), "\rFinding the columns: 1024 items so far");

    line.BeginExport(1200);
    EXPECT_EQ(Report(line, 250ms, 256), "\rWriting the table: 256 of 1200 items (21%)");
    // 1.25 s into the export, 1.25 * 176 / 1024 is about 0.21 s, cut to 0 and then raised to the
    // least shown, 1 s.
    EXPECT_EQ(Report(line, 1s, 1024),
              "\rWriting the table: 1024 of 1200 items (85%), about 1 s left");
    // A shorter text blanks out what the longer one left.
    EXPECT_EQ(Report(line, 1s, 512),
              "\rWriting the table: 512 of 1200 items (42%), about 3 s left" + std::string(1, ' '));
  }
  // Erased over its longest text, the cursor back at the line's start.
  EXPECT_EQ(Written(), "\r" + std::string(59, ' ') + "\r");
}

TEST_F(ProgressLineTest, NothingShownIsNothingErased) {
  { ProgressLine line(console_, Now); }
  EXPECT_EQ(Written(), "");
}

TEST_F(ProgressLineTest, ErasedOnceWhenErasedBeforeItsEnd) {
  {
    ProgressLine line(console_, Now);
    Report(line, 1s, 256);
    line.Erase();
    // 37 is the length of the text for 256 items; the destructor then finds a length of 0 and
    // writes nothing.
    EXPECT_EQ(Written(), "\r" + std::string(37, ' ') + "\r");
  }
  EXPECT_EQ(Written(), "");
}

// A tree that grew since the discovery walk, or an empty one, has no share or estimate to show.
TEST_F(ProgressLineTest, MoreItemsThanFoundShowTheCountAlone) {
  ProgressLine line(console_, Now);
  line.BeginExport(0);
  // 256 exceeds the total of 0, so ExportText returns before it divides by the total.
  EXPECT_EQ(Report(line, 2s, 256), "\rWriting the table: 256 items");
  line.BeginExport(256);
  EXPECT_EQ(Report(line, 2s, 256), "\rWriting the table: 256 of 256 items (100%)");
}

TEST(TimeLeftTextTest, RoundsUpInTheUnitItShows) {
  const struct {
    long long seconds;
    const char* text;
  } kCases[] = {
      {0, "about 1 s left"},          {59, "about 59 s left"},
      {60, "about 1 min left"},       {61, "about 2 min left"},
      {3599, "about 1 h 0 min left"}, {3600, "about 1 h 0 min left"},
      {3661, "about 1 h 2 min left"}, {90000, "about 25 h 0 min left"},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(TimeLeftText(std::chrono::seconds(c.seconds)), c.text) << c.seconds;
  }
}

// 3725000 ms is 3725 s: 1 h, then 62 % 60 = 2 min, with the last 5 s dropped. Hours do not roll
// over into days.
TEST(DurationTextTest, TenthsThenTheTwoLargestUnits) {
  const struct {
    long long ms;
    const char* text;
  } kCases[] = {
      {0, "0.0 s"},           {99, "0.0 s"},          {450, "0.4 s"},
      {9999, "9.9 s"},        {10000, "10 s"},        {59999, "59 s"},
      {60000, "1 min 0 s"},   {125000, "2 min 5 s"},  {3599999, "59 min 59 s"},
      {3600000, "1 h 0 min"}, {3725000, "1 h 2 min"}, {90061000, "25 h 1 min"},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(DurationText(std::chrono::milliseconds(c.ms)), c.text) << c.ms;
  }
}

TEST(ClosingLineTextTest, NamesCountsDestinationAndTime) {
  EXPECT_EQ(ClosingLineText(7280, 19, "plant.txt", std::chrono::milliseconds(125000)),
            "7280 items, 19 columns written to plant.txt in 2 min 5 s");
  EXPECT_EQ(ClosingLineText(1, 1, nullptr, std::chrono::milliseconds(400)),
            "1 item, 1 column written to standard output in 0.4 s");
  // Zero takes the plural, and 30 ms is less than one tenth.
  EXPECT_EQ(ClosingLineText(0, 4, "C:\\OPC\\plant.txt", std::chrono::milliseconds(30)),
            "0 items, 4 columns written to C:\\OPC\\plant.txt in 0.0 s");
}

}  // namespace
