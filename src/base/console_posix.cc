#include <unistd.h>

#include "base/console.h"

bool IsConsole(std::FILE* stream) { return isatty(fileno(stream)) != 0; }

void UseBinaryMode(std::FILE*) {}  // POSIX streams never translate.

int ProcessExitStatus(std::int32_t status) {
  // Only the low 8 bits of an exit status survive here. A failure such as 0x80040100 would arrive
  // as 0, which reads as success, E_NOTIMPL (0x80004001) as 1, the usage line's status, and
  // E_NOINTERFACE (0x80004002) as 2, the status of an output file that could not be opened.
  // Such failures leave with 255 instead.
  if (status < 0 && (status & 0xFF) <= 2) return 255;
  return status;
}
