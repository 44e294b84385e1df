# Cross build for 64-bit Windows on Debian with the MinGW-w64 toolchain of
# g++-mingw-w64-x86-64-posix (the variant with std::thread). The programs are linked statically,
# so that a bare .exe runs on Windows without MinGW's DLLs beside it, and the tests run under
# Wine where it is installed.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(PELMO_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${PELMO_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${PELMO_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${PELMO_MINGW_TRIPLE}-windres)

# Headers and libraries come from the toolchain's own tree, programs from the build machine.
set(CMAKE_FIND_ROOT_PATH /usr/${PELMO_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# Test programs (and GoogleTest's discovery of their cases) run through Wine.
find_program(PELMO_WINE NAMES wine64 wine PATHS /usr/lib/wine NO_CMAKE_FIND_ROOT_PATH)
if(PELMO_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${PELMO_WINE})
endif()
