// Runs fuzzer inputs without the fuzzer: the corpus replay that the coverage report measures,
// and the one step from a finding to an end-to-end case.
//
//   fuzz_replay FILE_OR_FOLDER...     runs and checks every input; a broken invariant aborts
//   fuzz_replay --labels FOLDER...    the same, then how many inputs ended under each label of the
//                                     tool (and how many completed), unreached labels marked
//   fuzz_replay --prune FOLDER        removes the inputs that are no scenarios to run (libFuzzer's
//                                     merge keeps inputs whose parsing alone reached new code)
//   fuzz_replay --case NAME FILE      writes an end-to-end case (tests/e2e/cases) for the input:
//                                     its scenario and what the tool wrote and returned
//   fuzz_replay --dictionary          writes libFuzzer dictionary entries for the fault keys and
//                                     their fields, from the key table (sim/scenario_keys.h);
//                                     fuzz/run adds them to fuzz/tagsift.dict
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "fuzz/fuzz_run.h"
#include "sim/scenario_keys.h"

namespace {

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream stream(path, std::ios::binary);
  std::ostringstream text;
  text << stream.rdbuf();
  return text.str();
}

// Bytes as the case format writes them: each byte the character of the same value.
std::string ByteString(const std::string& bytes) {
  std::string utf8;
  for (const char c : bytes) {
    const unsigned char byte = static_cast<unsigned char>(c);
    if (byte < 0x80) {
      utf8 += c;
    } else {
      utf8 += static_cast<char>(0xC0 | (byte >> 6));
      utf8 += static_cast<char>(0x80 | (byte & 0x3F));
    }
  }
  return utf8;
}

int WriteCase(const std::string& name, const std::filesystem::path& path) {
  const std::string text = ReadFile(path);
  std::unique_ptr<sim::Scenario> scenario = fuzz::ScenarioOfInput(text);
  if (scenario == nullptr) {
    std::cerr << path.string() << ": no scenario, or one whose walk is too long\n";
    return 1;
  }
  const fuzz::RunOutcome outcome = fuzz::RunTool(std::move(scenario));
  char status[16];
  std::snprintf(status, sizeof status, "0x%08X", static_cast<unsigned>(outcome.status));
  nlohmann::ordered_json result;
  result["name"] = name;
  result["about"] = "";
  result["scenario"] = nlohmann::ordered_json::parse(text);
  result["stdout"] = ByteString(outcome.table);
  if (!outcome.errors.empty()) result["stderr"] = ByteString(outcome.errors);
  if (outcome.status != 0) result["exit"] = status;
  std::cout << result.dump(2) << "\n";
  return outcome.unreturned.empty() ? 0 : 1;
}

// The label of an error line: what stands before ": Error ".
std::string LabelOf(const std::string& errors) {
  const std::size_t end = errors.find(": Error ");
  return end == std::string::npos ? std::string("(no error line)") : errors.substr(0, end);
}

}  // namespace

int Prune(const std::filesystem::path& folder) {
  std::size_t removed = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    if (entry.is_regular_file() && fuzz::ScenarioOfInput(ReadFile(entry.path())) == nullptr) {
      std::filesystem::remove(entry.path());
      ++removed;
    }
  }
  std::cerr << "fuzz_replay: " << removed << " inputs removed that are no scenarios\n";
  return 0;
}

// The tokens of the fault keys, one dictionary entry each ("k<n>" names them apart from the
// entries of fuzz/tagsift.dict).
int WriteDictionary() {
  std::vector<std::string> tokens;
  for (const sim::FaultKeyRow& row : sim::kFaultKeys) tokens.push_back(row.name);
  for (const sim::FaultField& field : sim::kFaultFields) tokens.push_back(field.name);
  for (const char* name : sim::kBrowseKindNames) tokens.push_back(name);
  for (const char* name : sim::kQueryInterfaces) tokens.push_back(name);
  for (const sim::ArrayName& array : sim::kQueryArrays) tokens.push_back(array.name);
  for (const sim::ArrayName& array : sim::kGetArrays) tokens.push_back(array.name);
  std::size_t n = 0;
  for (const std::string& token : tokens) std::printf("k%zu=\"\\\"%s\\\":\"\n", ++n, token.c_str());
  for (const sim::StateName& state : sim::kServerStates) {
    std::printf("k%zu=\"\\\"%s\\\"\"\n", ++n, state.name);
  }
  return 0;
}

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "--dictionary") == 0) return WriteDictionary();
  if (argc == 4 && std::strcmp(argv[1], "--case") == 0) return WriteCase(argv[2], argv[3]);
  if (argc == 3 && std::strcmp(argv[1], "--prune") == 0) return Prune(argv[2]);
  const bool labels = argc > 1 && std::strcmp(argv[1], "--labels") == 0;
  if (argc < 2 + labels) {
    std::cerr << "usage: fuzz_replay [--labels] FILE_OR_FOLDER... | --case NAME FILE\n";
    return 1;
  }
  std::map<std::string, std::size_t> endings;
  for (const char* label : fuzz::Labels()) endings[label] = 0;
  std::size_t runs = 0, skipped = 0;
  for (int i = 1 + labels; i < argc; ++i) {
    std::vector<std::filesystem::path> inputs;
    if (std::filesystem::is_directory(argv[i])) {
      for (const auto& entry : std::filesystem::directory_iterator(argv[i])) {
        if (entry.is_regular_file()) inputs.push_back(entry.path());
      }
    } else {
      inputs.push_back(argv[i]);
    }
    for (const auto& input : inputs) {
      fuzz::RunOutcome outcome;
      if (fuzz::RunAndCheck(ReadFile(input), &outcome)) {
        ++runs;
        ++endings[outcome.status >= 0 ? std::string("(complete)") : LabelOf(outcome.errors)];
      } else {
        ++skipped;
      }
    }
  }
  std::cerr << "fuzz_replay: " << runs << " runs checked, " << skipped << " inputs not scenarios\n";
  if (labels) {
    for (const auto& [label, count] : endings) {
      std::printf("%8zu  %s%s\n", count, label.c_str(), count == 0 ? "  <- unreached" : "");
    }
  }
  return 0;
}
