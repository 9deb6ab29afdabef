#!/bin/sh
# Builds SDL and SDL_net for one target from the archives that
# packaging/sources.txt pins (scripts/sources.sh) into DEPS/prefix, and keeps that build until
# the archives, the patches, the options or SOURCE_DATE_EPOCH change.
#
# Usage: scripts/build-sdl.sh TRIPLET DEPS
#   x86_64-w64-mingw32   DLLs with SDL's default options, patched by the
#                        patches in packaging/windows
#   *-linux-gnu*         static libraries of only what the server uses: SDL's
#                        core (start-up, error text, delay, ticks) and
#                        SDL_net's TCP sockets, patched by the patches in
#                        packaging/linux
# A library's patches are those of the system's folder named after it
# (SDL-*.patch, SDL_net-*.patch), any number, applied in the order of
# their names.
# The compilers are TRIPLET-gcc and TRIPLET-g++.
set -eu
cd "$(dirname "$0")/.."
root=$PWD
. scripts/sources.sh
host=$1
deps=$(realpath -m "$2")
prefix=$deps/prefix
# CMake's own job count, which the other build scripts honour too.
jobs=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}

# shellcheck disable=SC2046
source_archives $(pinned_archive SDL) $(pinned_archive SDL_net)
sdl_archive=$(source_archive "$(pinned_archive SDL)")
net_archive=$(source_archive "$(pinned_archive SDL_net)")
case "$host" in
  *-mingw32)
    system=windows
    sdl_options=""
    ;;
  *-linux-gnu*)
    system=linux
    sdl_options="--disable-shared --enable-static --disable-video --disable-audio
      --disable-joystick --disable-cdrom --disable-events --disable-threads --disable-loadso
      --disable-rpath"
    ;;
  *) echo "build-sdl.sh: no build for $host" >&2 && exit 2 ;;
esac
# The hardening the server gets. Without debug information no build folder
# reaches the binary.
cflags="-O2 $(scripts/hardening-flags.sh "$host" compile) $(scripts/libc-flags.sh "$host" c)"
ldflags="$(scripts/hardening-flags.sh "$host" link) $(scripts/libc-flags.sh "$host" link)"

# The patches of LIBRARY for this system, one a line, in the order of
# their names.
patches_of() {  # LIBRARY
  find "$root/packaging/$system" -maxdepth 1 -name "$1-*.patch" | LC_ALL=C sort
}
sdl_patches=$(patches_of SDL)
net_patches=$(patches_of SDL_net)

# Unpacks ARCHIVE, applies each of PATCHES (one a line) in turn, and runs
# configure, make and make install.
build_library() {  # ARCHIVE PATCHES CONFIGURE-ARGS...
  archive=$1
  patches=$2
  shift 2
  rm -rf "$deps/src" && mkdir -p "$deps/src"
  tar -xzf "$archive" -C "$deps/src"
  source=$(find "$deps/src" -mindepth 1 -maxdepth 1 -type d)
  echo "$patches" | while IFS= read -r patch_file; do
    [ -n "$patch_file" ] || continue
    patch -d "$source" -p1 --quiet <"$patch_file" || {
      echo "build-sdl.sh: $patch_file does not apply to $(basename "$source")" >&2
      exit 1
    }
  done || exit 1
  case "$host" in
    *-mingw32)
      # libtool converts paths for Windows with Wine's winepath where it
      # finds one, and that first run of Wine makes a Wine prefix in the
      # user's home. Its answers reach no DLL, so a winepath that answers
      # nothing keeps Wine out, as on a machine without it.
      mkdir -p "$deps/no-wine"
      printf '#!/bin/sh\nexit 1\n' >"$deps/no-wine/winepath"
      chmod +x "$deps/no-wine/winepath"
      PATH=$deps/no-wine:$PATH
      ;;
    *-linux-gnu*)
      # The archives' config.sub predates aarch64: Debian's current one
      # names every Linux target, as Debian's own package builds do.
      for script in config.sub config.guess; do
        find "$source" -name "$script" -exec cp "/usr/share/misc/$script" {} \;
      done
      ;;
  esac
  set -- CFLAGS="$cflags" LDFLAGS="$ldflags" "$@"
  echo "Building $(basename "$source") for $host"
  (cd "$source" && ./configure --host="$host" --prefix="$prefix" "$@" >"$deps/configure.log" 2>&1 &&
    make -j "$jobs" >"$deps/make.log" 2>&1 && make install >"$deps/install.log" 2>&1) || {
    echo "build-sdl.sh: building $(basename "$source") for $host failed; see $deps/*.log" >&2
    exit 1
  }
  mkdir -p "$prefix/licenses"
  cp "$source/COPYING" "$prefix/licenses/$(basename "$source")-COPYING.txt"
}

