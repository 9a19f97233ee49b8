/*
 * Drives a simulated OPC DA server through its COM interfaces and checks what a client would see.
 * JSON text is parsed into a scenario, a server object is created from it, and the tests then
 * browse the tree, resolve item IDs, read properties and provoke scripted faults. The browse
 * position lives in the server object, so the order of moves and queries within a test matters.
 * Property results go through GetProperties into an Answer that owns its VARIANTs and has to be
 * cleared. Counts of live objects and unreturned memory blocks are compared at chosen points to
 * catch leaks, and the call trace shows the order of calls.
 */
#include "sim/server.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "sim/counts.h"
#include "sim/test_util.h"

namespace sim {
namespace {

constexpr char kPlant[] = R"({
  "descriptions": {"1": "Item Canonical DataType", "100": "EU Units"},
  "root": {
    "leaves": [{"name": "Clock", "properties": [{"id": 1, "value": {"vt": "I2", "value": 7}}]}],
    "branches": [
      {"name": "Area1",
       "leaves": [{"name": "TI101", "properties": [
         {"id": 100, "value": "\u00b0C"},
         {"id": 101, "description": "Item Description", "value": "Reactor inlet"},
         {"id": 102, "value": 1.5, "status": "0x00000001"}]}],
       "branches": [{"name": "Empty"}, {"name": "Back", "link": []}]}
    ]
  }
})";

// What the tool does at one level, written as a list of trace lines is checked against.
void WalkLevel(IOPCBrowseServerAddressSpace* browse) {
  // The sequence of calls in this function is what the expected trace spells out, so moving a call
  // or a release breaks that comparison. The interface is queried anew at each level, which is why
  // the trace repeats the QueryInterface line. The function returns void because the ASSERT macros
  // require it.
  ComPtr<IOPCItemProperties> properties;
  ASSERT_EQ(browse->QueryInterface(IID_IOPCItemProperties, properties.ReceiveVoid()), S_OK);
  ComPtr<IEnumString> leaves;
  // A level without matches answers S_FALSE, so only S_OK enters the loop. The enumerator is
  // handed out even then: the trace shows it released for the Empty branch with no Next call
  // before.
  if (browse->BrowseOPCItemIDs(OPC_LEAF, OLESTR(""), VT_EMPTY, 0, leaves.Receive()) == S_OK) {
    for (const std::string& name : Names(leaves.get())) {
      OleString wide = ToOle(name.c_str());
      TaskMem<OLECHAR> id;
      ASSERT_EQ(browse->GetItemID(wide.data(), id.Receive()), S_OK);
      DWORD count = 0;
      TaskMem<DWORD> ids;
      TaskMem<LPWSTR> descriptions;
      TaskMem<VARTYPE> types;
      ASSERT_EQ(properties->QueryAvailableProperties(id.get(), &count, ids.Receive(),
                                                     descriptions.Receive(), types.Receive()),
                S_OK);
      // Each description is a block of its own; the TaskMem holder frees just the array of
      // pointers. Skipping this loop would leave blocks behind and fail the UnreturnedBlocks
      // check.
      for (DWORD i = 0; i < count; ++i) CoTaskMemFree(descriptions[i]);
    }
  }
  // Releases the leaf enumerator before the branches are asked for. Left to the end of the
  // function, it would stay alive through the whole walk below and its release line would move in
  // the trace.
  leaves.Reset();
  ComPtr<IEnumString> branches;
  if (browse->BrowseOPCItemIDs(OPC_BRANCH, OLESTR(""), VT_EMPTY, 0, branches.Receive()) == S_OK) {
    for (const std::string& name : Names(branches.get())) {
      if (name == "Back") continue;  // a link back to the root: walking it would never end
      // The branch enumerator has already been read to its end but stays held during the
      // recursion, so a level's second "Release IEnumString" line comes after those of its
      // children.
      ASSERT_EQ(browse->ChangeBrowsePosition(OPC_BROWSE_DOWN, ToOle(name.c_str()).c_str()), S_OK);
      WalkLevel(browse);
      // Undoes the move down. The server keeps one position for all calls, so without this the
      // next sibling would be looked up inside the branch just walked.
      ASSERT_EQ(browse->ChangeBrowsePosition(OPC_BROWSE_UP, OLESTR("")), S_OK);
    }
  }
}

