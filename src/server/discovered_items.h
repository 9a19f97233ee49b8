// What the discovery walk met, so that the export walk can tell an item whose properties were
// asked for from one that the server listed only afterwards (new, moved or renamed in between).
#ifndef TAGSIFT_SERVER_DISCOVERED_ITEMS_H_
#define TAGSIFT_SERVER_DISCOVERED_ITEMS_H_

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/com.h"

// A 64-bit hash of `text` (not null) up to its first NUL. Two different item texts of one server
// share a hash with a chance of about n² / 2^65 for n items: for a million items, 1 in 3·10^7.
std::uint64_t ItemTextHash(const OLECHAR* text);

// The item texts (the item ID, or the browse name when the server gave none) of one discovery
// walk, kept as their hashes: 8 bytes an item, at most 16 while the list grows. The export walk
// checks each item it writes against them, in walk order first (both walks meet the same items
// in the same order while the address space stays as it was, so each check is one comparison),
// then, from the first item that breaks the order, by a search of the hashes sorted once.
class DiscoveredItems {
 public:
  DiscoveredItems() = default;
  DiscoveredItems(const DiscoveredItems&) = delete;
  DiscoveredItems& operator=(const DiscoveredItems&) = delete;

  // The discovery walk met `item_text`.
  void Add(const OLECHAR* item_text) { hashes_.push_back(ItemTextHash(item_text)); }

  // The export walk writes `item_text`: counts it, and keeps a copy of the first such text, when
  // the discovery walk did not meet it. Items that only the discovery walk met are no concern:
  // every column they gave is still a column.
  void Check(const OLECHAR* item_text);

  // How many of the export's items the discovery did not meet, and the text of the first one.
  std::uint64_t unseen_count() const { return unseen_count_; }
  const OleString& first_unseen() const { return first_unseen_; }

 private:
  bool Met(std::uint64_t hash);

  std::vector<std::uint64_t> hashes_;  // in walk order until `sorted_`
  std::size_t next_ = 0;               // where the export walk stands in walk order
  bool sorted_ = false;
  std::uint64_t unseen_count_ = 0;
  OleString first_unseen_;
};

#endif  // TAGSIFT_SERVER_DISCOVERED_ITEMS_H_
