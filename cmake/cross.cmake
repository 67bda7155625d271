# Cross-builds for a Debian CPU with Debian's cross compiler against a
# sysroot of that CPU's Debian packages (scripts/make-sysroot), and runs the
# programs built here under qemu-user. The CPU presets in CMakePresets.json
# set the four cache variables below; scripts/test-cpu drives all of it.
#
#   VIEW_AREA_TRIPLET  Debian's triplet, e.g. s390x-linux-gnu
#   VIEW_AREA_SYSROOT  the sysroot, the target's root file system
#   VIEW_AREA_LOADER   the target's dynamic loader, as a path on the target
#   VIEW_AREA_QEMU     qemu-user for the CPU, e.g. qemu-s390x-static

# CMake reads this file again for each check it compiles, with only the
# variables named here.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES
  VIEW_AREA_TRIPLET VIEW_AREA_SYSROOT VIEW_AREA_LOADER VIEW_AREA_QEMU)
foreach(variable IN ITEMS VIEW_AREA_TRIPLET VIEW_AREA_SYSROOT VIEW_AREA_LOADER VIEW_AREA_QEMU)
  if(NOT ${variable})
    message(FATAL_ERROR "cross.cmake needs ${variable} (use a CPU preset: cmake --list-presets)")
  endif()
endforeach()
if(NOT EXISTS "${VIEW_AREA_SYSROOT}${VIEW_AREA_LOADER}")
  message(FATAL_ERROR "No ${VIEW_AREA_LOADER} in the sysroot ${VIEW_AREA_SYSROOT}: "
    "scripts/test-cpu makes it (or scripts/make-sysroot)")
endif()

set(CMAKE_SYSTEM_NAME Linux)
string(REGEX REPLACE "-.*" "" CMAKE_SYSTEM_PROCESSOR "${VIEW_AREA_TRIPLET}")
set(CMAKE_C_COMPILER ${VIEW_AREA_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${VIEW_AREA_TRIPLET}-g++)
set(CMAKE_SYSROOT "${VIEW_AREA_SYSROOT}")

# Libraries, headers and packages (GTest's CMake files) only from the
# sysroot; programs from the host.
set(CMAKE_FIND_ROOT_PATH "${VIEW_AREA_SYSROOT}")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The host's pkg-config, reading only the sysroot's .pc files and putting
# the sysroot in front of the paths they give.
set(ENV{PKG_CONFIG_SYSROOT_DIR} "${VIEW_AREA_SYSROOT}")
set(ENV{PKG_CONFIG_LIBDIR}
  "${VIEW_AREA_SYSROOT}/usr/lib/${VIEW_AREA_TRIPLET}/pkgconfig:${VIEW_AREA_SYSROOT}/usr/share/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")

# The emulator runs the sysroot's own loader on the program, which then
# takes every library from the sysroot, as it would on the target. Not
# qemu's -L SYSROOT, which swaps in the sysroot's copy of any file the
# program opens; nor the cross toolchain's loader under /usr/<triplet>:
# loader and C library must be of one build.
find_program(VIEW_AREA_QEMU_PROGRAM NAMES ${VIEW_AREA_QEMU} NO_CACHE)
if(NOT VIEW_AREA_QEMU_PROGRAM)
  message(FATAL_ERROR "${VIEW_AREA_QEMU} not found: install qemu-user-static")
endif()
set(CMAKE_CROSSCOMPILING_EMULATOR
  "${VIEW_AREA_QEMU_PROGRAM}" "${VIEW_AREA_SYSROOT}${VIEW_AREA_LOADER}" --library-path
  "${VIEW_AREA_SYSROOT}/lib/${VIEW_AREA_TRIPLET}:${VIEW_AREA_SYSROOT}/usr/lib/${VIEW_AREA_TRIPLET}")