TEST(ServerTest, WalkThroughTheInterfacesWithItsTrace) {
  TraceCapture trace;
  {
    // The inner scope destroys the server before the trace is read, so that "Release IOPCServer"
    // is among the captured lines and the object count can reach zero.
    ComPtr<IOPCBrowseServerAddressSpace> browse = MakeServer(kPlant);
    OPCNAMESPACETYPE type{};
    ASSERT_EQ(browse->QueryOrganization(&type), S_OK);
    EXPECT_EQ(type, OPC_NS_HIERARCHIAL);
    WalkLevel(browse.get());
  }
  // A line holds the method, its arguments, the status in hexadecimal and then the results. For
  // BrowseOPCItemIDs 2 asks for leaves and 1 for branches; for ChangeBrowsePosition 2 is down and
  // 1 is up. Status 00000001 is S_FALSE: after Next it ends the names, after BrowseOPCItemIDs it
  // means the level has none. The closing lines unwind the recursion: Empty's enumerator, up,
  // Area1's enumerator, up, the root's enumerator, then the server.
  const std::vector<std::string> expected = {
      "QueryOrganization -> 00000000 1",
      "QueryInterface IOPCItemProperties -> 00000000",
      "BrowseOPCItemIDs 2 \"\" 0 0 -> 00000000",
      "Next -> 00000000 \"Clock\"",
      "Next -> 00000001",
      "GetItemID \"Clock\" -> 00000000 \"Clock\"",
      "QueryAvailableProperties \"Clock\" -> 00000000 1",
      "Release IEnumString",
      "BrowseOPCItemIDs 1 \"\" 0 0 -> 00000000",
      "Next -> 00000000 \"Area1\"",
      "Next -> 00000001",
      "ChangeBrowsePosition 2 \"Area1\" -> 00000000",
      "QueryInterface IOPCItemProperties -> 00000000",
      "BrowseOPCItemIDs 2 \"\" 0 0 -> 00000000",
      "Next -> 00000000 \"TI101\"",
      "Next -> 00000001",
      "GetItemID \"TI101\" -> 00000000 \"Area1.TI101\"",
      "QueryAvailableProperties \"Area1.TI101\" -> 00000000 3",
      "Release IEnumString",
      "BrowseOPCItemIDs 1 \"\" 0 0 -> 00000000",
      "Next -> 00000000 \"Empty\"",
      "Next -> 00000000 \"Back\"",
      "Next -> 00000001",
      "ChangeBrowsePosition 2 \"Empty\" -> 00000000",
      "QueryInterface IOPCItemProperties -> 00000000",
      "BrowseOPCItemIDs 2 \"\" 0 0 -> 00000001",
      "Release IEnumString",
      "BrowseOPCItemIDs 1 \"\" 0 0 -> 00000001",
      "Release IEnumString",
      "ChangeBrowsePosition 1 \"\" -> 00000000",
      "Release IEnumString",
      "ChangeBrowsePosition 1 \"\" -> 00000000",
      "Release IEnumString",
      "Release IOPCServer",
  };
  // Compares the whole list, so an extra, absent or reordered call fails as surely as a wrong
  // result.
  EXPECT_EQ(trace.Lines(), expected);
  EXPECT_EQ(LiveObjects(), 0u);
  EXPECT_EQ(UnreturnedBlocks(), 0u);
}

// The refused moves come first. Area1 can be entered by name only from the root, so the successful
// move after them also shows that they left the position alone.
TEST(ServerTest, BrowsePositionMoves) {
  ComPtr<IOPCBrowseServerAddressSpace> browse = MakeServer(kPlant);
  const auto move = [&](OPCBROWSEDIRECTION direction, const char* name) {
    // A null name must reach the server as a null pointer, not as an empty text, yet ToOle cannot
    // take null. The conversion therefore gets "" and the call chooses the pointer separately. The
    // local text outlives the call that reads it.
    const OleString wide = ToOle(name == nullptr ? "" : name);
    return browse->ChangeBrowsePosition(direction, name == nullptr ? nullptr : wide.c_str());
  };
  EXPECT_EQ(move(OPC_BROWSE_UP, ""), E_FAIL);  // at the root
  EXPECT_EQ(move(OPC_BROWSE_DOWN, "Nowhere"), E_INVALIDARG);
  EXPECT_EQ(move(OPC_BROWSE_DOWN, nullptr), E_INVALIDARG);
  EXPECT_EQ(move(static_cast<OPCBROWSEDIRECTION>(9), ""), E_INVALIDARG);
  ASSERT_EQ(move(OPC_BROWSE_DOWN, "Area1"), S_OK);
  // Down the link lands at the root; up returns where the move came from.
  ASSERT_EQ(move(OPC_BROWSE_DOWN, "Back"), S_OK);
  EXPECT_EQ(Browse(browse.get(), OPC_LEAF), std::vector<std::string>{"Clock"});
  ASSERT_EQ(move(OPC_BROWSE_UP, ""), S_OK);
  EXPECT_EQ(Browse(browse.get(), OPC_LEAF), std::vector<std::string>{"TI101"});
  // The position is Area1 here; OPC_BROWSE_TO with an empty name jumps to the root from wherever
  // it stands.
  ASSERT_EQ(move(OPC_BROWSE_TO, ""), S_OK);
  EXPECT_EQ(Browse(browse.get(), OPC_LEAF), std::vector<std::string>{"Clock"});
  // OPC_BROWSE_TO takes the dotted path from the root, so both levels are entered in one call.
  ASSERT_EQ(move(OPC_BROWSE_TO, "Area1.Empty"), S_OK);
  // Empty has no leaves, so the browse answers S_FALSE. That is still a success, which lets the
  // Browse helper pass and return an empty list.
  EXPECT_EQ(Browse(browse.get(), OPC_LEAF), std::vector<std::string>{});
  EXPECT_EQ(move(OPC_BROWSE_TO, "Area1.Nowhere"), E_INVALIDARG);
}

TEST(ServerTest, FlatListNamesPathsThatGetItemIdTakes) {
  ComPtr<IOPCBrowseServerAddressSpace> browse = MakeServer(kPlant);
  // A level's own leaves come before those of its branches, and each name is the full path from
  // the root.
  const std::vector<std::string> expected = {"Clock", "Area1.TI101"};
  EXPECT_EQ(Browse(browse.get(), OPC_FLAT), expected);  // the link is not followed
  TaskMem<OLECHAR> id;
  OleString name = ToOle("Area1.TI101");
  ASSERT_EQ(browse->GetItemID(name.data(), id.Receive()), S_OK);
  EXPECT_EQ(ToUtf8(id.get()), "Area1.TI101");
  name = ToOle("TI101");
  EXPECT_EQ(browse->GetItemID(name.data(), id.Receive()), E_INVALIDARG);  // not at the root
  // After the failed call the holder is empty, so the ID received earlier cannot be mistaken for
  // an answer.
  EXPECT_EQ(id.get(), nullptr);
}

