#include "server/discovered_items.h"

#include <algorithm>

namespace {

constexpr std::uint64_t kMultiplier = 0x9E3779B97F4A7C15ull;

// A bijection of 64 bits: an odd multiplier, then the high bits folded into the low ones.
std::uint64_t Mix(std::uint64_t value) {
  value *= kMultiplier;
  return value ^ (value >> 29);
}

// The last, partial word and the length go in at the end.
std::uint64_t Finish(std::uint64_t hash, std::uint64_t word, std::uint64_t length) {
  return Mix(Mix(hash ^ word) ^ length);
}

}  // namespace

// Four units fill one 64-bit word, which is mixed in at once: one multiplication per four units
// of each item text, in both walks. The word is filled unit by unit as written out here, so that
// a unit costs its load, its test and its shift: every item text passes here twice.
std::uint64_t ItemTextHash(const OLECHAR* text) {
  std::uint64_t hash = kMultiplier;
  for (std::uint64_t length = 0;; length += 4, text += 4) {
    if (text[0] == 0) return Finish(hash, 0, length);
    std::uint64_t word = text[0];
    if (text[1] == 0) return Finish(hash, word, length + 1);
    word = word << 16 | text[1];
    if (text[2] == 0) return Finish(hash, word, length + 2);
    word = word << 16 | text[2];
    if (text[3] == 0) return Finish(hash, word, length + 3);
    hash = Mix(hash ^ (word << 16 | text[3]));
  }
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
