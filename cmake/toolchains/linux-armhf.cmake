# 32-bit Arm Linux with hardware floating point: older boards, and 32-bit images on newer ones.
set(TOUCHPATCH_CROSS_PROCESSOR arm)
set(TOUCHPATCH_CROSS_TRIPLET arm-linux-gnueabihf)
set(TOUCHPATCH_QEMU_ARCH arm)
set(TOUCHPATCH_DEB_ARCH armhf)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