// The outcome of one GetItemProperties call, with values and errors in the order of the requested
// IDs. The VARIANTs own their strings, arrays and object references, and the struct has no
// destructor to free them: pass it to Clear before dropping or overwriting a successful answer.
struct Answer {
  HRESULT status;
  std::vector<VARIANT> values;
  std::vector<HRESULT> errors;
};

// Asks for the given properties of an item, named by ID or by its name at the current position.
// The IDs are taken by value because the interface wants a writable pointer to them. EXPECT is
// used since ASSERT cannot appear in a function that returns a value.
Answer GetProperties(IOPCBrowseServerAddressSpace* browse, const char* item,
                     std::vector<DWORD> ids) {
  ComPtr<IOPCItemProperties> properties;
  EXPECT_EQ(browse->QueryInterface(IID_IOPCItemProperties, properties.ReceiveVoid()), S_OK);
  OleString wide = ToOle(item);
  TaskMem<VARIANT> values;
  TaskMem<HRESULT> errors;
  Answer answer;
  answer.status = properties->GetItemProperties(wide.data(), static_cast<DWORD>(ids.size()),
                                                ids.data(), values.Receive(), errors.Receive());
  // On failure both vectors stay empty, so callers check the status before they index into them.
  // SUCCEEDED lets S_FALSE through as well.
  if (SUCCEEDED(answer.status) && values && errors) {
    // Copies the VARIANTs bit by bit, which hands what they point to over to the answer. The
    // TaskMem holders then free only the two array blocks, so nothing is released twice.
    answer.values.assign(values.get(), values.get() + ids.size());
    answer.errors.assign(errors.get(), errors.get() + ids.size());
  }
  return answer;
}

// Frees what the values own. VariantClear does not follow VT_BYREF, so targets of references
// remain the server's. The vector keeps its length, with each entry now VT_EMPTY.
void Clear(Answer* answer) {
  for (VARIANT& value : answer->values) VariantClear(&value);
}

TEST(ServerTest, PropertiesByItemIdOrNameAndMissingOnes) {
  ComPtr<IOPCBrowseServerAddressSpace> browse = MakeServer(kPlant);
  // Property 2 does not exist on the item. It yields an empty value and an error of its own in
  // slot 1, while the call as a whole still succeeds and its neighbours are answered.
  Answer answer = GetProperties(browse.get(), "Area1.TI101", {100, 2, 102});
  ASSERT_EQ(answer.status, S_OK);
  EXPECT_EQ(answer.values[0].vt, VT_BSTR);
  // The literal is split because C is a hexadecimal digit and would be swallowed by the \xB0
  // escape. The degree sign is U+00B0: ToUtf8 makes 0xC0 | 2 = 0xC2 and 0x80 | 0x30 = 0xB0 from
  // it.
  EXPECT_EQ(ToUtf8(answer.values[0].bstrVal),
            "\xC2\xB0"
            "C");
  EXPECT_EQ(answer.values[1].vt, VT_EMPTY);
  EXPECT_EQ(answer.errors[1], OPC_E_INVALID_PID);
  // A bare JSON number such as 1.5, with no "vt" given, arrives as a double.
  EXPECT_EQ(answer.values[2].vt, VT_R8);
  EXPECT_EQ(answer.errors[2], S_FALSE);  // the property's own status
  Clear(&answer);

  // At the root TI101 is neither a full ID nor a local name. The temporary answer needs no Clear,
  // as a failed call leaves it without values.
  EXPECT_EQ(GetProperties(browse.get(), "TI101", {1}).status, OPC_E_UNKNOWNITEMID);
  ASSERT_EQ(browse->ChangeBrowsePosition(OPC_BROWSE_DOWN, OLESTR("Area1")), S_OK);
  answer = GetProperties(browse.get(), "TI101", {101});  // by name at the position
  ASSERT_EQ(answer.status, S_OK);
  EXPECT_EQ(ToUtf8(answer.values[0].bstrVal), "Reactor inlet");
  Clear(&answer);
  EXPECT_EQ(UnreturnedBlocks(), 0u);
}

