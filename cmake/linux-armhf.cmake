# Building for Debian's armhf: 32-bit ARMv7 with hardware floating point (Raspberry Pi OS 32-bit).
set(CMAKE_SYSTEM_PROCESSOR arm)
set(LINUX_TRIPLET arm-linux-gnueabihf)
set(XREFUSE_DEBIAN_ARCH armhf)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
