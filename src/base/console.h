// The few places where the streams differ between the platforms (the exit status's: exit_status.h).
#ifndef TAGSIFT_BASE_CONSOLE_H_
#define TAGSIFT_BASE_CONSOLE_H_

#include <cstdio>

// True when `stream` is a terminal (a console window on Windows), whose text must appear as soon
// as it is printed.
bool IsConsole(std::FILE* stream);

// Makes `stream` pass bytes through unchanged. The output stream does the line-end translation
// itself, so that every platform writes the same bytes; on Windows the C run time would otherwise
// add a second CR before each LF.
void UseBinaryMode(std::FILE* stream);

#endif  // TAGSIFT_BASE_CONSOLE_H_
