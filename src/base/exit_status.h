// The exit statuses that tagsift and tagsift-servers share, and the one rule by which a run's
// 32-bit status becomes the exit status the parent process sees. tests/e2e/exit_status.py holds
// the same numbers for the end-to-end cases.
#ifndef TAGSIFT_BASE_EXIT_STATUS_H_
#define TAGSIFT_BASE_EXIT_STATUS_H_

#include <cstdint>

// The command line was not one the program takes; the usage line went to standard output.
constexpr int kUsageStatus = 1;

// The output file could not be opened, or the table could not be written whole.
constexpr int kOutputNotProduced = 2;

// Where only the low 8 bits of an exit status reach the parent (Linux), a failure whose low 8
// bits are 0, kUsageStatus or kOutputNotProduced would read as success or as one of those; it
// leaves with this status instead.
constexpr int kFailureLowBitsTaken = 255;

// True where the parent sees all 32 bits of an exit status (Windows), false where it sees only
// the low 8 (Linux).
bool ExitStatusKeepsAllBits();

// The value to hand to the operating system for the run's 32-bit status.
int ProcessExitStatus(std::int32_t status);

// Ends the process at once with ProcessExitStatus(status): no destructor, no exit handler and no
// library's unload code runs. For the watchdog of the call time limit, while the main thread is
// inside a call of an in-process server whose library must not be unloaded under it.
[[noreturn]] void EndProcessNow(std::int32_t status);

#endif  // TAGSIFT_BASE_EXIT_STATUS_H_
