// The few places where the streams differ between the platforms (the exit status's: exit_status.h).
#ifndef TAGSIFT_BASE_CONSOLE_H_
#define TAGSIFT_BASE_CONSOLE_H_

#include <cstddef>
#include <cstdio>

// True when `stream` is a terminal (a console window on Windows), whose text must appear as soon
// as it is printed.
bool IsConsole(std::FILE* stream);

// Makes `stream` pass bytes through unchanged. The output stream does the line-end translation
// itself, so that every platform writes the same bytes; on Windows the C run time would otherwise
// add a second CR before each LF.
void UseBinaryMode(std::FILE* stream);

// Hands `length` bytes to the system for `stream` (unbuffered, in binary mode), all of them or
// until the system refuses the rest. Returns 0, or the C run time's error number of the refusal
// (ENOSPC for a full disk). On Windows the bytes go straight to the stream's handle: Wine's C run
// time reports a write that a full disk cuts short as EINVAL, and the reason would be lost.
int WriteAll(std::FILE* stream, const char* bytes, std::size_t length);

#endif  // TAGSIFT_BASE_CONSOLE_H_
