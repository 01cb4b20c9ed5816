# Cross-building for the board: 32-bit ARM, hard float, Debian's multiarch
# libraries (dpkg --add-architecture armhf). Programs built here run under
# user-mode emulation.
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

# -L / and not /usr/arm-linux-gnueabihf: only the multiarch loader matches the
# multiarch libc; the other one crashes every program at its first thread.
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-arm-static -L /)
set(PELLUCAM_DEB_ARCHITECTURE armhf)

# GCC notes that it passes some iterators differently from GCC 6 and older;
# everything here is built with one compiler, so the notes only bury warnings.
set(CMAKE_CXX_FLAGS_INIT "-Wno-psabi")
