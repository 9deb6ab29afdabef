# Building for Debian's amd64: 64-bit PCs.
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(LINUX_TRIPLET x86_64-linux-gnu)
set(XREFUSE_DEBIAN_ARCH amd64)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