sum() { sha256sum "$1" | cut -d' ' -f1; }
# The names and sums of PATCHES (one a line), or nothing.
patch_sums() {  # PATCHES
  echo "$1" | while IFS= read -r patch_file; do
    [ -z "$patch_file" ] || echo "${patch_file##*/} $(sum "$patch_file")"
  done
}
# The file names of PATCHES (one a line), on one line.
patch_names() { echo "$1" | sed 's|.*/||' | tr '\n' ' ' | sed 's/ *$//'; }
stamp="$(sum "$sdl_archive") $(sum "$net_archive") $(patch_sums "$sdl_patches") $(patch_sums "$net_patches")
$sdl_options $cflags $ldflags $(sum "$0")"
# The DLLs carry the time stamp too, so a new one rebuilds them; the static
# libraries are rebuilt against a C library that has changed.
case "$host" in
  *-mingw32) stamp="$stamp ${SOURCE_DATE_EPOCH:-}" ;;
  *)
    # shellcheck disable=SC2086
    stamp="$stamp $(sum "$("$host-gcc" $ldflags -print-file-name=libc.a)")"
    ;;
esac
[ "$(cat "$deps/stamp" 2>/dev/null)" = "$stamp" ] && exit 0
rm -rf "$deps"
mkdir -p "$deps"
# shellcheck disable=SC2086
build_library "$sdl_archive" "$sdl_patches" $sdl_options
# The linker orders a DLL's imports by the paths of the libraries it links,
# and SDL's, under the tree, would sort before or after the system's
# (/usr/...) by where the tree lies. SDL_net sees SDL through a name under
# /tmp instead, so that its DLL is the same wherever the tree is; without
# libtool's records, which name SDL's real folder, it links by that name.
rm -f "$prefix"/lib/*.la
sdl_view=$(mktemp -d /tmp/xrefuse-sdl.XXXXXX)
trap 'rm -rf "$sdl_view"' EXIT
ln -s "$prefix" "$sdl_view/prefix"
net_options=${sdl_options:+--disable-shared --enable-static}
# shellcheck disable=SC2086
build_library "$net_archive" "$net_patches" --with-sdl-prefix="$sdl_view/prefix" $net_options
case "$host" in
  *-mingw32) "$host-strip" --strip-debug "$prefix"/bin/*.dll ;;
esac
rm -rf "$deps/src"
# What was built, from what, for the bill of materials (scripts/sbom.py).
{
  echo "SDL.archive=$(basename "$sdl_archive")"
  echo "SDL.sha256=$(sum "$sdl_archive")"
  echo "SDL.configure=$(echo $sdl_options)"
  echo "SDL.patches=$(patch_names "$sdl_patches")"
  echo "SDL_net.archive=$(basename "$net_archive")"
  echo "SDL_net.sha256=$(sum "$net_archive")"
  echo "SDL_net.configure=$net_options"
  echo "SDL_net.patches=$(patch_names "$net_patches")"
} >"$deps/built-from"
echo "$stamp" >"$deps/stamp"
