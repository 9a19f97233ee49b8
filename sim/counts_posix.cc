// The COM substitute has no BSTR cache: every BSTR goes through the task allocator.
#include "sim/counts.h"

namespace sim {

void DisableBstrCache() {}

}  // namespace sim
