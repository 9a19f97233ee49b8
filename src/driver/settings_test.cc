#include "driver/settings.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

using std::chrono::milliseconds;

TEST(SettingsTest, SecondsWithFractionsBlanksAroundAndTheResolution) {
  struct Case {
    const char* text;
    long long ms;  // -1: no number of seconds
  };
  const Case cases[] = {
      {"30", 30000},
      {"0", 0},
      {"0.5", 500},
      {"1.25", 1250},
      {"120.", 120000},
      {".25", 250},
      {"1e2", 100000},
      {"1e-3", 1},
      {"1000000", 1000000000},
      // Blanks around it are passed over; a positive value below the resolution is the
      // resolution, not "off".
      {"60 ", 60000},
      {" \t5\t ", 5000},
      {"0.0004", 1},
      {"1e-9", 1},
      {"0.0000", 0},
      // No number of seconds from 0 to the maximum.
      {"", -1},
      {" ", -1},
      {"1e300", -1},
      {"1000000.5", -1},
      {"5s", -1},
      {"6 0", -1},
      {"-1", -1},
      {"+1", -1},
      {"nan", -1},
      {"inf", -1},
      {"0x10", -1},
      {"1,5", -1},
      {".", -1},
      {"1e", -1},
      {"abc", -1},
  };
  for (const Case& c : cases) {
    const std::optional<milliseconds> value = SecondsSetting(c.text);
    EXPECT_EQ(value ? value->count() : -1, c.ms) << '"' << c.text << '"';
  }
}

// Unset and blank variables keep the defaults; the first value that is no number of seconds
// names its variable and its value as it stands.
TEST(SettingsTest, EnvironmentReadsEachVariableOrNamesTheBadOne) {
  for (const SettingKey& key : kSettingKeys) unsetenv(key.variable);
  RunSettings settings;
  std::string problem;
  setenv("TAGSIFT_STARTUP_WAIT", "  ", 1);
  setenv("TAGSIFT_BUSY_RETRY", "2.5", 1);
  ASSERT_TRUE(SettingsFromEnvironment(&settings, &problem));
  EXPECT_EQ(settings.startup_wait, RunSettings{}.startup_wait);
  EXPECT_EQ(settings.call_timeout, RunSettings{}.call_timeout);
  EXPECT_EQ(settings.busy_retry, milliseconds(2500));
  setenv("TAGSIFT_CALL_TIMEOUT", "60 s", 1);
  EXPECT_FALSE(SettingsFromEnvironment(&settings, &problem));
  EXPECT_EQ(problem,
            "TAGSIFT_CALL_TIMEOUT=\"60 s\" is not a number of seconds from 0 to 1000000\n");
  for (const SettingKey& key : kSettingKeys) unsetenv(key.variable);
}

}  // namespace
