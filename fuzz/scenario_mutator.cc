/*
 * Changes scenario inputs of the fuzzer as JSON trees rather than bytes, so that most results
 * still parse as scenarios. A call parses the text, lists each place of the tree with the role
 * that its key and parent give it, changes places picked at random, and writes the tree back as
 * compact JSON. One seed drives the choices of a call, so the same input and seed give the same
 * tree. Faults take their keys and value forms from the key table in sim/scenario_keys.h. Changes
 * that meet an unexpected JSON type throw, and the two entry points at the end catch that.
 */
#include "fuzz/scenario_mutator.h"

#include <cstdio>
#include <cstring>
#include <nlohmann/json.hpp>
#include <random>
#include <vector>

#include "sim/scenario_keys.h"

namespace fuzz {
namespace {

using Json = nlohmann::json;

// What a place in a scenario is, as far as mutations care.
enum class Kind {
  // The scenario object itself, the one node whose parent is null.
  kTop,
  kServerFaults,
  // The root as well as each element of a "branches" list.
  kBranch,
  kLeaf,
  kProperty,
  kLeafFaults,
  kPositionFaults,
  // What stands directly under a property's "value". MutateScalar takes kScalar nodes only, so a
  // bare value such as 5 changes through ChangeProperty, while the parts of {"vt": "I4", "value":
  // 5} are scalars of their own.
  kValue,
  kScalar,
  // An object or list without a role of its own; the "leaves" list is kOther, its elements are
  // kLeaf.
  kOther,
};

// Points into the live tree and owns nothing. Growing or erasing from a list can move its
// elements, so a node is good only until the first such change; Mutate therefore collects the
// nodes anew on each call.
struct Node {
  Json* json;
  Json* parent;       // null for the top
  std::string key;    // the key in the parent object, or the parent array's own key
  std::size_t index;  // the index in the parent array
  Kind kind;
};

// Statuses that mean something to the tool or to COM, success codes besides S_OK among them.
constexpr std::uint32_t kStatuses[] = {
    0x00000000, 0x00000001, 0x00000002, 0x00040000, 0x0004000E, 0x80004005, 0x80004002,
    0x80004003, 0x80004001, 0x80004004, 0x8007000E, 0x80070057, 0x80070002, 0x800700E8,
    0x8000FFFF, 0x80020005, 0x8002000A, 0x80040154, 0x800401F3, 0x80040200, 0x80040205,
    0x8004FFFF, 0xC0040007, 0xC0040008, 0xC0040009, 0xC004000A, 0xC0040203, 0x800706BA,
    0x80010108, 0x80010106, 0x800703E9, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF,
};

// Written as JSON numbers, unlike the statuses, which become hex texts.
constexpr std::uint32_t kPropertyIds[] = {
    1,   2,   3,   4,   5,    6,    7,    8,          100,        101,        102,        103, 104,
    107, 108, 109, 200, 201,  202,  203,  204,        207,        208,        300,        301, 305,
    306, 312, 313, 0,   5000, 5001, 5002, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFE, 0xFFFFFFFF,
};

// Base types that a scenario writes with a "value", by their names.
constexpr const char* kNamedTypes[] = {
    "EMPTY", "NULL",    "I2",      "I4", "R4",  "R8",  "CY",  "DATE", "BSTR", "DISPATCH", "ERROR",
    "BOOL",  "UNKNOWN", "DECIMAL", "I1", "UI1", "UI2", "UI4", "I8",   "UI8",  "INT",      "UINT",
};

// VARTYPE numbers that VarTypeName and the coercion treat apart.
constexpr std::uint16_t kVarTypes[] = {
    0,      1,      2,      3,      4,      5,      6,      7,      8,      9,      10,
    11,     12,     13,     14,     15,     16,     17,     18,     19,     20,     21,
    22,     23,     24,     25,     26,     27,     28,     29,     30,     31,     32,
    36,     37,     38,     63,     64,     65,     71,     72,     73,     74,     0x0FFE,
    0x0FFF, 0x1011, 0x1FFF, 0x2005, 0x2008, 0x4003, 0x7008, 0x8003, 0x9003, 0xFFFE, 0xFFFF,
};

// The interfaces that ISupportErrorInfo is asked about: the server's and the enumerators'.
constexpr const char* kErrorInfoInterfaces[] = {"IOPCBrowseServerAddressSpace",
                                                "IOPCItemProperties", "IEnumString"};

// Holds nothing but the random engine; the trees belong to the caller and are changed in place.
// Its methods may throw Json::exception halfway through a change, which leaves the tree partly
// changed.
class Mutator {
 public:
  explicit Mutator(unsigned seed) : random_(seed) {}

