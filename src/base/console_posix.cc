#include <unistd.h>

#include <cerrno>

#include "base/console.h"

bool IsConsole(std::FILE* stream) { return isatty(fileno(stream)) != 0; }

void UseBinaryMode(std::FILE*) {}  // POSIX streams never translate.

int WriteAll(std::FILE* stream, const char* bytes, std::size_t length) {
  errno = 0;
  if (std::fwrite(bytes, 1, length, stream) == length) return 0;
  // Some C run times refuse a write without saying why; EIO stands for that.
  return errno != 0 ? errno : EIO;
}
