// The table that tagsift-servers writes: a header line, then one line per class, registry view
// and server key, in the byte form of tagsift's own tables (Latin-1 units, CR LF, tabs).
//
//   ProgID  CLSID  Description  DA Versions  Server Type  Server Path  Registry View
//
// DA Versions lists the versions the class declares ("2.0 3.0"); Server Type is "in-process DLL"
// or "local EXE", both empty for a class without a server key in that view; Registry View is
// "32-bit" or "64-bit". Lines are sorted by ProgID (ASCII letters folded), then CLSID, view and
// server type, so that the table does not depend on the order in which the registry lists them.
// Every control character of a registry text is written as a blank.
#ifndef TAGSIFT_SERVERS_LIST_SERVER_TABLE_H_
#define TAGSIFT_SERVERS_LIST_SERVER_TABLE_H_

#include "base/output_stream.h"
#include "servers_list/registered_classes.h"

// Reads every view of `registry` before it writes anything: a failure raised while reading
// leaves `out` untouched.
void WriteServerTable(RegisteredClasses& registry, OutputStream& out);

#endif  // TAGSIFT_SERVERS_LIST_SERVER_TABLE_H_