  // Makes one change, of a kind drawn from 100: below 30 a scalar, 30 to 44 a new property, 45 to
  // 57 a fault, and so on down the chain. A draw of 50, for example, goes to AddFault. The
  // scenario must be an object, as Pick may add a "root" to it.
  void Mutate(Json& scenario) {
    std::vector<Node> nodes;
    Collect(scenario, nullptr, "", 0, Kind::kTop, &nodes);
    const unsigned choice = Below(100);
    if (choice < 30) {
      MutateScalar(nodes);
    } else if (choice < 45) {
      Json& leaf = *Pick(nodes, Kind::kLeaf, scenario);
      // A missing "properties" starts as null, and push_back makes a list of it; if it holds a
      // text or number, push_back throws and the caller restores the scenario.
      if (leaf.is_object()) leaf["properties"].push_back(Property());
    } else if (choice < 58) {
      AddFault(nodes, scenario);
    } else if (choice < 68) {
      Json& branch = *Pick(nodes, Kind::kBranch, scenario);
      // A branch with a "link" gets no children, which keeps it in the form that Branch writes: a
      // name and a path.
      if (branch.is_object() && !branch.contains("link")) branch["leaves"].push_back(Leaf());
    } else if (choice < 74) {
      Json& branch = *Pick(nodes, Kind::kBranch, scenario);
      if (branch.is_object() && !branch.contains("link")) {
        branch["branches"].push_back(Branch(0, nodes));
      }
    } else if (choice < 80) {
      Remove(nodes);
    } else if (choice < 83) {
      Duplicate(nodes);
    } else if (choice < 87) {
      Move(nodes, scenario);
    } else if (choice < 93) {
      Json& property = *Pick(nodes, Kind::kProperty, scenario);
      if (property.is_object()) ChangeProperty(property);
    } else {
      ChangeTop(scenario);
    }
  }

  // Grafts a leaf, branch, property or fault set of `from` into `into`.
  void Graft(Json& into, Json& from) {
    // Both trees are listed before anything changes, so the pointers into `into` are still good
    // when the part is added.
    std::vector<Node> donors, places;
    Collect(from, nullptr, "", 0, Kind::kTop, &donors);
    Collect(into, nullptr, "", 0, Kind::kTop, &places);
    std::vector<Node*> parts;
    for (Node& node : donors) {
      // The donor's whole root qualifies as a branch too, since its parent is the scenario object.
      if (node.kind == Kind::kLeaf || node.kind == Kind::kProperty ||
          (node.kind == Kind::kBranch && node.parent != nullptr)) {
        parts.push_back(&node);
      }
    }
    // Nothing to give: `into` stays as it was, and the caller stores it so.
    if (parts.empty()) return;
    const Node& part = *parts[Below(parts.size())];
    const Json copy = *part.json;
    if (part.kind == Kind::kProperty) {
      Json& leaf = *Pick(places, Kind::kLeaf, into);
      if (leaf.is_object()) leaf["properties"].push_back(copy);
    } else {
      Json& branch = *Pick(places, Kind::kBranch, into);
      if (branch.is_object() && !branch.contains("link")) {
        branch[part.kind == Kind::kLeaf ? "leaves" : "branches"].push_back(copy);
      }
    }
  }

 private:
  // Gives 0 to n - 1, and 0 for n = 0 as well; a caller that indexes a list with the result must
  // rule out the empty list first.
  unsigned Below(std::size_t n) { return n == 0 ? 0 : static_cast<unsigned>(random_() % n); }
  bool OneIn(unsigned n) { return Below(n) == 0; }
  // Returns a reference into `items`. With a braced list at the call, that array lives only to the
  // end of the full expression, so the result has to be copied or converted there and not bound to
  // a reference.
  template <class T, std::size_t N>
  const T& OneOf(const T (&items)[N]) {
    return items[Below(N)];
  }

  // --- Where things are --------------------------------------------------------------------

  void Collect(Json& json, Json* parent, const std::string& key, std::size_t index, Kind kind,
               std::vector<Node>* nodes) {
    // The node goes in before its children. In {"root": {"leaves": [{"name": "A"}]}} the order is
    // the top, the root as kBranch, the list as kOther, its element as kLeaf with key "leaves" and
    // index 0, then "A" as kScalar with key "name".
    nodes->push_back({&json, parent, key, index, kind});
    if (json.is_array()) {
      Kind element = Kind::kScalar;
      // A list directly under a property's "value" is kValue and skips this step, so its elements
      // get no tree role. Elsewhere the list's key alone decides, whatever the elements are: a
      // number in "leaves" still counts as kLeaf, which is why callers test is_object().
      if (kind == Kind::kOther || kind == Kind::kScalar) {
        if (key == "leaves") element = Kind::kLeaf;
        if (key == "branches") element = Kind::kBranch;
        if (key == "properties") element = Kind::kProperty;
      }
      for (std::size_t i = 0; i < json.size(); ++i) {
        Json& item = json[i];
        Collect(item, &json, key, i,
                element == Kind::kScalar && item.is_structured() ? Kind::kOther : element, nodes);
      }
      return;
    }
    if (!json.is_object()) return;
    for (auto it = json.begin(); it != json.end(); ++it) {
      const std::string& name = it.key();
      Json& value = it.value();
      // The role depends on the parent's kind as well as on the key: "value" is kValue in a
      // property, but an ordinary scalar or structure inside a typed value.
      Kind child = value.is_structured() ? Kind::kOther : Kind::kScalar;
      if (kind == Kind::kTop && name == "root") child = Kind::kBranch;
      if (kind == Kind::kTop && name == "faults") child = Kind::kServerFaults;
      if (kind == Kind::kBranch && name == "faults") child = Kind::kPositionFaults;
      if (kind == Kind::kLeaf && name == "faults") child = Kind::kLeafFaults;
      if (kind == Kind::kProperty && name == "value") child = Kind::kValue;
      Collect(value, &json, name, 0, child, nodes);
    }
  }

