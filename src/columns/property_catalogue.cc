/*
 * Copies a constant table of property IDs and names into one process-wide map, which stays empty
 * until FillStandardPropertyNames is called, so code that looks up a name has to run after that
 * call.
 */
#include "columns/property_catalogue.h"

// Built during static initialisation, whose order across source files is not fixed: a static
// initialiser elsewhere must not fill or read it.
PropertyNameMap gStandardPropertyNames;

namespace {

struct StandardName {
  DWORD id;
  const OLECHAR* name;
};

// The order of the rows does not matter, since the map sorts by ID, but an ID listed twice would
// keep only its later name.
constexpr StandardName kStandardNames[] = {
    {1, OLESTR("Item Canonical DataType")},
    {2, OLESTR("Item Value")},
    {3, OLESTR("Item Quality")},
    {4, OLESTR("Item Timestamp")},
    {5, OLESTR("Item Access Rights")},
    {6, OLESTR("Server Scan Rate")},
    {100, OLESTR("EU Units")},
    {101, OLESTR("Item Description")},
    {102, OLESTR("High EU")},
    {103, OLESTR("Low EU")},
    {104, OLESTR("High Instrument Range")},
    {105, OLESTR("Low Instrument Range")},
    {106, OLESTR("Contact Close Label")},
    {107, OLESTR("Contact Open Label")},
    {108, OLESTR("Item Timezone")},
    {200, OLESTR("Default Display")},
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

}  // namespace

// Assigning through operator[] adds a missing ID and overwrites the name of one already there;
// entries under other IDs stay. Nothing here locks the map.
void FillStandardPropertyNames() {
  for (const StandardName& entry : kStandardNames) gStandardPropertyNames[entry.id] = entry.name;
}
