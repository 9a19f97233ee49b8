#include <fcntl.h>
#include <io.h>

#include <cerrno>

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

namespace {

// The C run time's error number for a refused WriteFile, as its own mapping of system errors
// gives it for the errors that a write meets; EINVAL, its answer for every error it does not
// map, for the rest.
int WriteErrorNumber(DWORD error) {
  switch (error) {
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return ENOSPC;
    case ERROR_BROKEN_PIPE:
      return EPIPE;
    case ERROR_ACCESS_DENIED:
    case ERROR_LOCK_VIOLATION:
      return EACCES;
    case ERROR_INVALID_HANDLE:
      return EBADF;
    case ERROR_NOT_ENOUGH_MEMORY:
      return ENOMEM;
    default:
      return EINVAL;
  }
}

}  // namespace

// A write that the disk cuts short succeeds with fewer bytes written: the next one, for the rest,
// is refused with the reason.
int WriteAll(std::FILE* stream, const char* bytes, std::size_t length) {
  const intptr_t handle = _get_osfhandle(_fileno(stream));
  if (handle == -1) return EBADF;
  constexpr std::size_t kLargestWrite = 1u << 30;
  while (length > 0) {
    const DWORD chunk = static_cast<DWORD>(length < kLargestWrite ? length : kLargestWrite);
    DWORD written = 0;
    if (!WriteFile(reinterpret_cast<HANDLE>(handle), bytes, chunk, &written, nullptr)) {
      return WriteErrorNumber(GetLastError());
    }
    // Nothing written without an error would make this loop for ever.
    if (written == 0) return EIO;
    bytes += written;
    length -= written;
  }
  return 0;
}
