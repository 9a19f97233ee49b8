// The real COM and OLE Automation headers of the toolchain, contained here so that nothing
// above the platform layer includes <windows.h> itself.
#ifndef TAGSIFT_PLATFORM_WIN32_COM_WIN32_H_
#define TAGSIFT_PLATFORM_WIN32_COM_WIN32_H_

#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
// The COM, OLE Automation and component categories headers, each after <windows.h>.
#include <comcat.h>
#include <objidl.h>
#include <ole2.h>
#include <oleauto.h>

#endif  // TAGSIFT_PLATFORM_WIN32_COM_WIN32_H_
