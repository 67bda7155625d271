# SPDX-FileCopyrightText: 2026 The view-area-report authors
# SPDX-License-Identifier: MIT
# Cross-builds for a Debian CPU with Debian's cross compiler against a
# sysroot of that CPU's Debian packages (scripts/make-sysroot), and runs the
# programs built here under qemu-user. The CPU presets in CMakePresets.json
# set the two cache variables below; checks/test_cpu.py drives all of it.
#
#   VIEW_AREA_CPU      Debian's name of the CPU, e.g. s390x
#   VIEW_AREA_SYSROOT  the sysroot, the target's root file system
#
# Everything else about the CPU is Debian's: dpkg-architecture gives the GNU
# triplet (the cross compiler's prefix, and the multiarch directory of the
# libraries), qemu-user is named after the GNU CPU, and the dynamic loader
# is the one the cross compiler links programs against. A build with
# another toolchain needs none of this file (doc/device-guide.md).

# CMake reads this file again for each check it compiles, with only the
# variables named here.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES VIEW_AREA_CPU VIEW_AREA_SYSROOT
  VIEW_AREA_TRIPLET VIEW_AREA_MULTIARCH VIEW_AREA_GNU_CPU VIEW_AREA_LOADER)
foreach(variable IN ITEMS VIEW_AREA_CPU VIEW_AREA_SYSROOT)
  if(NOT ${variable})
    message(FATAL_ERROR "cross.cmake needs ${variable} (use a CPU preset: cmake --list-presets)")
  endif()
endforeach()

if(NOT VIEW_AREA_TRIPLET OR NOT VIEW_AREA_MULTIARCH OR NOT VIEW_AREA_GNU_CPU)
  # dpkg-architecture warns that the host's compiler is not the CPU's.
  execute_process(COMMAND dpkg-architecture -a${VIEW_AREA_CPU}
    OUTPUT_VARIABLE architecture ERROR_QUIET RESULT_VARIABLE failed)
  string(REGEX MATCH "DEB_HOST_GNU_TYPE=([^\n]+)" match "${architecture}")
  set(VIEW_AREA_TRIPLET "${CMAKE_MATCH_1}")
  string(REGEX MATCH "DEB_HOST_MULTIARCH=([^\n]+)" match "${architecture}")
  set(VIEW_AREA_MULTIARCH "${CMAKE_MATCH_1}")
  string(REGEX MATCH "DEB_HOST_GNU_CPU=([^\n]+)" match "${architecture}")
  set(VIEW_AREA_GNU_CPU "${CMAKE_MATCH_1}")
  if(failed OR NOT VIEW_AREA_TRIPLET OR NOT VIEW_AREA_MULTIARCH OR NOT VIEW_AREA_GNU_CPU)
    message(FATAL_ERROR "dpkg-architecture knows no CPU ${VIEW_AREA_CPU} (is dpkg-dev installed?)")
  endif()
endif()
if(NOT VIEW_AREA_LOADER)
  execute_process(COMMAND ${VIEW_AREA_TRIPLET}-gcc "-###" -x c /dev/null -o /dev/null
    ERROR_VARIABLE link_line OUTPUT_QUIET RESULT_VARIABLE failed)
  string(REGEX MATCH "-dynamic-linker \"?([^ \"]+)" match "${link_line}")
  set(VIEW_AREA_LOADER "${CMAKE_MATCH_1}")
  if(failed OR NOT VIEW_AREA_LOADER)
    message(FATAL_ERROR "${VIEW_AREA_TRIPLET}-gcc names no dynamic loader: "
      "install g++-${VIEW_AREA_TRIPLET} (checks/test_cpu.py does)")
  endif()
endif()
if(NOT EXISTS "${VIEW_AREA_SYSROOT}${VIEW_AREA_LOADER}")
  message(FATAL_ERROR "No ${VIEW_AREA_LOADER} in the sysroot ${VIEW_AREA_SYSROOT}: "
    "checks/test_cpu.py makes it (or scripts/make-sysroot)")
endif()

set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR ${VIEW_AREA_GNU_CPU})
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
  "${VIEW_AREA_SYSROOT}/usr/lib/${VIEW_AREA_MULTIARCH}/pkgconfig:${VIEW_AREA_SYSROOT}/usr/share/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")

# Only the tests run anything built here, so only a build with them needs
# the emulator. It runs the sysroot's own loader on the program, which then
# takes every library from the sysroot, as it would on the target. Not
# qemu's -L SYSROOT, which swaps in the sysroot's copy of any file the
# program opens; nor the cross toolchain's loader under /usr/<triplet>:
# loader and C library must be of one build.
if(BUILD_TESTING)
  find_program(VIEW_AREA_QEMU_PROGRAM NAMES qemu-${VIEW_AREA_GNU_CPU}-static NO_CACHE)
  if(NOT VIEW_AREA_QEMU_PROGRAM)
    message(FATAL_ERROR "qemu-${VIEW_AREA_GNU_CPU}-static not found: install qemu-user-static")
  endif()
  set(CMAKE_CROSSCOMPILING_EMULATOR
    "${VIEW_AREA_QEMU_PROGRAM}" "${VIEW_AREA_SYSROOT}${VIEW_AREA_LOADER}" --library-path
    "${VIEW_AREA_SYSROOT}/lib/${VIEW_AREA_MULTIARCH}:${VIEW_AREA_SYSROOT}/usr/lib/${VIEW_AREA_MULTIARCH}")
endif()