  // A random node of `kind`; `fallback` when there is none.
  Json* Pick(std::vector<Node>& nodes, Kind kind, Json& fallback) {
    std::vector<Json*> found;
    for (Node& node : nodes) {
      if (node.kind == kind) found.push_back(node.json);
    }
    if (found.empty()) {
      // Without any leaf, one is made under the root, so that a leaf change has a target. A root
      // that is no object is replaced by an empty one first.
      if (kind == Kind::kLeaf) {
        Json& root = fallback["root"];
        if (!root.is_object()) root = Json::object();
        root["leaves"].push_back(Leaf());
        // Good until the root's "leaves" list grows again.
        return &root["leaves"].back();
      }
      if (kind == Kind::kBranch) {
        Json& root = fallback["root"];
        if (!root.is_object()) root = Json::object();
        return &root;
      }
      return &fallback;
    }
    return found[Below(found.size())];
  }

  // --- Texts, numbers, statuses ------------------------------------------------------------

  std::string Hex(std::uint64_t value, int digits) {
    // Sixteen hex digits, the "0x" and the end character make 19 bytes, so 24 are enough. `digits`
    // is the least width: 255 gives "0x000000FF" with 8 and "0xFF" with 1.
    char text[24];
    std::snprintf(text, sizeof text, "0x%0*llX", digits, static_cast<unsigned long long>(value));
    return text;
  }

  // Statuses are texts of eight hex digits; MutateScalar also knows them by their "0x" when their
  // key is not "status".
  Json Status() {
    if (OneIn(12)) return Hex(static_cast<std::uint32_t>(random_()), 8);
    return Hex(OneOf(kStatuses), 8);
  }

  std::string Name() {
    static constexpr char kLetters[] = "ABCXYZabcxyz019_.";
    std::string name;
    const unsigned length = 1 + Below(6);
    // The - 1 leaves out the array's closing zero character. With at most six of 17 characters,
    // one-letter names are common and equal names do come up.
    for (unsigned i = 0; i < length; ++i) name += kLetters[Below(sizeof kLetters - 1)];
    return name;
  }

  // Beside plain names, gives texts that are hard to print: empty, with tabs and line ends (the
  // characters ScenarioFacts::texts_break_lines is about), with a zero character, with printf
  // conversions, non-ASCII, and 100 to 4099 characters long.
  Json Text() {
    switch (Below(12)) {
      case 0:
        return "";
      case 1:
        return Name() + "." + Name();
      case 2:
        return Name() + "\t" + Name();
      case 3:
        return OneIn(2) ? Name() + "\r\n" + Name() : Name() + "\n";
      case 4:
        // The zero character is added as a string of length 1, because a literal would end at it.
        return Name() + std::string(1, '\0') + Name();
      case 5:
        return "%s%d%ls%n" + Name();
      case 6:
        // The literal is split before the C: C is a hex digit, so "\xB0C" would be read as one
        // escape.
        return "25 \xC2\xB0"
               "C \xC2\xB5S/cm K\xC3\xBChlwasser";
      case 7:
        return "\xE6\xB8\xA9\xE5\xBA\xA6 \xE2\x82\xAC" + Name();
      case 8:
        return std::string(100 + Below(4000), 'x');
      case 9:
      case 10: {
        // Surrogates without their partner have no valid UTF-8 form, so such texts are written as
        // a list of UTF-16 units. The list has 0 to 7 units and may be empty.
        static constexpr std::uint16_t kUnits[] = {0x41,   0,      9,      10,     13,
                                                   0xD800, 0xDBFF, 0xDC00, 0xDFFF, 0xFFFF,
                                                   0xFFFE, 0x100,  0xFF,   0x80,   0x2E};
        Json units = Json::array();
        const unsigned length = Below(8);
        for (unsigned i = 0; i < length; ++i) units.push_back(OneOf(kUnits));
        return Json{{"utf16", units}};
      }
      default:
        return Name();
    }
  }

  Json ChangedText(const std::string& text) {
    std::string changed = text;
    switch (Below(6)) {
      case 0:
        // The + 1 allows the position after the last character and keeps an empty text valid, with
        // 0 as its only position.
        changed.insert(Below(changed.size() + 1), 1, OneOf({'\t', '\n', '\r', '\0', '.', '%'}));
        break;
      case 1:
        // The cut counts bytes and can split a UTF-8 character; Store replaces the broken rest
        // when it writes the tree.
        changed = changed.substr(0, Below(changed.size() + 1));
        break;
      case 2:
        changed += changed;
        break;
      case 3:
        changed += "\xC3\xA9\xE2\x82\xAC";
        break;
      default:
        return Text();
    }
    return changed;
  }

  // Mostly the edges of the integer types and their neighbours. 9007199254740993 is 2^53 + 1, the
  // first whole number that a double cannot hold.
  std::int64_t Integer() {
    static constexpr std::int64_t kIntegers[] = {0,
                                                 1,
                                                 -1,
                                                 2,
                                                 7,
                                                 8,
                                                 127,
                                                 -128,
                                                 255,
                                                 32767,
                                                 -32768,
                                                 65535,
                                                 0x2005,
                                                 0x7008,
                                                 0x1FFF,
                                                 2147483647,
                                                 -2147483647 - 1,
                                                 4294967295,
                                                 9007199254740993,
                                                 INT64_MAX,
                                                 INT64_MIN};
    // The engine gives 1 to 2147483646, so this ranges from -1073741823 to 1073741822.
    if (OneIn(5)) return static_cast<std::int64_t>(random_()) - (1ll << 30);
    return OneOf(kIntegers);
  }

