// The top level of the scenario format, and scenario files with their `base`. The parser's other
// sections: scenario_readers.cc (JSON to texts and numbers), scenario_values.cc (types and values),
// scenario_faults.cc (faults, driven by scenario_keys.h) and scenario_tree.cc (the tree).
#include "sim/scenario_load.h"

#include <cstdio>

#include "sim/scenario_parse.h"

namespace sim {
namespace parse {
namespace {

ServerState ServerStateOf(const Json& object, const std::string& where) {
  CheckKeys(object, where, {"state", "calls", "ms"});
  ServerState state;
  const Json* given = Find(object, "state");
  if (given == nullptr) Fail(where, "needs \"state\"");
  if (given->is_string() && given->get_ref<const std::string&>().rfind("0x", 0) != 0) {
    bool known = false;
    for (const StateName& entry : kServerStates) {
      if (given->get_ref<const std::string&>() == entry.name) {
        state.state = entry.state;
        known = true;
      }
    }
    if (!known) Fail(where + ".state", "unknown state \"" + given->get<std::string>() + "\"");
  } else {
    state.state = Unsigned32Of(*given, where + ".state");
  }
  const Json* calls = Find(object, "calls");
  const Json* ms = Find(object, "ms");
  if (calls != nullptr && ms != nullptr) Fail(where, "give \"calls\" or \"ms\", not both");
  if (calls != nullptr) state.calls = Unsigned32Of(*calls, where + ".calls");
  if (ms != nullptr) state.ms = Unsigned32Of(*ms, where + ".ms");
  return state;
}

void ScenarioOf(const Json& object, Scenario* scenario) {
  const std::string where = "scenario";
  CheckKeys(object, where,
            {"organization", "descriptions", "root", "generate", "chain", "faults", "replicate",
             "server_state"});
  if (const Json* organization = Find(object, "organization")) {
    scenario->organization = Unsigned32Of(*organization, where + ".organization");
  }
  if (const Json* state = Find(object, "server_state")) {
    scenario->server_state = ServerStateOf(*state, where + ".server_state");
  }
  if (const Json* descriptions = Find(object, "descriptions")) {
    if (!descriptions->is_object()) Fail(where + ".descriptions", "expected an object");
    for (auto it = descriptions->begin(); it != descriptions->end(); ++it) {
      const std::string at = where + ".descriptions." + it.key();
      char* end = nullptr;
      const unsigned long long id = std::strtoull(it.key().c_str(), &end, 10);
      if (it.key().empty() || *end != 0 || id > 0xFFFFFFFFull) Fail(at, "keys are decimal IDs");
      scenario->descriptions[static_cast<DWORD>(id)] = TextOf(it.value(), at);
    }
  }
  if (const Json* faults = Find(object, "faults")) {
    ServerFaultsOf(*faults, where + ".faults", &scenario->faults);
  }
  const int spaces = (Find(object, "root") != nullptr) + (Find(object, "generate") != nullptr) +
                     (Find(object, "chain") != nullptr);
  if (spaces > 1) Fail(where, "give one of \"root\", \"generate\" and \"chain\"");
  if (const Json* replicate = Find(object, "replicate")) {
    if (Find(object, "generate") != nullptr || Find(object, "chain") != nullptr) {
      Fail(where + ".replicate", "replicates the \"root\" tree only");
    }
    scenario->replicate = Unsigned32Of(*replicate, where + ".replicate");
    if (scenario->replicate == 0) Fail(where + ".replicate", "must be at least 1");
  }
  if (const Json* root = Find(object, "root")) {
    BranchOf(*root, where + ".root", OleString(), true, *scenario, &scenario->root);
    ResolveLinks(scenario->root, &scenario->root);
    scenario->has_appearances = AnyAppearance(scenario->root);
  } else if (const Json* generate = Find(object, "generate")) {
    scenario->generate = GenerateOf(*generate, where + ".generate");
  } else if (const Json* chain = Find(object, "chain")) {
    GenerateShape recipe;
    recipe.depth = Unsigned32Of(*chain, where + ".chain");
    if (recipe.depth > 100000) Fail(where + ".chain", "too deep");
    recipe.branches = 1;
    recipe.items = 1;
    recipe.types.push_back(VT_R8);
    scenario->generate = recipe;
  }
}

struct FileClose {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

// Through the C run time rather than a stream: a stream would take exhausted memory for a read
// error and hand back part of the file.
bool ReadFile(const std::string& path, std::string* text) {
  const std::unique_ptr<std::FILE, FileClose> file(std::fopen(path.c_str(), "rb"));
  if (!file) return false;
  char buffer[16 * 1024];
  std::size_t length;
  while ((length = std::fread(buffer, 1, sizeof buffer, file.get())) != 0) {
    text->append(buffer, length);
  }
  return std::ferror(file.get()) == 0;
}

// "base" names another scenario file, relative to the folder of `path`: its keys stand wherever
// this object does not give them (top level only), so that one address space can be served in
// another way, flat say, without a second copy of it.
Json WithBase(Json object, const std::string& path) {
  auto base = object.find("base");
  if (base == object.end()) return object;
  const std::string where = "scenario.base";
  if (!base->is_string()) Fail(where, "expected a file name");
  const std::string name = base->get<std::string>();
  const std::size_t slash = path.find_last_of("/\\");
  const std::string base_path =
      (slash == std::string::npos ? "" : path.substr(0, slash + 1)) + name;
  std::string text;
  if (!ReadFile(base_path, &text)) Fail(where, "cannot read " + name);
  Json merged = Json::parse(text);
  if (!merged.is_object()) Fail(where, name + " is not a scenario object");
  if (merged.contains("base")) Fail(where, name + " has a base of its own");
  object.erase(base);
  for (auto it = object.begin(); it != object.end(); ++it) merged[it.key()] = it.value();
  return merged;
}

// Parses a scenario; a "base" key is allowed only when the text was read from `path`.
std::unique_ptr<Scenario> ParseScenarioIn(const std::string& json_text, const std::string* path,
                                          std::string* error) {
  auto scenario = std::make_unique<Scenario>();
  try {
    Json object = Json::parse(json_text);
    if (path != nullptr && object.is_object()) object = WithBase(std::move(object), *path);
    ScenarioOf(object, scenario.get());
  } catch (const ParseError& failure) {
    *error = failure.what();
    return nullptr;
  } catch (const nlohmann::json::exception& failure) {
    *error = std::string("not JSON: ") + failure.what();
    return nullptr;
  }
  return scenario;
}

}  // namespace
}  // namespace parse

std::unique_ptr<Scenario> ParseScenario(const std::string& json_text, std::string* error) {
  return parse::ParseScenarioIn(json_text, nullptr, error);
}

std::unique_ptr<Scenario> LoadScenario(const std::string& path, std::string* error) {
  std::string text;
  if (!parse::ReadFile(path, &text)) {
    *error = "cannot read the scenario file";
    return nullptr;
  }
  return parse::ParseScenarioIn(text, &path, error);
}

}  // namespace sim
