// One run of the real tool inside this process against the simulation server, and the checks
// that every run must pass whatever the server answered. The fuzzer, its corpus replay and the
// tool that turns an input into an end-to-end case all go through here.
#ifndef TAGSIFT_FUZZ_FUZZ_RUN_H_
#define TAGSIFT_FUZZ_FUZZ_RUN_H_

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "sim/scenario.h"

namespace fuzz {

// What one run left behind.
struct RunOutcome {
  int status = 0;          // Run's 32-bit status
  std::string table;       // the bytes of standard output
  std::string errors;      // the bytes of standard error
  std::string unreturned;  // the server's report of blocks and objects not given back
  // The texts of the items (the ID GetItemID gave, else the name) that the export walk met and
  // the discovery walk did not, in the export's order: what the tool must report.
  std::vector<OleString> undiscovered;
};

// The scenario of an input, or null when the input is no scenario, one whose walk would be too
// long for a fuzzing run, or one whose faults make calls wait: the walk is bounded before it
// starts, so that no input hangs or sleeps.
std::unique_ptr<sim::Scenario> ScenarioOfInput(const std::string& text);

// What the checks need to know of the scenario, taken before the run takes the scenario.
struct ScenarioFacts {
  // A text of the scenario holds a tab, CR or LF: then a value may add fields or lines to the
  // table and a description lines to standard error.
  bool texts_break_lines = false;
  // The descriptions of the error objects that the server's faults set, as the error line writes
  // them, by the call they answer: "GetItemID", "BrowseOPCItemIDs", "Next",
  // "ChangeBrowsePosition", "QueryOrganization"; "*" for those that may describe any call.
  std::map<std::string, std::set<std::string>> error_descriptions;
  // The longest delay of any of the server's faults.
  std::uint32_t longest_delay_ms = 0;
  // A leaf or branch appears after a time: what a run lists then depends on how fast it is.
  bool appears_in_time = false;
};
ScenarioFacts FactsOf(const sim::Scenario& scenario);

// Runs `tagsift {class}` against a server object of `scenario`, both in this process, and puts
// the process back as it was: COM uninitialised, the columns forgotten, the server's allocation
// fault off.
RunOutcome RunTool(std::unique_ptr<sim::Scenario> scenario);

// The first invariant that the run broke, described; empty when it broke none.
std::string BrokenInvariant(const RunOutcome& outcome, const ScenarioFacts& facts);

// Every label the tool can name in an error line.
const std::vector<const char*>& Labels();

// Parses, runs and checks one input; writes what broke, with the outcome, to standard error
// and aborts, so that the fuzzer keeps the input. An input whose server refuses the client's
// allocations runs a second time without the refusal: a first run that succeeded must have
// written the same table. Returns false when the input is no scenario;
// else the outcome goes to `outcome` when given.
bool RunAndCheck(const std::string& text, RunOutcome* outcome = nullptr);

}  // namespace fuzz

#endif  // TAGSIFT_FUZZ_FUZZ_RUN_H_
