#include "server/server_status.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <vector>

#include "platform/com_object.h"
#include "server/server_call.h"

namespace {

using std::chrono::milliseconds;

// One answer of the fake's GetStatus: its status, and the state it reports in a structure, or
// none (-1) for an answer without one.
struct StatusAnswer {
  HRESULT status;
  int state;
};

// An IOPCServer that answers GetStatus from a script, its last answer again once the script is
// through, and counts the calls. Every structure it hands out carries a vendor text, each a block
// of its own as a server's are.
class ScriptedStatusServer final : public ComUnknown<ScriptedStatusServer, IOPCServer> {
 public:
  explicit ScriptedStatusServer(std::vector<StatusAnswer> script)
      : ComUnknown(IID_IOPCServer), script_(std::move(script)) {}
  void LastReferenceGone() {}

  int calls() const { return calls_; }

  HRESULT STDMETHODCALLTYPE GetStatus(OPCSERVERSTATUS** status) override {
    const StatusAnswer& answer = script_[std::min<std::size_t>(calls_, script_.size() - 1)];
    ++calls_;
    *status = nullptr;
    if (answer.state >= 0) *status = Block(answer.state);
    return answer.status;
  }
  HRESULT STDMETHODCALLTYPE AddGroup(LPCWSTR, BOOL, DWORD, DWORD, LONG*, FLOAT*, DWORD, DWORD*,
                                     DWORD*, REFIID, IUnknown**) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE GetErrorString(HRESULT, LCID, LPWSTR*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetGroupByName(LPCWSTR, REFIID, IUnknown**) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE RemoveGroup(DWORD, BOOL) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE CreateGroupEnumerator(OPCENUMSCOPE, REFIID, IUnknown**) override {
    return E_NOTIMPL;
  }

 private:
  static OPCSERVERSTATUS* Block(int state) {
    auto* block = static_cast<OPCSERVERSTATUS*>(CoTaskMemAlloc(sizeof(OPCSERVERSTATUS)));
    std::memset(block, 0, sizeof *block);
    block->dwServerState = static_cast<OPCSERVERSTATE>(state);
    static const OLECHAR kVendor[] = OLESTR("Scripted vendor");
    block->szVendorInfo = static_cast<LPWSTR>(CoTaskMemAlloc(sizeof kVendor));
    std::memcpy(block->szVendorInfo, kVendor, sizeof kVendor);
    return block;
  }

  std::vector<StatusAnswer> script_;
  int calls_ = 0;
};

// A server still starting after the wait is asked no more: the bound holds the questions too, and
// the last pause ends at the bound. With a wait shorter than one pause, the first question is
// the only one; with 740 ms, the questions at 0, 250 and 500 ms, the two pauses before the third
// having 240 ms to spare (a fourth would come at 750 ms at the earliest).
TEST(ServerStatusTest, NoQuestionAfterTheWait) {
  struct Case {
    milliseconds wait;
    int calls;
  };
  const Case cases[] = {{milliseconds(0), 1}, {milliseconds(100), 1}, {milliseconds(740), 3}};
  for (const Case& c : cases) {
    ScriptedStatusServer server({{S_OK, OPC_STATUS_NOCONFIG}});
    server.AddRef();
    WaitWhileServerStarts(ComPtr<IOPCServer>(&server), c.wait);
    EXPECT_EQ(server.calls(), c.calls) << c.wait.count();
  }
}

// Busy answers that hand out a structure all the same, then a running server: every structure
// and its vendor text are freed (the sanitizers' build sees a leak), and the wait ends at the
// answer that says running.
TEST(ServerStatusTest, EveryAnswersStructureIsFreed) {
  ScriptedStatusServer server({{kServerBusy, OPC_STATUS_NOCONFIG},
                               {kServerBusy, OPC_STATUS_NOCONFIG},
                               {S_OK, OPC_STATUS_NOCONFIG},
                               {E_FAIL, OPC_STATUS_NOCONFIG}});
  server.AddRef();
  WaitWhileServerStarts(ComPtr<IOPCServer>(&server), milliseconds(5000));
  EXPECT_EQ(server.calls(), 4);
}

}  // namespace
