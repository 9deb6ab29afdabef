# Building for Debian's s390x: big-endian IBM Z, for tests only.
set(CMAKE_SYSTEM_PROCESSOR s390x)
set(LINUX_TRIPLET s390x-linux-gnu)
set(XREFUSE_DEBIAN_ARCH s390x)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
