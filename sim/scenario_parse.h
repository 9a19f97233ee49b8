// The scenario parser's pieces, shared by its files (scenario*.cc) and by nothing else: the JSON
// readers, and one entry per section of the format. Each reader takes `where`, the place in the
// file ("scenario.root.leaves[2].id"), and throws ParseError naming it.
#ifndef TAGSIFT_SIM_SCENARIO_PARSE_H_
#define TAGSIFT_SIM_SCENARIO_PARSE_H_

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>

#include "sim/scenario.h"

namespace sim {
namespace parse {

using Json = nlohmann::json;

// Thrown inside the parser only; ParseScenario turns it into its error message.
struct ParseError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// --- Readers (scenario_readers.cc) -------------------------------------------------------------

[[noreturn]] void Fail(const std::string& where, const std::string& what);
// `object` must be an object whose keys are `allowed` (or "comment").
void CheckKeys(const Json& object, const std::string& where,
               std::initializer_list<const char*> allowed);
const Json* Find(const Json& object, const char* key);
OleString TextOf(const Json& value, const std::string& where);
NullableText NullableTextOf(const Json& value, const std::string& where);
// A hex string ("0x1F") or an integer, as 64 bits.
std::int64_t IntegerOf(const Json& value, const std::string& where);
std::uint32_t Unsigned32Of(const Json& value, const std::string& where);
HRESULT StatusOf(const Json& value, const std::string& where);
bool BoolOf(const Json& value, const std::string& where);

// --- Values (scenario_values.cc) ---------------------------------------------------------------

// The VARTYPE for a type name as scenarios write it ("I4", "BSTR|ARRAY") or a number; false
// for an unknown name.
bool ParseTypeName(const std::string& name, VARTYPE* type);
bool IsIntegerType(VARTYPE base);
bool IsRealType(VARTYPE base);
ValueRecipe ValueOf(const Json& value, const std::string& where);

// --- Faults (scenario_faults.cc) ---------------------------------------------------------------

// The `faults` object of a browse position or a leaf.
std::unique_ptr<FaultSet> FaultSetOf(const Json& object, const std::string& where,
                                     FaultPlace place);
// The top level's `faults` object.
void ServerFaultsOf(const Json& object, const std::string& where, ServerFaults* faults);

// --- The tree (scenario_tree.cc) ---------------------------------------------------------------

// `prefix` is the default item ID of the branch: its path from the root joined with ".".
void BranchOf(const Json& object, const std::string& where, const OleString& prefix, bool root,
              const Scenario& scenario, Branch* branch);
// Points every link of the tree below `branch` at its target.
void ResolveLinks(const Branch& root, Branch* branch);
bool AnyAppearance(const Branch& branch);
GenerateShape GenerateOf(const Json& object, const std::string& where);

}  // namespace parse
}  // namespace sim

#endif  // TAGSIFT_SIM_SCENARIO_PARSE_H_
