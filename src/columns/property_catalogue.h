// The property catalogue: tagsift's fixed knowledge of OPC item properties.
#ifndef TAGSIFT_COLUMNS_PROPERTY_CATALOGUE_H_
#define TAGSIFT_COLUMNS_PROPERTY_CATALOGUE_H_

#include <cstdint>
#include <map>

#include "platform/com.h"

// Property ID to name (or caption), ordered by the ID as an unsigned 32-bit number.
using PropertyNameMap = std::map<DWORD, OleString>;

// The standard names of the 36 OPC DA item properties, filled by FillStandardPropertyNames.
// Lives for the whole process.
extern PropertyNameMap gStandardPropertyNames;

// Always columns of the table, whether or not an item reports them: canonical data type,
// engineering units, description, default display.
constexpr DWORD kMandatoryPropertyIds[] = {1, 100, 101, 200};

// Properties that describe an item's current state rather than the item, and so never become
// columns through discovery: value, quality, timestamp, current foreground and background
// colour, current blink, condition status, limit exceeded.
constexpr DWORD kExcludedPropertyIds[] = {2, 3, 4, 201, 202, 203, 300, 305};

// Stores the 36 standard names into gStandardPropertyNames; a second fill changes nothing.
void FillStandardPropertyNames();

// Every property ID of every item passes the exclusion test in discovery, so it is one bit
// looked up in a mask made from kExcludedPropertyIds at compile time rather than a search. An ID
// beyond the mask's 320 bits in the list stops the build.
struct PropertyIdMask {
  std::uint64_t words[5];
};

constexpr PropertyIdMask MakeExcludedPropertyMask() {
  PropertyIdMask mask{};
  for (const DWORD id : kExcludedPropertyIds) mask.words[id / 64] |= std::uint64_t{1} << (id % 64);
  return mask;
}

inline constexpr PropertyIdMask kExcludedPropertyMask = MakeExcludedPropertyMask();

inline bool IsExcludedPropertyId(DWORD id) {
  return id < 64 * 5 && ((kExcludedPropertyMask.words[id / 64] >> (id % 64)) & 1) != 0;
}

#endif  // TAGSIFT_COLUMNS_PROPERTY_CATALOGUE_H_
