#include <fcntl.h>
#include <io.h>

#include "driver/console.h"

bool IsConsole(std::FILE* stream) { return _isatty(_fileno(stream)) != 0; }

void UseBinaryMode(std::FILE* stream) { _setmode(_fileno(stream), _O_BINARY); }

// Windows keeps all 32 bits of an exit code, so the status goes out as it is.
int ProcessExitStatus(std::int32_t status) { return status; }
