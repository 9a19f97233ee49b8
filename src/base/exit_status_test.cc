#include "base/exit_status.h"

#include <gtest/gtest.h>

namespace {

struct ExitCase {
  std::uint32_t status;
  int exit_status;
};

// What reaches the parent is the exit status's low 8 bits: no failure may read as success, as
// the usage line or as an output file that could not be opened.
TEST(ExitStatusTest, NoFailureLeavesWithAnExitStatusOfAnotherOutcome) {
  const ExitCase cases[] = {
      {0, 0},              // success
      {1, 1},              // usage, or S_FALSE from the server
      {2, 2},              // output file not opened
      {0x100, 0x100},      // a success code stays a success
      {0x80004003u, 3},    // E_POINTER: its low bits survive as they are
      {0xC0040007u, 7},    // OPC_E_UNKNOWNITEMID
      {0x80040100u, 255},  // low 8 bits zero: would read as success
      {0x80070000u, 255},
      {0x80000000u, 255},
      {0x80004001u, 255},  // E_NOTIMPL: would read as the usage line
      {0x80004002u, 255},  // E_NOINTERFACE: would read as an unopenable output file
      {0x80070002u, 255},
      {0x800706BAu, 0xBA},
  };
  for (const ExitCase& c : cases) {
    EXPECT_EQ(ProcessExitStatus(static_cast<std::int32_t>(c.status)) & 0xFF, c.exit_status & 0xFF)
        << std::hex << c.status;
  }
}

}  // namespace
