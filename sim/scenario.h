// The scenario of the simulation server: what a scenario file describes, parsed once when a
// server object is created. The address space itself is served through AddressSpace
// (address_space.h); this header holds the plain data it is built from.
#ifndef TAGSIFT_SIM_SCENARIO_H_
#define TAGSIFT_SIM_SCENARIO_H_

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/com.h"

namespace sim {

// A text that may be a null pointer.
using NullableText = std::optional<OleString>;

// Which calls a fault answers: from the `from_call`th call it applies to (counted from 1) on,
// so that a fault can spare the first walk and strike the second; `calls` of them when that is
// not 0 (a transient failure), every one after that otherwise. The count is the server object's
// own: each object reads its scenario afresh.
struct CallCount {
  std::uint64_t from_call = 1;
  std::uint64_t calls = 0;
  // Each call that the fault answers waits this long first (a slow or hung server).
  std::uint32_t delay_ms = 0;
  mutable std::uint64_t seen = 0;
  // Counts a call; true when the fault answers it.
  bool Strikes() const {
    ++seen;
    return seen >= from_call && (calls == 0 || seen - from_call < calls);
  }
};

// A status, optionally preceded by setting the thread's error object.
struct Fault : CallCount {
  HRESULT status = S_OK;
  bool sets_error = false;
  NullableText error_description;
  // QueryInterface: a success hands out the interface, or (false) answers without it.
  bool hands_out_object = true;
};

// BrowseOPCItemIDs answers `status`, handing out an enumerator or none.
struct BrowseFault : Fault {
  bool enumerator = true;
};

// The enumerator answers `status` (setting the error object when the fault names one) instead
// of the name at index `after`; `from_call` counts the enumerators that BrowseOPCItemIDs hands
// out at the position.
struct NextFault : Fault {
  std::uint64_t after = 0;
};

// A properties call answers `status`; the arrays named in `missing` come back null.
enum MissingArray : unsigned {
  kMissingIds = 1,
  kMissingDescriptions = 2,
  kMissingTypes = 4,
  kMissingValues = 8,
  kMissingErrors = 16,
};
struct PropertiesFault : Fault {
  unsigned missing = 0;
  // QueryAvailableProperties: the count the answer reports, its arrays that long, instead of the
  // item's own number of properties.
  std::optional<std::uint32_t> count;
};

// Browse types as indexes: leaf, branch, flat.
enum BrowseKind { kLeafList = 0, kBranchList = 1, kFlatList = 2 };

// Faults that apply while the browse position is at a branch (or the root).
struct PositionFaults {
  std::optional<Fault> query_item_properties;
  std::optional<BrowseFault> browse[3];
  std::optional<NextFault> next[3];
  std::optional<Fault> down;
  std::optional<Fault> up;
};

struct LeafFaults {
  std::optional<Fault> get_item_id;
  std::optional<PropertiesFault> query_by_id;
  std::optional<PropertiesFault> query_by_name;
  std::optional<PropertiesFault> get_by_id;
  std::optional<PropertiesFault> get_by_name;
};

// A value as the scenario gives it; MakeVariant (values.h) turns it into a VARIANT.
struct ValueRecipe {
  VARTYPE vt = 0;            // the whole tag, VT_ARRAY / VT_BYREF included
  bool raw = false;          // "data": `integer` is the eight data bytes as they are
  std::int64_t integer = 0;  // integers, BOOL, CY, ERROR, raw data
  double real = 0;           // R4, R8, DATE
  DECIMAL decimal{};
  NullableText text;                  // BSTR
  std::vector<ValueRecipe> elements;  // VT_ARRAY
  // VT_BYREF: the storage the VARIANT points at, owned by the scenario.
  std::shared_ptr<VARIANT> kept;
};

struct Property {
  DWORD id = 0;
  NullableText description;
  VARTYPE type = VT_EMPTY;
  ValueRecipe value;
  HRESULT status = S_OK;
};

// When an enumeration first lists a leaf or a branch: from the `browse_call`th BrowseOPCItemIDs
// call of the server object on (every browse type counted, from 1), or once `ms` milliseconds
// have passed since the object was created. Calls that name it find it at any time.
struct Appearance {
  std::uint64_t browse_call = 0;
  std::uint64_t ms = 0;
};

// Where an enumeration stands when it is made: which BrowseOPCItemIDs call of the server object
// it answers, and how long after the object's creation.
struct Moment {
  std::uint64_t browse_call = 0;
  std::uint64_t elapsed_ms = 0;
};

inline bool HasAppeared(const std::optional<Appearance>& appears, const Moment& now) {
  return !appears || (now.browse_call >= appears->browse_call && now.elapsed_ms >= appears->ms);
}

struct Leaf {
  OleString name;
  NullableText id;  // the default item ID is filled in after parsing
  std::vector<Property> properties;
  std::unique_ptr<LeafFaults> faults;
  std::optional<Appearance> appears;
};

struct Branch {
  OleString name;
  std::vector<Leaf> leaves;
  std::vector<Branch> branches;
  std::unique_ptr<PositionFaults> faults;
  bool is_link = false;
  std::vector<OleString> link_path;
  const Branch* link_target = nullptr;  // resolved after parsing
  std::optional<Appearance> appears;
};

struct GenerateShape {
  std::uint32_t depth = 0;
  std::uint32_t branches = 0;
  std::uint32_t items = 0;
  std::uint32_t properties = 0;
  std::vector<VARTYPE> types;
};

struct ServerFaults {
  std::optional<Fault> create_instance;
  std::optional<Fault> ole_run;
  bool runnable = true;
  // Keyed by interface name: IOPCServer, IOPCBrowseServerAddressSpace, IOPCItemProperties,
  // ISupportErrorInfo, IRunnableObject.
  std::map<std::string, Fault> query_interface;
  std::optional<Fault> query_organization;
  std::optional<Fault> get_status;
  // The first this many calls after the server object's creation are refused as busy
  // (RPC_E_SERVERCALL_RETRYLATER); 0: none is.
  std::uint64_t busy_calls = 0;
  // For every interface, unless `supports_error_info_by_interface` names it.
  HRESULT supports_error_info = S_OK;
  std::map<std::string, HRESULT> supports_error_info_by_interface;
  // From the server object's creation on, every task-allocator request of the client (any block
  // the server does not hand out) of at least this many bytes fails; 0: none does.
  std::size_t client_allocation_min_bytes = 0;
  // ... except for the first this many of those requests, so that the refusal can start at any
  // point of the run.
  std::uint64_t client_allocation_after = 0;
};

// What GetStatus reports as the server's state: `state` for its first `calls` calls, or for the
// first `ms` milliseconds after the server object's creation, then OPC_STATUS_RUNNING (1); with
// neither, `state` always.
struct ServerState {
  DWORD state = 1;
  std::optional<std::uint64_t> calls;
  std::optional<std::uint64_t> ms;
};

struct Scenario {
  std::uint32_t organization = 1;
  ServerState server_state;
  // Some leaf or branch of `root` has an `appears`: enumerations then look at each entry.
  bool has_appearances = false;
  std::map<DWORD, OleString> descriptions;
  ServerFaults faults;
  Branch root;                            // when `generate` is absent
  std::optional<GenerateShape> generate;  // else
  std::uint32_t replicate = 0;            // with `root`: serve it this many times (0: once)
};

// Parses a scenario from JSON text. On failure returns null and sets `error` to a message that
// names the place in the file.
std::unique_ptr<Scenario> ParseScenario(const std::string& json_text, std::string* error);

// Reads and parses a scenario file.
std::unique_ptr<Scenario> LoadScenario(const std::string& path, std::string* error);

// The VARTYPE for a type name as scenarios write it ("I4", "BSTR|ARRAY") or a number; false
// for an unknown name.
bool ParseTypeName(const std::string& name, VARTYPE* type);

}  // namespace sim

#endif  // TAGSIFT_SIM_SCENARIO_H_
