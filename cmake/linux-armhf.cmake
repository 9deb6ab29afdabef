# Building for Debian's armhf: 32-bit ARMv7 with hardware floating point (Raspberry Pi OS 32-bit).
set(XREFUSE_DEBIAN_ARCH armhf)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
