#include "base/console.h"
#include "driver/run.h"

int main(int argc, char** argv) { return ProcessExitStatus(Run(argc, argv)); }
