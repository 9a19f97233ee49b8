// Faults of the scenario format, read as the key table (scenario_keys.h) says: which key stands
// where, and what form its value takes.
#include <cstring>

#include "sim/scenario_parse.h"

namespace sim {
namespace parse {
namespace {

// Turns the JSON fault objects of a scenario into the slots of a FaultSet and the server-wide
// settings of ServerFaults. ReadFaults looks up each key in the table for the place at hand, and
// the form in the row found decides how the value is parsed. ReadSlot gets each key first; what it
// declines goes to ReadSetting. The `where` path grows at each level so that Fail can name the
// exact spot. Code after a failed check goes on to use what the check refused, null pointers
// included, so Fail must not return.
const FaultKeyRow* RowNamed(const std::string& name, FaultPlace place) {
  for (const FaultKeyRow& row : kFaultKeys) {
    if (row.place == place && name == row.name) return &row;
  }
  return nullptr;
}

// A fault object of `form` has only the fields that the form takes.
void CheckFields(const Json& object, const std::string& where, FaultForm form) {
  if (!object.is_object()) Fail(where, "expected an object");
  for (auto it = object.begin(); it != object.end(); ++it) {
    if (it.key() == "comment") continue;
    const FaultField* field = nullptr;
    for (const FaultField& candidate : kFaultFields) {
      if (it.key() == candidate.name) field = &candidate;
    }
    if (field != nullptr && field->takes(form)) continue;
    // A field that belongs to another form has a message of its own in the table, which says more
    // than "unknown key".
    if (field != nullptr && field->elsewhere != nullptr) {
      Fail(where + "." + it.key(), field->elsewhere);
    }
    Fail(where, "unknown key \"" + it.key() + "\"");
  }
}

// Absent keys keep the defaults of CallCount: from the first call on, without end, without delay.
// With from_call 2 and calls 3, Strikes answers calls 2, 3 and 4; at call 5 the difference is 3,
// no longer below `calls`.
void ParseCounts(const Json& value, const std::string& where, CallCount* count) {
  if (const Json* from = Find(value, "from_call")) {
    count->from_call = Unsigned32Of(*from, where + ".from_call");
    // Strikes counts up before it compares, so with from_call 0 and calls 3 only calls 1 and 2
    // would be struck.
    if (count->from_call == 0) Fail(where + ".from_call", "calls are counted from 1");
  }
  if (const Json* calls = Find(value, "calls")) {
    count->calls = Unsigned32Of(*calls, where + ".calls");
    // Zero is how CallCount stores "no end", so a written 0 would strike every call instead of
    // none.
    if (count->calls == 0) Fail(where + ".calls", "a fault strikes at least one call");
  }
  if (const Json* delay = Find(value, "delay_ms")) {
    count->delay_ms = Unsigned32Of(*delay, where + ".delay_ms");
  }
}

// The form picks the table of names, since the two properties calls return different arrays. An
// empty list gives 0, and a repeated name sets the same bit again.
unsigned MissingOf(const Json& names, const std::string& where, FaultForm form) {
  const bool query = form == FaultForm::kQueryProperties;
  if (!names.is_array()) Fail(where, "expected a list of array names");
  unsigned missing = 0;
  for (const Json& name : names) {
    const std::string text = name.is_string() ? name.get<std::string>() : "";
    unsigned bit = 0;
    if (query) {
      for (const ArrayName& array : kQueryArrays)
        if (text == array.name) bit = array.array;
    } else {
      for (const ArrayName& array : kGetArrays)
        if (text == array.name) bit = array.array;
    }
    // Zero marks a name that was not found, so the bits in both tables must be nonzero.
    if (bit == 0) {
      Fail(where, query ? "names are \"ids\", \"descriptions\", \"types\""
                        : "names are \"values\", \"errors\"");
    }
    missing |= bit;
  }
  return missing;
}

// A fault of `form`: a status alone, or a fault object (a Next fault is always an object).
Fault FaultOf(const Json& value, const std::string& where, FaultForm form) {
  Fault fault;
  // A Next fault given as a bare status also takes the object path, where CheckFields refuses it.
  if (!value.is_object() && form != FaultForm::kNextFaults) {
    fault.status = StatusOf(value, where);
  } else {
    CheckFields(value, where, form);
    ParseCounts(value, where, &fault);
    const Json* status = Find(value, "status");
    // Required even when the object is meant only to delay a call.
    if (status == nullptr) Fail(where, "a fault needs a status");
    fault.status = StatusOf(*status, where + ".status");
    if (const Json* error = Find(value, "error")) {
      CheckKeys(*error, where + ".error", {"description"});
      // The presence of "error" is enough to set the error object; without a "description" its
      // text stays null.
      fault.sets_error = true;
      if (const Json* description = Find(*error, "description")) {
        fault.error_description = NullableTextOf(*description, where + ".error.description");
      }
    }
    if (const Json* object = Find(value, "object")) {
      fault.hands_out_object = BoolOf(*object, where + ".object");
    }
    if (const Json* after = Find(value, "after")) {
      fault.after = Unsigned32Of(*after, where + ".after");
    }
    if (const Json* missing = Find(value, "missing")) {
      fault.missing = MissingOf(*missing, where + ".missing", form);
    }
    if (const Json* count = Find(value, "count")) {
      fault.count = Unsigned32Of(*count, where + ".count");
      if (*fault.count > 4096) Fail(where + ".count", "at most 4096");
    }
  }
  // Without a word on it, a success hands out an enumerator and a failure none.
  fault.enumerator = SUCCEEDED(fault.status);
  // Read after the default above, which would otherwise overwrite it. S_FALSE counts as a success,
  // so it comes with an enumerator unless this key says false.
  if (value.is_object()) {
    if (const Json* enumerator = Find(value, "enumerator")) {
      fault.enumerator = BoolOf(*enumerator, where + ".enumerator");
    }
  }
  return fault;
}

// {"calls": n}: a period of n calls, kept as a fault that strikes them.
Fault CallCountOf(const Json& value, const std::string& where) {
  CheckFields(value, where, FaultForm::kCallCount);
  // Without "calls" the count would stay 0 and the period would never end.
  if (Find(value, "calls") == nullptr) Fail(where, "needs \"calls\"");
  Fault period;
  ParseCounts(value, where, &period);
  return period;
}

// A key of a form that FaultSet holds; false for the forms of server-wide settings.
bool ReadSlot(const FaultKeyRow& row, const Json& value, const std::string& where,
              FaultSet* faults) {
  switch (row.form) {
    case FaultForm::kFault:
    case FaultForm::kQueryFault:
    case FaultForm::kQueryProperties:
    case FaultForm::kGetProperties:
      // Stored under the default browse kind, which is also where Get looks when no kind is
      // passed.
      faults->Slot(row.key) = FaultOf(value, where, row.form);
      return true;
    case FaultForm::kBrowseFaults:
    case FaultForm::kNextFaults:
      CheckKeys(value, where, {kBrowseKindNames[0], kBrowseKindNames[1], kBrowseKindNames[2]});
      // The index is both the position in kBrowseKindNames and the BrowseKind, so the names must
      // stand in the order leaf, branch, flat. A browse type that is not mentioned keeps an empty
      // slot.
      for (int kind = 0; kind < 3; ++kind) {
        if (const Json* fault = Find(value, kBrowseKindNames[kind])) {
          faults->Slot(row.key, static_cast<BrowseKind>(kind)) =
              FaultOf(*fault, where + "." + kBrowseKindNames[kind], row.form);
        }
      }
      return true;
    case FaultForm::kCallCount:
      faults->Slot(row.key) = CallCountOf(value, where);
      return true;
    case FaultForm::kFlag:
    case FaultForm::kInterfaceFaults:
    case FaultForm::kStatusByInterface:
    case FaultForm::kAllocationLimit:
      // Nothing has been read or stored at this point; false tells ReadFaults to hand the value to
      // ReadSetting.
      return false;
  }
  return false;
}

// The server-wide settings: keys whose values are no fault of FaultSet's.
void ReadSetting(const FaultKeyRow& row, const Json& value, const std::string& where,
                 ServerFaults* faults) {
  // `faults` is null except when called for the server, so the table may list these forms only at
  // FaultPlace::kServer.
  switch (row.form) {
    case FaultForm::kFlag:
      // The target does not depend on the row's key: a second key of this form would write the
      // same field.
      faults->runnable = BoolOf(value, where);
      return;
    case FaultForm::kInterfaceFaults:
      if (!value.is_object()) Fail(where, "expected an object");
      for (auto it = value.begin(); it != value.end(); ++it) {
        if (it.key() == "comment") continue;
        bool known = false;
        for (const char* name : kQueryInterfaces) known = known || it.key() == name;
        if (!known) Fail(where, "unknown key \"" + it.key() + "\"");
        // Each interface gets a Fault of its own, and with it its own call counter, so queries for
        // one do not use up the calls of another.
        faults->query_interface[it.key()] = FaultOf(it.value(), where + "." + it.key(), row.form);
      }
      return;
    case FaultForm::kStatusByInterface:
      // An object sets statuses for the interfaces it names and leaves the general one as it was;
      // a bare status sets the general one.
      if (value.is_object()) {
        for (auto it = value.begin(); it != value.end(); ++it) {
          faults->supports_error_info_by_interface[it.key()] =
              StatusOf(it.value(), where + "." + it.key());
        }
      } else {
        faults->supports_error_info = StatusOf(value, where);
      }
      return;
    case FaultForm::kAllocationLimit: {
      CheckKeys(value, where, {"min_bytes", "after"});
      const Json* min_bytes = Find(value, "min_bytes");
      if (min_bytes == nullptr) Fail(where, "needs \"min_bytes\"");
      faults->client_allocation_min_bytes = Unsigned32Of(*min_bytes, where + ".min_bytes");
      // Zero stands for "no limit" in this field, so it cannot be given as a limit.
      if (faults->client_allocation_min_bytes == 0)
        Fail(where + ".min_bytes", "must be at least 1");
      if (const Json* after = Find(value, "after")) {
        faults->client_allocation_after = Unsigned32Of(*after, where + ".after");
      }
      return;
    }
    case FaultForm::kFault:
    case FaultForm::kQueryFault:
    case FaultForm::kBrowseFaults:
    case FaultForm::kNextFaults:
    case FaultForm::kQueryProperties:
    case FaultForm::kGetProperties:
    case FaultForm::kCallCount:
      break;
  }
  // Reached only if ReadSlot declines a form that this switch does not treat as a setting; the two
  // switches have to be changed together.
  Fail(where, "not a server-wide setting");
}

// Reads every key of `object` that the table places at `place`; `server` takes the server-wide
// settings (null elsewhere).
void ReadFaults(const Json& object, const std::string& where, FaultPlace place, FaultSet* faults,
                ServerFaults* server) {
  if (!object.is_object()) Fail(where, "expected an object");
  for (auto it = object.begin(); it != object.end(); ++it) {
    if (it.key() == "comment") continue;
    // The place is part of the lookup, so a key that is valid for a leaf, say, is still unknown
    // here unless the table also lists it for this place.
    const FaultKeyRow* row = RowNamed(it.key(), place);
    if (row == nullptr) Fail(where, "unknown key \"" + it.key() + "\"");
    const std::string at = where + "." + it.key();
    if (!ReadSlot(*row, it.value(), at, faults)) ReadSetting(*row, it.value(), at, server);
  }
}

}  // namespace

std::unique_ptr<FaultSet> FaultSetOf(const Json& object, const std::string& where,
                                     FaultPlace place) {
  auto faults = std::make_unique<FaultSet>();
  ReadFaults(object, where, place, faults.get(), nullptr);
  return faults;
}

void ServerFaultsOf(const Json& object, const std::string& where, ServerFaults* faults) {
  // The same object is passed twice, as the FaultSet base that takes the slots and as the whole
  // that takes the settings. Settings without a key keep the values they had.
  ReadFaults(object, where, FaultPlace::kServer, faults, faults);
}

}  // namespace parse
}  // namespace sim
