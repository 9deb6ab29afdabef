# Building for Debian's arm64: 64-bit ARM (Raspberry Pi OS 64-bit).
set(XREFUSE_DEBIAN_ARCH arm64)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
