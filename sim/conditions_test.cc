// The server as real servers behave: still starting, busy, slow, failing for a while, and with an
// address space that grows while it is browsed.
#include <gtest/gtest.h>

#include <chrono>
#include <iterator>
#include <thread>

#include "sim/counts.h"
#include "sim/fault_answer.h"
#include "sim/test_util.h"

namespace sim {
namespace {

// The returned pointer holds a reference of its own, so the server object outlives the browse
// pointer it was asked from. A failed query is only recorded, and the caller then gets whatever
// `server` holds.
ComPtr<IOPCServer> ServerOf(IOPCBrowseServerAddressSpace* browse) {
  ComPtr<IOPCServer> server;
  EXPECT_EQ(browse->QueryInterface(IID_IOPCServer, server.ReceiveVoid()), S_OK);
  return server;
}

// GetStatus's answer and state (0 when it hands nothing out), freeing both blocks.
std::pair<HRESULT, DWORD> AskStatus(IOPCServer* server) {
  OPCSERVERSTATUS* status = nullptr;
  const HRESULT result = server->GetStatus(&status);
  if (status == nullptr) return {result, 0};
  // The state is copied out before the frees. The vendor text has to go before the structure,
  // because the only pointer to it lives there.
  const DWORD state = status->dwServerState;
  EXPECT_EQ(ToUtf8(status->szVendorInfo), kVendorInfo);
  CoTaskMemFree(status->szVendorInfo);
  CoTaskMemFree(status);
  return {result, state};
}

void Pause(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// The expected numbers are raw server states. With "calls": 2 the first two answers are 3 and the
// third falls back to 1. With "ms": 500 the third call comes after the time is up. A state with
// neither limit stays for good, and "0x2A" is read as 42.
TEST(ConditionsTest, GetStatusReportsTheStateSequence) {
  struct Case {
    const char* scenario;
    std::vector<DWORD> states;  // of three calls, the third after a pause of 600 ms
  };
  // Every server takes its first two calls at once, then all wait one pause together.
  const Case cases[] = {
      {"{}", {1, 1, 1}},
      {R"({"server_state": {"state": "NOCONFIG", "calls": 2}})", {3, 3, 1}},
      {R"({"server_state": {"state": 3, "ms": 500}})", {3, 3, 1}},
      {R"({"server_state": {"state": "SUSPENDED"}})", {4, 4, 4}},
      {R"({"server_state": {"state": "0x2A", "calls": 1}})", {42, 1, 1}},
  };
  // The servers stay alive across the pause, since each one's third answer depends on the calls
  // and the time it has already seen.
  std::vector<ComPtr<IOPCServer>> servers;
  std::vector<std::vector<DWORD>> states(std::size(cases));
  const auto ask = [&](std::size_t i) {
    const auto [result, state] = AskStatus(servers[i].get());
    EXPECT_EQ(result, S_OK) << cases[i].scenario;
    states[i].push_back(state);
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    // The browse pointer is a temporary that is gone after this statement; the reference returned
    // by ServerOf keeps the object alive.
    servers.push_back(ServerOf(MakeServer(cases[i].scenario).get()));
    ask(i);
    ask(i);
  }
  // Longer than the 500 ms of the timed case, so that its state has surely ended. The two calls
  // before it must fall within those 500 ms.
  Pause(600);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    ask(i);
    EXPECT_EQ(states[i], cases[i].states) << cases[i].scenario;
  }
  EXPECT_EQ(UnreturnedBlocks(), 0u);
}

TEST(ConditionsTest, GetStatusHandsOutTwoCountedBlocksAndIsTraced) {
  TraceCapture trace;
  ComPtr<IOPCBrowseServerAddressSpace> browse = MakeServer(R"({
    "server_state": {"state": "NOCONFIG", "calls": 1},
    "faults": {"GetStatus": {"status": "0x80004001", "from_call": 2, "calls": 1}}})");
  ComPtr<IOPCServer> server = ServerOf(browse.get());
  OPCSERVERSTATUS* status = nullptr;
  ASSERT_EQ(server->GetStatus(&status), S_OK);
  ASSERT_NE(status, nullptr);
  // The structure and its vendor text are separate allocations, each counted until the client
  // frees it.
  EXPECT_EQ(UnreturnedBlocks(), 2u);
  EXPECT_NE(UnreturnedReport().find("block: vendor info \"tagsift simulation server\""),
            std::string::npos);
  EXPECT_NE(UnreturnedReport().find("block: server status"), std::string::npos);
  // A FILETIME counts 100 ns steps from 1601, so its high half is zero only for the first seven
  // minutes or so of that year. A non-zero value shows that a real time was filled in.
  EXPECT_NE(status->ftStartTime.dwHighDateTime, 0u);
  CoTaskMemFree(status->szVendorInfo);
  CoTaskMemFree(status);
  EXPECT_EQ(UnreturnedBlocks(), 0u);
  // The fault's one call hands nothing out; after it the server answers again.
  EXPECT_EQ(AskStatus(server.get()), std::make_pair(E_NOTIMPL, DWORD{0}));
  EXPECT_EQ(AskStatus(server.get()), std::make_pair(S_OK, DWORD{1}));
  const std::vector<std::string> lines = trace.Lines();
  // The first call uses up the NOCONFIG state, the second meets the fault, the third finds the
  // server running. The state follows the status only when the call succeeded.
  const std::vector<std::string> expected = {"GetStatus -> 00000000 3", "GetStatus -> 80004001",
                                             "GetStatus -> 00000000 1"};
  // Only the tail is compared, so lines traced while the server was created do not matter.
  EXPECT_EQ(std::vector<std::string>(lines.end() - 3, lines.end()), expected);
}

// From call 2 for 2 calls means that calls 2 and 3 fail while 1, 4 and 5 succeed.
TEST(ConditionsTest, AFaultStrikesItsCallsAndWaitsItsDelay) {
  ComPtr<IOPCBrowseServerAddressSpace> browse = MakeServer(R"({"faults": {
    "QueryOrganization": {"status": "0x8001010A", "from_call": 2, "calls": 2, "delay_ms": 40}}})");
  std::vector<HRESULT> answers;
  std::chrono::steady_clock::duration slowest{};
  for (int call = 0; call < 5; ++call) {
    OPCNAMESPACETYPE type{};
    const auto start = std::chrono::steady_clock::now();
    answers.push_back(browse->QueryOrganization(&type));
    // Only refused calls are timed, so a successful call that happens to be slow cannot pass for
    // the fault's delay.
    if (answers.back() != S_OK)
      slowest = std::max(slowest, std::chrono::steady_clock::now() - start);
  }
  const HRESULT busy = RPC_E_SERVERCALL_RETRYLATER;
  EXPECT_EQ(answers, (std::vector<HRESULT>{S_OK, busy, busy, S_OK, S_OK}));
  // Only a lower bound is checked, because a loaded machine may stretch the wait but never
  // shortens it.
  EXPECT_GE(slowest, std::chrono::milliseconds(40));
}

