#include "base/exit_status.h"

int ProcessExitStatus(std::int32_t status) {
  if (ExitStatusKeepsAllBits()) return status;
  // A failure such as 0x80040100 would arrive as 0, which reads as success, E_NOTIMPL
  // (0x80004001) as 1, the usage line's status, and E_NOINTERFACE (0x80004002) as 2, the status
  // of an output file that could not be opened.
  const int low_bits = status & 0xFF;
  if (status < 0 && low_bits <= kOutputNotProduced) return kFailureLowBitsTaken;
  return status;
}
