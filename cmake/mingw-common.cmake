# What the x64 and x86 cross builds share; the toolchain file of each sets CMAKE_SYSTEM_PROCESSOR
# and TAGSIFT_MINGW_TRIPLE and includes this.
#
# Everything links statically, so that tagsift.exe and tagsift_sim.dll need nothing beside them but
# the system's own DLLs: no libgcc, libstdc++ or winpthread DLL to ship, none to mismatch.
set(CMAKE_SYSTEM_NAME Windows)

set(CMAKE_C_COMPILER ${TAGSIFT_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TAGSIFT_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${TAGSIFT_MINGW_TRIPLE}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${TAGSIFT_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# Tests built for Windows run under Wine.
set(CMAKE_CROSSCOMPILING_EMULATOR wine)

# nlohmann/json is header-only and sits among the host's headers. The host's /usr/include on a
# Windows compiler's include path would shadow mingw's C headers with glibc's, so the build is
# given a folder that holds nothing but a link to the library.
if(CMAKE_BINARY_DIR AND NOT NLOHMANN_JSON_INCLUDE_DIR AND EXISTS /usr/include/nlohmann/json.hpp)
  file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/host-include)
  file(CREATE_LINK /usr/include/nlohmann ${CMAKE_BINARY_DIR}/host-include/nlohmann SYMBOLIC)
  set(NLOHMANN_JSON_INCLUDE_DIR ${CMAKE_BINARY_DIR}/host-include CACHE PATH
      "Folder holding nlohmann/json.hpp, and no other host header")
endif()
