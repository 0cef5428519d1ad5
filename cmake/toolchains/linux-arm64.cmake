# 64-bit Arm Linux: the boards that kiosks and signage run on.
set(TOUCHPATCH_CROSS_PROCESSOR aarch64)
set(TOUCHPATCH_CROSS_TRIPLET aarch64-linux-gnu)
set(TOUCHPATCH_QEMU_ARCH aarch64)
set(TOUCHPATCH_DEB_ARCH arm64)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
