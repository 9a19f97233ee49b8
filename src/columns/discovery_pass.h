// The discovery pass: the first walk over the browse tree, which finds the table's columns.
#ifndef TAGSIFT_COLUMNS_DISCOVERY_PASS_H_
#define TAGSIFT_COLUMNS_DISCOVERY_PASS_H_

#include <cstdint>

#include "base/progress_line.h"
#include "columns/column_list.h"
#include "opc/opc_da.h"
#include "platform/com.h"
#include "platform/com_ptr.h"
#include "server/browse_walk.h"
#include "server/discovered_items.h"

// The labels of the pass's error lines: those of the walk, and that of each item's
// QueryAvailableProperties request.
inline constexpr BrowseWalkLabels kDiscoveryLabels = {
    "RecursiveInitItemProps:QI(IID_IOPCItemProperties)",
    "RecursiveInitItemProps:BrowseOPCItemIDs",
    "RecursiveInitItemProps:Next",
    "RecursiveInitItemProps:GetItemID",
    "RecursiveInitItemProps:BrowseOPCItemIDs -R-",
    "RecursiveInitItemProps:Next -R-",
    "RecursiveInitItemProps:ChangeBrowsePosition -R-",
};
inline constexpr char kDiscoveryPropertiesLabel[] =
    "RecursiveInitItemProps:QueryAvailableProperties";

// Walks the whole tree from the server's current browse position and ends there again. Asks every
// item which properties it has and stores each reported property ID that is not excluded, and
// whose description is not null, in `column_set` with that description as its caption (a later
// report replaces an earlier caption). An item whose request fails adds nothing. Failures of the
// walk itself are raised as Failure under the pass's labels; `column_set` then stays as it was,
// since the captions are stored when the walk has ended. Returns the number of items met;
// `items`, when given, gets each item's text (its ID, or its name when the server gives none),
// and `progress`, when given, hears the count as the walk goes.
std::uint64_t DiscoverColumns(PropertyNameMap& column_set,
                              const ComPtr<IOPCBrowseServerAddressSpace>& browse,
                              DWORD namespace_type, DiscoveredItems* items = nullptr,
                              WalkProgress* progress = nullptr);

#endif  // TAGSIFT_COLUMNS_DISCOVERY_PASS_H_
