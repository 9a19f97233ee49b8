#include <unistd.h>

#include "base/console.h"
#include "base/exit_status.h"

bool IsConsole(std::FILE* stream) { return isatty(fileno(stream)) != 0; }

void UseBinaryMode(std::FILE*) {}  // POSIX streams never translate.

// Only the low 8 bits of an exit status survive here.
bool ExitStatusKeepsAllBits() { return false; }

void EndProcessNow(std::int32_t status) { _exit(ProcessExitStatus(status)); }
