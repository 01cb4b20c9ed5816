# Cross-building for the board: 32-bit ARM, hard float, Debian's multiarch
# libraries (dpkg --add-architecture armhf). time_t and off_t are 64 bits
# wide on every 32-bit target (CMakeLists.txt), as Debian 13's armhf
# libraries have them.
set(PELLUCAM_CROSS_TRIPLET arm-linux-gnueabihf)
set(PELLUCAM_CROSS_PROCESSOR arm)
set(PELLUCAM_CROSS_QEMU arm)
set(PELLUCAM_DEB_ARCHITECTURE armhf)
include(${CMAKE_CURRENT_LIST_DIR}/multiarch-cross.cmake)
