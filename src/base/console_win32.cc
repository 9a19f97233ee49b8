#include <fcntl.h>
#include <io.h>

#include <cstdlib>

#include "base/console.h"
#include "base/exit_status.h"
#include "platform/com.h"

// _isatty is true for every character device, the NUL device included, and a table sent to NUL
// would then be flushed after every field. Only a handle with a console mode is a console.
bool IsConsole(std::FILE* stream) {
  const intptr_t handle = _get_osfhandle(_fileno(stream));
  if (handle == -1) return false;
  DWORD mode = 0;
  return GetConsoleMode(reinterpret_cast<HANDLE>(handle), &mode) != 0;
}

void UseBinaryMode(std::FILE* stream) { _setmode(_fileno(stream), _O_BINARY); }

// Windows keeps all 32 bits of an exit code, so the status goes out as it is.
bool ExitStatusKeepsAllBits() { return true; }

// ExitProcess, which _exit calls, would run every DLL's detach code, an in-process server's too,
// while the main thread is inside that server.
void EndProcessNow(std::int32_t status) {
  TerminateProcess(GetCurrentProcess(), static_cast<UINT>(ProcessExitStatus(status)));
  std::abort();  // not reached: TerminateProcess does not return for the calling process
}