TEST(ServerTest, ValuesOfEveryKind) {
  // Property IDs run from 1 without gaps and are requested in order, so a.values[n] below belongs
  // to property n + 1. Keep that pairing when adding a kind.
  ComPtr<IOPCBrowseServerAddressSpace> browse = MakeServer(R"({"root": {"leaves": [{"name": "V",
    "properties": [
      {"id": 1, "value": {"vt": "R8|ARRAY", "value": [1.5, "inf"]}},
      {"id": 2, "value": {"vt": "BSTR|ARRAY", "value": ["a", null]}},
      {"id": 3, "value": {"vt": "BSTR|BYREF", "value": "kept"}},
      {"id": 4, "value": {"vt": "UNKNOWN"}},
      {"id": 5, "value": {"vt": "DISPATCH"}},
      {"id": 6, "value": {"vt": "DECIMAL", "value": "-1.5"}},
      {"id": 7, "value": {"vt": 72, "data": 9}},
      {"id": 8, "value": {"utf16": [97, 0, 98]}},
      {"id": 9, "value": {"vt": "BSTR", "value": null}},
      {"id": 10, "value": {"vt": "I1", "value": -1}},
      {"id": 11, "value": {"vt": "EMPTY", "data": 72}},
      {"id": 12, "value": {"vt": "R8", "data": "0x3FF0000000000000"}},
      {"id": 13, "value": {"vt": "BSTR|BYREF", "value": null}}]}]}})");
  Answer a = GetProperties(browse.get(), "V", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13});
  ASSERT_EQ(a.status, S_OK);
  // Copies one array element out while the array is locked, at byte offset i * cbElements; for
  // doubles element 1 starts at byte 8. For a BSTR array only the pointer is copied, so the text
  // still belongs to the array and must not be freed by the test.
  const auto element = [](SAFEARRAY* array, LONG i, void* out, std::size_t size) {
    void* data = nullptr;
    ASSERT_EQ(SafeArrayAccessData(array, &data), S_OK);
    std::memcpy(out, static_cast<char*>(data) + i * array->cbElements, size);
    SafeArrayUnaccessData(array);
  };
  EXPECT_EQ(a.values[0].vt, VT_R8 | VT_ARRAY);
  ASSERT_EQ(a.values[0].parray->rgsabound[0].cElements, 2u);
  double real = 0;
  element(a.values[0].parray, 0, &real, sizeof real);
  EXPECT_EQ(real, 1.5);
  BSTR text = nullptr;
  element(a.values[1].parray, 0, &text, sizeof text);
  EXPECT_EQ(ToUtf8(text), "a");
  element(a.values[1].parray, 1, &text, sizeof text);
  EXPECT_EQ(text, nullptr);
  EXPECT_EQ(a.values[2].vt, VT_BSTR | VT_BYREF);
  EXPECT_EQ(ToUtf8(*a.values[2].pbstrVal), "kept");
  EXPECT_EQ(a.values[3].vt, VT_UNKNOWN);
  EXPECT_EQ(a.values[4].vt, VT_DISPATCH);
  ComPtr<IDispatch> dispatch;
  EXPECT_EQ(a.values[4].pdispVal->QueryInterface(IID_IDispatch, dispatch.ReceiveVoid()), S_OK);
  // Drops the extra reference gained by QueryInterface. If it were kept, the object would survive
  // Clear and the final count would be 2 instead of 1.
  dispatch.Reset();
  EXPECT_EQ(a.values[5].vt, VT_DECIMAL);
  // A DECIMAL stores an unsigned integer and a power of ten, with the sign apart: -1.5 is 15 with
  // scale 1.
  EXPECT_EQ(a.values[5].decVal.scale, 1);
  EXPECT_EQ(a.values[5].decVal.Lo32, 15u);
  // The type was given as the number 72, which is VT_CLSID, and "data" fills the payload directly,
  // so 9 can be read back through llVal.
  EXPECT_EQ(a.values[6].vt, VT_CLSID);
  EXPECT_EQ(a.values[6].llVal, 9);
  EXPECT_EQ(SysStringLen(a.values[7].bstrVal), 3u);  // the NUL inside is kept
  EXPECT_EQ(a.values[7].bstrVal[2], OLECHAR('b'));
  EXPECT_EQ(a.values[8].vt, VT_BSTR);
  EXPECT_EQ(a.values[8].bstrVal, nullptr);
  EXPECT_EQ(a.values[9].vt, VT_I1);
  EXPECT_EQ(a.values[9].cVal, -1);
  EXPECT_EQ(a.values[10].vt, VT_EMPTY);
  // An EMPTY value normally carries nothing; here its payload bits must arrive all the same.
  EXPECT_EQ(a.values[10].uiVal, 72);
  EXPECT_EQ(a.values[11].vt, VT_R8);
  // "data" is taken as the bit pattern of the double, not as a number to convert: sign 0, exponent
  // 0x3FF (the bias, so 2 to the power 0) and fraction 0 give 1.0.
  EXPECT_EQ(a.values[11].dblVal, 1.0);
  EXPECT_EQ(a.values[12].vt, VT_BSTR | VT_BYREF);
  ASSERT_NE(a.values[12].pbstrVal, nullptr);
  EXPECT_EQ(*a.values[12].pbstrVal, nullptr);  // a null BSTR behind the reference
  EXPECT_EQ(LiveObjects(), 3u);                // the server and two value objects
  Clear(&a);
  // Clear released the UNKNOWN and DISPATCH objects; the server, still held by browse, is the one
  // left.
  EXPECT_EQ(LiveObjects(), 1u);
  EXPECT_EQ(UnreturnedBlocks(), 0u);
}

