// The settings that a run takes from its environment: how long to wait for a server that is still
// starting, how long any one server call may take, and how long a call that a busy server rejects
// is tried again. kSettingKeys names each once.
#ifndef TAGSIFT_DRIVER_SETTINGS_H_
#define TAGSIFT_DRIVER_SETTINGS_H_

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>

#include "server/server_call.h"

struct RunSettings {
  // TAGSIFT_STARTUP_WAIT: how long GetStatus is asked again while the server reports
  // OPC_STATUS_NOCONFIG. Zero: not at all.
  std::chrono::milliseconds startup_wait{30000};
  // TAGSIFT_CALL_TIMEOUT: how long one server call, from activation to the last release, may
  // take before the run ends. Zero: for ever.
  std::chrono::milliseconds call_timeout{120000};
  // TAGSIFT_BUSY_RETRY: how long one call is tried again while the server answers that it is
  // busy. Zero: not at all.
  std::chrono::milliseconds busy_retry{kDefaultBusyBudget};
};

// One environment variable of the tool. Every one holds seconds, a decimal fraction allowed
// ("0.5"), from 0 to kLongestSeconds; its default is RunSettings{}'s field.
struct SettingKey {
  const char* variable;
  std::chrono::milliseconds RunSettings::*field;
};

inline constexpr SettingKey kSettingKeys[] = {
    {"TAGSIFT_STARTUP_WAIT", &RunSettings::startup_wait},
    {"TAGSIFT_CALL_TIMEOUT", &RunSettings::call_timeout},
    {"TAGSIFT_BUSY_RETRY", &RunSettings::busy_retry},
};

// The most a setting may say: eleven and a half days, longer than any export, short enough for
// every clock's arithmetic.
constexpr double kLongestSeconds = 1e6;

// `text` read as seconds: blanks (space, tab) before and after it are passed over; a positive
// number below a millisecond, the resolution, counts as one. Null for a text that is no such
// number (a sign, a unit, a comma, hexadecimal, more than kLongestSeconds).
std::optional<std::chrono::milliseconds> SecondsSetting(const char* text);

// The settings from the environment: a variable that is unset, or empty but for blanks, leaves
// its default. For any other value that SecondsSetting does not take, returns false with
// `*problem` naming the variable and its value (one line, with its line end).
bool SettingsFromEnvironment(RunSettings* settings, std::string* problem);

#endif  // TAGSIFT_DRIVER_SETTINGS_H_
