#include <unistd.h>

#include "driver/console.h"

bool IsConsole(std::FILE* stream) { return isatty(fileno(stream)) != 0; }

void UseBinaryMode(std::FILE*) {}  // POSIX streams never translate.

int ProcessExitStatus(std::int32_t status) {
  // Only the low 8 bits of an exit status survive here, and a failure such as 0x80040100 would
  // arrive as 0, which reads as success. Such a failure leaves with 255 instead.
  if (status < 0 && (status & 0xFF) == 0) return 255;
  return status;
}
