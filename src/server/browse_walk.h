// The depth-first walk over an OPC DA server's browse tree that both passes make: at each browse
// position first the items there, then branch by branch the whole subtree, each branch entered
// with a move down and left with a move up, so that the walk ends where it began.
#ifndef TAGSIFT_SERVER_BROWSE_WALK_H_
#define TAGSIFT_SERVER_BROWSE_WALK_H_

#include <cstdint>

#include "base/failure.h"
#include "base/progress_line.h"
#include "opc/opc_da.h"
#include "platform/com.h"
#include "server/server_call.h"

// The gOperationLabel texts of one pass, each set right before the calls it names.
struct BrowseWalkLabels {
  const char* query_properties;  // QueryInterface for IOPCItemProperties, as a level begins
  const char* browse_items;      // BrowseOPCItemIDs for leaves (or the flat list)
  const char* next_item;         // each advance of the item enumeration
  const char* get_item_id;       // GetItemID
  const char* browse_branches;   // BrowseOPCItemIDs for branches
  const char* next_branch;       // each advance of the branch enumeration
  const char* change_position;   // each move down and each move up
};

// What a pass does with one item.
class BrowseItemVisitor {
 public:
  // `properties` is the level's IOPCItemProperties, or null when the level has none. `name` is
  // the name the enumeration listed and `item_id` what GetItemID made of it (possibly null);
  // both stay the walk's. A Failure raised here ends the walk.
  virtual void VisitItem(IOPCItemProperties* properties, LPWSTR name, LPWSTR item_id) = 0;

 protected:
  ~BrowseItemVisitor() = default;
};

// How many levels below its starting position the walk goes. A server whose branches lead back
// into themselves would otherwise keep it going until the stack runs out; entering one more
// level raises HRESULT_FROM_WIN32(ERROR_STACK_OVERFLOW) with kBrowseTooDeepDescription.
constexpr int kMaxBrowseDepth = 256;
extern const OLECHAR kBrowseTooDeepDescription[];

// Walks from the server's current browse position: hierarchically, or as one flat list when
// `namespace_type` is OPC_NS_FLAT. Failed browse calls are raised with the server's error object;
// what the server reports as "nothing to list", or as the end of a list, is passed over. Returns
// the number of items visited: the names that the item enumerations listed, each one VisitItem.
// `progress`, when given, hears the count after every kItemsPerProgressReport visits.
std::uint64_t WalkBrowseTree(IOPCBrowseServerAddressSpace* browse, DWORD namespace_type,
                             const BrowseWalkLabels& labels, BrowseItemVisitor& visitor,
                             WalkProgress* progress = nullptr);

// Makes a properties request on `properties` (`request` takes the item text to address) for the
// item ID, or for the name when the ID is null; when the server does not know the ID
// (OPC_E_UNKNOWNITEMID), asks once more by name. Returns the last request's status. A failure in
// transit (IsTransitFailure) is no answer about the item: it is raised with the server's error
// object under the current label. The passes go on after any other answer (a failure is the
// server's answer about that item, an incomplete success too), so the error object the server
// may have left for it is dropped.
template <class Request>
HRESULT RequestItemProperties(IOPCItemProperties* properties, LPWSTR name, LPWSTR item_id,
                              Request request) {
  LPWSTR item = item_id != nullptr ? item_id : name;
  HRESULT status = CallServer([&] { return request(item); });
  if (item_id != nullptr && status == OPC_E_UNKNOWNITEMID) {
    DropErrorObject();
    status = CallServer([&] { return request(name); });
  }
  if (IsTransitFailure(status)) RaiseFailureWithInfo(status, properties, IID_IOPCItemProperties);
  DropErrorObject();
  return status;
}

#endif  // TAGSIFT_SERVER_BROWSE_WALK_H_
