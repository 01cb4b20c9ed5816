# Cross-building for 64-bit ARM (arm64, as 64-bit Raspberry Pi OS runs on the
# Pi 3, 4 and 5) with Debian's multiarch libraries (dpkg --add-architecture
# arm64). Programs built here run under user-mode emulation.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)

# Qt's arm64 packages live under / (multiarch), the toolchain's own files under
# /usr/aarch64-linux-gnu; host programs such as moc come from the build machine.
set(CMAKE_FIND_ROOT_PATH /usr/aarch64-linux-gnu /)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Debian 12 names the static emulator qemu-aarch64-static (qemu-user-static),
# Debian 13 qemu-aarch64 (qemu-user, static there). -L /: the multiarch loader.
find_program(PELLUCAM_QEMU NAMES qemu-aarch64-static qemu-aarch64)
if(NOT PELLUCAM_QEMU)
  set(PELLUCAM_QEMU qemu-aarch64-static)
endif()
set(CMAKE_CROSSCOMPILING_EMULATOR ${PELLUCAM_QEMU} -L /)
set(PELLUCAM_DEB_ARCHITECTURE arm64)

# GCC's notes on how it passes some arguments differently from older GCCs;
# everything here is built with one compiler.
set(CMAKE_CXX_FLAGS_INIT "-Wno-psabi")