// References to VARIANTs (nested too) and to objects point at values that the server keeps and
// makes afresh for each answer; a dispatch object answers its value property with its value.
TEST(ServerTest, ReferencesAndObjectValues) {
  ComPtr<IOPCBrowseServerAddressSpace> browse = MakeServer(R"({"root": {"leaves": [{"name": "V",
    "properties": [
      {"id": 1, "value": {"vt": "VARIANT|BYREF", "value": {"vt": "DECIMAL", "decimal": {"scale": 29}}}},
      {"id": 2, "value": {"vt": "VARIANT|BYREF", "value": {"vt": "VARIANT|BYREF", "value": "deep"}}},
      {"id": 3, "value": {"vt": "DISPATCH", "value": {"vt": "I2", "value": 7}}},
      {"id": 4, "value": {"vt": "DISPATCH|BYREF"}},
      {"id": 5, "value": {"vt": "VARIANT|BYREF", "value": {"vt": "UNKNOWN"}}}]}]}})");
  // Asks twice because the referenced values are replaced with each answer. If the first round's
  // objects were not let go, the counts in the second round would be higher.
  for (int answer = 0; answer < 2; ++answer) {
    Answer a = GetProperties(browse.get(), "V", {1, 2, 3, 4, 5});
    ASSERT_EQ(a.status, S_OK);
    EXPECT_EQ(a.values[0].vt, VT_VARIANT | VT_BYREF);
    EXPECT_EQ(a.values[0].pvarVal->vt, VT_DECIMAL);
    // A DECIMAL allows scales of 0 to 28. The scenario's 29 comes through unchanged, so clients
    // can be given an out-of-range value.
    EXPECT_EQ(a.values[0].pvarVal->decVal.scale, 29);
    // Two references deep: the answer points to a VARIANT that points to another, which holds the
    // text. The pointers are borrowed from the server, so they are followed before the next
    // request.
    const VARIANT* inner = a.values[1].pvarVal;
    ASSERT_EQ(inner->vt, VT_VARIANT | VT_BYREF);
    ASSERT_EQ(inner->pvarVal->vt, VT_BSTR);
    EXPECT_EQ(ToUtf8(inner->pvarVal->bstrVal), "deep");
    ASSERT_EQ(a.values[2].vt, VT_DISPATCH);
    constexpr WORD kPropertyGet = 2;  // DISPATCH_PROPERTYGET
    VARIANT result;
    VariantInit(&result);
    // Member 0 is an object's default value; here it is the I2 with 7 from the scenario. Being a
    // plain integer, the result needs no VariantClear.
    EXPECT_EQ(a.values[2].pdispVal->Invoke(0, GUID_NULL, 0, kPropertyGet, nullptr, &result, nullptr,
                                           nullptr),
              S_OK);
    EXPECT_EQ(result.vt, VT_I2);
    EXPECT_EQ(result.iVal, 7);
    // Member 1 does not exist on the object, so the call must fail instead of repeating the value.
    EXPECT_EQ(a.values[2].pdispVal->Invoke(1, GUID_NULL, 0, kPropertyGet, nullptr, &result, nullptr,
                                           nullptr),
              static_cast<HRESULT>(0x80020003));
    EXPECT_EQ(a.values[3].vt, VT_DISPATCH | VT_BYREF);
    EXPECT_NE(*a.values[3].ppdispVal, nullptr);
    EXPECT_EQ(a.values[4].pvarVal->vt, VT_UNKNOWN);
    // The server, the dispatch value and the three objects the references hold.
    EXPECT_EQ(LiveObjects(), 4u);
    Clear(&a);
    // Clear releases only the object of property 3. Those of properties 4 and 5 sit behind
    // references, which VariantClear leaves alone, so the server and these two make 3.
    EXPECT_EQ(LiveObjects(), 3u);
  }
  // With its last reference the server goes, and it must take the values it kept behind the
  // references along.
  browse.Reset();
  EXPECT_EQ(LiveObjects(), 0u);
  EXPECT_EQ(UnreturnedBlocks(), 0u);
}

TEST(ServerTest, FaultsAnswerTheirCalls) {
  // Declared before the server, so it is destroyed after it and the capture is still active when
  // the server goes. The scenario sets faults at different levels: on the whole server, on the
  // root node, and on single leaves and branches.
  TraceCapture trace;
  ComPtr<IOPCBrowseServerAddressSpace> browse = MakeServer(R"({
    "faults": {"QueryOrganization": "0x00000001", "InterfaceSupportsErrorInfo": "0x00000001"},
    "root": {
      "faults": {"BrowseOPCItemIDs": {"branch": {"status": "0x80004005", "enumerator": true}},
                 "Next": {"leaf": {"after": 1, "status": "0x80004005"}}},
      "leaves": [{"name": "A", "faults": {"GetItemID": "0x80070057",
                   "QueryAvailableProperties": {"status": 0, "missing": ["descriptions"]}},
                  "properties": [{"id": 1, "description": "d"}]},
                 {"name": "B"}],
      "branches": [{"name": "Locked", "faults": {"down": {"status": "0x80070005", "from_call": 2}}}]}})");
  OPCNAMESPACETYPE type{};
  // A fault with a success code changes only the status; the call still delivers its result, as
  // the next check shows.
  EXPECT_EQ(browse->QueryOrganization(&type), S_FALSE);
  EXPECT_EQ(type, OPC_NS_HIERARCHIAL);
  ComPtr<ISupportErrorInfo> support;
  ASSERT_EQ(browse->QueryInterface(IID_ISupportErrorInfo, support.ReceiveVoid()), S_OK);
  EXPECT_EQ(support->InterfaceSupportsErrorInfo(IID_IOPCBrowseServerAddressSpace), S_FALSE);
  support.Reset();

  ComPtr<IEnumString> enumerator;
  EXPECT_EQ(browse->BrowseOPCItemIDs(OPC_BRANCH, OLESTR(""), VT_EMPTY, 0, enumerator.Receive()),
            E_FAIL);
  ASSERT_TRUE(enumerator);  // as asked: a failure with an (empty) enumerator
  EXPECT_EQ(Names(enumerator.get()), std::vector<std::string>{});
  ASSERT_EQ(browse->BrowseOPCItemIDs(OPC_LEAF, OLESTR(""), VT_EMPTY, 0, enumerator.Receive()),
            S_OK);
  // "after": 1 lets one Next succeed and fails the following one. Names stops at any status but
  // S_OK, so B is missing and the failure looks like a normal end; the trace check at the end of
  // the test tells them apart.
  EXPECT_EQ(Names(enumerator.get()), std::vector<std::string>{"A"});  // then the Next fault
  enumerator.Reset();

  TaskMem<OLECHAR> id;
  OleString name = ToOle("A");
  EXPECT_EQ(browse->GetItemID(name.data(), id.Receive()), E_INVALIDARG);
  EXPECT_EQ(id.get(), nullptr);

  ComPtr<IOPCItemProperties> properties;
  ASSERT_EQ(browse.QueryInterface(&properties), S_OK);
  DWORD count = 0;
  TaskMem<DWORD> ids;
  TaskMem<LPWSTR> descriptions;
  TaskMem<VARTYPE> types;
  ASSERT_EQ(properties->QueryAvailableProperties(name.data(), &count, ids.Receive(),
                                                 descriptions.Receive(), types.Receive()),
            S_OK);
  // The scenario names "descriptions" as missing, so the call succeeds and counts one property
  // while that array pointer stays null. The count alone does not tell a client which arrays it
  // may read.
  EXPECT_EQ(count, 1u);
  EXPECT_TRUE(ids);
  EXPECT_FALSE(descriptions);
  properties.Reset();

  // from_call 2: the first move down passes, the second is refused and stays put.
  EXPECT_EQ(browse->ChangeBrowsePosition(OPC_BROWSE_DOWN, OLESTR("Locked")), S_OK);
  EXPECT_EQ(browse->ChangeBrowsePosition(OPC_BROWSE_UP, OLESTR("")), S_OK);
  EXPECT_EQ(browse->ChangeBrowsePosition(OPC_BROWSE_DOWN, OLESTR("Locked")), E_ACCESSDENIED);
  // One name, not two, since the Next fault of the root's leaves still cuts the list after A.
  // Inside Locked, which has no leaves, the size would be 0.
  EXPECT_EQ(Browse(browse.get(), OPC_LEAF).size(), 1u);  // still at the root
  const std::vector<std::string> lines = trace.Lines();
  // Searches for single lines instead of comparing the whole trace, so the other calls of this
  // test can change freely.
  EXPECT_NE(std::find(lines.begin(), lines.end(), "Next -> 80004005"), lines.end());
  EXPECT_NE(std::find(lines.begin(), lines.end(), "GetItemID \"A\" -> 80070057"), lines.end());
}

