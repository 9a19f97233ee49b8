// The settings that a run takes from its environment: how long to wait for a server that is still
// starting, how long any one server call may take, and how long a call that a busy server rejects
// is tried again.
#ifndef TAGSIFT_DRIVER_SETTINGS_H_
#define TAGSIFT_DRIVER_SETTINGS_H_

#include <chrono>

#include "server/server_call.h"

struct RunSettings {
  // TAGSIFT_STARTUP_WAIT: how long GetStatus is asked again while the server reports
  // OPC_STATUS_NOCONFIG. Zero: not at all.
  std::chrono::milliseconds startup_wait{30000};
  // TAGSIFT_CALL_TIMEOUT: how long one server call after activation may take before the run
  // ends. Zero: for ever.
  std::chrono::milliseconds call_timeout{120000};
  // TAGSIFT_BUSY_RETRY: how long one call is tried again while the server answers that it is
  // busy. Zero: not at all.
  std::chrono::milliseconds busy_retry{kDefaultBusyBudget};
};

// The settings from the environment. Each variable holds seconds, a decimal fraction allowed
// ("0.5"); a variable that is unset, empty or not a number of seconds from 0 on leaves its
// default.
RunSettings SettingsFromEnvironment();

// `text` read as seconds, or `fallback` when it is null or not a number of seconds from 0 on.
// Values beyond a million seconds count as a million.
std::chrono::milliseconds SecondsSetting(const char* text, std::chrono::milliseconds fallback);

#endif  // TAGSIFT_DRIVER_SETTINGS_H_
