// The property catalogue: tagsift's fixed knowledge of OPC item properties.
#ifndef TAGSIFT_COLUMNS_PROPERTY_CATALOGUE_H_
#define TAGSIFT_COLUMNS_PROPERTY_CATALOGUE_H_

#include <map>

#include "platform/com.h"

// Property ID to name (or caption), ordered by the ID as an unsigned 32-bit number.
using PropertyNameMap = std::map<DWORD, OleString>;

// The standard names of the 36 OPC DA item properties, filled by FillStandardPropertyNames.
// Lives for the whole process.
extern PropertyNameMap StandardPropertyNames;

// Always columns of the table, whether or not an item reports them: canonical data type,
// engineering units, description, default display.
constexpr DWORD MandatoryPropertyIds[] = {1, 100, 101, 200};

// Properties that describe an item's current state rather than the item, and so never become
// columns through discovery: value, quality, timestamp, current foreground and background
// colour, current blink, condition status, limit exceeded.
constexpr DWORD ExcludedPropertyIds[] = {2, 3, 4, 201, 202, 203, 300, 305};

// Stores the 36 standard names into StandardPropertyNames; a second fill changes nothing.
void FillStandardPropertyNames();

inline bool IsExcludedPropertyId(DWORD id) {
  for (const DWORD excluded : ExcludedPropertyIds) {
    if (id == excluded) return true;
  }
  return false;
}

#endif  // TAGSIFT_COLUMNS_PROPERTY_CATALOGUE_H_
