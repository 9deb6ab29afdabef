# Finds the pinned source archives; sourced by the build scripts, with
# $root the project's folder. packaging/sources.txt pins each archive.
#
# An archive is looked for, in this order, in:
#   $XREFUSE_SOURCES           a folder of your own (a copy of a release's
#                              dist/, say)
#   $root/third_party/         in the tree; git ignores it
#   $root/../shared/third_party/
# and is used only if its SHA-256 is one of the pinned sums. If none is
# there, it is downloaded into third_party/ from its pinned address, or from
# $XREFUSE_SOURCES_URL/NAME where that is set, and checked the same way.

pins=$root/packaging/sources.txt

# The pinned line of archive NAME: name, address, sums.
pin_of() { grep -v '^#' "$pins" | awk -v name="$1" '$1 == name'; }

# The names of every pinned archive, on one line.
pinned_archives() {
  grep -v '^#' "$pins" | awk 'NF {printf "%s%s", sep, $1; sep = " "} END {print ""}'
}

# The pinned archive of PROJECT (SDL, SDL_net): PROJECT-VERSION.tar.*.
pinned_archive() {  # PROJECT
  for name in $(pinned_archives); do
    case $name in "$1"-[0-9]*.tar.*) echo "$name" ;; esac
  done
}

# Whether FILE's SHA-256 is one that the pin of NAME accepts.
pinned_sum() {  # NAME FILE
  actual=$(sha256sum "$2" | cut -d' ' -f1)
  pin_of "$1" | cut -d' ' -f3- | tr ' ' '\n' | grep -qx "$actual"
}

download() {  # NAME DESTINATION
  url=$(pin_of "$1" | cut -d' ' -f2)
  [ -z "${XREFUSE_SOURCES_URL:-}" ] || url=${XREFUSE_SOURCES_URL%/}/$1
  echo "sources.sh: downloading $1 from $url" >&2
  curl --fail --silent --show-error --location --retry 2 --connect-timeout 20 \
    --output "$2.part" "$url" >&2 || { rm -f "$2.part" && return 1; }
  mv "$2.part" "$2"
}

# Prints the path of a checked copy of archive NAME, downloading it if it is
# nowhere at hand; false, saying only why a copy was passed over, if it
# cannot be had.
find_archive() {  # NAME
  for folder in ${XREFUSE_SOURCES:+"$XREFUSE_SOURCES"} "$root/third_party" \
    "$root/../shared/third_party"; do
    [ -f "$folder/$1" ] || continue
    if pinned_sum "$1" "$folder/$1"; then
      echo "$folder/$1"
      return 0
    fi
    echo "sources.sh: $folder/$1 has a SHA-256 that $pins does not pin; skipped" >&2
  done
  mkdir -p "$root/third_party"
  if download "$1" "$root/third_party/$1" && pinned_sum "$1" "$root/third_party/$1"; then
    echo "$root/third_party/$1"
    return 0
  fi
  [ ! -f "$root/third_party/$1" ] || mv "$root/third_party/$1" "$root/third_party/$1.rejected"
  return 1
}

# Says where to get archive NAME and where to put it, with every sum that
# is accepted for it.
explain_missing() {  # NAME
  sums=$(pin_of "$1" | cut -d' ' -f3-)
  upstream=${sums%% *}
  {
    echo "sources.sh: $1 is needed and could not be had: it is not in ${XREFUSE_SOURCES:+$XREFUSE_SOURCES, }$root/third_party or $root/../shared/third_party, and the download failed or gave other bytes."
    echo "  Get it from $(pin_of "$1" | cut -d' ' -f2)"
    echo "  (SHA-256 $upstream) and put it in $root/third_party/,"
    echo "  or in a folder named by XREFUSE_SOURCES."
    for sum in ${sums#"$upstream"}; do
      echo "  A repack from the same release, with SHA-256 $sum (as a release's dist/ may hold), is taken too."
    done
  } >&2
}

pinned_or_fail() {  # NAME
  [ -n "$(pin_of "$1")" ] || { echo "sources.sh: $1 is not pinned in $pins" >&2 && return 1; }
}

# Prints the path of a checked copy of archive NAME, found or downloaded;
# fails with a message that says where to get it.
source_archive() {  # NAME
  pinned_or_fail "$1" || return 1
  find_archive "$1" || { explain_missing "$1" && return 1; }
}

# Makes sure that every archive named is at hand, finding or downloading
# each; fails naming all that cannot be had at once, not just the first.
source_archives() {  # NAME...
  missing=""
  for name; do
    pinned_or_fail "$name" || return 1
    find_archive "$name" >/dev/null || missing="$missing $name"
  done
  for name in $missing; do explain_missing "$name"; done
  [ -z "$missing" ]
}
