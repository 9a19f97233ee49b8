#include "driver/settings.h"

#include <cmath>
#include <cstdlib>

namespace {

// Eleven and a half days: longer than any export, short enough for every clock's arithmetic.
constexpr double kLongestSeconds = 1e6;

}  // namespace

std::chrono::milliseconds SecondsSetting(const char* text, std::chrono::milliseconds fallback) {
  if (text == nullptr || *text == '\0') return fallback;
  char* end = nullptr;
  // The run never changes the C locale, so the decimal point is '.'.
  double seconds = std::strtod(text, &end);
  if (*end != '\0' || !std::isfinite(seconds) || seconds < 0) return fallback;
  if (seconds > kLongestSeconds) seconds = kLongestSeconds;
  return std::chrono::milliseconds(static_cast<long long>(std::llround(seconds * 1000)));
}

RunSettings SettingsFromEnvironment() {
  RunSettings settings;
  settings.startup_wait =
      SecondsSetting(std::getenv("TAGSIFT_STARTUP_WAIT"), settings.startup_wait);
  settings.call_timeout =
      SecondsSetting(std::getenv("TAGSIFT_CALL_TIMEOUT"), settings.call_timeout);
  settings.busy_retry = SecondsSetting(std::getenv("TAGSIFT_BUSY_RETRY"), settings.busy_retry);
  return settings;
}
