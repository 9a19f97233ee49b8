#include "server/discovered_items.h"

#include <algorithm>

namespace {

constexpr std::uint64_t kMultiplier = 0x9E3779B97F4A7C15ull;

// A bijection of 64 bits: an odd multiplier, then the high bits folded into the low ones.
std::uint64_t Mix(std::uint64_t value) {
  value *= kMultiplier;
  return value ^ (value >> 29);
}

}  // namespace

// Four units fill one 64-bit word, which is mixed in at once: one multiplication per four units
// of each item text, in both walks. The last, partial word and the length go in at the end.
std::uint64_t ItemTextHash(const OLECHAR* text) {
  std::uint64_t hash = kMultiplier;
  std::uint64_t word = 0;
  std::uint64_t length = 0;
  for (; text[length] != 0; ++length) {
    word = word << 16 | text[length];
    if ((length & 3) == 3) {
      hash = Mix(hash ^ word);
      word = 0;
    }
  }
  return Mix(Mix(hash ^ word) ^ length);
}

bool DiscoveredItems::Met(std::uint64_t hash) {
  if (!sorted_) {
    if (next_ < hashes_.size() && hashes_[next_] == hash) {
      ++next_;
      return true;
    }
    std::sort(hashes_.begin(), hashes_.end());
    sorted_ = true;
  }
  return std::binary_search(hashes_.begin(), hashes_.end(), hash);
}

void DiscoveredItems::Check(const OLECHAR* item_text) {
  if (Met(ItemTextHash(item_text))) return;
  if (unseen_count_++ == 0) first_unseen_ = item_text;
}
