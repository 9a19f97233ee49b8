# Cross-builds the Windows x86 product with Debian's mingw-w64 (i686-w64-mingw32, posix
# thread model).
set(CMAKE_SYSTEM_PROCESSOR x86)
set(TAGSIFT_MINGW_TRIPLE i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
