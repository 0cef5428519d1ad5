# Debian's cross toolchain for TOUCHPATCH_CROSS_TRIPLET, with the foreign architecture's
# libraries installed beside the machine's own (multiarch: libhidapi-dev:arm64 and the like), so
# that find_library and GoogleTest's package find them under /usr/lib/<triplet>. The tests run
# through QEMU's user-mode emulator, named here rather than registered with binfmt_misc, which
# would change how the whole machine starts foreign programs.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR ${TOUCHPATCH_CROSS_PROCESSOR})
set(CMAKE_C_COMPILER ${TOUCHPATCH_CROSS_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${TOUCHPATCH_CROSS_TRIPLET}-g++)
set(CMAKE_LIBRARY_ARCHITECTURE ${TOUCHPATCH_CROSS_TRIPLET})
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-${TOUCHPATCH_QEMU_ARCH} -L /usr/${TOUCHPATCH_CROSS_TRIPLET})