  // May return a text: JSON has no number for infinity or NaN, so one draw in six gives those, or
  // the negative zero, as a string.
  Json Real() {
    static constexpr double kReals[] = {0.0,     0.5,           -1.25,     3.25,   1.0 / 3,
                                        1e20,    -1e-20,        1e308,     -1e308, 5e-324,
                                        45000.5, 2958465.99999, -657434.0, 1e16,   123456789.125};
    switch (Below(6)) {
      case 0:
        return OneOf({"inf", "-inf", "nan", "-0"});
      default:
        return OneOf(kReals);
    }
  }

  // Kept as texts, since a JSON number of 29 digits would be read as a double and lose most of
  // them. The longest is 2^96 - 1, the largest DECIMAL.
  Json Decimal() {
    return OneOf({"-12.345", "0", "1.5", "79228162514264337593543950335",
                  "0.0000000000000000000000000001", "-0.5", "100"});
  }

  // The "value" of a scalar of a named base type; null when the type takes none.
  Json BaseValue(const std::string& base) {
    // Null here means that no "value" is written. For BSTR null is itself a value, so NamedScalar
    // asks for the type again before it leaves the key out.
    if (base == "EMPTY" || base == "NULL" || base == "UNKNOWN" || base == "DISPATCH") {
      return nullptr;
    }
    if (base == "R4" || base == "R8" || base == "DATE") return Real();
    if (base == "DECIMAL") return Decimal();
    if (base == "BOOL") return OneIn(2) ? Json(OneIn(2)) : Json(Integer());
    if (base == "BSTR") return OneIn(5) ? Json(nullptr) : Text();
    // The number is not fitted to the type: UI1 can get 65535. As hex, a negative number shows its
    // 64 bits, so -1 becomes "0xFFFFFFFFFFFFFFFF".
    return OneIn(4) ? Json(Hex(static_cast<std::uint64_t>(Integer()), 1)) : Json(Integer());
  }

  // A scalar of a named base type, written with its "vt".
  Json NamedScalar() {
    const std::string base = OneOf(kNamedTypes);
    Json value = {{"vt", base}};
    const Json inner = BaseValue(base);
    if (!inner.is_null() || base == "BSTR") value["value"] = inner;
    return value;
  }

  // Never calls Value, so the nested forms that use it end here.
  Json PlainValue() {
    switch (Below(5)) {
      case 0:
        return Text();
      case 1:
        // Keeps the low 32 bits: 4294967295 becomes -1.
        return static_cast<std::int32_t>(Integer());
      case 2:
        return Real().is_number() ? Real() : Json(0.25);
      case 3:
        return OneIn(2);
      default:
        return NamedScalar();
    }
  }

  // Recurses in two places: a quarter of case 11 and the whole of case 12. Together that is 1/60 +
  // 4/60, one draw in twelve, so two nested levels come once in 144 draws and the depth stays
  // small without a counter.
  Json Value() {
    switch (Below(15)) {
      case 0:
      case 1:
      case 2:
        return PlainValue();
      case 3:
      case 4: {  // an array of a named type
        std::string base = OneOf(kNamedTypes);
        // Elements of these two types would carry no value; VARIANT elements are written with
        // types of their own instead.
        if (base == "EMPTY" || base == "NULL") base = "VARIANT";
        Json elements = Json::array();
        // Zero to three elements, so empty arrays occur.
        const unsigned count = Below(4);
        for (unsigned i = 0; i < count; ++i) {
          elements.push_back(base == "VARIANT" ? PlainValue() : BaseValue(base));
        }
        return {{"vt", base + "|ARRAY"}, {"value", elements}};
      }
      case 5: {  // a value behind a reference
        static constexpr const char* kByRef[] = {"I2",   "I4",   "R4",    "R8",      "CY",  "DATE",
                                                 "BSTR", "BOOL", "ERROR", "DECIMAL", "UI1", "I8"};
        const std::string base = OneOf(kByRef);
        return {{"vt", base + "|BYREF"}, {"value", BaseValue(base)}};
      }
      case 6:
      case 7:
      case 8: {  // any tag whose data holds no pointer, with any data bytes
        // The tag is a number here and not a name, so it can be one that has no name in
        // kNamedTypes.
        Json value = {{"vt", OneIn(3) ? static_cast<std::uint16_t>(random_()) : OneOf(kVarTypes)}};
        if (!OneIn(4)) value["data"] = Hex(static_cast<std::uint64_t>(Integer()), 1);
        return value;
      }
      case 9:
        return {{"vt", OneOf({"EMPTY", "NULL"})},
                {"data", Hex(static_cast<std::uint64_t>(Integer()), 1)}};
      case 10:  // what property 1 holds: a VARTYPE as an I2
        // The cast keeps the 16 bits and changes the sign: 0x9003 is written as -28669 and 0xFFFF
        // as -1.
        return {{"vt", "I2"}, {"value", static_cast<std::int16_t>(OneOf(kVarTypes))}};
      case 11:  // a reference to a VARIANT, perhaps to another one, or to an object
        switch (Below(4)) {
          case 0:
            return {{"vt", "VARIANT|BYREF"}, {"value", Value()}};
          case 1:
            return {{"vt", OneOf({"DISPATCH|BYREF", "UNKNOWN|BYREF"})}};
          default:
            return {{"vt", "VARIANT|BYREF"}, {"value", PlainValue()}};
        }
      case 12:  // an object whose value property is a value of any form
        return {{"vt", "DISPATCH"}, {"value", Value()}};
      default:
        return NamedScalar();
    }
  }

