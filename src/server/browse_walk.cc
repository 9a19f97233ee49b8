#include "server/browse_walk.h"

#include "base/failure.h"
#include "platform/com_ptr.h"
#include "platform/task_mem.h"
#include "server/server_call.h"

// The number in the text is kMaxBrowseDepth; the two change together.
static_assert(kMaxBrowseDepth == 256, "the description names the depth bound");
const OLECHAR kBrowseTooDeepDescription[] =
    OLESTR("The browse tree is deeper than 256 levels and may lead back into itself.");

namespace {

class BrowseWalk {
 public:
  BrowseWalk(IOPCBrowseServerAddressSpace* browse, DWORD namespace_type,
             const BrowseWalkLabels& labels, BrowseItemVisitor& visitor, WalkProgress* progress)
      : browse_(browse),
        flat_(namespace_type == OPC_NS_FLAT),
        labels_(labels),
        visitor_(visitor),
        progress_(progress) {}

  // The items visited so far.
  std::uint64_t items() const { return items_; }

  // One browse position, `depth` levels below the start. Releases the enumerator before the
  // properties interface, on the way out of a failure too.
  void Level(int depth) {
    ServerPtr<IOPCItemProperties> properties;
    QueryProperties(&properties);
    ServerPtr<IEnumString> names;
    if (Browse(flat_ ? OPC_FLAT : OPC_LEAF, labels_.browse_items, &names)) {
      VisitItems(properties.get(), names);
    }
    names.Release();
    if (flat_) return;
    if (Browse(OPC_BRANCH, labels_.browse_branches, &names)) VisitBranches(names, depth);
  }

 private:
  [[noreturn]] void RaiseBrowseFailure(HRESULT status) {
    RaiseFailureWithInfo(status, browse_, IID_IOPCBrowseServerAddressSpace);
  }

  // A server without IOPCItemProperties still has its items walked.
  void QueryProperties(ComPtr<IOPCItemProperties>* properties) {
    gOperationLabel = labels_.query_properties;
    const HRESULT status = CallServer(
        [&] { return browse_->QueryInterface(IID_IOPCItemProperties, properties->ReceiveVoid()); });
    if (FAILED(status) && status != E_NOINTERFACE) RaiseFailure(status);
    DropErrorObject();
  }

  // True when the server answered S_OK; any other success means nothing to list.
  bool Browse(OPCBROWSETYPE type, const char* label, ComPtr<IEnumString>* names) {
    gOperationLabel = label;
    const HRESULT status = CallServer(
        [&] { return browse_->BrowseOPCItemIDs(type, OLESTR(""), VT_EMPTY, 0, names->Receive()); });
    if (FAILED(status)) RaiseBrowseFailure(status);
    DropErrorObject();
    return status == S_OK;
  }

  // S_OK hands over the next name. Any other success ends the enumeration: servers answer
  // S_FALSE at the end of the list, and some another success code. A failure ends the run: taken
  // for the end, it would drop the rest of the list without a word (a server that died halfway
  // answers one).
  static bool Advance(IEnumString* names, TaskMem<OLECHAR>* name, const char* label) {
    gOperationLabel = label;
    const HRESULT status = CallServer([&] { return names->Next(1, name->Receive(), nullptr); });
    if (FAILED(status)) RaiseFailureWithInfo(status, names, IID_IEnumString);
    DropErrorObject();
    return status == S_OK;
  }

  void VisitItems(IOPCItemProperties* properties, const ComPtr<IEnumString>& names) {
    gOperationLabel = labels_.next_item;
    if (!names) RaiseFailure(E_POINTER);
    TaskMem<OLECHAR> name;
    while (Advance(names.get(), &name, labels_.next_item)) {
      gOperationLabel = labels_.get_item_id;
      TaskMem<OLECHAR> item_id;
      const HRESULT status =
          CallServer([&] { return browse_->GetItemID(name.get(), item_id.Receive()); });
      if (FAILED(status)) RaiseBrowseFailure(status);
      DropErrorObject();
      ++items_;
      visitor_.VisitItem(properties, name.get(), item_id.get());
      if (progress_ != nullptr && items_ % kItemsPerProgressReport == 0) {
        progress_->ItemsSoFar(items_);
      }
    }
  }

  void VisitBranches(const ComPtr<IEnumString>& names, int depth) {
    gOperationLabel = labels_.next_branch;
    if (!names) RaiseFailure(E_POINTER);
    TaskMem<OLECHAR> name;
    while (Advance(names.get(), &name, labels_.next_branch)) {
      gOperationLabel = labels_.change_position;
      if (depth == kMaxBrowseDepth) {
        RaiseFailureWithDescription(HRESULT_FROM_WIN32(ERROR_STACK_OVERFLOW),
                                    kBrowseTooDeepDescription);
      }
      HRESULT status =
          CallServer([&] { return browse_->ChangeBrowsePosition(OPC_BROWSE_DOWN, name.get()); });
      if (FAILED(status)) RaiseBrowseFailure(status);
      DropErrorObject();
      Level(depth + 1);
      // The deeper level has set labels of its own.
      gOperationLabel = labels_.change_position;
      status = CallServer([&] { return browse_->ChangeBrowsePosition(OPC_BROWSE_UP, OLESTR("")); });
      if (FAILED(status)) RaiseBrowseFailure(status);
      DropErrorObject();
    }
  }

  IOPCBrowseServerAddressSpace* const browse_;
  const bool flat_;
  const BrowseWalkLabels& labels_;
  BrowseItemVisitor& visitor_;
  WalkProgress* const progress_;
  std::uint64_t items_ = 0;
};

}  // namespace

std::uint64_t WalkBrowseTree(IOPCBrowseServerAddressSpace* browse, DWORD namespace_type,
                             const BrowseWalkLabels& labels, BrowseItemVisitor& visitor,
                             WalkProgress* progress) {
  BrowseWalk walk(browse, namespace_type, labels, visitor, progress);
  walk.Level(0);
  return walk.items();
}
