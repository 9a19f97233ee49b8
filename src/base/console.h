// The few places where the streams and the exit status differ between the platforms.
#ifndef TAGSIFT_BASE_CONSOLE_H_
#define TAGSIFT_BASE_CONSOLE_H_

#include <cstdint>
#include <cstdio>

// True when `stream` is a terminal (a console window on Windows), whose text must appear as soon
// as it is printed.
bool IsConsole(std::FILE* stream);

// Makes `stream` pass bytes through unchanged. The output stream does the line-end translation
// itself, so that every platform writes the same bytes; on Windows the C run time would otherwise
// add a second CR before each LF.
void UseBinaryMode(std::FILE* stream);

// The value to hand to the operating system for the run's 32-bit status.
int ProcessExitStatus(std::int32_t status);

#endif  // TAGSIFT_BASE_CONSOLE_H_
