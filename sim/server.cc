/*
 * Plays an OPC DA server for clients under test: a class factory gets a scenario, an address space
 * is built from it, and a server object browses that space and answers with the scenario's faults.
 * The COM methods that do real work are thin shells that run a private worker inside AtComBoundary
 * and write a trace line with its status. The browse and item workers share one order: test and
 * clear the output pointers, refuse when busy, then look up faults and build the answer. Looking
 * up a fault counts it, so the place of each lookup decides which calls use a fault up. The browse
 * position, moved by ChangeBrowsePosition, decides what later browse and name lookups see.
 */
#include "sim/server.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "opc/opc_da.h"
#include "platform/com_object.h"
#include "sim/busy.h"
#include "sim/com_boundary.h"
#include "sim/counts.h"
#include "sim/enum_string.h"
#include "sim/fault_answer.h"
#include "sim/generated_space.h"
#include "sim/replicated_space.h"
#include "sim/scenario_load.h"
#include "sim/text.h"
#include "sim/trace.h"
#include "sim/tree_space.h"

namespace sim {
namespace {

// One for the whole process, not one per server object. GetItemID tests it for null at each
// successful call.
ItemIdListener g_item_id_listener = nullptr;

// 100-nanosecond intervals from 1601-01-01 to 1970-01-01.
constexpr std::uint64_t kFileTimeOfUnixEpoch = 116444736000000000ull;

// Microseconds times ten give 100-nanosecond ticks, which are then moved to the 1601 epoch. One
// second after the Unix epoch is 1000000 microseconds, so 10000000 ticks, and the result is
// 116444736010000000.
FILETIME FileTimeNow() {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const std::uint64_t ticks =
      kFileTimeOfUnixEpoch +
      static_cast<std::uint64_t>(
          std::chrono::duration_cast<std::chrono::microseconds>(since_epoch).count()) *
          10;
  FILETIME time;
  // The cast keeps the low 32 bits; the shift below brings down the high 32.
  time.dwLowDateTime = static_cast<DWORD>(ticks);
  time.dwHighDateTime = static_cast<DWORD>(ticks >> 32);
  return time;
}

// The fault when there is one and it answers this call (which it counts).
template <class F>
const F* Striking(const std::optional<F>& fault) {
  // Ask once per simulated call: a second Strikes for the same call would count it twice. The
  // pointer refers into the caller's optional, so it is good for as long as the scenario or space
  // that holds the fault.
  return fault && fault->Strikes() ? &*fault : nullptr;
}

// An entry for the interface's own name wins over the scenario's general answer. It serves both
// the server object and, through EnumeratorErrorInfo, the enumerators it hands out.
HRESULT SupportsErrorInfo(const ServerFaults& faults, REFIID riid) {
  auto it = faults.supports_error_info_by_interface.find(InterfaceName(riid));
  return it != faults.supports_error_info_by_interface.end() ? it->second
                                                             : faults.supports_error_info;
}

// Frees what a properties call allocated before it failed.
void FreeBlocks(std::initializer_list<void*> blocks) {
  // CoTaskMemFree ignores null, so callers can pass arrays that were never allocated or were left
  // out on purpose.
  for (void* block : blocks) CoTaskMemFree(block);
}

// One object behind five interfaces: a single QueryInterface, AddRef and Release override serves
// them all, so they share one reference count. It must be created with new, because the last
// Release deletes it.
class Server final : public IOPCServer,
                     public IOPCBrowseServerAddressSpace,
                     public IOPCItemProperties,
                     public IRunnableObject,
                     public ISupportErrorInfo,
                     public CountedObject {
 public:
  Server(REFCLSID clsid, std::shared_ptr<const Scenario> scenario,
         std::shared_ptr<const AddressSpace> space)
      : CountedObject("IOPCServer"),
        clsid_(clsid),
        scenario_(std::move(scenario)),
        space_(std::move(space)),
        created_(std::chrono::steady_clock::now()),
        start_time_(FileTimeNow()) {
    // The stack is never empty from here on, so stack_.back() needs no test. Move keeps this true:
    // up stops at the last entry, and a jump puts in a path that starts at the root.
    stack_.push_back(space_->Root());
  }

  // Without a trace line: the class factory's own request.
  HRESULT Query(REFIID riid, void** object) {
    // Picks the interface pointer and the fault that applies to it, then lets the fault decide the
    // status. The reference is added last, so a refused request leaves the count alone and
    // `*object` null.
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    void* candidate = nullptr;
    const Fault* fault = nullptr;
    const ServerFaults& faults = scenario_->faults;
    // Calling this counts a strike, so it runs just for the interface that was asked for.
    const auto server_fault = [&](const char* name) {
      auto it = faults.query_interface.find(name);
      return it == faults.query_interface.end() || !it->second.Strikes() ? nullptr : &it->second;
    };
    // Both IIDs give the same pointer, since COM clients compare IUnknown pointers to tell whether
    // two interfaces belong to one object. A plain IUnknown request meets no fault.
    if (riid == IID_IUnknown || riid == IID_IOPCServer) {
      candidate = static_cast<IOPCServer*>(this);
      if (riid == IID_IOPCServer) fault = server_fault("IOPCServer");
    } else if (riid == IID_IOPCBrowseServerAddressSpace) {
      candidate = static_cast<IOPCBrowseServerAddressSpace*>(this);
      fault = server_fault("IOPCBrowseServerAddressSpace");
    } else if (riid == IID_IOPCItemProperties) {
      candidate = static_cast<IOPCItemProperties*>(this);
      // A fault set at the current browse position replaces the server-wide one, even on a call
      // where it does not strike: there is then no fault at all, not a fall back to the general
      // one. The answer can therefore change as the client moves.
      const PositionFaults* here = space_->Faults(stack_.back());
      fault = here != nullptr && here->Get(FaultKey::kQueryItemProperties)
                  ? Striking(here->Get(FaultKey::kQueryItemProperties))
                  : server_fault("IOPCItemProperties");
    } else if (riid == IID_IRunnableObject) {
      // Tested before the fault lookup, so a scenario without this interface does not use up its
      // fault.
      if (!faults.runnable) return E_NOINTERFACE;
      candidate = static_cast<IRunnableObject*>(this);
      fault = server_fault("IRunnableObject");
    } else if (riid == IID_ISupportErrorInfo) {
      candidate = static_cast<ISupportErrorInfo*>(this);
      fault = server_fault("ISupportErrorInfo");
    } else {
      return E_NOINTERFACE;
    }
    // Three outcomes with a fault: a failure gives no object, a success without hands_out_object
    // gives none either, and a success with it goes on and returns the fault's own status beside
    // the object.
    const HRESULT status = fault == nullptr ? S_OK : AnswerFault(*fault, riid);
    if (FAILED(status)) return status;
    if (fault != nullptr && !fault->hands_out_object) return status;  // a success without it
    AddRef();
    *object = candidate;
    return status;
  }

  // IUnknown
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    const HRESULT status = AtComBoundary([&] { return Query(riid, object); });
    TraceLine("QueryInterface").Interface(riid).Status(status).Emit();
    return status;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
  ULONG STDMETHODCALLTYPE Release() override {
    // Kept in a local because no member may be read once `delete this` has run. The atomic
    // decrement lets just one caller see zero.
    const ULONG left = --references_;
    if (left == 0) {
      // The last release waits the fault's delay; a release has no status to answer.
      if (const Fault* fault = Striking(scenario_->faults.Get(FaultKey::kRelease))) {
        WaitDelayOf(*fault);
      }
      TraceLine("Release").Word("IOPCServer").Emit();
      delete this;
      // Flushed after the delete, when the CountedObject part of this object has already been
      // destroyed.
      FlushTraceIfIdle();
    }
    return left;
  }

  // IOPCServer: only QueryInterface is served.
  HRESULT STDMETHODCALLTYPE AddGroup(LPCWSTR, BOOL, DWORD, DWORD, LONG*, FLOAT*, DWORD,
                                     DWORD* server_group, DWORD* revised_rate, REFIID,
                                     IUnknown** group) override {
    // Outputs are cleared even though the call fails, so that a client which looks at them
    // regardless finds zero or null and not stale values.
    if (server_group != nullptr) *server_group = 0;
    if (revised_rate != nullptr) *revised_rate = 0;
    if (group != nullptr) *group = nullptr;
    return NotImplemented("AddGroup");
  }
  HRESULT STDMETHODCALLTYPE GetErrorString(HRESULT, LCID, LPWSTR* text) override {
    if (text != nullptr) *text = nullptr;
    return NotImplemented("GetErrorString");
  }
  HRESULT STDMETHODCALLTYPE GetGroupByName(LPCWSTR, REFIID, IUnknown** group) override {
    if (group != nullptr) *group = nullptr;
    return NotImplemented("GetGroupByName");
  }
  HRESULT STDMETHODCALLTYPE GetStatus(OPCSERVERSTATUS** status) override {
    TraceLine line("GetStatus");
    const HRESULT result = AtComBoundary([&] { return Status(status); });
    line.Status(result);
    // Tests the pointer and not the result, because a filled fault can fail the call and still
    // hand out the structure. Status clears `*status` early, so a non-null value is one it has
    // just set.
    if (status != nullptr && *status != nullptr) line.Number((*status)->dwServerState);
    line.Emit();
    return result;
  }
  HRESULT STDMETHODCALLTYPE RemoveGroup(DWORD, BOOL) override {
    return NotImplemented("RemoveGroup");
  }
  HRESULT STDMETHODCALLTYPE CreateGroupEnumerator(OPCENUMSCOPE, REFIID,
                                                  IUnknown** enumerator) override {
    if (enumerator != nullptr) *enumerator = nullptr;
    return NotImplemented("CreateGroupEnumerator");
  }

  // IOPCBrowseServerAddressSpace
  HRESULT STDMETHODCALLTYPE QueryOrganization(OPCNAMESPACETYPE* type) override {
    TraceLine line("QueryOrganization");
    const HRESULT status = AtComBoundary([&]() -> HRESULT {
      if (RefuseAsBusy()) return RPC_E_SERVERCALL_RETRYLATER;
      // The fault is counted before `type` is tested, so a call with a null pointer uses up a
      // strike and still gets E_POINTER.
      const Fault* fault = Striking(scenario_->faults.Get(FaultKey::kQueryOrganization));
      if (type == nullptr) return E_POINTER;
      return fault ? AnswerFault(*fault, IID_IOPCBrowseServerAddressSpace) : S_OK;
    });
    line.Status(status);
    // Success implies that `type` is not null, as the worker answers E_POINTER otherwise. A fault
    // with a success status still gets the organization filled in.
    if (SUCCEEDED(status)) {
      *type = static_cast<OPCNAMESPACETYPE>(scenario_->organization);
      line.Number(scenario_->organization);
    }
    line.Emit();
    return status;
  }

  // A busy refusal returns before Move, so the position and the fault counts stay as they were.
  HRESULT STDMETHODCALLTYPE ChangeBrowsePosition(OPCBROWSEDIRECTION direction,
                                                 LPCWSTR name) override {
    const HRESULT status = AtComBoundary(
        [&] { return RefuseAsBusy() ? RPC_E_SERVERCALL_RETRYLATER : Move(direction, name); });
    TraceLine("ChangeBrowsePosition").Number(direction).Text(name).Status(status).Emit();
    return status;
  }

  // The filter, data type and access rights are traced but not applied: Browse receives just the
  // type, so the client gets the unfiltered list.
  HRESULT STDMETHODCALLTYPE BrowseOPCItemIDs(OPCBROWSETYPE type, LPCWSTR filter, VARTYPE data_type,
                                             DWORD access, IEnumString** enumerator) override {
    const HRESULT status = AtComBoundary([&] { return Browse(type, enumerator); });
    TraceLine("BrowseOPCItemIDs")
        .Number(type)
        .Text(filter)
        .Number(data_type)
        .Number(access)
        .Status(status)
        .Emit();
    return status;
  }

  HRESULT STDMETHODCALLTYPE GetItemID(LPWSTR name, LPWSTR* item_id) override {
    TraceLine line("GetItemID");
    line.Text(name);
    const HRESULT status = AtComBoundary([&] { return ItemIdOf(name, item_id); });
    line.Status(status);
    // ItemIdOf has left the text it handed out in id_, so its size gives the length to trace.
    if (SUCCEEDED(status)) line.Text(*item_id, id_.size());
    line.Emit();
    // Runs outside AtComBoundary, so a listener must not let an exception out. Success does not
    // promise an item ID, hence the null that a listener may be given.
    if (SUCCEEDED(status) && g_item_id_listener != nullptr) g_item_id_listener(name, *item_id);
    return status;
  }

  // Writes its own trace line instead of using NotImplemented so that the item ID is recorded too.
  HRESULT STDMETHODCALLTYPE BrowseAccessPaths(LPCWSTR item_id, IEnumString** enumerator) override {
    if (enumerator != nullptr) *enumerator = nullptr;
    TraceLine("BrowseAccessPaths").Text(item_id).Status(E_NOTIMPL).Emit();
    return E_NOTIMPL;
  }

  // IOPCItemProperties
  HRESULT STDMETHODCALLTYPE QueryAvailableProperties(LPWSTR item_id, DWORD* count, DWORD** ids,
                                                     LPWSTR** descriptions,
                                                     VARTYPE** types) override {
    TraceLine line("QueryAvailableProperties");
    line.Text(item_id);
    const HRESULT status =
        AtComBoundary([&] { return Available(item_id, count, ids, descriptions, types); });
    line.Status(status);
    // `count` can be read here because a null one makes the worker fail with E_POINTER.
    if (SUCCEEDED(status)) line.Number(*count);
    line.Emit();
    return status;
  }

  HRESULT STDMETHODCALLTYPE GetItemProperties(LPWSTR item_id, DWORD count, DWORD* ids,
                                              VARIANT** values, HRESULT** errors) override {
    const HRESULT status =
        AtComBoundary([&] { return Values(item_id, count, ids, values, errors); });
    TraceLine("GetItemProperties").Text(item_id).Number(count).Status(status).Emit();
    return status;
  }

  HRESULT STDMETHODCALLTYPE LookupItemIDs(LPWSTR item_id, DWORD, DWORD*, LPWSTR** new_ids,
                                          HRESULT** errors) override {
    if (new_ids != nullptr) *new_ids = nullptr;
    if (errors != nullptr) *errors = nullptr;
    TraceLine("LookupItemIDs").Text(item_id).Status(E_NOTIMPL).Emit();
    return E_NOTIMPL;
  }

  // IRunnableObject
  HRESULT STDMETHODCALLTYPE GetRunningClass(CLSID* clsid) override {
    HRESULT status = S_OK;
    if (clsid == nullptr) {
      status = E_POINTER;
    } else {
      *clsid = clsid_;
    }
    TraceLine("GetRunningClass").Status(status).Emit();
    return status;
  }
  // A failing fault leaves running_ as it was. The flag is reported by IsRunning and nothing else
  // reads it, so the other methods work the same whether or not Run was called.
  HRESULT STDMETHODCALLTYPE Run(IBindCtx*) override {
    const HRESULT status = AtComBoundary([&]() -> HRESULT {
      const Fault* fault = Striking(scenario_->faults.Get(FaultKey::kOleRun));
      return fault ? AnswerFault(*fault, IID_IRunnableObject) : S_OK;
    });
    if (SUCCEEDED(status)) running_ = true;
    TraceLine("Run").Status(status).Emit();
    return status;
  }
  BOOL STDMETHODCALLTYPE IsRunning() override {
    // The BOOL goes into the status field of the trace, so 1 there means running and 0 not.
    TraceLine("IsRunning").Status(running_ ? TRUE : FALSE).Emit();
    return running_ ? TRUE : FALSE;
  }
  // Accepted and traced, but no lock is kept: the object's lifetime still depends on its reference
  // count alone.
  HRESULT STDMETHODCALLTYPE LockRunning(BOOL lock, BOOL last_unlock_closes) override {
    TraceLine("LockRunning").Number(lock).Number(last_unlock_closes).Status(S_OK).Emit();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetContainedObject(BOOL contained) override {
    TraceLine("SetContainedObject").Number(contained).Status(S_OK).Emit();
    return S_OK;
  }

  // ISupportErrorInfo
  HRESULT STDMETHODCALLTYPE InterfaceSupportsErrorInfo(REFIID riid) override {
    const HRESULT status =
        AtComBoundary([&] { return SupportsErrorInfo(scenario_->faults, riid); });
    TraceLine("InterfaceSupportsErrorInfo").Interface(riid).Status(status).Emit();
    return status;
  }

 private:
  // The server status, handed out as two blocks: the structure and its vendor text.
  HRESULT Status(OPCSERVERSTATUS** status) {
    if (status == nullptr) return E_POINTER;
    *status = nullptr;
    // A call refused as busy is refused before anything else, as a message filter refuses it:
    // no fault and no count sees it.
    if (RefuseAsBusy()) return RPC_E_SERVERCALL_RETRYLATER;
    // Taken before the faults are looked up, so a call that a fault answers also moves the state
    // forward. A busy refusal has returned by now and does not.
    const DWORD state = StateNow();
    // A filled answer's fault (a slow answer, or a failure that hands out the structure all the
    // same, as a misbehaving server's) comes before the one that hands nothing out.
    const Fault* filled = Striking(scenario_->faults.Get(FaultKey::kGetStatusFilled));
    // When the filled fault strikes, the other one is not even asked, and so keeps its count.
    if (filled == nullptr) {
      if (const Fault* fault = Striking(scenario_->faults.Get(FaultKey::kGetStatus))) {
        // Whatever status the fault has, `*status` stays null on this path.
        return AnswerFault(*fault, IID_IOPCServer);
      }
    }
    auto* block = static_cast<OPCSERVERSTATUS*>(
        HandOutBlock(sizeof(OPCSERVERSTATUS), BlockKind::kServerStatus));
    if (block == nullptr) return E_OUTOFMEMORY;
    // The fields not set below, such as the group count and the last update time, are reported as
    // zero.
    std::memset(block, 0, sizeof *block);
    block->szVendorInfo = HandOutText(Utf8ToOle(kVendorInfo), BlockKind::kVendorInfo);
    if (block->szVendorInfo == nullptr) {
      // The block has not been handed to the client yet, so it must be freed here.
      CoTaskMemFree(block);
      return E_OUTOFMEMORY;
    }
    // Answered before the clock is read below, so a delay in the fault falls before the current
    // time that the structure reports.
    const HRESULT answer = filled != nullptr ? AnswerFault(*filled, IID_IOPCServer) : S_OK;
    block->ftStartTime = start_time_;
    block->ftCurrentTime = FileTimeNow();
    block->dwServerState = static_cast<OPCSERVERSTATE>(state);
    block->wMajorVersion = 1;
    *status = block;
    return answer;
  }

  // The state that this GetStatus call reports; every call counts.
  DWORD StateNow() {
    const ServerState& configured = scenario_->server_state;
    ++status_calls_;
    // A call limit takes precedence over a time limit. With a limit of 2, the first and second
    // calls report the configured state and the third reports OPC_STATUS_RUNNING.
    if (configured.calls) {
      return status_calls_ <= *configured.calls ? configured.state : OPC_STATUS_RUNNING;
    }
    // Measured from the creation of this server object. With a limit of 500, the configured state
    // is reported at 499 ms and OPC_STATUS_RUNNING at 500.
    if (configured.ms) {
      return ElapsedMs() < *configured.ms ? configured.state : OPC_STATUS_RUNNING;
    }
    return configured.state;
  }

  // Uses the steady clock, so setting the system time does not disturb it and the difference
  // cannot be negative. Part milliseconds are dropped: 1999.9 ms counts as 1999.
  std::uint64_t ElapsedMs() const {
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                          std::chrono::steady_clock::now() - created_)
                                          .count());
  }