  // --- Tree parts --------------------------------------------------------------------------

  Json Property() {
    // Description, type and status are each left out at times. "type" is drawn apart from the
    // value and may disagree with it.
    Json property = {{"id", OneOf(kPropertyIds)}};
    if (!OneIn(3)) property["description"] = OneIn(6) ? Json(nullptr) : Text();
    if (OneIn(6)) property["type"] = OneOf(kNamedTypes);
    // Property 1 gets a VARTYPE half of the time; otherwise it takes any value, like the other
    // properties.
    property["value"] =
        property["id"] == 1 && OneIn(2)
            ? Json{{"vt", "I2"}, {"value", static_cast<std::int16_t>(OneOf(kVarTypes))}}
            : Value();
    if (OneIn(5)) property["status"] = Status();
    return property;
  }

  Json Leaf() {
    Json leaf = {{"name", OneIn(8) ? Text() : Json(Name())}};
    // Three different cases for the item ID: no key, a null, and a text that need not resemble the
    // name.
    if (OneIn(4)) leaf["id"] = OneIn(3) ? Json(nullptr) : Text();
    Json properties = Json::array();
    const unsigned count = Below(4);
    for (unsigned i = 0; i < count; ++i) properties.push_back(Property());
    leaf["properties"] = properties;
    if (OneIn(4)) {
      // The row gives both the key and the form of its value, so a new leaf fault in the table is
      // used here without a change, as long as ValueOfForm knows its form.
      const sim::FaultKeyRow& row = RowAt(sim::FaultPlace::kLeaf);
      leaf["faults"] = {{row.name, ValueOfForm(row.form)}};
    }
    // The two calls are drawn independently, so a leaf may be due to disappear before, or at, the
    // call at which it appears.
    if (OneIn(8)) leaf["appears"] = Appearance();
    if (OneIn(8)) leaf["disappears"] = Appearance();
    return leaf;
  }

  // A branch, or a link to the root or to a branch the scenario has.
  Json Branch(int depth, std::vector<Node>& nodes) {
    Json branch = {{"name", Name()}};
    // Nodes are tried in document order, each with one chance in three, so early branches are
    // linked more often; when none is taken the path stays empty and means the root. Such links
    // can make loops, and ScenarioOfInput turns away a scenario whose walk would be too long.
    if (OneIn(5)) {
      Json path = Json::array();
      for (Node& node : nodes) {
        if (node.kind == Kind::kBranch && node.parent != nullptr && node.json->contains("name") &&
            OneIn(3)) {
          path = Json::array({(*node.json)["name"]});
          break;
        }
      }
      branch["link"] = path;
      return branch;
    }
    if (OneIn(8)) branch["appears"] = Appearance();
    if (OneIn(8)) branch["disappears"] = Appearance();
    Json leaves = Json::array();
    const unsigned count = Below(3);
    for (unsigned i = 0; i < count; ++i) leaves.push_back(Leaf());
    branch["leaves"] = leaves;
    branch["branches"] = Json::array();
    // Depth runs from 0 to 2, so a new branch brings at most two further levels. `nodes` is only
    // read for names and does not hold the branches made here.
    if (depth < 2 && OneIn(3)) branch["branches"].push_back(Branch(depth + 1, nodes));
    return branch;
  }

  // --- Faults ------------------------------------------------------------------------------

  // A period or a delay that a run does not wait for: the fuzzer runs the tool in its own
  // thread, so every delay is a few milliseconds at most.
  Json DelayMs() { return Below(4); }

  // Adds the optional keys that the object forms of a fault share. The error may be an empty
  // object, one with a null description, or one with a text; "from_call" and "calls" start at 1.
  void AddErrorAndCount(Json& fault) {
    if (OneIn(2)) {
      fault["error"] =
          OneIn(4) ? Json::object() : Json{{"description", OneIn(5) ? Json(nullptr) : Text()}};
    }
    if (OneIn(3)) fault["from_call"] = 1 + Below(3);
    if (OneIn(4)) fault["calls"] = 1 + Below(3);
    if (OneIn(12)) fault["delay_ms"] = DelayMs();
  }

  // A fault has two spellings, a bare status text and an object with "status"; both are produced.
  Json Fault() {
    if (OneIn(2)) return Status();
    Json fault = {{"status", Status()}};
    AddErrorAndCount(fault);
    return fault;
  }

  // A QueryInterface answer: a fault, or a success without the interface.
  Json QueryFault() {
    if (!OneIn(3)) return Fault();
    // Half of these pair success with "object": false, the rest pair it with a drawn status.
    Json fault = {{"status", OneIn(2) ? Json("0x00000000") : Status()}, {"object", false}};
    AddErrorAndCount(fault);
    return fault;
  }

