// The run sequence: from the command line to the exit status.
#ifndef TAGSIFT_DRIVER_RUN_H_
#define TAGSIFT_DRIVER_RUN_H_

#include <cstdio>

// The labels of the driver's own steps: COM's initialisation, and the comparison of the items
// that the two walks met, which follows the table.
inline constexpr char kCoInitializeLabel[] = "CoInitialize";
inline constexpr char kCompareItemIdsLabel[] = "CompareItemIDs";

// Runs `tagsift [options] opcserver [csvfile]` (driver/command_line.h) and returns its 32-bit
// status (base/exit_status.h):
// kUsageStatus for the usage line, kOutputNotProduced when the output file cannot be opened or
// the table cannot be written (unless a reported failure came first), the failed status after a
// reported failure, else S_OK: a complete table. `tagsift --help` (`-h`, `/?`) and
// `tagsift --version` answer S_OK once their text is written whole. ProcessExitStatus turns it
// into the process's exit status.
int Run(int argc, char** argv);

// The same with the process's standard output and standard error given as `out` and `err`, so
// that a run can be made inside another program and its text looked at.
int Run(int argc, char** argv, std::FILE* out, std::FILE* err);

#endif  // TAGSIFT_DRIVER_RUN_H_
