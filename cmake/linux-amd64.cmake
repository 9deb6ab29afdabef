# Building for Debian's amd64: 64-bit PCs.
set(XREFUSE_DEBIAN_ARCH amd64)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