  // What the enumerations of this BrowseOPCItemIDs call list: all of it, unless the tree has
  // entries that appear later.
  std::optional<Moment> BrowseMoment() const {
    // Browse has already raised browse_calls_, so the first browse is number 1. The moment is
    // taken once per browse call and passed to ListNames.
    if (!scenario_->has_appearances) return std::nullopt;
    return Moment{browse_calls_, ElapsedMs()};
  }

  HRESULT NotImplemented(const char* method) {
    TraceLine(method).Status(E_NOTIMPL).Emit();
    return E_NOTIMPL;
  }

  // Null when the space has no faults for the position, so each caller tests it before asking for
  // a key.
  const PositionFaults* HereFaults() const { return space_->Faults(stack_.back()); }

  // Worked out when an enumerator is made and passed to it as a plain HRESULT.
  HRESULT EnumeratorErrorInfo() const {
    return SupportsErrorInfo(scenario_->faults, IID_IEnumString);
  }

  // Changes stack_ as the last step of each case, so a move that fails or meets a fault leaves the
  // client where it was.
  HRESULT Move(OPCBROWSEDIRECTION direction, LPCWSTR name) {
    switch (direction) {
      case OPC_BROWSE_DOWN: {
        std::uint64_t index = 0;
        if (name == nullptr || !space_->FindBranch(stack_.back(), name, &index)) {
          return E_INVALIDARG;
        }
        const BranchEntry entry = space_->EnterBranch(stack_.back(), index);
        // The fault belongs to the branch being entered and is found through its entry, not
        // through the current position. When it strikes, the move is not made, whatever status it
        // answers.
        const Fault* fault =
            entry.faults != nullptr ? Striking(entry.faults->Get(FaultKey::kDown)) : nullptr;
        if (fault != nullptr) {
          return AnswerFault(*fault, IID_IOPCBrowseServerAddressSpace);
        }
        stack_.push_back(entry.entered);
        return S_OK;
      }
      case OPC_BROWSE_UP: {
        const PositionFaults* here = HereFaults();
        // At the root the fault is not asked, so a move up from there keeps its count and gets the
        // E_FAIL below.
        const Fault* fault =
            stack_.size() > 1 && here != nullptr ? Striking(here->Get(FaultKey::kUp)) : nullptr;
        if (fault != nullptr) {
          return AnswerFault(*fault, IID_IOPCBrowseServerAddressSpace);
        }
        if (stack_.size() == 1) return E_FAIL;
        stack_.pop_back();
        return S_OK;
      }
      case OPC_BROWSE_TO: {
        // The path is built aside from the root, whatever the current position, and replaces the
        // stack once all of it has matched. A null or empty name goes to the root. Faults for
        // moving down into the branches on the way are not consulted.
        std::vector<Node> path(1, space_->Root());
        if (name != nullptr && name[0] != 0 && !FindBranchPath(name, OleLength(name), &path)) {
          return E_INVALIDARG;
        }
        stack_ = std::move(path);
        return S_OK;
      }
    }
    // Reached for a direction outside the three of the interface, since each case above returns.
    return E_INVALIDARG;
  }

