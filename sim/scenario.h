// The scenario of the simulation server: what a scenario file describes, parsed once when a
// server object is created (scenario_load.h). The address space itself is served through
// AddressSpace (address_space.h); this header holds the plain data it is built from.
#ifndef TAGSIFT_SIM_SCENARIO_H_
#define TAGSIFT_SIM_SCENARIO_H_

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "opc/opc_da.h"
#include "platform/com.h"
#include "sim/scenario_keys.h"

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

// A status, optionally preceded by setting the thread's error object; what else it says depends
// on its form (scenario_keys.h).
struct Fault : CallCount {
  HRESULT status = S_OK;
  bool sets_error = false;
  NullableText error_description;
  // QueryInterface: a success hands out the interface, or (false) answers without it.
  bool hands_out_object = true;
  // BrowseOPCItemIDs: the answer comes with an enumerator, or none.
  bool enumerator = true;
  // Next: the enumerator answers `status` instead of the name at this index; `from_call` counts
  // the enumerators that BrowseOPCItemIDs hands out at the position.
  std::uint64_t after = 0;
  // Properties calls: the arrays that come back null (MissingArray bits).
  unsigned missing = 0;
  // QueryAvailableProperties: the count the answer reports, its arrays that long, instead of the
  // item's own number of properties.
  std::optional<std::uint32_t> count;
};

// Browse types as indexes: leaf, branch, flat.
enum BrowseKind { kLeafList = 0, kBranchList = 1, kFlatList = 2 };

// The faults of one place (the server, a browse position, a leaf), by key, and by browse type
// for the keys given per type.
class FaultSet {
 public:
  const std::optional<Fault>& Get(FaultKey key, BrowseKind kind = kLeafList) const {
    return slots_[static_cast<std::size_t>(key)][kind];
  }
  std::optional<Fault>& Slot(FaultKey key, BrowseKind kind = kLeafList) {
    return slots_[static_cast<std::size_t>(key)][kind];
  }

 private:
  std::optional<Fault> slots_[kFaultKeyCount][3];
};

// Faults that apply while the browse position is at a branch (or the root).
using PositionFaults = FaultSet;
// Faults of the calls about one item.
using LeafFaults = FaultSet;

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
  // VT_VARIANT|VT_BYREF, VT_DISPATCH|VT_BYREF, VT_UNKNOWN|VT_BYREF: the value that `kept` holds,
  // made afresh each time the value is handed out. VT_DISPATCH: the object's value property
  // (null: the object has none).
  std::shared_ptr<const ValueRecipe> referent;
};

struct Property {
  DWORD id = 0;
  NullableText description;
  VARTYPE type = VT_EMPTY;
  ValueRecipe value;
  HRESULT status = S_OK;
};

// When an enumeration first lists a leaf or a branch (`appears`), or first no longer lists it
// (`disappears`): from the `browse_call`th BrowseOPCItemIDs call of the server object on (every
// browse type counted, from 1), or once `ms` milliseconds have passed since the object was
// created. Calls that name it find it at any time.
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

inline bool HasCome(const Appearance& moment, const Moment& now) {
  return now.browse_call >= moment.browse_call && now.elapsed_ms >= moment.ms;
}

// Whether an entry with these moments is listed `now`.
inline bool IsListed(const std::optional<Appearance>& appears,
                     const std::optional<Appearance>& disappears, const Moment& now) {
  return (!appears || HasCome(*appears, now)) && !(disappears && HasCome(*disappears, now));
}

struct Leaf {
  OleString name;
  NullableText id;  // the default item ID is filled in after parsing
  std::vector<Property> properties;
  std::unique_ptr<LeafFaults> faults;
  std::optional<Appearance> appears;
  std::optional<Appearance> disappears;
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
  std::optional<Appearance> disappears;
};

struct GenerateShape {
  std::uint32_t depth = 0;
  std::uint32_t branches = 0;
  std::uint32_t items = 0;
  std::uint32_t properties = 0;
  std::vector<VARTYPE> types;
};

// Server-wide faults: those of FaultSet, and the settings of the keys that are no fault.
struct ServerFaults : FaultSet {
  bool runnable = true;
  // Keyed by interface name (kQueryInterfaces).
  std::map<std::string, Fault> query_interface;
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
// first `ms` milliseconds after the server object's creation, then OPC_STATUS_RUNNING; with
// neither, `state` always.
struct ServerState {
  DWORD state = OPC_STATUS_RUNNING;
  std::optional<std::uint64_t> calls;
  std::optional<std::uint64_t> ms;
};

struct Scenario {
  std::uint32_t organization = 1;
  ServerState server_state;
  // Some leaf or branch of `root` has an `appears` or a `disappears`: enumerations then look at
  // each entry.
  bool has_appearances = false;
  std::map<DWORD, OleString> descriptions;
  ServerFaults faults;
  Branch root;                            // when `generate` is absent
  std::optional<GenerateShape> generate;  // else
  std::uint32_t replicate = 0;            // with `root`: serve it this many times (0: once)
};

}  // namespace sim

#endif  // TAGSIFT_SIM_SCENARIO_H_
