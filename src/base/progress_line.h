// The progress line: one line on a console that says how far a long export has got, rewritten in
// place a few times a second and erased when the export ends, so that once the run is over the
// console shows what it would show without it.
//
//   Finding the columns: 12800 items so far
//   Writing the table: 4352 of 12800 items (34%), about 2 min left
//
// The walks report their count every kItemsPerProgressReport items; only then is the time read,
// and the line is rewritten only when kProgressRewriteInterval has passed since the last time
// (or since the line was made, so that a short run shows nothing). The text goes back to the
// line's start with a carriage return and blanks out what a longer text left; it never writes a
// line end, and it stays shorter than a console of 80 columns.
#ifndef TAGSIFT_BASE_PROGRESS_LINE_H_
#define TAGSIFT_BASE_PROGRESS_LINE_H_

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

class OutputStream;

// What a walk reports as it goes: the number of items it has met so far, every
// kItemsPerProgressReport of them.
class WalkProgress {
 public:
  virtual void ItemsSoFar(std::uint64_t items) = 0;

 protected:
  ~WalkProgress() = default;
};

// Reading the clock for every item would cost more than the line is worth.
constexpr std::uint64_t kItemsPerProgressReport = 256;
constexpr std::chrono::milliseconds kProgressRewriteInterval{250};

class ProgressLine final : public WalkProgress {
 public:
  using Clock = std::chrono::steady_clock;
  using Now = Clock::time_point (*)();

  // `console` is standard error on a console; it must outlive the line. `now` is the clock.
  explicit ProgressLine(OutputStream& console, Now now = Clock::now);
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;
  // Erases the line: on the way out of a failure too, before its error line is written.
  ~ProgressLine() { Erase(); }

  // The discovery walk's count until BeginExport, then the export walk's.
  void ItemsSoFar(std::uint64_t items) override;
  // The export walk begins; the discovery walk met `total` items.
  void BeginExport(std::uint64_t total);
  // Blanks the line out and leaves the cursor at its start. Nothing when it shows nothing.
  void Erase();

 private:
  std::string ExportText(std::uint64_t items, Clock::time_point now) const;
  void Show(const std::string& text);

  OutputStream& console_;
  const Now now_;
  Clock::time_point last_shown_;
  bool exporting_ = false;
  std::uint64_t total_ = 0;
  Clock::time_point export_began_;
  std::size_t shown_length_ = 0;  // of the console's line, blanks included; 0 when it is empty
};

// The line that stays on the console once a table is complete, where the progress line was shown:
// "7280 items, 19 columns written to plant.txt in 2 min 5 s". `destination` is the output file as
// the command line named it, or null for standard output.
std::string ClosingLineText(std::uint64_t items, std::uint64_t columns, const char* destination,
                            std::chrono::milliseconds spent);

// "0.4 s", "45 s", "2 min 5 s", "1 h 2 min": tenths below 10 s, then the two largest units,
// each rounded down.
std::string DurationText(std::chrono::milliseconds spent);

// "about 40 s left", "about 3 min left", "about 2 h 5 min left": the time rounded up to the
// unit it is given in.
std::string TimeLeftText(std::chrono::seconds left);

#endif  // TAGSIFT_BASE_PROGRESS_LINE_H_
