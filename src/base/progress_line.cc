/*
 * Turns item counts and clock readings into one console line that overwrites itself, and words the
 * times shown there and in the closing line. A count that passes the time check in ItemsSoFar
 * becomes text there or in ExportText and goes out through Show. BeginExport sets the total and
 * start time that ExportText works from, so it has to come before the export's first count. Show
 * and Erase share shown_length_, the number of places to blank.
 */
#include "base/progress_line.h"

#include "base/output_stream.h"

namespace {

// An estimate from the first moments of the export says little.
constexpr std::chrono::seconds kEstimateAfter{1};

}  // namespace

ProgressLine::ProgressLine(OutputStream& console, Now now)
    : console_(console), now_(now), last_shown_(now()) {}

void ProgressLine::ItemsSoFar(std::uint64_t items) {
  const Clock::time_point now = now_();
  if (now - last_shown_ < kProgressRewriteInterval) return;
  // Moved on only when the line is rewritten, so reports skipped in between still add up to a full
  // interval.
  last_shown_ = now;
  if (exporting_) {
    Show(ExportText(items, now));
  } else {
    Show("Finding the columns: " + std::to_string(items) + " items so far");
  }
}

void ProgressLine::BeginExport(std::uint64_t total) {
  exporting_ = true;
  total_ = total;
  export_began_ = now_();
}

std::string ProgressLine::ExportText(std::uint64_t items, Clock::time_point now) const {
  std::string text = "Writing the table: " + std::to_string(items);
  // A server whose tree grew since the discovery walk has no share to show.
  if (items > total_) return text + " items";
  text +=
      " of " + std::to_string(total_) + " items (" + std::to_string(items * 100 / total_) + "%)";
  const Clock::duration spent = now - export_began_;
  if (items == 0 || items == total_ || spent < kEstimateAfter) return text;
  // Takes the remaining items to need as long each as those done: 2.25 s for 512 of 1200 leaves
  // 2.25 * 688 / 512, about 3.02, cut to 3 s.
  const auto left = std::chrono::duration_cast<std::chrono::seconds>(
      spent * static_cast<double>(total_ - items) / static_cast<double>(items));
  return text + ", " + TimeLeftText(left);
}

void ProgressLine::Show(const std::string& text) {
  console_.Char('\r');
  console_.Narrow(text.c_str());
  for (std::size_t i = text.size(); i < shown_length_; ++i) console_.Char(' ');
  console_.EndPrint();
  // Does not shrink before Erase, because the blanks behind a shorter text still belong to the
  // line.
  if (text.size() > shown_length_) shown_length_ = text.size();
}

void ProgressLine::Erase() {
  if (shown_length_ == 0) return;
  console_.Char('\r');
  for (std::size_t i = 0; i < shown_length_; ++i) console_.Char(' ');
  console_.Char('\r');
  console_.EndPrint();
  shown_length_ = 0;
}

std::string TimeLeftText(std::chrono::seconds left) {
  const long long seconds = left.count() < 1 ? 1 : left.count();
  if (seconds < 60) return "about " + std::to_string(seconds) + " s left";
  // Rounds up: 61 s gives 120 / 60 = 2 min.
  const long long minutes = (seconds + 59) / 60;
  if (minutes < 60) return "about " + std::to_string(minutes) + " min left";
  return "about " + std::to_string(minutes / 60) + " h " + std::to_string(minutes % 60) +
         " min left";
}

namespace {

std::string Counted(std::uint64_t count, const char* noun) {
  return std::to_string(count) + " " + noun + (count == 1 ? "" : "s");
}

}  // namespace

std::string ClosingLineText(std::uint64_t items, std::uint64_t columns, const char* destination,
                            std::chrono::milliseconds spent) {
  return Counted(items, "item") + ", " + Counted(columns, "column") + " written to " +
         (destination != nullptr ? destination : "standard output") + " in " + DurationText(spent);
}

std::string DurationText(std::chrono::milliseconds spent) {
  // Cuts rather than rounds: 9999 ms is 99 tenths, shown as 9.9 s.
  const long long tenths = spent.count() < 0 ? 0 : spent.count() / 100;
  if (tenths < 100) return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) + " s";
  const long long seconds = tenths / 10;
  if (seconds < 60) return std::to_string(seconds) + " s";
  if (seconds < 3600) {
    return std::to_string(seconds / 60) + " min " + std::to_string(seconds % 60) + " s";
  }
  return std::to_string(seconds / 3600) + " h " + std::to_string(seconds / 60 % 60) + " min";
}
