# Cross build with zig cc/c++ (the ziglang package from PyPI) for an older C
# library than the build machine's: the target is the environment's
# STRATAFILE_ZIG_TARGET (x86_64-linux-gnu.2.17, aarch64-linux-gnu.2.17,
# x86_64-linux-musl...), and STRATAFILE_ZIG the zig binary. Zig links its C++
# runtime (libc++) statically, so the module needs only the C library.
# tools/build_wheel.sh sets both and passes this file to CMake.
if(NOT DEFINED ENV{STRATAFILE_ZIG_TARGET} OR NOT DEFINED ENV{STRATAFILE_ZIG})
  message(FATAL_ERROR "toolchain.cmake needs STRATAFILE_ZIG_TARGET and STRATAFILE_ZIG in the environment")
endif()
string(REGEX MATCH "^[^-]+" stratafile_zig_arch "$ENV{STRATAFILE_ZIG_TARGET}")

set(CMAKE_SYSTEM_NAME Linux)
# zlib-ng picks its SIMD code (SSE/AVX on x86_64, NEON and the CRC32
# instructions on aarch64, chosen at run time) from this.
set(CMAKE_SYSTEM_PROCESSOR ${stratafile_zig_arch})
set(CMAKE_C_COMPILER ${CMAKE_CURRENT_LIST_DIR}/zig-cc)
set(CMAKE_CXX_COMPILER ${CMAKE_CURRENT_LIST_DIR}/zig-c++)
set(CMAKE_AR ${CMAKE_CURRENT_LIST_DIR}/zig-ar CACHE FILEPATH "")
set(CMAKE_RANLIB ${CMAKE_CURRENT_LIST_DIR}/zig-ranlib CACHE FILEPATH "")
# Headers and libraries of the target come from zig; programs (Python) from
# the build machine.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
