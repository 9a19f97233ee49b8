// The export pass: the second walk over the browse tree, which writes the table's item lines.
#ifndef TAGSIFT_EXPORT_EXPORT_PASS_H_
#define TAGSIFT_EXPORT_EXPORT_PASS_H_

#include <cstdint>

#include "base/progress_line.h"
#include "export/value_rendering.h"
#include "opc/opc_da.h"
#include "platform/com.h"
#include "platform/com_ptr.h"
#include "server/browse_walk.h"
#include "server/discovered_items.h"

class OutputStream;

// The labels of the pass's error lines: those of the walk, and that of each item's
// GetItemProperties request.
inline constexpr BrowseWalkLabels kExportLabels = {
    "RecursiveBrowseItems:QI(IID_IOPCItemProperties)",
    "RecursiveBrowseItems:BrowseOPCItemIDs",
    "RecursiveBrowseItems:Next",
    "RecursiveBrowseItems:GetItemID",
    "RecursiveBrowseItems:BrowseOPCItemIDs -R-",
    "RecursiveBrowseItems:Next -R-",
    "RecursiveBrowseItems:ChangeBrowsePosition -R-",
};
inline constexpr char kExportPropertiesLabel[] = "RecursiveBrowseItems:GetItemProperties";

// Walks the whole tree from the server's current browse position, as the discovery pass did,
// and writes one line per item to `table`: the item ID (the browse name when the server gives no
// ID), then a tab and the text of each column's value, then the line end. An item whose level
// has no IOPCItemProperties, or whose request fails, gets its ID alone. `column_ids` (ascending,
// `column_count` of them) goes to the server unchanged, so that value i belongs to column i.
// Each field's text is copied into one buffer that the pass holds from start to end (see
// FieldText); a copy that cannot be allocated raises E_OUTOFMEMORY under
// "RecursiveBrowseItems:GetItemProperties". Failures of the walk are raised as Failure under
// the pass's labels; the line being written then stays as far as it got, without its line end
// (and without the tab of a field whose text could not be made).
//
// The texts of values that hold no pointer are remembered for the rest of the pass (CoercionMemo,
// a bounded table: a value whose slot another one took is converted again), and written from the
// memo; a column whose first values the memo never knew stops asking it. kCoerceEveryValue asks
// the coercion for every field instead, so that tests can show that both give the same bytes.
//
// Numbers, currency and dates are written in `number_form` (export/value_rendering.h).
//
// Returns the number of items met, one line each; `progress`, when given, hears it as the walk
// goes. `discovered`, when given, checks the text of each line's item (DiscoveredItems::Check)
// before the line is written.
enum class ValueTexts { kRemembered, kCoerceEveryValue };
std::uint64_t WriteItemLines(OutputStream& table,
                             const ComPtr<IOPCBrowseServerAddressSpace>& browse,
                             DWORD namespace_type, DWORD column_count, DWORD* column_ids,
                             ValueTexts value_texts = ValueTexts::kRemembered,
                             WalkProgress* progress = nullptr,
                             DiscoveredItems* discovered = nullptr,
                             NumberForm number_form = NumberForm::kUserLocale);

#endif  // TAGSIFT_EXPORT_EXPORT_PASS_H_
