/*
 * Checks the scenario parser from the outside: JSON text goes in, and the tests look either at the
 * filled Scenario or at the error message that comes back with a null result. Most cases are
 * inline JSON run through Parse or ParseScenario. Those about missing files, bases and shipped
 * scenarios go through LoadScenario, since a base needs a folder to be looked up in. Single values
 * are wrapped in a one-leaf scenario by ValueOf, and fault keys are placed by ValueOfForm and
 * ScenarioWithFaults. The fault test is driven by kFaultKeys, so a new row there is tried in every
 * place without a change to the test body.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

#include "sim/scenario_load.h"
#include "sim/test_util.h"

namespace sim {
namespace {

// None of the top-level sections is present in "{}", so ScenarioOf assigns nothing and the values
// seen here are those a new Scenario starts with.
TEST(ScenarioTest, DefaultsOfAnEmptyScenario) {
  auto scenario = Parse("{}");
  ASSERT_TRUE(scenario);
  EXPECT_EQ(scenario->organization, 1u);
  EXPECT_TRUE(scenario->root.leaves.empty());
  EXPECT_TRUE(scenario->root.branches.empty());
  EXPECT_FALSE(scenario->generate);
  EXPECT_TRUE(scenario->faults.runnable);
}

// The default ID joins the names from the root with "." and escapes nothing: the dot inside
// "Unit.2" stays, which gives "Area1.Unit.2.TI101". An explicit null is not the same as leaving
// the key out: it yields a leaf without an ID instead of the default.
TEST(ScenarioTest, ItemIdsDefaultToThePathAndMayBeNull) {
  auto scenario = Parse(R"({"root": {
      "leaves": [{"name": "Clock"}, {"name": "Odd", "id": null}, {"name": "Own", "id": "X:1"}],
      "branches": [{"name": "Area1", "branches": [{"name": "Unit.2",
                     "leaves": [{"name": "TI101"}]}]}]}})");
  ASSERT_TRUE(scenario);
  const Branch& root = scenario->root;
  EXPECT_EQ(root.leaves[0].id, ToOle("Clock"));
  EXPECT_FALSE(root.leaves[1].id.has_value());
  EXPECT_EQ(root.leaves[2].id, ToOle("X:1"));
  EXPECT_EQ(root.branches[0].branches[0].leaves[0].id, ToOle("Area1.Unit.2.TI101"));
}

// A property without a description takes the one that the top-level table holds for its ID. The
// table's keys are decimal while an ID may be hex, so "4294967295" and "0xFFFFFFFF" have to meet
// at the same 32-bit number, the largest one allowed. An explicit null keeps the description
// absent.
TEST(ScenarioTest, PropertyDescriptionsTypesAndStatuses) {
  auto scenario = Parse(R"({"descriptions": {"100": "EU Units", "4294967295": "Top"},
      "root": {"leaves": [{"name": "A", "properties": [
        {"id": 100, "value": "bar"},
        {"id": "0xFFFFFFFF"},
        {"id": 101, "description": null, "type": "R8|ARRAY", "value": 1.5},
        {"id": 102, "description": {"utf16": [65, 55296, 0, 66]}, "status": "0xC0040203"}]}]}})");
  ASSERT_TRUE(scenario);
  const std::vector<Property>& p = scenario->root.leaves[0].properties;
  EXPECT_EQ(p[0].description, ToOle("EU Units"));
  EXPECT_EQ(p[0].type, VT_BSTR);
  EXPECT_EQ(p[1].id, 0xFFFFFFFFu);
  EXPECT_EQ(p[1].description, ToOle("Top"));
  // With neither a type nor a value given, the declared type is VT_EMPTY; for the first property
  // it came from the value, a string.
  EXPECT_EQ(p[1].type, VT_EMPTY);
  EXPECT_FALSE(p[2].description.has_value());
  // The declared type and the value's own type are kept apart, so a scenario can announce an array
  // of R8 and deliver a single R8.
  EXPECT_EQ(p[2].type, VT_R8 | VT_ARRAY);
  EXPECT_EQ(p[2].value.vt, VT_R8);
  // 55296 is 0xD800, half of a surrogate pair with no partner, and a zero unit follows it. All
  // four units must survive, so the text may be neither validated as UTF-16 nor cut at the first
  // zero.
  const OleString units = {OLECHAR(65), OLECHAR(0xD800), OLECHAR(0), OLECHAR(66)};
  EXPECT_EQ(p[3].description, units);
  // HRESULT is signed, so the status is compared as its 32-bit pattern; 0xC0040203 would otherwise
  // be a negative number against an unsigned one.
  EXPECT_EQ(static_cast<std::uint32_t>(p[3].status), 0xC0040203u);
}

// Unlike the parser's own ValueOf, this one takes JSON text and runs the whole parser on it. The
// recipe is copied out and read after the local scenario is gone, so whatever `kept` and
// `referent` point to must live as long as the copy. When the scenario does not parse, a default
// recipe is returned rather than following the null pointer.
ValueRecipe ValueOf(const std::string& json) {
  auto scenario = Parse(R"({"root": {"leaves": [{"name": "A", "properties": [{"id": 1, "value": )" +
                        json + "}]}]}}");
  if (!scenario) return ValueRecipe();
  return scenario->root.leaves[0].properties[0].value;
}

TEST(ScenarioTest, ValuesOfEveryForm) {
  struct Case {
    const char* json;
    VARTYPE vt;
    // Signed 64 bits carry every integer form. Rows whose value is no integer, such as texts and
    // object pointers, expect 0 here.
    std::int64_t integer;
  };
  // Plain JSON picks the type itself: a string is VT_BSTR, an integer VT_I4, and true is VT_BOOL
  // with -1, the value of VARIANT_TRUE. An explicit BOOL of 5 stays 5, so a scenario can send a
  // BOOL that is neither true nor false. The UI8 with all bits set reads as -1 because the field
  // is signed, while the ERROR code stays positive, as it is not sign-extended from 32 bits. CY is
  // given in its raw units of 1/10000, so 123456 stands for 12.3456.
  const Case cases[] = {
      {R"("text")", VT_BSTR, 0},
      {"7", VT_I4, 7},
      {"-2147483648", VT_I4, -2147483648ll},
      {"true", VT_BOOL, -1},
      {"false", VT_BOOL, 0},
      {R"({"vt": "I2", "value": -3})", VT_I2, -3},
      {R"({"vt": "UI8", "value": "0xFFFFFFFFFFFFFFFF"})", VT_UI8, -1},
      {R"({"vt": "ERROR", "value": "0x80004005"})", VT_ERROR, 0x80004005ll},
      {R"({"vt": "CY", "value": 123456})", VT_CY, 123456},
      {R"({"vt": "BOOL", "value": 5})", VT_BOOL, 5},
      {R"({"vt": "EMPTY"})", VT_EMPTY, 0},
      {R"({"vt": "NULL"})", VT_NULL, 0},
      {R"({"vt": "UNKNOWN"})", VT_UNKNOWN, 0},
      {R"({"vt": "DISPATCH"})", VT_DISPATCH, 0},
      {R"({"vt": "DISPATCH", "value": 3})", VT_DISPATCH, 0},
      {R"({"vt": "DISPATCH|BYREF"})", VT_DISPATCH | VT_BYREF, 0},
      {R"({"vt": "UNKNOWN|BYREF"})", VT_UNKNOWN | VT_BYREF, 0},
      {R"({"vt": "VARIANT|BYREF", "value": {"vt": "VARIANT|BYREF", "value": 2}})",
       VT_VARIANT | VT_BYREF, 0},
      {R"({"vt": 72, "data": 5})", VT_CLSID, 5},
      {R"({"vt": "0x0FFF", "data": "0x0102030405060708"})", 0x0FFF, 0x0102030405060708ll},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    const ValueRecipe v = ValueOf(c.json);
    EXPECT_EQ(v.vt, c.vt);
    EXPECT_EQ(v.integer, c.integer);
  }
}

// JSON has no literals for infinity or NaN, so such reals are written as strings.
TEST(ScenarioTest, RealsAndDecimals) {
  EXPECT_TRUE(std::isinf(ValueOf(R"({"vt": "R8", "value": "-inf"})").real));
  EXPECT_TRUE(std::isnan(ValueOf(R"({"vt": "R4", "value": "nan"})").real));
  const ValueRecipe zero = ValueOf(R"({"vt": "DATE", "value": "-0"})");
  EXPECT_EQ(zero.vt, VT_DATE);
  // Minus zero compares equal to zero, so only the sign bit shows that the sign was kept.
  EXPECT_TRUE(std::signbit(zero.real));

  // The digits without the point form the mantissa and the scale counts those after it: "-12.345"
  // becomes 12345 with scale 3, and the sign is stored apart.
  const ValueRecipe decimal = ValueOf(R"({"vt": "DECIMAL", "value": "-12.345"})");
  EXPECT_EQ(decimal.vt, VT_DECIMAL);
  EXPECT_EQ(decimal.decimal.sign, DECIMAL_NEG);
  EXPECT_EQ(decimal.decimal.scale, 3);
  EXPECT_EQ(decimal.decimal.Lo32, 12345u);
  // 2^96 - 1, the largest mantissa: all three words full.
  const ValueRecipe big = ValueOf(R"({"vt": "DECIMAL", "value": "79228162514264337593543950335"})");
  EXPECT_EQ(big.decimal.Hi32, 0xFFFFFFFFu);
  EXPECT_EQ(big.decimal.Mid32, 0xFFFFFFFFu);
  EXPECT_EQ(big.decimal.Lo32, 0xFFFFFFFFu);
  // The raw fields, as they are: what no decimal text gives.
  const ValueRecipe raw = ValueOf(
      R"({"vt": "DECIMAL", "decimal": {"scale": 255, "sign": 1, "hi32": 7, "lo64": "0x100000002"}})");
  EXPECT_EQ(raw.vt, VT_DECIMAL);
  EXPECT_EQ(raw.decimal.scale, 255);
  EXPECT_EQ(raw.decimal.sign, 1);
  EXPECT_EQ(raw.decimal.Hi32, 7u);
  // The value needs more than 32 bits, so both halves of Lo64 are in use: Mid32 is 1 and Lo32 is
  // 2.
  EXPECT_EQ(raw.decimal.Lo64, 0x100000002u);
  // A valid DECIMAL has a scale of at most 28, so 29 shows that raw fields also reach the
  // referenced value unchecked. For a reference the number sits in the VARIANT behind `kept`.
  const ValueRecipe by_ref = ValueOf(R"({"vt": "DECIMAL|BYREF", "decimal": {"scale": 29}})");
  EXPECT_EQ(by_ref.kept->decVal.scale, 29);
}

// A reference to a VARIANT keeps the value it refers to, itself of any form; a dispatch object
// keeps the value of its value property.
TEST(ScenarioTest, ReferentsOfReferencesAndObjects) {
  const ValueRecipe nested = ValueOf(
      R"({"vt": "VARIANT|BYREF", "value": {"vt": "VARIANT|BYREF", "value": {"vt": "DECIMAL", "decimal": {"scale": 29}}}})");
  // These are assertions, not expectations, because the lines below follow the pointers and must
  // not run on null.
  ASSERT_TRUE(nested.referent && nested.kept);
  ASSERT_TRUE(nested.referent->referent);
  EXPECT_EQ(nested.referent->referent->vt, VT_DECIMAL);
  EXPECT_EQ(nested.referent->referent->decimal.scale, 29);
  const ValueRecipe object = ValueOf(R"({"vt": "DISPATCH", "value": "inside"})");
  ASSERT_TRUE(object.referent);
  EXPECT_EQ(object.referent->vt, VT_BSTR);
  // Without a "value" there is no referent at all, which differs from a referent that is VT_EMPTY.
  EXPECT_FALSE(ValueOf(R"({"vt": "DISPATCH"})").referent);
}

TEST(ScenarioTest, ArraysAndByRef) {
  // A null among the strings becomes an element with no text, distinct from an empty string, and
  // it still counts towards the array's length.
  const ValueRecipe array = ValueOf(R"({"vt": "BSTR|ARRAY", "value": ["a", null, "c"]})");
  EXPECT_EQ(array.vt, VT_BSTR | VT_ARRAY);
  ASSERT_EQ(array.elements.size(), 3u);
  EXPECT_FALSE(array.elements[1].text.has_value());

  // Elements of a VARIANT array each choose their own type by the rules for single values: "x"
  // becomes VT_BSTR, and an object states its type in "vt".
  const ValueRecipe variants =
      ValueOf(R"({"vt": "VARIANT|ARRAY", "value": [1, "x", {"vt": "I2", "value": 2}]})");
  ASSERT_EQ(variants.elements.size(), 3u);
  EXPECT_EQ(variants.elements[1].vt, VT_BSTR);
  EXPECT_EQ(variants.elements[2].vt, VT_I2);

  // The referenced 42 lives in the VARIANT that `kept` holds, which gives the reference something
  // to point to.
  const ValueRecipe byref = ValueOf(R"({"vt": "I4|BYREF", "value": 42})");
  EXPECT_EQ(byref.vt, VT_I4 | VT_BYREF);
  ASSERT_TRUE(byref.kept);
  EXPECT_EQ(byref.kept->lVal, 42);
}

// A link is a path of names from the root, so an empty path means the root itself, here a way back
// up from a descendant. "ToB" names a branch that comes later in the text, which is why ScenarioOf
// resolves links only once the whole tree is read. The addresses are compared because a link must
// lead to the branch in the scenario's own tree, not to a copy.
TEST(ScenarioTest, LinksResolveToTheirTarget) {
  auto scenario = Parse(R"({"root": {"branches": [
      {"name": "A", "branches": [{"name": "Back", "link": []}, {"name": "ToB", "link": ["B"]}]},
      {"name": "B", "leaves": [{"name": "X"}]}]}})");
  ASSERT_TRUE(scenario);
  const Branch& a = scenario->root.branches[0];
  EXPECT_EQ(a.branches[0].link_target, &scenario->root);
  EXPECT_EQ(a.branches[1].link_target, &scenario->root.branches[1]);
}

TEST(ScenarioTest, FaultsOfEveryPlace) {
  auto scenario = Parse(R"({"faults": {
      "QueryOrganization": {"status": "0x80004005", "error": {"description": "down"}},
      "runnable": false, "QueryInterface": {"IOPCItemProperties": "0x80004002"},
      "InterfaceSupportsErrorInfo": {"IOPCBrowseServerAddressSpace": 1},
      "ClientAllocation": {"min_bytes": 4000, "after": 2}},
    "root": {"faults": {"BrowseOPCItemIDs": {"leaf": {"status": 1, "from_call": 2}},
                        "Next": {"branch": {"after": 3, "status": "0x80004005"}}},
      "leaves": [{"name": "A", "faults": {"GetItemID": {"status": 0, "error": {"description": null}},
        "QueryAvailableProperties": {"status": 0, "missing": ["ids", "types"]}}}]}})");
  ASSERT_TRUE(scenario);
  const ServerFaults& f = scenario->faults;
  EXPECT_EQ(f.Get(FaultKey::kQueryOrganization)->status, E_FAIL);
  EXPECT_EQ(f.Get(FaultKey::kQueryOrganization)->error_description, ToOle("down"));
  EXPECT_FALSE(f.runnable);
  EXPECT_EQ(f.query_interface.at("IOPCItemProperties").status, E_NOINTERFACE);
  // The number 1 is S_FALSE, a success code other than S_OK; faults are thus not limited to
  // failures.
  EXPECT_EQ(f.supports_error_info_by_interface.at("IOPCBrowseServerAddressSpace"), S_FALSE);
  EXPECT_EQ(f.client_allocation_min_bytes, 4000u);
  EXPECT_EQ(f.client_allocation_after, 2u);
  const PositionFaults& root = *scenario->root.faults;
  // Browse and Next faults are kept per browse type, so Get needs the type as well as the key:
  // "leaf" in the JSON is kLeafList here.
  EXPECT_EQ(root.Get(FaultKey::kBrowse, kLeafList)->status, S_FALSE);
  EXPECT_TRUE(
      root.Get(FaultKey::kBrowse, kLeafList)->enumerator);  // a success hands one out by default
  EXPECT_EQ(root.Get(FaultKey::kBrowse, kLeafList)->from_call, 2u);
  EXPECT_EQ(root.Get(FaultKey::kNext, kBranchList)->after, 3u);
  const LeafFaults& leaf = *scenario->root.leaves[0].faults;
  // An "error" whose description is null still sets an error object, only one without text.
  // `sets_error` tells this case from a fault that has no "error" at all.
  EXPECT_TRUE(leaf.Get(FaultKey::kGetItemId)->sets_error);
  EXPECT_FALSE(leaf.Get(FaultKey::kGetItemId)->error_description.has_value());
  // The names combine as bits: ids is 1 and types is 4, so the mask is 5.
  EXPECT_EQ(leaf.Get(FaultKey::kQueryById)->missing, unsigned{kMissingIds | kMissingTypes});
}

// A value of each form, as a scenario writes it.
std::string ValueOfForm(FaultForm form) {
  // The switch has no default label, so a compiler that checks enum switches can point out a newly
  // added form. Where a form has fields of its own in kFaultFields, such as "enumerator", "after"
  // or "count", its sample uses them so that they are parsed too.
  switch (form) {
    case FaultForm::kBrowseFaults:
      return R"({"flat": {"status": 1, "enumerator": false}})";
    case FaultForm::kNextFaults:
      return R"({"leaf": {"after": 1, "status": "0x80004005"}})";
    case FaultForm::kQueryProperties:
      return R"({"status": 0, "missing": ["types"], "count": 2})";
    case FaultForm::kGetProperties:
      return R"({"status": 0, "missing": ["errors"]})";
    case FaultForm::kInterfaceFaults:
      return R"({"IRunnableObject": {"status": 0, "object": false}})";
    case FaultForm::kFlag:
      return "false";
    case FaultForm::kStatusByInterface:
      return R"("0x80004001")";
    case FaultForm::kAllocationLimit:
      return R"({"min_bytes": 8})";
    case FaultForm::kCallCount:
      return R"({"calls": 2})";
    case FaultForm::kFault:
    case FaultForm::kQueryFault:
      break;
  }
  // Both remaining forms accept these fields; "object" is optional for a query fault and is left
  // out.
  return R"({"status": "0x80004005", "from_call": 2, "calls": 1, "delay_ms": 3})";
}

// The scenario with `faults` at `place`.
std::string ScenarioWithFaults(FaultPlace place, const std::string& faults) {
  // The fault text is spliced in unquoted, so it must be a complete JSON object. A position's
  // faults go on a branch below the root here; FaultsOfEveryPlace puts them on the root.
  switch (place) {
    case FaultPlace::kServer:
      return R"({"faults": )" + faults + "}";
    case FaultPlace::kPosition:
      return R"({"root": {"branches": [{"name": "B", "faults": )" + faults + "}]}}";
    case FaultPlace::kLeaf:
      break;
  }
  return R"({"root": {"leaves": [{"name": "A", "faults": )" + faults + "}]}}";
}

// Each key is tried in all three places and must be accepted in just the one its row gives. This
// relies on every name belonging to a single place: a name used in two would parse where the test
// expects a refusal.
TEST(ScenarioTest, EveryFaultKeyStandsInItsPlaceOnly) {
  const FaultPlace places[] = {FaultPlace::kServer, FaultPlace::kPosition, FaultPlace::kLeaf};
  for (const FaultKeyRow& row : kFaultKeys) {
    SCOPED_TRACE(row.name);
    const std::string faults =
        std::string(R"({")") + row.name + R"(": )" + ValueOfForm(row.form) + "}";
    for (const FaultPlace place : places) {
      // A fresh string for each place keeps a message left by an earlier refusal from satisfying
      // the search below.
      std::string error;
      const auto scenario = ParseScenario(ScenarioWithFaults(place, faults), &error);
      if (place == row.place) {
        EXPECT_NE(scenario, nullptr) << error;
      } else {
        // The closing quote is part of the search, so "GetStatus" cannot be mistaken for the
        // longer "GetStatus.filled".
        EXPECT_NE(error.find(std::string("unknown key \"") + row.name + "\""), std::string::npos)
            << error;
      }
    }
  }
}

// Each message is only part of the full text, so a row fixes as much as it spells out: some
// include the path to the faulty spot, others just the wording of the rule.
TEST(ScenarioTest, ErrorsNameThePlace) {
  struct Case {
    const char* json;
    const char* message;
  };
  // Several rows sit one step past a limit: 4294967296 is 2^32 and too big for a VT_I4, a count of
  // 4097 passes the maximum of 4096, and a scale of 256 passes the 255 accepted in
  // RealsAndDecimals. Others break a rule between keys that are each fine alone, such as "root"
  // with "generate", or "calls" with "ms". The link named "A" with the path "A" leads to itself
  // and so never reaches a real branch.
  const Case cases[] = {
      {"[", "not JSON"},
      {R"({"organisation": 2})", "scenario: unknown key \"organisation\""},
      {R"({"root": {"leaves": [{"id": "x"}]}})", "scenario.root.leaves[0]: a leaf needs a name"},
      {R"({"root": {"leaves": [{"name": "A", "properties": [{"value": 1}]}]}})",
       "scenario.root.leaves[0].properties[0]: a property needs an id"},
      {R"({"root": {"leaves": [{"name": "A", "properties": [{"id": -1}]}]}})", "unsigned 32-bit"},
      {R"({"root": {"leaves": [{"name": "A", "properties": [{"id": 1, "value": {"vt": "R9"}}]}]}})",
       "unknown type \"R9\""},
      {R"({"root": {"leaves": [{"name": "A", "properties": [{"id": 1, "value": {"vt": "BSTR", "data": 1}}]}]}})",
       "raw data only for tags that hold no pointer"},
      {R"({"root": {"leaves": [{"name": "A", "properties": [{"id": 1, "value": 4294967296}]}]}})",
       "a plain integer is a VT_I4"},
      {R"({"root": {"leaves": [{"name": "A", "properties": [{"id": 1, "value": {"vt": "DECIMAL", "value": "1.2.3"}}]}]}})",
       "bad decimal text"},
      {R"({"root": {"leaves": [{"name": "A", "properties": [{"id": 1, "value": {"vt": "NULL|BYREF"}}]}]}})",
       "BYREF is for values"},
      {R"({"root": {"leaves": [{"name": "A", "properties": [{"id": 1, "value": {"vt": "VARIANT|BYREF"}}]}]}})",
       "this type needs a \"value\""},
      {R"({"root": {"leaves": [{"name": {"utf16": [70000]}}]}})", "code unit"},
      {R"({"root": {"branches": [{"name": "A", "link": ["Nowhere"]}]}})", "no branch on the path"},
      {R"({"root": {"branches": [{"name": "A", "link": ["A"]}]}})", "circle of links"},
      {R"({"root": {"faults": {"BrowseOPCItemIDs": {"leaves": 1}}}})",
       "scenario.root.faults.BrowseOPCItemIDs: unknown key \"leaves\""},
      {R"({"root": {"faults": {"down": {"status": "0x8000400G"}}}})", "bad hex number"},
      {R"({"root": {"faults": {"up": {"status": 1, "from_call": 0}}}})", "counted from 1"},
      {R"({"faults": {"QueryOrganization": {"error": {}}}})", "a fault needs a status"},
      {R"({"root": {"leaves": [{"name": "A", "faults": {"GetItemProperties": {"status": 0, "count": 1}}}]}})",
       "only QueryAvailableProperties reports a count"},
      {R"({"root": {"leaves": [{"name": "A", "faults": {"QueryAvailableProperties": {"status": 0, "count": 4097}}}]}})",
       "at most 4096"},
      {R"({"faults": {"ClientAllocation": {}}})", "needs \"min_bytes\""},
      {R"({"faults": {"ClientAllocation": {"min_bytes": 0}}})", "must be at least 1"},
      {R"({"root": {}, "generate": {}})", "give one of"},
      {R"({"generate": {"depth": 10, "branches": 100, "items": 100}})", "too many items"},
      {R"({"generate": {"types": ["UNKNOWN"]}})", "types are plain"},
      {R"({"replicate": 0, "root": {}})", "must be at least 1"},
      {R"({"replicate": 2, "generate": {}})", "replicates the \"root\" tree only"},
      {R"({"server_state": {"state": "STARTING"}})", "unknown state \"STARTING\""},
      {R"({"server_state": {"calls": 2}})", "scenario.server_state: needs \"state\""},
      {R"({"server_state": {"state": 3, "calls": 1, "ms": 5}})", "not both"},
      {R"({"faults": {"busy": {}}})", "scenario.faults.busy: needs \"calls\""},
      {R"({"faults": {"QueryOrganization": {"status": 1, "calls": 0}}})", "at least one call"},
      {R"({"faults": {"QueryOrganization": {"status": 1, "delay_ms": -1}}})", "unsigned 32-bit"},
      {R"({"root": {"leaves": [{"name": "A", "appears": {}}]}})", "give one of"},
      {R"({"root": {"leaves": [{"name": "A", "appears": {"browse_call": 0}}]}})", "counted from 1"},
      {R"({"root": {"appears": {"ms": 5}}})", "the root is always there"},
      {R"({"root": {"disappears": {"browse_call": 2}}})", "the root is always there"},
      {R"({"root": {"leaves": [{"name": "A", "disappears": {"browse_call": 0}}]}})",
       "counted from 1"},
      {R"({"root": {"leaves": [{"name": "A", "properties": [{"id": 1, "value": {"vt": "DECIMAL|ARRAY", "decimal": {}}}]}]}})",
       "for DECIMAL and DECIMAL|BYREF values"},
      {R"({"root": {"leaves": [{"name": "A", "properties": [{"id": 1, "value": {"vt": "DECIMAL", "decimal": {"scale": 256}}}]}]}})",
       "scale: out of range"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    std::string error;
    // A refused scenario must give null, never a partly filled object, even when the fault is
    // found deep in the tree.
    EXPECT_EQ(ParseScenario(c.json, &error), nullptr);
    EXPECT_NE(error.find(c.message), std::string::npos) << error;
  }
}

// The message has no "scenario..." place in front because LoadScenario gives up before any parsing
// starts.
TEST(ScenarioTest, MissingFileIsAnError) {
  std::string error;
  EXPECT_EQ(LoadScenario("/nonexistent/scenario.json", &error), nullptr);
  EXPECT_EQ(error, "cannot read the scenario file");
}

TEST(ScenarioTest, BaseFileGivesWhatTheFileDoesNot) {
  const std::string folder = testing::TempDir();
  // The stream is a temporary, closed and flushed at the end of the statement, so the file is
  // complete before LoadScenario opens it. The same holds for the two files below.
  std::ofstream(folder + "/base.json")
      << R"({"organization": 1, "root": {"leaves": [{"name": "A"}]}})";
  std::ofstream(folder + "/flat.json") << R"({"base": "base.json", "organization": 2})";
  std::ofstream(folder + "/lost.json") << R"({"base": "nowhere.json"})";
  std::string error;
  std::unique_ptr<Scenario> flat = LoadScenario(folder + "/flat.json", &error);
  ASSERT_TRUE(flat) << error;
  // Both files give "organization" and the naming file wins with 2 over the base's 1, while "root"
  // comes from the base alone.
  EXPECT_EQ(flat->organization, 2u);
  ASSERT_EQ(flat->root.leaves.size(), 1u);
  EXPECT_EQ(flat->root.leaves[0].name, ToOle("A"));

  EXPECT_EQ(LoadScenario(folder + "/lost.json", &error), nullptr);
  // The message repeats the name as the scenario wrote it, not the path built from the folder, so
  // it does not depend on where the temporary files are.
  EXPECT_EQ(error, "scenario.base: cannot read nowhere.json");
  // Text that comes from no file has no folder to find a base in.
  EXPECT_EQ(ParseScenario(R"({"base": "base.json"})", &error), nullptr);
  // Without a path the base is never merged, so the key is still in the object when ScenarioOf
  // checks the allowed names, and it is refused like any other unknown key.
  EXPECT_EQ(error, "scenario: unknown key \"base\"");
}

// Only successful parsing is checked, not what the scenarios contain. They are loaded from their
// files rather than passed as text, since a "base" key is accepted only that way.
TEST(ScenarioTest, ShippedScenariosParse) {
  for (const char* name : {"demo.json", "demo_flat.json"}) {
    SCOPED_TRACE(name);
    std::string error;
    EXPECT_NE(LoadScenario(std::string(TAGSIFT_SIM_SCENARIOS) + "/" + name, &error), nullptr)
        << error;
  }
}

}  // namespace
}  // namespace sim
