#include "driver/settings.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

// The problem line names the maximum.
static_assert(kLongestSeconds == 1e6, "the problem line says 1000000");

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// Decimal digits with at most one point, and an exponent: what strtod reads beside hexadecimal
// numbers, "inf" and "nan", which are no seconds for a person to write.
bool LooksDecimal(const std::string& text) {
  if (text.empty() || std::strchr("0123456789.", text[0]) == nullptr) return false;
  return text.find_first_not_of("0123456789.eE+-") == std::string::npos;
}

std::string Trimmed(const char* text) {
  const char* begin = text;
  while (IsBlank(*begin)) ++begin;
  const char* end = begin + std::strlen(begin);
  while (end > begin && IsBlank(end[-1])) --end;
  return std::string(begin, end);
}

}  // namespace

std::optional<std::chrono::milliseconds> SecondsSetting(const char* text) {
  const std::string number = Trimmed(text);
  if (!LooksDecimal(number)) return std::nullopt;
  char* end = nullptr;
  // The run never changes the C locale, so the decimal point is '.'.
  const double seconds = std::strtod(number.c_str(), &end);
  if (*end != '\0' || !(seconds >= 0 && seconds <= kLongestSeconds)) return std::nullopt;
  const long long ms = std::llround(seconds * 1000);
  return std::chrono::milliseconds(ms == 0 && seconds > 0 ? 1 : ms);
}

bool SettingsFromEnvironment(RunSettings* settings, std::string* problem) {
  for (const SettingKey& key : kSettingKeys) {
    const char* text = std::getenv(key.variable);
    if (text == nullptr || Trimmed(text).empty()) continue;
    const std::optional<std::chrono::milliseconds> value = SecondsSetting(text);
    if (!value) {
      *problem = std::string(key.variable) + "=\"" + text +
                 "\" is not a number of seconds from 0 to 1000000\n";
      return false;
    }
    settings->*key.field = *value;
  }
  return true;
}