  // Moves `path` down along a dotted path of branch names; false when none matches. Names may
  // hold dots themselves, so every split is tried.
  bool FindBranchPath(const OLECHAR* text, std::size_t length, std::vector<Node>* path) const {
    // Tries the shortest first name first. For "A.B.C" it tries "A" with the rest "B.C", then
    // "A.B" with the rest "C", then "A.B.C" as one name. The first split that matches to the end
    // wins.
    for (std::size_t end = 0; end <= length; ++end) {
      if (end < length && text[end] != '.') continue;
      const OleString name(text, end);
      std::uint64_t index = 0;
      if (!space_->FindBranch(path->back(), name.c_str(), &index)) continue;
      path->push_back(space_->EnterBranch(path->back(), index).entered);
      // The last name has matched when `end` is the length; otherwise the rest must match below
      // it. If it does not, the branch is taken off again before a longer name is tried, so a
      // false result leaves `path` as it came.
      if (end == length || FindBranchPath(text + end + 1, length - end - 1, path)) return true;
      path->pop_back();
    }
    return false;
  }

  // The leaf a name stands for at the current position: a leaf of it, or a path below it as
  // the flat list names leaves.
  bool FindLeafByName(const OLECHAR* name, LeafRef* leaf) const {
    // The name must not be null; both callers test that first.
    return FindLeafBelow(stack_.back(), name, OleLength(name), leaf);
  }

