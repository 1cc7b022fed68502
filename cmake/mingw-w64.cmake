# Cross-build for 64-bit Windows with Debian's mingw-w64 (the posix thread
# flavour, so std::thread and std::mutex work):
#   cmake -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake -DZEL_LIBPQ_ROOT=<libpq> \
#         -DZEL_OPENSSL_ROOT=<openssl> ...
# scripts/build-windows.sh does all of it. Tests run under Wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(ZEL_MINGW_HOST x86_64-w64-mingw32)

set(CMAKE_C_COMPILER ${ZEL_MINGW_HOST}-gcc-posix)
set(CMAKE_CXX_COMPILER ${ZEL_MINGW_HOST}-g++-posix)
set(CMAKE_RC_COMPILER ${ZEL_MINGW_HOST}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${ZEL_MINGW_HOST})
if(ZEL_LIBPQ_ROOT)
  list(APPEND CMAKE_FIND_ROOT_PATH ${ZEL_LIBPQ_ROOT})
endif()
# OpenSSL's static libraries (built without DLLs), linked into each program.
if(ZEL_OPENSSL_ROOT)
  list(APPEND CMAKE_FIND_ROOT_PATH ${ZEL_OPENSSL_ROOT})
  set(OPENSSL_USE_STATIC_LIBS TRUE)
endif()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Tests (gtest_discover_tests, ctest) run the programs through Wine.
find_program(ZEL_WINE wine REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR ${ZEL_WINE})
