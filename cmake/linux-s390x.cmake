# Building for Debian's s390x: big-endian IBM Z, for tests only.
set(XREFUSE_DEBIAN_ARCH s390x)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
