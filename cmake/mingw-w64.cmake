# Cross compiling for 64-bit Windows with Debian's MinGW-w64 (the POSIX-threads flavour,
# which std::thread and std::mutex need):
#   cmake -S . -B build-win -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake \
#         -DQUVIX_WINDOWS_PLATFORM_TESTS=ON
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(_quvix_mingw x86_64-w64-mingw32)
find_program(CMAKE_C_COMPILER NAMES ${_quvix_mingw}-gcc-posix REQUIRED)
find_program(CMAKE_CXX_COMPILER NAMES ${_quvix_mingw}-g++-posix REQUIRED)
find_program(CMAKE_RC_COMPILER NAMES ${_quvix_mingw}-windres)

# Headers and libraries come from the cross sysroot only, never from the build machine.
set(CMAKE_FIND_ROOT_PATH /usr/${_quvix_mingw})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Executables run under Wine when CMake or CTest has to start them.
find_program(QUVIX_WINE wine)
if(QUVIX_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${QUVIX_WINE})
endif()
