# The part that every Linux target's toolchain file shares: Debian's own
# compilers for the triplet that packaging/platforms.txt gives the Debian
# architecture XREFUSE_DEBIAN_ARCH (g++-aarch64-linux-gnu and the like,
# amd64 packages that add no dpkg architecture). XREFUSE_SDL_PREFIX names
# the prefix holding the static SDL and SDL_net that scripts/build-sdl.sh
# made.
include(${CMAKE_CURRENT_LIST_DIR}/platforms.cmake)
xrefuse_platform(${XREFUSE_DEBIAN_ARCH} triplet LINUX_TRIPLET)
xrefuse_platform(${XREFUSE_DEBIAN_ARCH} processor CMAKE_SYSTEM_PROCESSOR)
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_C_COMPILER ${LINUX_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${LINUX_TRIPLET}-g++)

# CMake looks for packages, headers and libraries only in the cross C
# library and the SDL prefix, never in the host's own /usr. The compiler's
# own search list is another matter: for a shipped build,
# scripts/libc-flags.sh puts Debian's multiarch C library (/usr/include,
# /usr/lib/TRIPLET) ahead of the cross one.
set(CMAKE_FIND_ROOT_PATH /usr/${LINUX_TRIPLET} ${XREFUSE_SDL_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
