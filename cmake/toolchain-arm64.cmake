# Cross-building for 64-bit ARM (arm64, as 64-bit Raspberry Pi OS runs on the
# Pi 3, 4 and 5) with Debian's multiarch libraries (dpkg --add-architecture
# arm64).
set(PELLUCAM_CROSS_TRIPLET aarch64-linux-gnu)
set(PELLUCAM_CROSS_PROCESSOR aarch64)
set(PELLUCAM_CROSS_QEMU aarch64)
set(PELLUCAM_DEB_ARCHITECTURE arm64)
include(${CMAKE_CURRENT_LIST_DIR}/multiarch-cross.cmake)