TEST(ConditionsTest, TheEndOfACaseCutsAHungCallShort) {
  ComPtr<IOPCBrowseServerAddressSpace> browse = MakeServer(R"({"faults": {
    "QueryOrganization": {"status": "0x80004005", "delay_ms": 600000}}})");
  OPCNAMESPACETYPE type{};
  const auto start = std::chrono::steady_clock::now();
  // The call below blocks this thread, so the delay has to be ended from another one.
  std::thread ender([] {
    Pause(50);
    EndDelays();
  });
  EXPECT_EQ(browse->QueryOrganization(&type), E_FAIL);  // after 50 ms, not ten minutes
  // A std::thread destroyed while still joinable ends the process, so nothing before this line may
  // leave the test early.
  ender.join();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));
  EXPECT_EQ(browse->QueryOrganization(&type), E_FAIL);  // and at once until delays are allowed
  // Ending delays acts on the whole process and not on one server, so it has to be undone or later
  // tests would see no delays.
  AllowDelays();
  // A new server with a short delay is needed: the first one would now wait its full ten minutes
  // again.
  ComPtr<IOPCBrowseServerAddressSpace> slow = MakeServer(R"({"faults": {
    "QueryOrganization": {"status": "0x80004005", "delay_ms": 40}}})");
  const auto again = std::chrono::steady_clock::now();
  EXPECT_EQ(slow->QueryOrganization(&type), E_FAIL);
  EXPECT_GE(std::chrono::steady_clock::now() - again, std::chrono::milliseconds(40));
}

// The busy count is shared by the methods of both interfaces: GetStatus takes the first refusal
// and QueryOrganization the second. The fault's single call is still unspent then, so the third
// call gets E_FAIL and the fourth succeeds. The QueryInterface in ServerOf uses up none of the
// count.
TEST(ConditionsTest, ABusyPeriodRefusesTheFirstCallsBeforeAnyFaultCountsThem) {
  TraceCapture trace;
  ComPtr<IOPCBrowseServerAddressSpace> browse = MakeServer(R"({
    "faults": {"busy": {"calls": 2}, "QueryOrganization": {"status": "0x80004005", "calls": 1}}})");
  ComPtr<IOPCServer> server = ServerOf(browse.get());
  OPCNAMESPACETYPE type{};
  EXPECT_EQ(AskStatus(server.get()), std::make_pair(RPC_E_SERVERCALL_RETRYLATER, DWORD{0}));
  EXPECT_EQ(browse->QueryOrganization(&type), RPC_E_SERVERCALL_RETRYLATER);
  EXPECT_EQ(browse->QueryOrganization(&type), E_FAIL);  // the fault's one call
  EXPECT_EQ(browse->QueryOrganization(&type), S_OK);
  EXPECT_EQ(AskStatus(server.get()), std::make_pair(S_OK, DWORD{1}));
  const std::vector<std::string> lines = trace.Lines();
  // Refused calls are traced like answered ones, with the status alone.
  EXPECT_NE(std::find(lines.begin(), lines.end(), "GetStatus -> 8001010A"), lines.end());
  EXPECT_NE(std::find(lines.begin(), lines.end(), "QueryOrganization -> 8001010A"), lines.end());
}

