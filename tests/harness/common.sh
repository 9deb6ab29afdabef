# shellcheck shell=sh
# Sourced by the harnesses, with harness set to the script's name, from the
# tree's top: the steps that make and use a fresh Debian tree, written once.

say() { echo "$harness: $*"; }
fail() { echo "$harness: $*" >&2 && exit 1; }

# Fails unless root runs the harness; WHY says what for.
need_root() {  # WHY
  [ "$(id -u)" = 0 ] || fail "needs root, for $1"
}

# Installs from Debian's archive each PACKAGE whose COMMAND is missing.
install_missing() {  # COMMAND:PACKAGE...
  missing=""
  for pair in "$@"; do
    command -v "${pair%%:*}" >/dev/null 2>&1 || missing="$missing ${pair#*:}"
  done
  [ -n "$missing" ] || return 0
  apt-get update -qq
  # shellcheck disable=SC2086
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends $missing
}

# A minimal tree of the Debian release SUITE in TREE, with the packages
# INCLUDE (comma-separated) beyond the base system; DEBIAN_MIRROR names
# another mirror. debootstrap's output goes to TREE.debootstrap.log.
make_tree() {  # SUITE TREE [INCLUDE]
  rm -rf "$2"
  mkdir -p "$(dirname "$2")"
  say "making a minimal $1 tree in $2"
  # shellcheck disable=SC2086
  debootstrap --variant=minbase ${3:+--include="$3"} "$1" "$2" ${DEBIAN_MIRROR:-} \
    >"$2.debootstrap.log" 2>&1 || fail "debootstrap failed; see $2.debootstrap.log"
}

# Sends one little-endian client to 127.0.0.1:6099 and says whether the
# first 8 bytes back are a refusal's head; a RUNNER (such as nsenter and its
# options) may run the client elsewhere. The head is left in reply_head.
refuses_a_client() {  # [RUNNER...]
  reply_head=$("$@" bash -c 'exec 3<>/dev/tcp/127.0.0.1/6099 &&
    printf "l\0\013\0\0\0\0\0\0\0\0\0" >&3 && head -c 8 <&3 | od -An -tx1' | tr -s ' \n' ' ')
  case "$reply_head" in
    " 00 "??" 0b 00 00 00 "*) return 0 ;;
    *) return 1 ;;
  esac
}
