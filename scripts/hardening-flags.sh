#!/bin/sh
# Prints the hardening flags for the target TRIPLET (what `gcc -dumpmachine`
# prints): with KIND compile, the preprocessor and compiler flags, for C and
# C++ alike; with link, the linker flags. Every hardened build of xrefuse
# takes them from here: CMake for the server, scripts/build-sdl.sh for SDL
# and SDL_net.
#
# On Linux they are those Debian builds its packages with: dpkg-buildflags
# with every hardening feature on, less its optimisation, debug and path
# options, which the builds set themselves. The flags that dpkg-dev before
# 1.22 (Debian 12's) does not give yet, and all of them where dpkg-dev is
# absent, are added here. With MinGW-w64 they are stack protection and
# checked functions, whose run-time checks come from GCC's libssp, linked
# in from its static library so that there is no DLL more to ship.
#
# Usage: scripts/hardening-flags.sh TRIPLET compile|link
set -eu
triplet=$1
kind=$2

# dpkg-buildflags' output for the target, as a cross build of a Debian
# package would get it.
dpkg_flags() {  # NAME
  command -v dpkg-buildflags >/dev/null 2>&1 || return 0
  arch=$(dpkg-architecture -t "$triplet" -qDEB_HOST_ARCH 2>/dev/null) || return 0
  DEB_HOST_ARCH=$arch \
    DEB_BUILD_MAINT_OPTIONS="hardening=+all reproducible=-fixfilepath,-fixdebugpath optimize=-lto" \
    DEB_CXXFLAGS_MAINT_STRIP="-g -O2" dpkg-buildflags --get "$1"
}

case "$triplet:$kind" in
  *-mingw32:compile) echo "-fstack-protector-strong -D_FORTIFY_SOURCE=2" && exit 0 ;;
  *-mingw32:link) echo "-Wl,-l:libssp.a" && exit 0 ;;
esac
case "$triplet" in
  x86_64-*) control_flow=-fcf-protection ;;
  aarch64-*) control_flow=-mbranch-protection=standard ;;
  *) control_flow="" ;;
esac
case "$kind" in
  compile)
    # C++'s, which hold the same hardening as C's and no flag that is
    # C's alone, serve both.
    flags="$(dpkg_flags CPPFLAGS) $(dpkg_flags CXXFLAGS)"
    wanted="-D_FORTIFY_SOURCE=2 -fstack-protector-strong -fstack-clash-protection $control_flow
      -Wformat -Werror=format-security"
    ;;
  link)
    flags=$(dpkg_flags LDFLAGS)
    wanted="-Wl,-z,relro -Wl,-z,now"
    ;;
  *) echo "hardening-flags.sh: KIND is compile or link, not $kind" >&2 && exit 2 ;;
esac

# Adds each wanted flag that is missing; a newer dpkg-dev may give another
# level of the same one (-D_FORTIFY_SOURCE=3, say), which is kept.
for flag in $wanted; do
  case "$flag" in
    -D_FORTIFY_SOURCE=* | -mbranch-protection=*) given="* ${flag%%=*}=*" ;;
    *) given="* $flag *" ;;
  esac
  # shellcheck disable=SC2254
  case " $flags " in
    $given) ;;
    *) flags="$flags $flag" ;;
  esac
done
# shellcheck disable=SC2086
echo $flags
