// The fault keys of the scenario format, written down once: where each key stands, what kind of
// value it takes, and which call reports its error object. The parser (scenario_faults.cc), the
// fuzzer's mutator and the fuzzer's checks all read this table, so that a new fault kind is one
// row here, its behaviour in the server and its line in sim/README.md.
#ifndef TAGSIFT_SIM_SCENARIO_KEYS_H_
#define TAGSIFT_SIM_SCENARIO_KEYS_H_

#include <cstddef>

#include "opc/opc_da.h"

namespace sim {

// The `faults` object a key stands in.
enum class FaultPlace {
  kServer,    // at the top level: server-wide faults
  kPosition,  // of the root or of a branch: calls made while the browse position is there
  kLeaf,      // of a leaf: calls about that item
};

// What a key's value is.
enum class FaultForm {
  kFault,              // a status, or {"status", "error", "from_call", "calls", "delay_ms"}
  kQueryFault,         // a fault that may also say "object": false (a success without it)
  kBrowseFaults,       // {"leaf": F, "branch": F, "flat": F}: a fault per browse type that may
                       // say "enumerator"
  kNextFaults,         // {"leaf": N, ...}: a fault object per browse type, with "after"
  kQueryProperties,    // a fault that may give "missing" ids, descriptions, types, and "count"
  kGetProperties,      // a fault that may give "missing" values, errors
  kInterfaceFaults,    // {"IOPCServer": F, ...}: a query fault per interface (kQueryInterfaces)
  kFlag,               // true or false
  kStatusByInterface,  // a status, or {"<interface>": status, ...}
  kAllocationLimit,    // {"min_bytes": n, "after": k}
  kCallCount,          // {"calls": n}: a period of n calls
};

// Every fault key, in the order of kFaultKeys.
enum class FaultKey : unsigned char {
  kCreateInstance,
  kOleRun,
  kRunnable,
  kQueryInterface,
  kQueryOrganization,
  kInterfaceSupportsErrorInfo,
  kClientAllocation,
  kGetStatus,
  kBusy,
  kQueryItemProperties,
  kBrowse,
  kNext,
  kDown,
  kUp,
  kGetItemId,
  kQueryById,
  kQueryByName,
  kGetById,
  kGetByName,
  kRelease,
  kGetStatusFilled,
};

struct FaultKeyRow {
  FaultKey key;
  const char* name;
  FaultPlace place;
  FaultForm form;
  // The call whose error line may carry the description of the error object this fault sets,
  // as the tool's label names it after its pass ("GetItemID" of
  // "RecursiveBrowseItems:GetItemID"); null when the tool never reports that error object.
  const char* call;
};

inline constexpr FaultKeyRow kFaultKeys[] = {
    {FaultKey::kCreateInstance, "CreateInstance", FaultPlace::kServer, FaultForm::kFault, nullptr},
    {FaultKey::kOleRun, "OleRun", FaultPlace::kServer, FaultForm::kFault, nullptr},
    {FaultKey::kRunnable, "runnable", FaultPlace::kServer, FaultForm::kFlag, nullptr},
    {FaultKey::kQueryInterface, "QueryInterface", FaultPlace::kServer, FaultForm::kInterfaceFaults,
     nullptr},
    {FaultKey::kQueryOrganization, "QueryOrganization", FaultPlace::kServer, FaultForm::kFault,
     "QueryOrganization"},
    {FaultKey::kInterfaceSupportsErrorInfo, "InterfaceSupportsErrorInfo", FaultPlace::kServer,
     FaultForm::kStatusByInterface, nullptr},
    {FaultKey::kClientAllocation, "ClientAllocation", FaultPlace::kServer,
     FaultForm::kAllocationLimit, nullptr},
    {FaultKey::kGetStatus, "GetStatus", FaultPlace::kServer, FaultForm::kFault, "GetStatus"},
    {FaultKey::kBusy, "busy", FaultPlace::kServer, FaultForm::kCallCount, nullptr},
    {FaultKey::kQueryItemProperties, "QueryInterface.IOPCItemProperties", FaultPlace::kPosition,
     FaultForm::kQueryFault, nullptr},
    {FaultKey::kBrowse, "BrowseOPCItemIDs", FaultPlace::kPosition, FaultForm::kBrowseFaults,
     "BrowseOPCItemIDs"},
    {FaultKey::kNext, "Next", FaultPlace::kPosition, FaultForm::kNextFaults, "Next"},
    {FaultKey::kDown, "down", FaultPlace::kPosition, FaultForm::kFault, "ChangeBrowsePosition"},
    {FaultKey::kUp, "up", FaultPlace::kPosition, FaultForm::kFault, "ChangeBrowsePosition"},
    {FaultKey::kGetItemId, "GetItemID", FaultPlace::kLeaf, FaultForm::kFault, "GetItemID"},
    {FaultKey::kQueryById, "QueryAvailableProperties", FaultPlace::kLeaf,
     FaultForm::kQueryProperties, "QueryAvailableProperties"},
    {FaultKey::kQueryByName, "QueryAvailablePropertiesByName", FaultPlace::kLeaf,
     FaultForm::kQueryProperties, "QueryAvailableProperties"},
    {FaultKey::kGetById, "GetItemProperties", FaultPlace::kLeaf, FaultForm::kGetProperties,
     "GetItemProperties"},
    {FaultKey::kGetByName, "GetItemPropertiesByName", FaultPlace::kLeaf, FaultForm::kGetProperties,
     "GetItemProperties"},
    {FaultKey::kRelease, "Release", FaultPlace::kServer, FaultForm::kFault, nullptr},
    {FaultKey::kGetStatusFilled, "GetStatus.filled", FaultPlace::kServer, FaultForm::kFault,
     "GetStatus"},
};

inline constexpr std::size_t kFaultKeyCount = sizeof kFaultKeys / sizeof kFaultKeys[0];

constexpr bool RowsInKeyOrder() {
  for (std::size_t i = 0; i < kFaultKeyCount; ++i) {
    if (static_cast<std::size_t>(kFaultKeys[i].key) != i) return false;
  }
  return true;
}
static_assert(RowsInKeyOrder(), "kFaultKeys lists the keys in the order of FaultKey");

inline constexpr const FaultKeyRow& RowOf(FaultKey key) {
  return kFaultKeys[static_cast<std::size_t>(key)];
}

// The fields of a fault object, and the forms that take each; `elsewhere` is what the parser
// says of the field in another form (null: an unknown key).
struct FaultField {
  const char* name;
  bool (*takes)(FaultForm form);
  const char* elsewhere = nullptr;
};

// Forms whose value is a fault (a status or a fault object), or a set of them.
inline constexpr bool IsFaultForm(FaultForm form) {
  return form == FaultForm::kFault || form == FaultForm::kQueryFault ||
         form == FaultForm::kBrowseFaults || form == FaultForm::kNextFaults ||
         form == FaultForm::kQueryProperties || form == FaultForm::kGetProperties ||
         form == FaultForm::kInterfaceFaults;
}

inline constexpr FaultField kFaultFields[] = {
    {"status", IsFaultForm},
    {"error", IsFaultForm},
    {"from_call", IsFaultForm},
    {"calls", [](FaultForm form) { return IsFaultForm(form) || form == FaultForm::kCallCount; }},
    {"delay_ms", IsFaultForm},
    {"object",
     [](FaultForm form) {
       return form == FaultForm::kQueryFault || form == FaultForm::kInterfaceFaults;
     }},
    {"enumerator", [](FaultForm form) { return form == FaultForm::kBrowseFaults; }},
    {"after", [](FaultForm form) { return form == FaultForm::kNextFaults; }},
    {"missing",
     [](FaultForm form) {
       return form == FaultForm::kQueryProperties || form == FaultForm::kGetProperties;
     }},
    {"count", [](FaultForm form) { return form == FaultForm::kQueryProperties; },
     "only QueryAvailableProperties reports a count"},
};

// The browse types of the per-type forms, as the keys inside them, indexed by BrowseKind.
inline constexpr const char* kBrowseKindNames[3] = {"leaf", "branch", "flat"};

// The names of kInterfaceFaults, as the trace names the interfaces.
inline constexpr const char* kQueryInterfaces[] = {"IOPCServer", "IOPCBrowseServerAddressSpace",
                                                   "IOPCItemProperties", "ISupportErrorInfo",
                                                   "IRunnableObject"};

// The arrays that "missing" names: a properties call hands them back null.
enum MissingArray : unsigned {
  kMissingIds = 1,
  kMissingDescriptions = 2,
  kMissingTypes = 4,
  kMissingValues = 8,
  kMissingErrors = 16,
};
struct ArrayName {
  const char* name;
  MissingArray array;
};
inline constexpr ArrayName kQueryArrays[] = {
    {"ids", kMissingIds}, {"descriptions", kMissingDescriptions}, {"types", kMissingTypes}};
inline constexpr ArrayName kGetArrays[] = {{"values", kMissingValues}, {"errors", kMissingErrors}};

// The states that `server_state` names: OPCSERVERSTATE's without "OPC_STATUS_".
struct StateName {
  const char* name;
  OPCSERVERSTATE state;
};
inline constexpr StateName kServerStates[] = {
    {"RUNNING", OPC_STATUS_RUNNING},   {"FAILED", OPC_STATUS_FAILED},
    {"NOCONFIG", OPC_STATUS_NOCONFIG}, {"SUSPENDED", OPC_STATUS_SUSPENDED},
    {"TEST", OPC_STATUS_TEST},         {"COMM_FAULT", OPC_STATUS_COMM_FAULT},
};

}  // namespace sim

#endif  // TAGSIFT_SIM_SCENARIO_KEYS_H_
