// The texts of variant_text, each table checked against what oleaut32 writes for the same value
// (tests/coercion holds the full comparison; these are the cases where a fault would show first).
#include "platform/posix/variant_text.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <limits>

namespace {

struct RealCase {
  double value;
  const char* text;
};

double FromBits(std::uint64_t bits) {
  double value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

TEST(VariantTextTest, Doubles) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const RealCase cases[] = {
      {0.0, "0"},
      {-0.0, "0"},  // no sign on negative zero
      {3.25, "3.25"},
      {1.0 / 3.0, "0.333333333333333"},
      {2.0 / 3.0, "0.666666666666667"},
      {0.1 + 0.2, "0.3"},
      {100.0, "100"},
      // Whole numbers are written as integers up to the last one below 10^15.
      {-42.0, "-42"},
      {999999999999999.0, "999999999999999"},
      {9007199254740992.0, "9.00719925474099E+15"},  // 2^53
      // The switch to an exponent: from 10^15 upwards and below 10^-4.
      {1e14, "100000000000000"},
      {123456789012345.0, "123456789012345"},
      {1e15, "1E+15"},
      {999999999999999.9, "1E+15"},  // rounding carries into a new digit and an exponent
      {999999999999999.5, "1E+15"},  // a tie that carries so
      {1234567890123456.0, "1.23456789012346E+15"},
      {1e20, "1E+20"},
      {1e100, "1E+100"},
      {0.0001, "0.0001"},
      {0.000123456789, "0.000123456789"},
      {0.00001, "1E-05"},
      {-1e-100, "-1E-100"},
      {4.9406564584124654e-324, "4.94065645841247E-324"},
      // Exact ties of the 15th digit go away from zero; near ties go the nearer way.
      {251835913.2578125, "251835913.257813"},
      {-251835913.2578125, "-251835913.257813"},
      {7636663103.765625, "7636663103.76563"},
      {FromBits(0x3FE5AABE52225800ull), "0.677092705171845"},    // a hair above a tie
      {FromBits(0x3F79A921B7006ECDull), "0.00626481218207759"},  // a hair below one
      {inf, "INF"},
      {-inf, "-INF"},
      {nan, "NAN"},
      {-nan, "-NAN(IND)"},
      {FromBits(0xFFF0000000000001ull), "-NAN(IND)"},  // signalling, negative
  };
  for (const RealCase& c : cases) EXPECT_EQ(DoubleText(c.value).view(), c.text) << c.text;
}

TEST(VariantTextTest, Singles) {
  const RealCase cases[] = {
      {0.1f, "0.1"},  // seven digits of the float, not the digits of its double
      {1.0f / 3.0f, "0.3333333"},
      {-0.0f, "0"},
      {9999999.0f, "9999999"},
      {12345678.0f, "1.234568E+07"},
      {0.00001f, "1E-05"},
      {3.4028234663852886e38, "3.402823E+38"},
      {1234568.5f, "1234569"},  // tie, away from zero
      {12345.125f, "12345.13"},
      {9999999.5f, "1E+07"},
      {16777216.0f, "1.677722E+07"},
      {std::numeric_limits<float>::infinity(), "INF"},
  };
  for (const RealCase& c : cases) {
    EXPECT_EQ(SingleText(static_cast<float>(c.value)).view(), c.text) << c.text;
  }
}

TEST(VariantTextTest, IntegersCurrencyAndBooleans) {
  EXPECT_EQ(SignedText(std::numeric_limits<std::int64_t>::min()).view(), "-9223372036854775808");
  EXPECT_EQ(UnsignedText(std::numeric_limits<std::uint64_t>::max()).view(), "18446744073709551615");
  // Where the number of digits changes.
  struct UnsignedCase {
    std::uint64_t value;
    const char* text;
  };
  const UnsignedCase unsignedCases[] = {
      {0, "0"},
      {9, "9"},
      {10, "10"},
      {99, "99"},
      {100, "100"},
      {9999999999999999999ull, "9999999999999999999"},
      {10000000000000000000ull, "10000000000000000000"},
  };
  for (const UnsignedCase& c : unsignedCases) EXPECT_EQ(UnsignedText(c.value).view(), c.text);
  EXPECT_EQ(SignedText(-10).view(), "-10");

  struct CurrencyCase {
    std::int64_t units;
    const char* text;
  };
  const CurrencyCase currency[] = {
      {0, "0"},
      {10000, "1"},
      {15000, "1.5"},
      {123456, "12.3456"},
      {-123456, "-12.3456"},
      {1, "0.0001"},
      {-5000, "-0.5"},
      {1001000, "100.1"},
      {std::numeric_limits<std::int64_t>::max(), "922337203685477.5807"},
      {std::numeric_limits<std::int64_t>::min(), "-922337203685477.5808"},
  };
  for (const CurrencyCase& c : currency) EXPECT_EQ(CurrencyText(c.units).view(), c.text) << c.text;

  // A VARIANT_BOOL is written as the number it holds, so a true that is not -1 shows as itself.
  EXPECT_EQ(BoolText(VARIANT_TRUE).view(), "-1");
  EXPECT_EQ(BoolText(VARIANT_FALSE).view(), "0");
  EXPECT_EQ(BoolText(1).view(), "1");
  EXPECT_EQ(BoolText(-2).view(), "-2");
}

TEST(VariantTextTest, Decimals) {
  struct DecimalCase {
    std::uint32_t hi;
    std::uint64_t lo;
    BYTE scale;
    BYTE sign;
    const char* text;
  };
  const DecimalCase cases[] = {
      {0, 0, 0, 0, "0"},
      {0, 0, 5, DECIMAL_NEG, "0"},  // no sign on a zero, whatever its scale
      {0, 150, 2, 0, "1.5"},        // trailing zeros of the scale are dropped
      {0, 150, 2, DECIMAL_NEG, "-1.5"},
      {0, 1, 28, 0, "0.0000000000000000000000000001"},
      {1, 0, 0, 0, "18446744073709551616"},  // the high word counts
      {0xFFFFFFFFu, ~0ull, 0, DECIMAL_NEG, "-79228162514264337593543950335"},
      {0xFFFFFFFFu, ~0ull, 28, 0, "7.9228162514264337593543950335"},
      {0, 1, 0, 0x01, "-1"},  // any sign bit makes it negative
  };
  for (const DecimalCase& c : cases) {
    DECIMAL d;
    std::memset(&d, 0, sizeof d);
    d.Hi32 = c.hi;
    d.Lo64 = c.lo;
    d.scale = c.scale;
    d.sign = c.sign;
    EXPECT_EQ(DecimalText(d), c.text) << c.text;
  }
}

TEST(VariantTextTest, Dates) {
  const double second = 1.0 / 86400.0;
  const RealCase cases[] = {
      {45000.5, "3/15/2023 12:00:00 PM"},
      {46374.0 + 9.25 / 24.0, "12/18/2026 9:15:00 AM"},
      {45000.0, "3/15/2023"},  // midnight: the date alone
      {0.75, "6:00:00 PM"},    // day zero: the time alone
      {0.0, "12:00:00 AM"},
      {2.0, "1/1/1900"},
      {61.0, "3/1/1900"},  // 1900 is no leap year here
      {-36357.5, "6/15/1800 12:00:00 PM"},
      {73110.0, "3/1/2100"},
      // Negative dates count whole days back; the fraction is still the time of that day.
      {-1.25, "12/29/1899 6:00:00 AM"},
      {-0.5, "12:00:00 PM"},
      {-657434.75, "1/1/100 6:00:00 PM"},
      {2958465.0 + 86399 * second, "12/31/9999 11:59:59 PM"},
      // Times round to the second; which parts show is decided before the rounding.
      {0.5 + 0.4 * second, "12:00:00 PM"},
      {0.5 + 0.6 * second, "12:00:01 PM"},
      {1.0 - 0.4 * second, "12:00:00 AM"},
      {45000.9999999, "3/16/2023 12:00:00 AM"},
      {-1.9999999, "12/30/1899 12:00:00 AM"},  // rounds into the next calendar day
      {45000.0 + 0.1 * second, "3/15/2023 12:00:00 AM"},
      // The rounding turns 0.864 microseconds (1e-11 of a day) short of the half second.
      {(100.5 - 0.86e-6) * second, "12:01:41 AM"},
      {(100.5 - 0.87e-6) * second, "12:01:40 AM"},
      {2958465.99999999, "1/1/10000 12:00:00 AM"},
      {std::numeric_limits<double>::quiet_NaN(), "12/30/1899 12:00:00 AM"},
  };
  for (const RealCase& c : cases) {
    ShortText text;
    EXPECT_TRUE(DateText(c.value, &text)) << c.text;
    EXPECT_EQ(text.view(), c.text);
  }
  for (double outside : {-657435.0, 2958466.0, 1e300, std::numeric_limits<double>::infinity(),
                         -std::numeric_limits<double>::infinity()}) {
    ShortText text;
    std::memcpy(text.data, "untouched", 9);
    text.size = 9;
    EXPECT_FALSE(DateText(outside, &text)) << outside;
    EXPECT_EQ(text.view(), "untouched");
  }
}

}  // namespace