  bool FindLeafBelow(const Node& at, const OLECHAR* text, std::size_t length, LeafRef* leaf) const {
    // `text` is always the end of the caller's text, so it is NUL-terminated at `length`.
    std::uint64_t index = 0;
    // The whole text is tried as a leaf name first, so a leaf called "A.B" here wins over a leaf
    // "B" in branch "A".
    if (space_->FindLeaf(at, text, &index)) {
      *leaf = space_->LeafAt(at, index);
      return true;
    }
    // Stops short of the full length, unlike FindBranchPath, because a branch name must leave text
    // after its dot for the leaf. Shorter branch names are tried first, and a dead end below one
    // moves on to the next dot.
    for (std::size_t end = 0; end < length; ++end) {
      if (text[end] != '.') continue;
      const OleString name(text, end);
      if (!space_->FindBranch(at, name.c_str(), &index)) continue;
      const BranchEntry entry = space_->EnterBranch(at, index);
      // A link can be entered by ChangeBrowsePosition, but a leaf name is not resolved through
      // one.
      if (entry.is_link) continue;
      if (FindLeafBelow(entry.entered, text + end + 1, length - end - 1, leaf)) return true;
    }
    return false;
  }

  HRESULT Browse(OPCBROWSETYPE type, IEnumString** enumerator) {
    if (enumerator == nullptr) return E_POINTER;
    *enumerator = nullptr;
    if (RefuseAsBusy()) return RPC_E_SERVERCALL_RETRYLATER;
    // Counted before the type is checked, so a call with an unknown type also advances the number
    // that entries appearing later are measured by. Null and busy calls do not.
    ++browse_calls_;
    const std::optional<Moment> now = BrowseMoment();
    BrowseKind kind;
    switch (type) {
      case OPC_LEAF:
        kind = kLeafList;
        break;
      case OPC_BRANCH:
        kind = kBranchList;
        break;
      case OPC_FLAT:
        kind = kFlatList;
        break;
      default:
        return E_INVALIDARG;
    }
    const PositionFaults* here = HereFaults();
    std::optional<Fault> next_fault;
    // The enumerator's fault is counted here, when it is made, and not when the client calls its
    // Next. The enumerator gets a copy of the fault. The strike is spent even if the browse fault
    // below then gives out no enumerator.
    if (here != nullptr && Striking(here->Get(FaultKey::kNext, kind)) != nullptr) {
      next_fault = here->Get(FaultKey::kNext, kind);
    }
    const Fault* striking =
        here != nullptr ? Striking(here->Get(FaultKey::kBrowse, kind)) : nullptr;
    if (striking != nullptr) {
      const Fault& fault = *striking;
      const HRESULT status = AnswerFault(fault, IID_IOPCBrowseServerAddressSpace);
      // Even a failing fault can hand out an enumerator. It lists the real names just when the
      // status is S_OK, and otherwise nothing. Without this flag `*enumerator` stays null.
      if (fault.enumerator) {
        *enumerator =
            NewEnumString(status == S_OK ? ListNames(space_, stack_.back(), kind, now) : NoNames(),
                          next_fault, EnumeratorErrorInfo());
      }
      return status;
    }
    std::unique_ptr<NameSource> names = ListNames(space_, stack_.back(), kind, now);
    // Nothing to list is S_FALSE, with an (empty) enumerator all the same.
    std::unique_ptr<NameSource> probe = names->Clone();
    // Reads from a clone, so the enumerator handed out still starts at the first name. The name
    // read into scratch_ is not used; what matters is whether there was one.
    const HRESULT status = probe->Next(&scratch_) ? S_OK : S_FALSE;
    *enumerator = NewEnumString(std::move(names), next_fault, EnumeratorErrorInfo());
    return status;
  }