TEST(ServerTest, FaultsSetTheErrorObject) {
  ComPtr<IOPCBrowseServerAddressSpace> browse = MakeServer(R"({"faults": {
    "QueryOrganization": {"status": "0x80004005", "error": {"description": "Server down"}}}})");
  // Clears the thread's error object first, so that the one fetched below can only come from the
  // failing call.
  SetErrorInfo(0, nullptr);
  OPCNAMESPACETYPE type{};
  EXPECT_EQ(browse->QueryOrganization(&type), E_FAIL);
  ComPtr<IErrorInfo> info;
  ASSERT_EQ(GetErrorInfo(0, info.Receive()), S_OK);
  BSTR description = nullptr;
  ASSERT_EQ(info->GetDescription(&description), S_OK);
  EXPECT_EQ(ToUtf8(description), "Server down");
  // GetDescription gives the caller its own copy of the text, to be freed here.
  SysFreeString(description);
}

TEST(ServerTest, ServerWideQueryInterfaceFaults) {
  auto scenario = Parse(R"({"faults": {"runnable": false,
    "QueryInterface": {"IOPCBrowseServerAddressSpace": "0x80004002", "IOPCServer": "0x00000001"}}})");
  ComPtr<IUnknown> unknown;
  // Starts from IUnknown because MakeServer asks for the browse interface, which this scenario
  // refuses.
  ASSERT_EQ(CreateServer(GUID_NULL, scenario, IID_IUnknown, unknown.ReceiveVoid()), S_OK);
  ComPtr<IRunnableObject> runnable;
  EXPECT_EQ(unknown.QueryInterface(&runnable), E_NOINTERFACE);
  ComPtr<IOPCBrowseServerAddressSpace> browse;
  EXPECT_EQ(unknown.QueryInterface(&browse), E_NOINTERFACE);
  EXPECT_FALSE(browse);
  ComPtr<IOPCServer> server;
  EXPECT_EQ(unknown.QueryInterface(&server), S_FALSE);  // a success hands the interface out
  EXPECT_TRUE(server);
}

TEST(ServerTest, QueryInterfaceCanSucceedWithoutTheInterface) {
  ComPtr<IOPCBrowseServerAddressSpace> browse = MakeServer(R"({
      "faults": {"QueryInterface": {"ISupportErrorInfo": {"status": 1, "object": false}}},
      "root": {"faults": {"QueryInterface.IOPCItemProperties": {"status": 0, "object": false}}}})");
  // A non-null start value makes the later null check meaningful: the server itself must have
  // written the pointer. It is set again before the second query for the same reason.
  void* object = &browse;
  EXPECT_EQ(browse->QueryInterface(IID_IOPCItemProperties, &object), S_OK);
  EXPECT_EQ(object, nullptr);
  object = &browse;
  EXPECT_EQ(browse->QueryInterface(IID_ISupportErrorInfo, &object), S_FALSE);
  EXPECT_EQ(object, nullptr);
  browse.Reset();
  // Neither query handed out an interface, so neither may have added a reference; one taken by
  // mistake would keep the server alive here.
  EXPECT_EQ(LiveObjects(), 0u);
}