  // `query` selects the table of array names and also decides whether a "count" may be written.
  // "missing" can come out as an empty list.
  Json PropertiesFault(bool query) {
    Json fault = {{"status", OneIn(2) ? Json("0x00000000") : Status()}};
    if (OneIn(2)) {
      Json missing = Json::array();
      if (query) {
        for (const sim::ArrayName& array : sim::kQueryArrays) {
          if (OneIn(2)) missing.push_back(array.name);
        }
      } else {
        for (const sim::ArrayName& array : sim::kGetArrays) {
          if (OneIn(2)) missing.push_back(array.name);
        }
      }
      fault["missing"] = missing;
    }
    // A count that disagrees with the item's own properties.
    if (query && OneIn(3)) fault["count"] = OneIn(3) ? 0u : Below(6);
    AddErrorAndCount(fault);
    return fault;
  }

  // A value of `form`, as the key table (sim/scenario_keys.h) describes it.
  Json ValueOfForm(sim::FaultForm form) {
    using sim::FaultForm;
    // The result must match the form that the row promises. The per-type and per-interface forms
    // return an object with a single key, which AddFault merges into those already there.
    switch (form) {
      case FaultForm::kFault:
        return Fault();
      case FaultForm::kQueryFault:
        return QueryFault();
      case FaultForm::kBrowseFaults: {
        Json fault = {{"status", Status()}};
        if (OneIn(2)) fault["enumerator"] = OneIn(2);
        AddErrorAndCount(fault);
        return {{OneOf(sim::kBrowseKindNames), fault}};
      }
      case FaultForm::kNextFaults: {
        Json fault = {{"after", Below(3)}, {"status", Status()}};
        AddErrorAndCount(fault);
        return {{OneOf(sim::kBrowseKindNames), fault}};
      }
      case FaultForm::kQueryProperties:
        return PropertiesFault(true);
      case FaultForm::kGetProperties:
        return PropertiesFault(false);
      case FaultForm::kInterfaceFaults:
        return {{OneOf(sim::kQueryInterfaces), QueryFault()}};
      case FaultForm::kFlag:
        return OneIn(2);
      case FaultForm::kStatusByInterface:
        if (OneIn(2)) return Status();
        return {{OneOf(kErrorInfoInterfaces), Status()}};
      case FaultForm::kAllocationLimit: {
        static constexpr unsigned kSizes[] = {1, 2, 8, 16, 24, 32, 48, 64, 100, 256, 1000, 4000};
        Json limit = {{"min_bytes", OneOf(kSizes)}};
        // Half of the limits start within the first 8, half within the first 200, so that both
        // early and late allocations are met.
        if (OneIn(2)) limit["after"] = Below(OneIn(2) ? 8 : 200);
        return limit;
      }
      case FaultForm::kCallCount:
        return {{"calls", 1 + Below(4)}};
    }
    // A form without a case above falls back to a plain status.
    return Status();
  }

  // A random row of the key table among those of `place`.
  const sim::FaultKeyRow& RowAt(sim::FaultPlace place) {
    // The table must have at least one row for `place`: Below gives 0 for an empty list, and there
    // would be no element to return.
    std::vector<const sim::FaultKeyRow*> rows;
    for (const sim::FaultKeyRow& row : sim::kFaultKeys) {
      if (row.place == place) rows.push_back(&row);
    }
    return *rows[Below(rows.size())];
  }

  // Adds (or replaces) a fault of a leaf, a branch or the server. A per-interface or per-type
  // value joins the ones already there.
  void AddFault(std::vector<Node>& nodes, Json& scenario) {
    static constexpr sim::FaultPlace kPlaces[] = {
        sim::FaultPlace::kLeaf, sim::FaultPlace::kPosition, sim::FaultPlace::kServer};
    const sim::FaultPlace place = OneOf(kPlaces);
    Json* owner = &scenario;
    if (place == sim::FaultPlace::kLeaf) owner = Pick(nodes, Kind::kLeaf, scenario);
    if (place == sim::FaultPlace::kPosition) owner = Pick(nodes, Kind::kBranch, scenario);
    // A list element under "leaves" or "branches" can be any JSON value; only an object can take a
    // "faults" key.
    if (!owner->is_object()) return;
    const sim::FaultKeyRow& row = RowAt(place);
    // Creates "faults" and the key when they are missing, with null in the slot. The slot is then
    // no object, and the new value is simply stored.
    Json& slot = (*owner)["faults"][row.name];
    Json value = ValueOfForm(row.form);
    // With {"IEnumString": "0x00000000"} in the slot and a new value for "IOPCItemProperties",
    // both stay; the same interface again is overwritten. A bare status in place of an object
    // replaces the whole slot.
    if (slot.is_object() && value.is_object() &&
        (row.form == sim::FaultForm::kBrowseFaults || row.form == sim::FaultForm::kNextFaults ||
         row.form == sim::FaultForm::kInterfaceFaults ||
         row.form == sim::FaultForm::kStatusByInterface)) {
      for (auto it = value.begin(); it != value.end(); ++it) slot[it.key()] = it.value();
    } else {
      slot = value;
    }
  }

  // When a leaf or branch appears: after a few browse calls. Never after a time, which would
  // make two runs of one input differ.
  Json Appearance() { return {{"browse_call", 1 + Below(4)}}; }

