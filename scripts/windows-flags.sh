#!/bin/sh
# Prints the preprocessor flags that every part of the Windows build is
# compiled with, SDL, SDL_net and the exe alike: scripts/build-sdl.sh
# gives them to SDL's and SDL_net's configure, and the MinGW toolchain file
# (cmake/mingw-w64-x86_64.cmake) to the server.
#
# Winsock's select takes 64 sockets unless FD_SETSIZE is raised where it is
# compiled. SDL_net fills its set from the last socket down and MinGW's
# FD_SET silently drops those past FD_SETSIZE, so an SDL_net compiled with
# a smaller size than the exe, which counts how many clients it may wait
# on by it, would lose the listener once that many wait.
set -eu
echo "-DFD_SETSIZE=1024"
