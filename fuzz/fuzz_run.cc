#include "fuzz/fuzz_run.h"

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/failure.h"
#include "columns/discovery_pass.h"
#include "driver/run.h"
#include "export/export_pass.h"
#include "platform/com.h"
#include "server/browse_walk.h"
#include "server/server_activation.h"
#include "server/server_status.h"
#include "sim/counts.h"
#include "sim/scenario_load.h"
#include "sim/server.h"

namespace fuzz {
namespace {

// Inputs larger than this are not scenarios worth a run: a scenario that shows a fault is small.
constexpr std::size_t kMaxInputBytes = 64 * 1024;

// The walk of an input may visit this many browse positions and items; a tree whose links
// multiply its paths would otherwise make one input run for hours.
constexpr std::uint64_t kMaxVisits = 20000;

// The longest delay of a fault that an input may ask for: a few of them per run cost little.
constexpr std::uint32_t kMaxDelayMs = 5;

// The class that the in-process server is registered under; the tool is given it in braces.
constexpr char kClassText[] = "{7A9E3C10-5F2B-4D61-8C3A-0F1E2D3C4B5A}";
constexpr OLECHAR kClassOleText[] = u"{7A9E3C10-5F2B-4D61-8C3A-0F1E2D3C4B5A}";

}  // namespace

namespace {

// The labels of one walk, as the pass defines them.
void AddWalkLabels(const BrowseWalkLabels& walk, const char* properties,
                   std::vector<const char*>* labels) {
  labels->insert(labels->end(),
                 {walk.query_properties, walk.browse_items, walk.next_item, walk.get_item_id,
                  properties, walk.browse_branches, walk.next_branch, walk.change_position});
}

}  // namespace

const std::vector<const char*>& Labels() {
  static const std::vector<const char*> labels = [] {
    std::vector<const char*> all = {
        kCoInitializeLabel,    kClassFromStringLabel,   kClassFromProgIdLabel, kCreateInstanceLabel,
        kBrowseInterfaceLabel, kQueryOrganizationLabel, kGetStatusLabel,
    };
    AddWalkLabels(kDiscoveryLabels, kDiscoveryPropertiesLabel, &all);
    AddWalkLabels(kExportLabels, kExportPropertiesLabel, &all);
    all.push_back(kCompareItemIdsLabel);
    return all;
  }();
  return labels;
}

namespace {

// --- Bounding the walk -------------------------------------------------------------------------

enum class Walk { kFits, kTooLong, kEndsAtDepthBound };

// Counts what the hierarchical walk visits from `at`, in the tool's order, against `left`. A move
// down lands where the server's name lookup lands (the first branch of that name, or a link's
// target), so that repeated names and links cost what they cost the tool.
Walk CountWalk(const sim::Branch& at, int depth, std::uint64_t* left) {
  const std::uint64_t cost = 1 + at.leaves.size();
  if (*left < cost) return Walk::kTooLong;
  *left -= cost;
  for (const sim::Branch& listed : at.branches) {
    if (depth == kMaxBrowseDepth) return Walk::kEndsAtDepthBound;
    const sim::Branch* entered = &listed;
    for (const sim::Branch& candidate : at.branches) {
      if (candidate.name == listed.name) {
        entered = &candidate;
        break;
      }
    }
    if (entered->is_link) entered = entered->link_target;
    const Walk below = CountWalk(*entered, depth + 1, left);
    if (below != Walk::kFits) return below;
  }
  return Walk::kFits;
}

std::uint64_t CountLeaves(const sim::Branch& at) {
  std::uint64_t leaves = at.leaves.size();
  for (const sim::Branch& branch : at.branches) {
    if (!branch.is_link) leaves += CountLeaves(branch);
  }
  return leaves;
}

bool GeneratedWalkFits(const sim::GenerateShape& shape) {
  if (shape.properties > 64) return false;
  if (shape.branches == 0 || shape.depth == 0) return shape.items <= kMaxVisits;
  // Deeper than the bound: the walk goes straight down the first path and stops there.
  if (shape.depth > static_cast<std::uint32_t>(kMaxBrowseDepth)) return true;
  std::uint64_t positions = 1, level = 1;
  for (std::uint32_t depth = 0; depth < shape.depth; ++depth) {
    level *= shape.branches;
    positions += level;
    if (positions > kMaxVisits) return false;
  }
  return level * shape.items + positions <= kMaxVisits;
}

bool WalkFits(const sim::Scenario& scenario) {
  if (scenario.generate) return GeneratedWalkFits(*scenario.generate);
  // A replicated tree is walked once per copy.
  const std::uint64_t copies = scenario.replicate == 0 ? 1 : scenario.replicate;
  if (copies > kMaxVisits) return false;
  if (scenario.organization == OPC_NS_FLAT) {
    return CountLeaves(scenario.root) * copies <= kMaxVisits;
  }
  std::uint64_t left = kMaxVisits / copies;
  return CountWalk(scenario.root, 0, &left) != Walk::kTooLong;
}

// --- What the scenario says of texts and error objects ---------------------------------------

bool Breaks(const OleString& text) {
  for (const OLECHAR unit : text) {
    if (unit == '\t' || unit == '\r' || unit == '\n') return true;
  }
  return false;
}

// A text as the output stream writes it: one byte per unit up to 0xFF, '?' for a surrogate pair
// or any other unit, LF as CR LF, the end at the first NUL.
std::string Written(const OleString& text) {
  std::string bytes;
  for (std::size_t i = 0; i < text.size() && text[i] != 0; ++i) {
    const OLECHAR unit = text[i];
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
        text[i + 1] <= 0xDFFF) {
      bytes += '?';
      ++i;
    } else if (unit > 0xFF) {
      bytes += '?';
    } else {
      if (unit == '\n') bytes += '\r';
      bytes += static_cast<char>(unit);
    }
  }
  return bytes;
}

class FactGatherer {
 public:
  explicit FactGatherer(ScenarioFacts* facts) : facts_(*facts) {}

