/*
 * Checks SecondsSetting against a table of texts, covering fractions, rounding, the cap and the
 * fallback.
 */
#include "driver/settings.h"

#include <gtest/gtest.h>

namespace {

using std::chrono::milliseconds;

TEST(SettingsTest, SecondsWithFractionsElseTheDefault) {
  // No accepted text below gives 7000, so that result can only be the fallback.
  const milliseconds fallback(7000);
  struct Case {
    const char* text;
    long long ms;
  };
  // "0.0004" is 0.4 ms and rounds to 0; "1e300" is cut to 1e6 seconds, hence 1000000000 ms.
  const Case cases[] = {
      {"30", 30000},
      {"0", 0},
      {"0.5", 500},
      {"1.25", 1250},
      {"120.", 120000},
      {".25", 250},
      {"1e2", 100000},
      {"0.0004", 0},
      {"1e300", 1000000000},
      // Not a number of seconds from 0 on: the default.
      {nullptr, 7000},
      {"", 7000},
      {"5s", 7000},
      {" ", 7000},
      {"-1", 7000},
      {"nan", 7000},
      {"inf", 7000},
      {"1,5", 7000},
      {"abc", 7000},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SecondsSetting(c.text, fallback).count(), c.ms) << (c.text ? c.text : "(null)");
  }
}

}  // namespace