  HRESULT ItemIdOf(LPCWSTR name, LPWSTR* item_id) {
    if (item_id == nullptr) return E_POINTER;
    *item_id = nullptr;
    if (RefuseAsBusy()) return RPC_E_SERVERCALL_RETRYLATER;
    LeafRef leaf;
    // Looked up from the current browse position, so the same name can give another item, or none,
    // after a move.
    if (name == nullptr || !FindLeafByName(name, &leaf)) return E_INVALIDARG;
    HRESULT status = S_OK;
    const LeafFaults* faults = space_->Faults(leaf);
    const Fault* fault = faults != nullptr ? Striking(faults->Get(FaultKey::kGetItemId)) : nullptr;
    // A failing fault ends the call with a null item ID. A success status is kept and returned
    // together with the real ID.
    if (fault != nullptr) {
      status = AnswerFault(*fault, IID_IOPCBrowseServerAddressSpace);
      if (FAILED(status)) return status;
    }
    id_.clear();
    // A leaf without an item ID is no failure: the call keeps its status and `*item_id` stays
    // null.
    if (space_->ItemId(leaf, &id_)) {
      *item_id = HandOutText(id_, BlockKind::kItemId);
      if (*item_id == nullptr) return E_OUTOFMEMORY;
    }
    return status;
  }

