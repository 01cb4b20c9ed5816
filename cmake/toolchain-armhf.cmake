# Cross-building for the board: 32-bit ARM, hard float, Debian's multiarch
# libraries (dpkg --add-architecture armhf). Programs built here run under
# user-mode emulation. time_t and off_t are 64 bits wide on every 32-bit
# target (CMakeLists.txt), as Debian 13's armhf libraries have them.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)
set(CMAKE_LIBRARY_ARCHITECTURE arm-linux-gnueabihf)
set(CMAKE_C_COMPILER arm-linux-gnueabihf-gcc)
set(CMAKE_CXX_COMPILER arm-linux-gnueabihf-g++)

# Qt's armhf packages live under / (multiarch), the toolchain's own files under
# /usr/arm-linux-gnueabihf; host programs such as moc come from the build machine.
set(CMAKE_FIND_ROOT_PATH /usr/arm-linux-gnueabihf /)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Debian 12 names the static emulator qemu-arm-static (qemu-user-static),
# Debian 13 qemu-arm (qemu-user, static there).
# -L / and not /usr/arm-linux-gnueabihf: only the multiarch loader matches the
# multiarch libc; the other one crashes every program at its first thread.
find_program(PELLUCAM_QEMU NAMES qemu-arm-static qemu-arm)
if(NOT PELLUCAM_QEMU)
  set(PELLUCAM_QEMU qemu-arm-static)
endif()
set(CMAKE_CROSSCOMPILING_EMULATOR ${PELLUCAM_QEMU} -L /)
set(PELLUCAM_DEB_ARCHITECTURE armhf)

# GCC notes that it passes some iterators differently from GCC 6 and older;
# everything here is built with one compiler, so the notes only bury warnings.
set(CMAKE_CXX_FLAGS_INIT "-Wno-psabi")