  void Text(const sim::NullableText& text) {
    if (text && Breaks(*text)) facts_.texts_break_lines = true;
  }
  void Text(const OleString& text) {
    if (Breaks(text)) facts_.texts_break_lines = true;
  }

  void Value(const sim::ValueRecipe& value) {
    Text(value.text);
    // The coercion makes a byte array the string whose units its bytes form, two by two; the
    // field reads up to the NUL unit, so an odd last byte is a unit of its own.
    if (value.vt == (VT_UI1 | VT_ARRAY)) {
      OleString units;
      for (std::size_t i = 0; i < value.elements.size(); i += 2) {
        const std::int64_t high = i + 1 < value.elements.size() ? value.elements[i + 1].integer : 0;
        units += static_cast<OLECHAR>((value.elements[i].integer & 0xFF) | (high & 0xFF) << 8);
      }
      Text(units);
    }
    if (value.kept && value.kept->vt == VT_BSTR && value.kept->bstrVal != nullptr) {
      Text(OleString(value.kept->bstrVal, SysStringLen(value.kept->bstrVal)));
    }
    for (const sim::ValueRecipe& element : value.elements) Value(element);
    if (value.referent) Value(*value.referent);
  }

  void Fault(const std::optional<sim::Fault>& fault, const char* call) {
    if (!fault) return;
    facts_.longest_delay_ms = std::max(facts_.longest_delay_ms, fault->delay_ms);
    Text(fault->error_description);
    if (call != nullptr && fault->sets_error && fault->error_description) {
      facts_.error_descriptions[call].insert(Written(*fault->error_description));
    }
  }

  // Every fault the key table places at `place`, filed under the call that reports it (a
  // properties call that fails in transit ends the run with its error object).
  void Faults(const sim::FaultSet* faults, sim::FaultPlace place) {
    if (faults == nullptr) return;
    for (const sim::FaultKeyRow& row : sim::kFaultKeys) {
      if (row.place != place) continue;
      for (int kind = 0; kind < 3; ++kind) {
        Fault(faults->Get(row.key, static_cast<sim::BrowseKind>(kind)), row.call);
      }
    }
  }

  void Leaf(const sim::Leaf& leaf) {
    Text(leaf.name);
    Text(leaf.id);
    for (const sim::Property& property : leaf.properties) {
      Text(property.description);
      Value(property.value);
    }
    Faults(leaf.faults.get(), sim::FaultPlace::kLeaf);
    Appears(leaf.appears);
    Appears(leaf.disappears);
  }

  void Appears(const std::optional<sim::Appearance>& appears) {
    if (appears && appears->ms != 0) facts_.appears_in_time = true;
  }

  void Branch(const sim::Branch& branch) {
    Text(branch.name);
    for (const OleString& name : branch.link_path) Text(name);
    Faults(branch.faults.get(), sim::FaultPlace::kPosition);
    Appears(branch.appears);
    Appears(branch.disappears);
    for (const sim::Leaf& leaf : branch.leaves) Leaf(leaf);
    for (const sim::Branch& child : branch.branches) Branch(child);
  }