TEST(ConditionsTest, LateEntriesAppearFromTheirBrowseCallOrTime) {
  ComPtr<IOPCBrowseServerAddressSpace> browse = MakeServer(R"({"root": {
    "leaves": [{"name": "Early"}, {"name": "Late", "appears": {"browse_call": 3}}],
    "branches": [{"name": "Later", "appears": {"ms": 500}, "leaves": [{"name": "X"}]},
                 {"name": "Now", "leaves": [{"name": "Y", "appears": {"browse_call": 2}}]}]}})");
  using Names = std::vector<std::string>;
  // Browse calls of every type share one count. These first three must also finish before the 500
  // ms of "Later" are up.
  EXPECT_EQ(Browse(browse.get(), OPC_LEAF), (Names{"Early"}));           // call 1
  // Y is due at this call, while Late waits for call 3. X has no condition of its own but is
  // missing, because a flat browse does not list what lies under an unlisted branch.
  EXPECT_EQ(Browse(browse.get(), OPC_FLAT), (Names{"Early", "Now.Y"}));  // call 2
  EXPECT_EQ(Browse(browse.get(), OPC_BRANCH), (Names{"Now"}));           // call 3
  EXPECT_EQ(Browse(browse.get(), OPC_LEAF), (Names{"Early", "Late"}));
  // A name not yet listed is found all the same.
  EXPECT_EQ(browse->ChangeBrowsePosition(OPC_BROWSE_DOWN, OLESTR("Later")), S_OK);
  // Back to the root, since the browses below list from the current position.
  EXPECT_EQ(browse->ChangeBrowsePosition(OPC_BROWSE_UP, OLESTR("")), S_OK);
  Pause(600);
  EXPECT_EQ(Browse(browse.get(), OPC_BRANCH), (Names{"Later", "Now"}));
  EXPECT_EQ(Browse(browse.get(), OPC_FLAT), (Names{"Early", "Late", "Later.X", "Now.Y"}));
}

// An entry that disappears (and one that moves: gone from one place, come at another) is listed
// up to the browse call before its own, by every browse type, and found by name all the same.
TEST(ConditionsTest, EntriesDisappearFromTheirBrowseCall) {
  // Y and Z share the ID "Moved" and swap at call 2: call 1 lists only Z, call 2 only Y, so the
  // item seems to change its name without ever being listed twice or not at all.
  ComPtr<IOPCBrowseServerAddressSpace> browse = MakeServer(R"({"root": {
    "leaves": [{"name": "Stays"}, {"name": "Goes", "disappears": {"browse_call": 3}}],
    "branches": [{"name": "Old", "disappears": {"browse_call": 2}, "leaves": [{"name": "X"}]},
                 {"name": "New", "leaves": [
                   {"name": "Y", "id": "Moved", "appears": {"browse_call": 2}},
                   {"name": "Z", "id": "Moved", "disappears": {"browse_call": 2}}]}]}})");
  using Names = std::vector<std::string>;
  EXPECT_EQ(Browse(browse.get(), OPC_FLAT), (Names{"Stays", "Goes", "Old.X", "New.Z"}));  // 1
  EXPECT_EQ(Browse(browse.get(), OPC_FLAT), (Names{"Stays", "Goes", "New.Y"}));           // 2
  // Goes was due to vanish at call 3, so calls 1 and 2 still listed it.
  EXPECT_EQ(Browse(browse.get(), OPC_LEAF), (Names{"Stays"}));                            // 3
  EXPECT_EQ(Browse(browse.get(), OPC_BRANCH), (Names{"New"}));
  // Old has been unlisted since call 2, yet a client that remembers its name can still enter it.
  EXPECT_EQ(browse->ChangeBrowsePosition(OPC_BROWSE_DOWN, OLESTR("Old")), S_OK);
  EXPECT_EQ(browse->ChangeBrowsePosition(OPC_BROWSE_UP, OLESTR("")), S_OK);
}

TEST(ConditionsTest, NothingListedYetIsAnEmptyList) {
  ComPtr<IOPCBrowseServerAddressSpace> browse = MakeServer(R"({"root": {
    "leaves": [{"name": "Late", "appears": {"browse_call": 2}}]}})");
  ComPtr<IEnumString> enumerator;
  // An empty result is S_FALSE and not an error, even though the position does hold a leaf.
  EXPECT_EQ(browse->BrowseOPCItemIDs(OPC_LEAF, OLESTR(""), VT_EMPTY, 0, enumerator.Receive()),
            S_FALSE);
  // The empty browse counted as call 1, so this one is call 2 and lists the leaf.
  EXPECT_EQ(Browse(browse.get(), OPC_LEAF), std::vector<std::string>{"Late"});
}

}  // namespace
}  // namespace sim
