# Cross-builds for 64-bit ARM Linux with Debian's cross compiler and the
# arm64 libraries of Debian multiarch (dpkg --add-architecture arm64;
# libglib2.0-dev:arm64, libgtest-dev:arm64 for the tests). Test programs run
# under qemu-user; scripts/test-arm64 installs all of it.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)

# pkgconf:arm64 brings a pkg-config that reads the arm64 .pc files only.
set(PKG_CONFIG_EXECUTABLE aarch64-linux-gnu-pkg-config CACHE FILEPATH "pkg-config for the target")

# The programs run with the arm64 loader and libraries of multiarch
# (libc6:arm64, libstdc++6:arm64), found where the target would have them.
# Not with -L /usr/aarch64-linux-gnu: with the cross toolchain's own C
# library, qemu 7.2 hangs in the first pthread_create.
find_program(VIEW_AREA_QEMU NAMES qemu-aarch64-static qemu-aarch64)
if(NOT VIEW_AREA_QEMU)
  message(FATAL_ERROR "qemu-aarch64 not found: install qemu-user-static")
endif()
set(CMAKE_CROSSCOMPILING_EMULATOR "${VIEW_AREA_QEMU}")
