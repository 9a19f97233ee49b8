// The COM and OLE Automation surface that tagsift and the simulation server use.
//
// On Windows this is the system's own COM (ole32, oleaut32). Elsewhere it is our small
// substitute, libtagsift_com, which declares the same names with the same layouts: code above
// this layer is written once, against the Windows vocabulary, and compiles on both.
#ifndef TAGSIFT_PLATFORM_COM_H_
#define TAGSIFT_PLATFORM_COM_H_

#ifdef _WIN32
#include "platform/win32/com_win32.h"
#else
#include "platform/posix/com_posix.h"
#endif

#include <string>

// UTF-16 text as COM holds it: wchar_t on Windows, char16_t elsewhere.
using OleString = std::basic_string<OLECHAR>;

#endif  // TAGSIFT_PLATFORM_COM_H_
