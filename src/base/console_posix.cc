#include <unistd.h>

#include "base/console.h"

bool IsConsole(std::FILE* stream) { return isatty(fileno(stream)) != 0; }

void UseBinaryMode(std::FILE*) {}  // POSIX streams never translate.