  // GetStatus's states, for a few calls or for good (the fuzzer's runs do not wait for a server
  // that is still starting).
  Json ServerState() {
    // The state is written as a number from 0 to 7 or by its name.
    Json state = {{"state", OneIn(4) ? Json(Below(8)) : Json(OneOf(sim::kServerStates).name)}};
    if (OneIn(2)) state["calls"] = Below(3);
    return state;
  }

  // --- Changes in place --------------------------------------------------------------------

  void MutateScalar(std::vector<Node>& nodes) {
    // Replaces one scalar by another that suits its key. The order of the tests matters: those by
    // key come first, and the ones by JSON type at the end catch what no key claimed.
    std::vector<Node*> scalars;
    for (Node& node : nodes) {
      if (node.kind == Kind::kScalar && node.parent != nullptr) scalars.push_back(&node);
    }
    if (scalars.empty()) return;
    Node& node = *scalars[Below(scalars.size())];
    Json& value = *node.json;
    const std::string& key = node.key;
    if (value.is_boolean()) {
      value = !value.get<bool>();
    } else if (key == "status" || key == "InterfaceSupportsErrorInfo" ||
               (value.is_string() && value.get_ref<const std::string&>().rfind("0x", 0) == 0 &&
                key != "data" && key != "value")) {
      value = Status();
    } else if (key == "vt") {
      // The empty suffix is listed twice, so half of the named types stay plain and the others
      // become, say, "I4|ARRAY".
      value = OneIn(2)
                  ? Json(OneOf(kVarTypes))
                  : Json(std::string(OneOf(kNamedTypes)) + OneOf({"", "", "|ARRAY", "|BYREF"}));
    } else if (key == "type") {
      value = OneOf(kNamedTypes);
    } else if (key == "id" && value.is_number()) {
      // Only a numeric "id" is a property's; a leaf's text ID goes on to ChangedText, and a null
      // one becomes a new text.
      value = OneIn(4) ? static_cast<std::uint32_t>(random_()) : OneOf(kPropertyIds);
    } else if (key == "after" && node.parent->contains("min_bytes")) {
      // "after" beside "min_bytes" belongs to an allocation limit and gets a wider range than the
      // "after" of a Next fault. This test has to stand before the general one.
      value = Below(OneIn(2) ? 16 : 400);
    } else if (key == "after" || key == "from_call" || key == "calls" || key == "browse_call") {
      // The comparison adds 1 for the keys that count from one: "after" gets 0 to 3, the others 1
      // to 4.
      value = Below(4) + (key != "after");
    } else if (key == "delay_ms") {
      value = DelayMs();
    } else if (key == "count") {
      value = Below(8);
    } else if (key == "min_bytes") {
      value = 1 + Below(OneIn(2) ? 64 : 5000);
    } else if (key == "organization") {
      value = OneOf({0u, 1u, 2u, 3u, 0xFFFFFFFFu});
    } else if (key == "depth" || key == "branches" || key == "items" || key == "properties" ||
               key == "replicate") {
      // Sizes of a generated tree stay at 5 or less; a number from Integer() would mostly make a
      // walk that ScenarioOfInput refuses.
      value = Below(6);
    } else if (value.is_number_integer()) {
      // Has to come before is_number(), which is true for integers too and would turn them into
      // reals.
      value = Integer();
    } else if (value.is_number()) {
      value = Real();
    } else if (value.is_string()) {
      value = ChangedText(value.get_ref<const std::string&>());
    } else {
      // Only null is left here, for example a null description, and it becomes a text.
      value = Text();
    }
  }

  void ChangeProperty(Json& property) {
    switch (Below(5)) {
      case 0:
        property["status"] = Status();
        return;
      case 1:
        property["description"] = OneIn(4) ? Json(nullptr) : Text();
        return;
      case 2:
        property["id"] = OneOf(kPropertyIds);
        return;
      default:
        // Two draws in five come here, so the value changes more often than the other keys.
        property["value"] = Value();
        return;
    }
  }

  void ChangeTop(Json& scenario) {
    switch (Below(6)) {
      case 5:
        scenario["server_state"] = ServerState();
        return;
      case 4:
        // Written only beside a "root"; a scenario without one stays as it is.
        if (scenario.contains("root")) scenario["replicate"] = 1 + Below(4);
        return;
      case 0:
        scenario["organization"] = OneOf({0u, 1u, 2u, 3u, 0xFFFFFFFFu});
        return;
      case 1:
        // Object keys are texts, so the ID is written in decimal: 0x80000000 becomes "2147483648".
        // A missing "descriptions" is created.
        scenario["descriptions"][std::to_string(OneOf(kPropertyIds))] = Text();
        return;
      case 2:
        // This case and the default one switch between a written tree and a generated one, and
        // each drops the keys of the other kind.
        if (!scenario.contains("root")) scenario["root"] = Json::object();
        scenario.erase("generate");
        scenario.erase("chain");
        return;
      default:
        scenario.erase("root");
        scenario.erase("chain");
        scenario["generate"] = {
            {"depth", Below(3)},
            {"branches", Below(4)},
            {"items", Below(5)},
            {"properties", Below(6)},
            {"types",
             Json::array({OneOf({"R8", "I4", "BSTR", "BOOL", "CY", "UI8", "I1", "DATE", "R4"})})}};
        return;
    }
  }

