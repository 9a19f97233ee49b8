#include <unistd.h>

#include "base/exit_status.h"

// Only the low 8 bits of an exit status survive here.
bool ExitStatusKeepsAllBits() { return false; }

void EndProcessNow(std::int32_t status) { _exit(ProcessExitStatus(status)); }