TEST(ServerTest, ClassObjectFailsCleanlyWithoutItsScenario) {
  ComPtr<IClassFactory> factory;
  // Getting the class object succeeds although the file does not exist. The scenario is needed
  // only when an instance is created, and that is where the failure shows.
  ASSERT_EQ(GetClassObject(GUID_NULL, "/nonexistent/scenario.json", IID_IClassFactory,
                           factory.ReceiveVoid()),
            S_OK);
  ComPtr<IUnknown> object;
  EXPECT_EQ(factory->CreateInstance(nullptr, IID_IUnknown, object.ReceiveVoid()),
            HRESULT_FROM_WIN32(2));
  EXPECT_FALSE(object);
  // Any non-null outer object will do, so the factory serves as one. The answer is the aggregation
  // error and not the file error, which shows that this argument is checked before the scenario is
  // loaded.
  EXPECT_EQ(factory->CreateInstance(factory.get(), IID_IUnknown, object.ReceiveVoid()),
            CLASS_E_NOAGGREGATION);
}

}  // namespace
}  // namespace sim

namespace sim {
namespace {

TEST(EnumStringTest, NextManySkipResetAndClone) {
  ComPtr<IOPCBrowseServerAddressSpace> browse =
      MakeServer(R"({"root": {"leaves": [{"name": "A"}, {"name": "B"}, {"name": "C"}]}})");
  ComPtr<IEnumString> enumerator;
  ASSERT_EQ(browse->BrowseOPCItemIDs(OPC_LEAF, OLESTR(""), VT_EMPTY, 0, enumerator.Receive()),
            S_OK);
  LPOLESTR names[4] = {};
  // Starts at a value no call here could return, so that the 2 checked below must have been
  // written by Next.
  ULONG fetched = 9;
  EXPECT_EQ(enumerator->Next(2, names, nullptr), E_INVALIDARG);  // two need a fetched count
  // Passes over A. The refused Next before it took nothing, otherwise B and C would not both
  // remain.
  ASSERT_EQ(enumerator->Skip(1), S_OK);
  ComPtr<IEnumString> clone;
  ASSERT_EQ(enumerator->Clone(clone.Receive()), S_OK);
  // Four names are asked for and two are left: the status is S_FALSE, the count is 2, and the
  // unused slots stay null.
  ASSERT_EQ(enumerator->Next(4, names, &fetched), S_FALSE);
  ASSERT_EQ(fetched, 2u);
  EXPECT_EQ(ToUtf8(names[0]) + ToUtf8(names[1]), "BC");
  EXPECT_EQ(names[2], nullptr);
  CoTaskMemFree(names[0]);
  CoTaskMemFree(names[1]);
  // The clone is read after the original has reached its end and still lists both names, so each
  // has a position of its own.
  EXPECT_EQ(Names(clone.get()), (std::vector<std::string>{"B", "C"}));  // from where it was
  ASSERT_EQ(enumerator->Reset(), S_OK);
  // Skipping five of three names runs off the end and answers S_FALSE. Reset is then needed before
  // the list can be read again.
  EXPECT_EQ(enumerator->Skip(5), S_FALSE);
  ASSERT_EQ(enumerator->Reset(), S_OK);
  EXPECT_EQ(Names(enumerator.get()), (std::vector<std::string>{"A", "B", "C"}));
}

TEST(ServerTest, AnItemWithoutPropertiesStillHandsOutItsArrays) {
  ComPtr<IOPCBrowseServerAddressSpace> browse =
      MakeServer(R"({"root": {"leaves": [{"name": "A"}]}})");
  ComPtr<IOPCItemProperties> properties;
  ASSERT_EQ(browse.QueryInterface(&properties), S_OK);
  OleString id = ToOle("A");
  // Starts at 7 so that the zero below proves the server wrote the count.
  DWORD count = 7;
  TaskMem<DWORD> ids;
  TaskMem<LPWSTR> descriptions;
  TaskMem<VARTYPE> types;
  ASSERT_EQ(properties->QueryAvailableProperties(id.data(), &count, ids.Receive(),
                                                 descriptions.Receive(), types.Receive()),
            S_OK);
  EXPECT_EQ(count, 0u);
  // Blocks of their own, which the client must free like any other.
  EXPECT_TRUE(ids && descriptions && types);
  // The three arrays are still held by their TaskMem owners at this point; with no properties
  // there are no description texts to add to the number.
  EXPECT_EQ(UnreturnedBlocks(), 3u);
}

// A count of the scenario's own: the arrays are that long, cut off or padded with zeroes.
TEST(ServerTest, QueryAvailablePropertiesReportsTheCountItIsGiven) {
  ComPtr<IOPCBrowseServerAddressSpace> browse = MakeServer(R"({"root": {"leaves": [
      {"name": "Short", "faults": {"QueryAvailableProperties": {"status": 0, "count": 1}},
       "properties": [{"id": 5, "description": "a"}, {"id": 6, "description": "b"}]},
      {"name": "Long", "faults": {"QueryAvailableProperties": {"status": 0, "count": 3}},
       "properties": [{"id": 5, "description": "a", "type": "I4"}]}]}})");
  ComPtr<IOPCItemProperties> properties;
  ASSERT_EQ(browse.QueryInterface(&properties), S_OK);
  // Turns an answer into one text per entry, "<id> <description> <type>". It reads as many entries
  // as the reported count says, so it relies on the arrays being that long.
  const auto query = [&](const char* item) {
    OleString id = ToOle(item);
    DWORD count = 0;
    TaskMem<DWORD> ids;
    TaskMem<LPWSTR> descriptions;
    TaskMem<VARTYPE> types;
    EXPECT_EQ(properties->QueryAvailableProperties(id.data(), &count, ids.Receive(),
                                                   descriptions.Receive(), types.Receive()),
              S_OK);
    std::vector<std::string> entries;
    for (DWORD i = 0; i < count; ++i) {
      entries.push_back(std::to_string(ids.get()[i]) + " " + ToUtf8(descriptions.get()[i]) + " " +
                        std::to_string(types.get()[i]));
      // Padding entries have a null description, which CoTaskMemFree accepts, so no test is
      // needed.
      CoTaskMemFree(descriptions.get()[i]);
    }
    return entries;
  };
  // Two properties cut to one. Property 5 has neither a value nor a type, so its type is 0.
  EXPECT_EQ(query("Short"), std::vector<std::string>{"5 a 0"});
  // One property stretched to three: I4 is type 3, and the two added entries are zero, with
  // "(null)" being how ToUtf8 writes a null text.
  EXPECT_EQ(query("Long"), (std::vector<std::string>{"5 a 3", "0 (null) 0", "0 (null) 0"}));
  // Also covers the entry that was cut off: its description "b" must not stay allocated, as the
  // client never sees it.
  EXPECT_EQ(UnreturnedBlocks(), 0u);
}