 private:
  ScenarioFacts& facts_;
};

// --- The run -----------------------------------------------------------------------------------

// The items that the server handed to each walk, by the label under which the tool asked for
// their IDs: the account against which the tool's own comparison of the walks is checked.
struct WalkedItems {
  std::set<OleString> discovered;
  std::vector<OleString> exported;
};
WalkedItems g_walked_items;

void HearItemId(const OLECHAR* name, const OLECHAR* item_id) {
  const OLECHAR* text = item_id != nullptr ? item_id : name;
  if (gOperationLabel == nullptr) return;
  if (std::strcmp(gOperationLabel, kDiscoveryLabels.get_item_id) == 0) {
    g_walked_items.discovered.insert(text);
  } else if (std::strcmp(gOperationLabel, kExportLabels.get_item_id) == 0) {
    g_walked_items.exported.push_back(text);
  }
}

std::vector<OleString> UndiscoveredItems(const WalkedItems& items) {
  std::vector<OleString> undiscovered;
  for (const OleString& text : items.exported) {
    if (items.discovered.count(text) == 0) undiscovered.push_back(text);
  }
  return undiscovered;
}

// The scenario that the registered class hands to the next server object it creates.
std::unique_ptr<sim::Scenario> g_next_scenario;

void RegisterServerClass() {
  CLSID clsid;
  if (FAILED(CLSIDFromString(kClassOleText, &clsid))) std::abort();
  IUnknown* factory = nullptr;
  const sim::ScenarioSource source = [](std::string* error) {
    if (g_next_scenario == nullptr) *error = "no scenario for a second server object";
    return std::move(g_next_scenario);
  };
  if (FAILED(sim::GetClassObject(clsid, "fuzz input", source, IID_IUnknown,
                                 reinterpret_cast<void**>(&factory)))) {
    std::abort();
  }
  DWORD cookie = 0;
  if (FAILED(CoRegisterClassObject(clsid, factory, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE,
                                   &cookie))) {
    std::abort();
  }
  factory->Release();  // the registration keeps it for the life of the process
}

struct Streams {
  std::FILE* out;
  std::FILE* err;
};

Streams& ProcessStreams() {
  static Streams streams = [] {
    // A run in this process neither waits for a server that reports itself still starting or
    // busy nor watches its calls: the fuzzer would sleep, and the watchdog end the fuzzer.
    setenv("TAGSIFT_STARTUP_WAIT", "0", 1);
    setenv("TAGSIFT_CALL_TIMEOUT", "0", 1);
    setenv("TAGSIFT_BUSY_RETRY", "0", 1);
    RegisterServerClass();
    sim::SetItemIdListener(HearItemId);
    Streams made{std::tmpfile(), std::tmpfile()};
    if (made.out == nullptr || made.err == nullptr) std::abort();
    return made;
  }();
  return streams;
}

// What the run wrote to `file`; leaves the file empty for the next run.
std::string TakeText(std::FILE* file) {
  std::fflush(file);
  const long size = std::ftell(file);
  std::string text(size > 0 ? static_cast<std::size_t>(size) : 0, '\0');
  std::rewind(file);
  if (!text.empty() && std::fread(text.data(), 1, text.size(), file) != text.size()) std::abort();
  std::rewind(file);
  if (ftruncate(fileno(file), 0) != 0) std::abort();
  return text;
}

std::string Hex8(std::uint32_t value) {
  char text[9];
  std::snprintf(text, sizeof text, "%08X", value);
  return text;
}

bool StartsWith(const std::string& text, std::size_t at, const std::string& prefix) {
  return text.compare(at, prefix.size(), prefix) == 0;
}

// The call that a label names, as ScenarioFacts files error objects: "GetItemID" for
// "RecursiveBrowseItems:GetItemID", "Next" for "RecursiveInitItemProps:Next -R-".
std::string CallOfLabel(const std::string& label) {
  std::string call = label.substr(label.find(':') + 1);
  const std::size_t branch_half = call.find(" -R-");
  if (branch_half != std::string::npos) call.erase(branch_half);
  return call;
}

// The tool's own line for items that the discovery walk did not meet: there are such items, and
// it names the first of them and how many there are.
std::string BrokenComparison(const RunOutcome& outcome, const std::string& description) {
  const std::vector<OleString>& undiscovered = outcome.undiscovered;
  if (undiscovered.empty())
    return "a comparison of the walks that fails with every item discovered";
  const std::string first = "\"" + Written(undiscovered.front()) + "\"";
  const std::string count =
      undiscovered.size() == 1 ? "The item " : std::to_string(undiscovered.size()) + " items ";
  if (!StartsWith(description, 0, count) || description.find(first) == std::string::npos) {
    return "a comparison of the walks that names another first item or count than " +
           std::to_string(undiscovered.size()) + ", " + first;
  }
  return std::string();
}

std::string BrokenErrorLine(const RunOutcome& outcome, const ScenarioFacts& facts) {
  const std::string& errors = outcome.errors;
  const std::string status = ": Error " + Hex8(static_cast<std::uint32_t>(outcome.status)) + " (";
  const char* labelled = nullptr;
  for (const char* label : Labels()) {
    if (StartsWith(errors, 0, label + status)) labelled = label;
  }
  if (labelled == nullptr)
    return "a failure without its error line (label, status) on standard error";
  if (errors.size() < 2 || errors.compare(errors.size() - 2, 2, "\r\n") != 0) {
    return "the error line does not end with CR LF";
  }
  if (!facts.texts_break_lines && errors.find('\n') != errors.size() - 1) {
    return "more than one line on standard error";
  }
  // The description is the failed call's own: one that a fault of that call sets, or none. A
  // description from an error object that another call left behind is stale.
  const std::size_t after_message = errors.find("): ", std::strlen(labelled) + status.size());
  if (after_message == std::string::npos) return "an error line without its description";
  const std::string description =
      errors.substr(after_message + 3, errors.size() - 2 - (after_message + 3));
  if (description == "(null)") return std::string();
  if (std::strcmp(labelled, kCompareItemIdsLabel) == 0)
    return BrokenComparison(outcome, description);
  const auto known = facts.error_descriptions.find(CallOfLabel(labelled));
  const auto any = facts.error_descriptions.find("*");
  if ((known == facts.error_descriptions.end() || known->second.count(description) == 0) &&
      (any == facts.error_descriptions.end() || any->second.count(description) == 0)) {
    return "an error line whose description no fault of the failed call sets (a stale error "
           "object)";
  }
  return std::string();
}

std::size_t Fields(const std::string& line) {
  std::size_t fields = 1;
  for (const char c : line) fields += c == '\t';
  return fields;
}

// Header first, CR LF line ends, and rows of the header's width (or the item text alone, for an
// item the server gave no values for). A value with a tab or a line break may change the
// counts, so they are only checked when no text holds one.
std::string BrokenTableForm(const RunOutcome& outcome, bool texts_break_lines) {
  const std::string& table = outcome.table;
  if (!table.empty() && !StartsWith(table, 0, "ItemID"))
    return "the table does not begin with ItemID";
  for (std::size_t at = table.find('\n'); at != std::string::npos; at = table.find('\n', at + 1)) {
    if (at == 0 || table[at - 1] != '\r') return "a line feed without a CR before it";
  }
  if (outcome.status >= 0 &&
      (table.size() < 2 || table.compare(table.size() - 2, 2, "\r\n") != 0)) {
    return "a complete run whose table does not end with a line end";
  }
  if (texts_break_lines || table.empty()) return std::string();
  std::size_t header_fields = 0;
  std::size_t begin = 0;
  for (std::size_t end = table.find("\r\n"); end != std::string::npos;
       begin = end + 2, end = table.find("\r\n", begin)) {
    const std::string line = table.substr(begin, end - begin);
    if (line.find('\r') != std::string::npos) return "a CR inside a line";
    const std::size_t fields = Fields(line);
    if (header_fields == 0) {
      header_fields = fields;
      if (header_fields < 5) return "a header with fewer than the four mandatory columns";
    } else if (fields != header_fields && fields != 1) {
      return "a row of " + std::to_string(fields) + " fields under a header of " +
             std::to_string(header_fields);
    }
  }
  if (begin < table.size()) {
    if (outcome.status >= 0) return "a complete run that leaves a line unfinished";
    if (header_fields == 0) return "a header without its line end";
    if (Fields(table.substr(begin)) > header_fields)
      return "an unfinished row wider than the header";
  }
  return std::string();
}

// The bytes of a text as the report shows them: printable ASCII as it is, the rest escaped.
std::string Shown(const std::string& text) {
  constexpr std::size_t kShown = 4000;
  std::string shown;
  for (std::size_t i = 0; i < text.size() && i < kShown; ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '\n') {
      shown += "\\n\n";
    } else if (c >= 0x20 && c < 0x7F && c != '\\') {
      shown += static_cast<char>(c);
    } else {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
      shown += escaped;
    }
  }
  if (text.size() > kShown) shown += "...";
  return shown;
}

}  // namespace