  // The item a properties call names: by item ID first, then by name at the position.
  bool Locate(LPCWSTR item_id, LeafRef* leaf, bool* by_id) const {
    // Leaves `by_id` unset for null, which is why the caller initialises it. A text that is both
    // an item ID and a name counts as an ID, which also decides the fault key.
    if (item_id == nullptr) return false;
    *by_id = space_->FindItem(item_id, leaf);
    return *by_id || FindLeafByName(item_id, leaf);
  }

  // Finds the item of a properties call and the fault that answers it (by item ID or by
  // name). Returns S_OK to go on, else the call's answer.
  HRESULT LocateForProperties(LPCWSTR item_id, bool query, LeafRef* leaf,
                              const Fault** fault) const {
    bool by_id = false;
    if (!Locate(item_id, leaf, &by_id)) return OPC_E_UNKNOWNITEMID;
    *fault = nullptr;
    if (const LeafFaults* faults = space_->Faults(*leaf)) {
      // Two questions choose among four keys: which of the two methods is asking, and whether the
      // item was found by ID or by name. Just the chosen fault is counted.
      if (query) {
        *fault = Striking(faults->Get(by_id ? FaultKey::kQueryById : FaultKey::kQueryByName));
      } else {
        *fault = Striking(faults->Get(by_id ? FaultKey::kGetById : FaultKey::kGetByName));
      }
    }
    // A failing fault is answered here, before the caller allocates anything. One with a success
    // status goes back through `fault`: the caller shapes its arrays by it and answers it at the
    // end, so AnswerFault runs once per call.
    if (*fault != nullptr && FAILED((*fault)->status)) {
      return AnswerFault(**fault, IID_IOPCItemProperties);
    }
    return S_OK;
  }

  HRESULT Available(LPCWSTR item_id, DWORD* count, DWORD** ids, LPWSTR** descriptions,
                    VARTYPE** types) {
    // All four pointers are tested before the first is written, so a call with one null pointer
    // changes none of the others.
    if (count == nullptr || ids == nullptr || descriptions == nullptr || types == nullptr) {
      return E_POINTER;
    }
    *count = 0;
    *ids = nullptr;
    *descriptions = nullptr;
    *types = nullptr;
    if (RefuseAsBusy()) return RPC_E_SERVERCALL_RETRYLATER;
    LeafRef leaf;
    const Fault* fault = nullptr;
    const HRESULT found = LocateForProperties(item_id, true, &leaf, &fault);
    if (found != S_OK) return found;
    const unsigned missing = fault == nullptr ? 0 : fault->missing;
    const std::uint32_t own = space_->PropertyCount(leaf);
    // A fault can misstate the count. With 6 properties, a count of 3 reports the first three, and
    // a count of 8 reports all six and two zeroed entries.
    const std::uint32_t n = fault != nullptr && fault->count ? *fault->count : own;
    DWORD* id_array = nullptr;
    LPWSTR* text_array = nullptr;
    VARTYPE* type_array = nullptr;
    // Each bit of `missing` leaves out one array. Its pointer is then handed out as null while
    // `*count` still gives the full number.
    if (!(missing & kMissingIds)) {
      id_array = static_cast<DWORD*>(HandOutBlock(n * sizeof(DWORD), BlockKind::kPropertyIds));
    }
    if (!(missing & kMissingDescriptions)) {
      text_array = static_cast<LPWSTR*>(HandOutBlock(n * sizeof(LPWSTR), BlockKind::kDescriptions));
    }
    if (!(missing & kMissingTypes)) {
      type_array = static_cast<VARTYPE*>(HandOutBlock(n * sizeof(VARTYPE), BlockKind::kDataTypes));
    }
    // A null array means lack of memory just when it was not left out on purpose. The arrays that
    // were obtained are freed, and the outputs are still null from above.
    if ((!(missing & kMissingIds) && id_array == nullptr) ||
        (!(missing & kMissingDescriptions) && text_array == nullptr) ||
        (!(missing & kMissingTypes) && type_array == nullptr)) {
      FreeBlocks({id_array, text_array, type_array});
      return E_OUTOFMEMORY;
    }
    for (std::uint32_t i = 0; i < n; ++i) {
      // Beyond the item's own properties, a longer count reports zeroed entries.
      const PropertyInfo info = i < own ? space_->PropertyAt(leaf, i) : PropertyInfo{};
      if (id_array != nullptr) id_array[i] = info.id;
      if (type_array != nullptr) type_array[i] = info.type;
      if (text_array != nullptr) {
        // Set first, so an entry without a description reads as null and not as whatever the new
        // block held.
        text_array[i] = nullptr;
        if (info.description != nullptr) {
          text_array[i] = HandOutText(*info.description, BlockKind::kDescription);
        }
      }
    }
    *count = n;
    *ids = id_array;
    *descriptions = text_array;
    *types = type_array;
    // The fault left here has a success status, and the arrays are already handed out when it is
    // answered.
    return fault == nullptr ? S_OK : AnswerFault(*fault, IID_IOPCItemProperties);
  }

