# What every cross build for a Debian architecture shares, included by its
# toolchain file once that has set PELLUCAM_CROSS_TRIPLET (the GNU triplet
# of its compilers and its multiarch folder), PELLUCAM_CROSS_PROCESSOR,
# PELLUCAM_CROSS_QEMU (qemu's name for the architecture) and
# PELLUCAM_DEB_ARCHITECTURE. Programs built here run under user-mode
# emulation.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR ${PELLUCAM_CROSS_PROCESSOR})
set(CMAKE_LIBRARY_ARCHITECTURE ${PELLUCAM_CROSS_TRIPLET})
set(CMAKE_C_COMPILER ${PELLUCAM_CROSS_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${PELLUCAM_CROSS_TRIPLET}-g++)

# Qt's packages of the architecture live under / (multiarch), the
# toolchain's own files under /usr/TRIPLET; host programs such as moc come
# from the build machine.
set(CMAKE_FIND_ROOT_PATH /usr/${PELLUCAM_CROSS_TRIPLET} /)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Debian 12 names the static emulator qemu-NAME-static (qemu-user-static),
# Debian 13 qemu-NAME (qemu-user, static there).
# -L / and not /usr/TRIPLET: only the multiarch loader matches the multiarch
# libc; the other one crashes every program at its first thread.
find_program(PELLUCAM_QEMU NAMES qemu-${PELLUCAM_CROSS_QEMU}-static qemu-${PELLUCAM_CROSS_QEMU})
if(NOT PELLUCAM_QEMU)
  set(PELLUCAM_QEMU qemu-${PELLUCAM_CROSS_QEMU}-static)
endif()
set(CMAKE_CROSSCOMPILING_EMULATOR ${PELLUCAM_QEMU} -L /)

# Qt 6 runs its build tools (moc) from the build machine's own Qt 6, which
# a cross build must name; Qt 5's are found as programs.
execute_process(COMMAND dpkg-architecture -qDEB_BUILD_MULTIARCH
                OUTPUT_VARIABLE PELLUCAM_BUILD_TRIPLET OUTPUT_STRIP_TRAILING_WHITESPACE)
set(QT_HOST_PATH /usr CACHE PATH "The build machine's Qt 6, whose tools a cross build runs")
set(QT_HOST_PATH_CMAKE_DIR /usr/lib/${PELLUCAM_BUILD_TRIPLET}/cmake CACHE PATH "Its CMake packages")

# GCC notes that it passes some arguments differently from older GCCs;
# everything here is built with one compiler, so the notes only bury warnings.
set(CMAKE_CXX_FLAGS_INIT "-Wno-psabi")