std::unique_ptr<sim::Scenario> ScenarioOfInput(const std::string& text) {
  if (text.size() > kMaxInputBytes) return nullptr;
  std::string error;
  std::unique_ptr<sim::Scenario> scenario = sim::ParseScenario(text, &error);
  if (scenario == nullptr || !WalkFits(*scenario)) return nullptr;
  // A fault's delay sleeps in the fuzzer's own thread; an entry that appears after a time makes
  // the rerun of an input list other items than its first run.
  const ScenarioFacts facts = FactsOf(*scenario);
  if (facts.longest_delay_ms > kMaxDelayMs || facts.appears_in_time) return nullptr;
  return scenario;
}

ScenarioFacts FactsOf(const sim::Scenario& scenario) {
  ScenarioFacts facts;
  FactGatherer gather(&facts);
  for (const auto& [id, description] : scenario.descriptions) gather.Text(description);
  const sim::ServerFaults& faults = scenario.faults;
  gather.Faults(&faults, sim::FaultPlace::kServer);
  for (const auto& [name, fault] : faults.query_interface) {
    // The tool asks for ISupportErrorInfo after the failed call: an error object that the server
    // sets while it answers that question is the one the tool finds, for whichever call failed.
    gather.Fault(std::optional<sim::Fault>(fault), name == "ISupportErrorInfo" ? "*" : nullptr);
  }
  gather.Branch(scenario.root);
  // The tool's own description, at its depth bound.
  facts.error_descriptions["ChangeBrowsePosition"].insert(
      Written(OleString(kBrowseTooDeepDescription)));
  return facts;
}

