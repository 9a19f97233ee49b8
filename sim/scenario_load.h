// Scenarios from their JSON text or their file: the entry points of the parser, whose sections
// (scenario_parse.h) fill the data of scenario.h.
#ifndef TAGSIFT_SIM_SCENARIO_LOAD_H_
#define TAGSIFT_SIM_SCENARIO_LOAD_H_

#include <memory>
#include <string>

#include "sim/scenario.h"

namespace sim {

// Parses a scenario from JSON text. On failure returns null and sets `error` to a message that
// names the place in the file.
std::unique_ptr<Scenario> ParseScenario(const std::string& json_text, std::string* error);

// Reads and parses a scenario file.
std::unique_ptr<Scenario> LoadScenario(const std::string& path, std::string* error);

}  // namespace sim

#endif  // TAGSIFT_SIM_SCENARIO_LOAD_H_
