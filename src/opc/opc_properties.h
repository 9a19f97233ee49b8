// The OPC DA item properties: the IDs that every server shares, their standard names, the
// properties every table carries and those that describe an item's current state.
#ifndef TAGSIFT_OPC_OPC_PROPERTIES_H_
#define TAGSIFT_OPC_OPC_PROPERTIES_H_

#include <cstdint>

#include "platform/com.h"

// The item's canonical data type, a VT_I2 holding a VARTYPE.
constexpr DWORD kPropertyCanonicalDataType = 1;
constexpr DWORD kPropertyEuUnits = 100;
constexpr DWORD kPropertyItemDescription = 101;
constexpr DWORD kPropertyDefaultDisplay = 200;

struct StandardProperty {
  DWORD id;
  const OLECHAR* name;
};

// The 36 OPC DA item properties with their standard names, in ascending order of ID.
inline constexpr StandardProperty kStandardProperties[] = {
    {kPropertyCanonicalDataType, OLESTR("Item Canonical DataType")},
    {2, OLESTR("Item Value")},
    {3, OLESTR("Item Quality")},
    {4, OLESTR("Item Timestamp")},
    {5, OLESTR("Item Access Rights")},
    {6, OLESTR("Server Scan Rate")},
    {kPropertyEuUnits, OLESTR("EU Units")},
    {kPropertyItemDescription, OLESTR("Item Description")},
    {102, OLESTR("High EU")},
    {103, OLESTR("Low EU")},
    {104, OLESTR("High Instrument Range")},
    {105, OLESTR("Low Instrument Range")},
    {106, OLESTR("Contact Close Label")},
    {107, OLESTR("Contact Open Label")},
    {108, OLESTR("Item Timezone")},
    {kPropertyDefaultDisplay, OLESTR("Default Display")},
    {201, OLESTR("Current Foreground Color")},
    {202, OLESTR("Current Background Color")},
    {203, OLESTR("Current Blink")},
    {204, OLESTR("BMP File")},
    {205, OLESTR("Sound File")},
    {206, OLESTR("HTML File")},
    {207, OLESTR("AVI File")},
    {300, OLESTR("Condition Status")},
    {301, OLESTR("Alarm Quick Help")},
    {302, OLESTR("Alarm Area List")},
    {303, OLESTR("Primary Alarm Area")},
    {304, OLESTR("Condition Logic")},
    {305, OLESTR("Limit Exceeded")},
    {306, OLESTR("Deadband")},
    {307, OLESTR("HiHi Limit")},
    {308, OLESTR("Hi Limit")},
    {309, OLESTR("Lo Limit")},
    {310, OLESTR("LoLo Limit")},
    {311, OLESTR("Rate of Change Limit")},
    {312, OLESTR("Deviation Limit")},
};

// The standard name of property `id`, or null when `id` is not one of the 36.
constexpr const OLECHAR* StandardPropertyName(DWORD id) {
  for (const StandardProperty& property : kStandardProperties) {
    if (property.id == id) return property.name;
  }
  return nullptr;
}

// Always columns of the table, whether or not an item reports them: canonical data type,
// engineering units, description, default display.
constexpr DWORD kMandatoryPropertyIds[] = {kPropertyCanonicalDataType, kPropertyEuUnits,
                                           kPropertyItemDescription, kPropertyDefaultDisplay};

// Properties that describe an item's current state rather than the item, and so never become
// columns through discovery: value, quality, timestamp, current foreground and background
// colour, current blink, condition status, limit exceeded.
constexpr DWORD kExcludedPropertyIds[] = {2, 3, 4, 201, 202, 203, 300, 305};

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

#endif  // TAGSIFT_OPC_OPC_PROPERTIES_H_