  // Both arrays have `count` entries, in the order of `ids`. They reach the client once filled, so
  // an earlier exit leaves both outputs null. The size test matters where VARIANT is 16 bytes and
  // sizes have 32 bits: 268435456 entries would need 4294967296 bytes, which wraps to 0.
  HRESULT Values(LPCWSTR item_id, DWORD count, const DWORD* ids, VARIANT** values,
                 HRESULT** errors) {
    if (values == nullptr || errors == nullptr) return E_POINTER;
    *values = nullptr;
    *errors = nullptr;
    if (RefuseAsBusy()) return RPC_E_SERVERCALL_RETRYLATER;
    // Null `ids` are accepted with a count of zero, as nothing is then read from them.
    if (count > 0 && ids == nullptr) return E_INVALIDARG;
    // On a 32-bit system the array size of a huge count would wrap round.
    if (std::uint64_t{count} > SIZE_MAX / sizeof(VARIANT)) return E_OUTOFMEMORY;
    LeafRef leaf;
    const Fault* fault = nullptr;
    const HRESULT found = LocateForProperties(item_id, false, &leaf, &fault);
    if (found != S_OK) return found;
    const unsigned missing = fault == nullptr ? 0 : fault->missing;
    VARIANT* value_array = nullptr;
    HRESULT* error_array = nullptr;
    if (!(missing & kMissingValues)) {
      value_array =
          static_cast<VARIANT*>(HandOutBlock(count * sizeof(VARIANT), BlockKind::kValues));
    }
    if (!(missing & kMissingErrors)) {
      error_array =
          static_cast<HRESULT*>(HandOutBlock(count * sizeof(HRESULT), BlockKind::kErrors));
    }
    if ((!(missing & kMissingValues) && value_array == nullptr) ||
        (!(missing & kMissingErrors) && error_array == nullptr)) {
      FreeBlocks({value_array, error_array});
      return E_OUTOFMEMORY;
    }
    // Zeroed, so that the data bytes of an empty value read the same on every run.
    if (value_array != nullptr) std::memset(value_array, 0, count * sizeof(VARIANT));
    try {
      FillValues(leaf, count, ids, value_array, error_array);
    } catch (...) {
      // Entries filled so far may own strings, which freeing the array alone would leak. Those not
      // reached yet are zeroed, which is VT_EMPTY, so clearing all of them is valid.
      if (value_array != nullptr) {
        for (DWORD i = 0; i < count; ++i) VariantClear(&value_array[i]);
      }
      FreeBlocks({value_array, error_array});
      // Goes on to the AtComBoundary in GetItemProperties, with `*values` and `*errors` still
      // null.
      throw;
    }
    *values = value_array;
    *errors = error_array;
    return fault == nullptr ? S_OK : AnswerFault(*fault, IID_IOPCItemProperties);
  }

  // A space may build a value's text in memory of its own, and so run out of it.
  void FillValues(const LeafRef& leaf, DWORD count, const DWORD* ids, VARIANT* value_array,
                  HRESULT* error_array) const {
    for (DWORD i = 0; i < count; ++i) {
      VARIANT scratch;
      // When the value array is left out, values are still read, into a scratch VARIANT, so that
      // the error array holds the same codes as usual. The scratch value is cleared at the end of
      // each round.
      VARIANT* value = value_array != nullptr ? &value_array[i] : &scratch;
      VariantInit(value);
      std::uint32_t index = 0;
      // Stands for an ID the item does not have. It concerns that one entry: with two known IDs
      // and one unknown, the call itself still succeeds and the third error is OPC_E_INVALID_PID.
      HRESULT status = OPC_E_INVALID_PID;
      if (space_->FindProperty(leaf, ids[i], &index)) {
        status = space_->PropertyValue(leaf, index, value);
      }
      if (error_array != nullptr) error_array[i] = status;
      if (value_array == nullptr) VariantClear(&scratch);
    }
  }

  CLSID clsid_;
  // Held for the object's whole life, as Striking returns pointers to faults inside it.
  std::shared_ptr<const Scenario> scenario_;
  std::shared_ptr<const AddressSpace> space_;
  std::vector<Node> stack_;  // the browse position: the root, then each move down
  // Working text of ItemIdOf, kept after it returns because GetItemID reads its size for the
  // trace.
  OleString id_;
  OleString scratch_;
  bool running_ = false;
  std::chrono::steady_clock::time_point created_;  // the clock of `ms` in the scenario
  // Wall-clock time for the client to see; created_ is the one used to measure durations.
  FILETIME start_time_;
  std::uint64_t browse_calls_ = 0;
  // Includes calls answered by a fault, but not those refused as busy or given a null pointer.
  std::uint64_t status_calls_ = 0;
  // Starts at one, the creator's own reference, which CreateServer drops once it has asked for the
  // interface.
  std::atomic<ULONG> references_{1};
};

// Holds no server objects: each CreateInstance asks the source for a scenario and builds a new
// server from it.
class ClassFactory final : public ComUnknown<ClassFactory, IClassFactory> {
 public:
  ClassFactory(REFCLSID clsid, std::string name, ScenarioSource source)
      : ComUnknown(IID_IClassFactory),
        clsid_(clsid),
        name_(std::move(name)),
        source_(std::move(source)) {
    // Held until the destructor, so the module stays locked for as long as a factory exists.
    LockModule();
  }
  ~ClassFactory() { UnlockModule(); }

  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID riid, void** object) override {
    // Loading the scenario is where memory runs out first.
    const HRESULT status = AtComBoundary([&] { return Create(outer, riid, object); });
    TraceLine("CreateInstance").Interface(riid).Status(status).Emit();
    return status;
  }