RunOutcome RunTool(std::unique_ptr<sim::Scenario> scenario) {
  Streams& streams = ProcessStreams();
  gOperationLabel = nullptr;
  g_next_scenario = std::move(scenario);
  char program[] = "tagsift";
  char server[sizeof kClassText];
  std::memcpy(server, kClassText, sizeof kClassText);
  char* argv[] = {program, server, nullptr};
  RunOutcome outcome;
  g_walked_items = WalkedItems();
  outcome.status = Run(2, argv, streams.out, streams.err);
  outcome.undiscovered = UndiscoveredItems(g_walked_items);
  sim::RefuseClientAllocations(0);
  g_next_scenario.reset();
  outcome.table = TakeText(streams.out);
  outcome.errors = TakeText(streams.err);
  outcome.unreturned = sim::UnreturnedReport();
  return outcome;
}

std::string BrokenInvariant(const RunOutcome& outcome, const ScenarioFacts& facts) {
  if (!outcome.unreturned.empty()) return "the server's hand-outs did not all come back";
  if (outcome.status >= 0) {
    if (!outcome.errors.empty()) return "a run that succeeded wrote to standard error";
    if (!outcome.undiscovered.empty()) {
      return "a run that succeeded with an item in its table that the discovery walk did not "
             "meet";
    }
  } else {
    const std::string broken = BrokenErrorLine(outcome, facts);
    if (!broken.empty()) return broken;
  }
  return BrokenTableForm(outcome, facts.texts_break_lines);
}

namespace {

// A run whose client ran out of memory may fail; when it succeeds, nothing may be lost: its
// table is the one that the same server writes when every allocation succeeds.
std::string BrokenByRefusedAllocations(const std::string& text, const RunOutcome& outcome) {
  if (outcome.status < 0) return std::string();
  std::unique_ptr<sim::Scenario> unrefused = ScenarioOfInput(text);
  unrefused->faults.client_allocation_min_bytes = 0;
  const RunOutcome whole = RunTool(std::move(unrefused));
  if (whole.status == outcome.status && whole.table == outcome.table) return std::string();
  return "a run short of memory succeeded with another table than the run that had it all "
         "(status " +
         Hex8(static_cast<std::uint32_t>(whole.status)) + "):\n" + Shown(whole.table);
}

}  // namespace

bool RunAndCheck(const std::string& text, RunOutcome* result) {
  std::unique_ptr<sim::Scenario> scenario = ScenarioOfInput(text);
  if (scenario == nullptr) return false;
  const ScenarioFacts facts = FactsOf(*scenario);
  const bool refuses = scenario->faults.client_allocation_min_bytes != 0;
  const RunOutcome outcome = RunTool(std::move(scenario));
  std::string broken = BrokenInvariant(outcome, facts);
  if (broken.empty() && refuses) broken = BrokenByRefusedAllocations(text, outcome);
  if (broken.empty()) {
    if (result != nullptr) *result = outcome;
    return true;
  }
  std::fprintf(stderr,
               "\n== broken: %s\n== status %08X\n== standard output:\n%s\n== standard "
               "error:\n%s\n== not returned:\n%s\n",
               broken.c_str(), static_cast<unsigned>(outcome.status), Shown(outcome.table).c_str(),
               Shown(outcome.errors).c_str(), outcome.unreturned.c_str());
  std::abort();
}

}  // namespace fuzz
