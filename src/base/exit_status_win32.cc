#include <cstdlib>

#include "base/exit_status.h"
#include "platform/com.h"

// Windows keeps all 32 bits of an exit code, so the status goes out as it is.
bool ExitStatusKeepsAllBits() { return true; }

// ExitProcess, which _exit calls, would run every DLL's detach code, an in-process server's too,
// while the main thread is inside that server.
void EndProcessNow(std::int32_t status) {
  TerminateProcess(GetCurrentProcess(), static_cast<UINT>(ProcessExitStatus(status)));
  std::abort();  // not reached: TerminateProcess does not return for the calling process
}