  // Uses the same module lock as the constructor, so a client must match each lock with an unlock.
  HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) override {
    if (lock) {
      LockModule();
    } else {
      UnlockModule();
    }
    TraceLine("LockServer").Number(lock ? 1 : 0).Status(S_OK).Emit();
    return S_OK;
  }

 private:
  HRESULT Create(IUnknown* outer, REFIID riid, void** object) {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    // Refused before the scenario is loaded, so a request for aggregation costs no file access and
    // prints nothing.
    if (outer != nullptr) return CLASS_E_NOAGGREGATION;
    std::string error;
    std::shared_ptr<const Scenario> scenario = source_(&error);
    if (scenario == nullptr) {
      // Set-up trouble, not a simulated fault: say what it is.
      const std::string line = "tagsift-sim: " + name_ + ": " + error + "\n";
      std::fputs(line.c_str(), stderr);
      // The choice rests on the exact wording of the error, so changing that message in a source
      // turns the "file not found" status into a plain E_FAIL.
      return error == "cannot read the scenario file" ? HRESULT_FROM_WIN32(2) : E_FAIL;
    }
    if (const Fault* fault = Striking(scenario->faults.Get(FaultKey::kCreateInstance))) {
      // A success status here answers without an object, as a broken factory would.
      return AnswerFault(*fault, IID_IClassFactory);
    }
    return CreateServer(clsid_, std::move(scenario), riid, object);
  }

  CLSID clsid_;
  std::string name_;
  ScenarioSource source_;
};

}  // namespace

std::shared_ptr<const AddressSpace> MakeAddressSpace(std::shared_ptr<const Scenario> scenario) {
  // A generator takes precedence: when there is one, the scenario's tree and its replicate count
  // are not looked at.
  if (scenario->generate) {
    return std::make_shared<GeneratedSpace>(*scenario->generate, scenario->descriptions);
  }
  // Read before the next line moves the scenario away. Zero means the plain tree; any other number
  // wraps the tree in a ReplicatedSpace.
  const std::uint32_t copies = scenario->replicate;
  auto tree = std::make_shared<TreeSpace>(std::move(scenario));
  if (copies == 0) return tree;
  return std::make_shared<ReplicatedSpace>(std::move(tree), copies);
}

// There is room for one listener: a new one replaces the last, also for server objects that
// already exist.
void SetItemIdListener(ItemIdListener listener) { g_item_id_listener = listener; }

HRESULT CreateServer(REFCLSID clsid, std::shared_ptr<const Scenario> scenario, REFIID riid,
                     void** object) {
  if (object == nullptr) return E_POINTER;
  *object = nullptr;
  StartCounting();
  // This fault is not asked whether it strikes: its call count sets the length of the busy period,
  // and no fault means 0. The reference points into the scenario, so it must be used before the
  // scenario is moved below.
  const std::optional<Fault>& busy = scenario->faults.Get(FaultKey::kBusy);
  StartBusyPeriod(busy ? busy->calls : 0);
  if (scenario->faults.client_allocation_min_bytes != 0) {
    RefuseClientAllocations(scenario->faults.client_allocation_min_bytes,
                            scenario->faults.client_allocation_after);
  }
  // Passes a copy of the shared pointer, because the scenario is still needed for the server on
  // the next line.
  std::shared_ptr<const AddressSpace> space = MakeAddressSpace(scenario);
  auto* server = new Server(clsid, std::move(scenario), std::move(space));
  HRESULT status;
  // The new object already holds the creator's reference, so it must be released on a throw as
  // well, or it would never be deleted.
  try {
    status = server->Query(riid, object);
  } catch (...) {
    server->Release();
    throw;
  }
  // After a successful query the count drops from 2 to 1 and the client owns the object. Without
  // an interface handed out it drops to 0, which deletes the server and runs the whole
  // last-release path, its fault and trace line included.
  server->Release();
  return status;
}

HRESULT GetClassObject(REFCLSID clsid, const std::string& scenario_path, REFIID riid,
                       void** object) {
  // The lambda keeps its own copy of the path, since the factory calls it long after this
  // function's argument may be gone. The path also serves as the name in error lines.
  return GetClassObject(
      clsid, scenario_path,
      [scenario_path](std::string* error) { return LoadScenario(scenario_path, error); }, riid,
      object);
}

HRESULT GetClassObject(REFCLSID clsid, const std::string& name, ScenarioSource source, REFIID riid,
                       void** object) {
  if (object == nullptr) return E_POINTER;
  *object = nullptr;
  auto* factory = new ClassFactory(clsid, name, std::move(source));
  const HRESULT status = factory->QueryInterface(riid, object);
  // Gives up the creator's reference, so a factory that did not support `riid` goes away here, and
  // otherwise the client's reference keeps it.
  factory->Release();
  return status;
}

}  // namespace sim
