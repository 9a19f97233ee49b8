// Windows part of the counts: oleaut32 keeps freed BSTRs in a cache of its own and hands them
// out again without the task allocator, so the spy would never see those blocks come back.
#include "sim/counts.h"

// Exported by oleaut32 (Windows and Wine) but declared in no header. It takes no arguments, so
// the calling convention does not matter; the import library names it undecorated.
extern "C" void SetOaNoCache(void);

namespace sim {

void DisableBstrCache() { SetOaNoCache(); }

}  // namespace sim
