// The decimal digits of an unsigned integer, written from the last one back into text of bytes
// or of UTF-16 units. Inline: VariantChangeType writes nearly every number of an export this way.
#ifndef TAGSIFT_PLATFORM_POSIX_DECIMAL_DIGITS_H_
#define TAGSIFT_PLATFORM_POSIX_DECIMAL_DIGITS_H_

#include <cstddef>
#include <cstdint>
#include <cstring>

// The two digits of each number from 0 to 99, in order: two digits per division, since one by
// 100 costs what one by 10 does.
inline constexpr char kDigitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

namespace decimal_digits_internal {

// kDigitPairs in units of type `Unit`, so that a pair is one copy of two units.
template <class Unit>
struct DigitPairsOf {
  Unit units[200];
  constexpr DigitPairsOf() : units() {
    for (int i = 0; i < 200; ++i) units[i] = static_cast<Unit>(kDigitPairs[i]);
  }
};
template <class Unit>
inline constexpr DigitPairsOf<Unit> kDigitPairsOf;

struct PowersOfTen {
  std::uint64_t values[20];  // 10^0 to 10^19, the largest below 2^64
  constexpr PowersOfTen() : values() {
    std::uint64_t power = 1;
    for (std::uint64_t& value : values) {
      value = power;
      power *= 10;  // wraps after the last, unused
    }
  }
};
inline constexpr PowersOfTen kPowersOfTen;

}  // namespace decimal_digits_internal

// The number of decimal digits of `value` (one for zero), from its number of bits: 1233 / 4096 is
// just under log10(2), so the guess is the count or one short of it. (Setting the lowest bit
// changes no count, and gives zero its one digit.)
inline std::size_t DigitCount(std::uint64_t value) {
  value |= 1;
  const unsigned bits = 64 - static_cast<unsigned>(__builtin_clzll(value));
  const unsigned guess = (bits * 1233) >> 12;
  return guess + (value >= decimal_digits_internal::kPowersOfTen.values[guess] ? 1 : 0);
}

// The magnitude of `value`, without the overflow of negating the most negative value.
inline std::uint64_t Magnitude(std::int64_t value) {
  return value < 0 ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
}

// Writes the DigitCount(value) digits of `value`, the last one just before `end`.
template <class Unit>
void WriteDigitsBefore(std::uint64_t value, Unit* end) {
  const Unit* const pairs = decimal_digits_internal::kDigitPairsOf<Unit>.units;
  while (value >= 100) {
    const std::size_t pair = static_cast<std::size_t>(value % 100);
    value /= 100;
    end -= 2;
    std::memcpy(end, pairs + 2 * pair, 2 * sizeof(Unit));
  }
  if (value >= 10) {
    std::memcpy(end - 2, pairs + 2 * value, 2 * sizeof(Unit));
  } else {
    end[-1] = static_cast<Unit>('0' + value);
  }
}

#endif  // TAGSIFT_PLATFORM_POSIX_DECIMAL_DIGITS_H_
