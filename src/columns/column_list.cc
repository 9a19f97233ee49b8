/*
 * Completes the discovered columns, lists their IDs and writes the header line. CompleteColumnSet
 * has to run before a ColumnList is built, because the list copies the keys and does not follow
 * later additions.
 */
#include "columns/column_list.h"

#include "base/output_stream.h"
#include "opc/opc_properties.h"

void CompleteColumnSet(PropertyNameMap& column_set) {
  for (const DWORD id : kMandatoryPropertyIds) {
    // Tested first, since the assignment would replace a discovered caption, even an empty one.
    if (column_set.count(id) == 0) column_set[id] = StandardPropertyName(id);
  }
}

// The map is ordered by ID, so its keys already stand in column order.
ColumnList::ColumnList(const PropertyNameMap& column_set) {
  ids_.reserve(column_set.size());
  for (const auto& entry : column_set) ids_.push_back(entry.first);
}

OleString ColumnCaption(const PropertyNameMap& column_set, DWORD id) { return column_set.at(id); }

void WriteHeaderLine(OutputStream& stream, const ColumnList& columns,
                     const PropertyNameMap& column_set) {
  stream.Narrow("ItemID");
  stream.EndPrint();
  for (DWORD index = 0; index < columns.count(); ++index) {
    const OleString caption = ColumnCaption(column_set, columns.ids()[index]);
    stream.Char('\t');
    stream.Wide(caption.c_str());
    stream.EndPrint();
  }
  stream.Char('\n');
  stream.EndPrint();
}
