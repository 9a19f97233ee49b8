#include <fcntl.h>
#include <io.h>

#include "base/console.h"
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