// "replicate" serves the tree once per branch Copy<i> of the root, every item under its own ID.
TEST(ServerTest, ReplicatedTreeHasOneCopyPerBranchAndItemIdsOfItsOwn) {
  const char* const kTree = R"({"replicate": 3, "root": {
      "leaves": [{"name": "Top", "properties": [{"id": 5000, "value": 7}]},
                 {"name": "Named", "id": "X.Y"},
                 {"name": "Nameless", "id": null}],
      "branches": [{"name": "Area", "branches": [],
                    "leaves": [{"name": "TI1", "properties": [{"id": 100, "value": "m"}]}]}]}})";
  ComPtr<IOPCBrowseServerAddressSpace> browse = MakeServer(kTree);
  EXPECT_EQ(Browse(browse.get(), OPC_BRANCH),
            (std::vector<std::string>{"Copy0", "Copy1", "Copy2"}));
  // The tree's own leaves appear inside the copies only; the served root lists nothing but
  // branches.
  EXPECT_EQ(Browse(browse.get(), OPC_LEAF), std::vector<std::string>{});
  // With three copies the valid numbers are 0 to 2, so Copy3 is out of range. The others have a
  // leading zero, no number or the wrong case, and Area exists only inside a copy.
  for (const char* bad : {"Copy3", "Copy01", "Copy", "copy1", "Area"}) {
    EXPECT_EQ(browse->ChangeBrowsePosition(OPC_BROWSE_DOWN, ToOle(bad).data()), E_INVALIDARG)
        << bad;
  }
  ASSERT_EQ(browse->ChangeBrowsePosition(OPC_BROWSE_DOWN, OLESTR("Copy2")), S_OK);
  EXPECT_EQ(Browse(browse.get(), OPC_LEAF), (std::vector<std::string>{"Top", "Named", "Nameless"}));
  // The copy's name is put before the ID: one built from the path, as for Top, or one given in the
  // scenario, as for Named. An item whose ID is null succeeds with a null pointer. Area.TI1 is a
  // path relative to the position, Copy2.
  const std::pair<const char*, const char*> ids[] = {{"Top", "Copy2.Top"},
                                                     {"Named", "Copy2.X.Y"},
                                                     {"Nameless", nullptr},
                                                     {"Area.TI1", "Copy2.Area.TI1"}};
  for (const auto& [name, expected] : ids) {
    TaskMem<OLECHAR> id;
    OleString wide = ToOle(name);
    ASSERT_EQ(browse->GetItemID(wide.data(), id.Receive()), S_OK) << name;
    if (expected == nullptr) {
      EXPECT_EQ(id.get(), nullptr) << name;
    } else {
      EXPECT_EQ(ToUtf8(id.get()), expected);
    }
  }
  ASSERT_EQ(browse->ChangeBrowsePosition(OPC_BROWSE_UP, OLESTR("")), S_OK);

  // Every copy's items answer by their IDs, with the tree's values.
  Answer answer = GetProperties(browse.get(), "Copy1.Area.TI1", {100});
  ASSERT_EQ(answer.status, S_OK);
  EXPECT_EQ(ToUtf8(answer.values[0].bstrVal), "m");
  Clear(&answer);
  // Property 5000 belongs to Top, not to this item. The call still succeeds because the item is
  // known; a missing property does not fail it.
  answer = GetProperties(browse.get(), "Copy0.X.Y", {5000});
  EXPECT_EQ(answer.status, S_OK);
  Clear(&answer);
  // In turn: a copy out of range, an ID without its copy, a branch instead of an item, nothing
  // after the dot, and a name the tree lacks.
  for (const char* unknown : {"Copy3.Top", "Area.TI1", "Copy1", "Copy1.", "Copy1.Nowhere"}) {
    EXPECT_EQ(GetProperties(browse.get(), unknown, {100}).status, OPC_E_UNKNOWNITEMID) << unknown;
  }

  ComPtr<IOPCBrowseServerAddressSpace> flat =
      MakeServer(R"({"organization": 2, "replicate": 2, "root": {"leaves": [{"name": "A"}],
          "branches": [{"name": "B", "leaves": [{"name": "C"}], "branches": []}]}})");
  // The flat list finishes one copy before it starts the next, and within a copy leaves come
  // before branches.
  EXPECT_EQ(Browse(flat.get(), OPC_FLAT),
            (std::vector<std::string>{"Copy0.A", "Copy0.B.C", "Copy1.A", "Copy1.B.C"}));
}
}  // namespace
}  // namespace sim
