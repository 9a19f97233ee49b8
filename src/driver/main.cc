/*
 * Hands the run's status to ProcessExitStatus, which fits it to the platform.
 */
#include "base/exit_status.h"
#include "driver/run.h"

int main(int argc, char** argv) { return ProcessExitStatus(Run(argc, argv)); }
