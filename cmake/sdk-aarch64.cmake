# SPDX-FileCopyrightText: 2026 The view-area-report authors
# SPDX-License-Identifier: MIT
# A toolchain file for a 64-bit ARM Linux SDK whose environment names its
# tools, as an SDK's environment script sets it:
#
#   CC, CXX                 the cross compilers, with --sysroot=SYSROOT
#   PKG_CONFIG_SYSROOT_DIR  SYSROOT, put in front of the paths .pc files give
#   PKG_CONFIG_LIBDIR       the sysroot's pkg-config directories (or
#                           PKG_CONFIG_PATH, which adds the host's own)
#
# The environment says everything else; this file says only what CMake
# cannot tell from the compiler: that the build is for another system.
# Nothing in it is Debian's (checks/test_toolchain.py builds with it).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

# Libraries, headers and CMake packages only from the sysroot; programs
# (pkg-config) from the host.
set(CMAKE_FIND_ROOT_PATH "$ENV{PKG_CONFIG_SYSROOT_DIR}")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
