# Cross-builds the Windows x64 product with Debian's mingw-w64 (x86_64-w64-mingw32, posix
# thread model).
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(TAGSIFT_MINGW_TRIPLE x86_64-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
