// The table's columns: completing the discovered set, ordering it, and the header line.
#ifndef TAGSIFT_COLUMNS_COLUMN_LIST_H_
#define TAGSIFT_COLUMNS_COLUMN_LIST_H_

#include <map>
#include <vector>

#include "platform/com.h"

class OutputStream;

// Property ID to caption, ordered by the ID as an unsigned 32-bit number: the columns of one
// run, filled by the discovery pass and completed by CompleteColumnSet.
using PropertyNameMap = std::map<DWORD, OleString>;

// Adds each mandatory property (opc/opc_properties.h) that `column_set` lacks, captioned with
// its standard name. An entry already there keeps its caption.
void CompleteColumnSet(PropertyNameMap& column_set);

// The property IDs of the columns, in ascending order, in one array that is handed to the
// server unchanged with every item's request.
class ColumnList {
 public:
  explicit ColumnList(const PropertyNameMap& column_set);

  DWORD count() const { return static_cast<DWORD>(ids_.size()); }
  // Non-const because GetItemProperties is declared to take a non-const array.
  DWORD* ids() { return ids_.data(); }
  const DWORD* ids() const { return ids_.data(); }

 private:
  std::vector<DWORD> ids_;
};

// A copy of the caption that `column_set` holds for `id`, which must have an entry.
OleString ColumnCaption(const PropertyNameMap& column_set, DWORD id);

// "ItemID", then a tab and the caption of each column, then the line end.
void WriteHeaderLine(OutputStream& stream, const ColumnList& columns,
                     const PropertyNameMap& column_set);

#endif  // TAGSIFT_COLUMNS_COLUMN_LIST_H_