  // Any place but the top can go, from a single key up to the whole root. The index is still right
  // because nothing has changed since the nodes were collected.
  void Remove(std::vector<Node>& nodes) {
    std::vector<Node*> removable;
    for (Node& node : nodes) {
      if (node.parent != nullptr) removable.push_back(&node);
    }
    if (removable.empty()) return;
    Node& node = *removable[Below(removable.size())];
    if (node.parent->is_array()) {
      node.parent->erase(node.index);
    } else {
      node.parent->erase(node.key);
    }
  }

  // An item that leaves its place between two browse calls: the leaf disappears from a call on,
  // and a copy of it (renamed, now and then) appears in a branch at the same call, so that the
  // export may list it where, or as what, the discovery did not.
  void Move(std::vector<Node>& nodes, Json& scenario) {
    Json& leaf = *Pick(nodes, Kind::kLeaf, scenario);
    if (!leaf.is_object()) return;
    // Copied before "disappears" is set, so the copy keeps the leaf's ID, properties and faults.
    Json moved = leaf;
    if (OneIn(3)) moved["name"] = Name();
    // One draw for both: with 3, the old leaf goes and the copy comes at browse call 3. A call
    // that the copy had in "appears" is overwritten.
    const Json call = Appearance();
    moved["appears"] = call;
    moved.erase("disappears");
    leaf["disappears"] = call;  // before the branch's list grows, which may move the leaf
    // This can be the leaf's own branch, in which case only the position in the list, and perhaps
    // the name, changes.
    Json& branch = *Pick(nodes, Kind::kBranch, scenario);
    if (branch.is_object() && !branch.contains("link")) branch["leaves"].push_back(moved);
  }

  // Works on the elements of any list, so it also repeats UTF-16 units, path parts and missing
  // array names.
  void Duplicate(std::vector<Node>& nodes) {
    std::vector<Node*> elements;
    for (Node& node : nodes) {
      if (node.parent != nullptr && node.parent->is_array()) elements.push_back(&node);
    }
    if (elements.empty()) return;
    Node& node = *elements[Below(elements.size())];
    // Copied first, because the insertion shifts the elements and node.json may then point at
    // another one.
    const Json copy = *node.json;
    Json& array = *node.parent;
    // With three elements there are four positions, the end among them; an equal sibling can thus
    // stand apart from its original.
    array.insert(array.begin() + static_cast<std::ptrdiff_t>(Below(array.size() + 1)), copy);
  }

  std::minstd_rand random_;
};

// The false turns off exceptions: broken text gives a discarded value. That and valid JSON that is
// no object both become null, which the callers test for.
Json ParseObject(const std::uint8_t* data, std::size_t size) {
  Json json = Json::parse(data, data + size, nullptr, false);
  if (json.is_discarded() || !json.is_object()) return Json();
  return json;
}

// Returns the length written, or 0 with `out` untouched when the text does not fit. Invalid UTF-8,
// such as ChangedText can leave, becomes the replacement character; the default handler would
// throw here.
std::size_t Store(const Json& json, std::uint8_t* out, std::size_t max_size) {
  const std::string text = json.dump(-1, ' ', false, Json::error_handler_t::replace);
  if (text.size() > max_size) return 0;
  std::memcpy(out, text.data(), text.size());
  return text.size();
}

}  // namespace

// Rewrites `data` in place and returns its new length. Seeds divisible by 16 go to the byte
// mutator, which can also make text that is no JSON.
std::size_t MutateScenarioText(std::uint8_t* data, std::size_t size, std::size_t max_size,
                               unsigned seed, ByteMutator byte_mutate) {
  Mutator mutator(seed);
  if (seed % 16 == 0) return byte_mutate(data, size, max_size);
  Json scenario = ParseObject(data, size);
  // Input that is no JSON object is replaced by the smallest tree that changes can build on.
  if (scenario.is_null()) scenario = {{"root", {{"leaves", Json::array()}}}};
  // One to three changes: seed 7 gives 1 + 1 = 2.
  const unsigned changes = 1 + seed % 3;
  for (unsigned i = 0; i < changes; ++i) {
    // A change that meets a part of another form than it expects (a text where a list was) is
    // dropped.
    Json before = scenario;
    // A change can throw after it has already altered something, as Move does when the branch's
    // "leaves" is no list, so the whole tree is put back. The engine is not wound back, and the
    // next change draws new numbers.
    try {
      mutator.Mutate(scenario);
    } catch (const Json::exception&) {
      scenario = std::move(before);
    }
  }
  // `data` still holds the input at this point, because the changes were made to the parsed tree.
  // When the result is too long, the byte mutator therefore starts from the original bytes.
  const std::size_t stored = Store(scenario, data, max_size);
  return stored != 0 ? stored : byte_mutate(data, size, max_size);
}

// Puts a part of the second scenario into the first and writes the result to `out`. Returns 0 when
// either text is no JSON object, when the part meets a place of another form, or when the result
// exceeds `max_out_size`.
std::size_t CrossScenarioTexts(const std::uint8_t* first, std::size_t first_size,
                               const std::uint8_t* second, std::size_t second_size,
                               std::uint8_t* out, std::size_t max_out_size, unsigned seed) {
  Json into = ParseObject(first, first_size);
  Json from = ParseObject(second, second_size);
  if (into.is_null() || from.is_null()) return 0;
  try {
    Mutator(seed).Graft(into, from);
  } catch (const Json::exception&) {
    return 0;
  }
  return Store(into, out, max_out_size);
}

}  // namespace fuzz
