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

# Installs the Debian package DEB into TREE, a tree of SUITE that is made
# first if it has no systemd yet (with the packages INCLUDE beyond systemd).
# A tree kept from an earlier run gets the package's own configuration,
# whatever became of the file there.
install_deb_in_tree() {  # DEB SUITE TREE [INCLUDE]
  if [ ! -x "$3/usr/lib/systemd/systemd" ] && [ ! -x "$3/lib/systemd/systemd" ]; then
    make_tree "$2" "$3" "systemd,systemd-sysv,dbus${4:+,$4}"
  fi
  cp /etc/resolv.conf "$3/etc/resolv.conf"
  : >"$3.install.log"
  cp "$1" "$3/tmp/xrefuse.deb"
  # An install cut short in an earlier run is finished first, or apt
  # refuses to touch the package.
  chroot "$3" dpkg --force-confnew --force-confmiss --configure -a >>"$3.install.log" 2>&1 || true
  chroot "$3" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --reinstall \
    -o Dpkg::Options::=--force-confnew -o Dpkg::Options::=--force-confmiss /tmp/xrefuse.deb \
    >>"$3.install.log" 2>&1 || fail "installing failed; see $3.install.log"
}

# Boots TREE with its own systemd in a container with a network of its own,
# its console in TREE.boot.log, and waits until it is up. in_tree then runs
# a command in every namespace of the container; power_off stops it.
boot_tree() {  # TREE
  systemd-nspawn --register=no --keep-unit --private-network -D "$1" -b \
    >"$1.boot.log" 2>&1 </dev/null &
  nspawn=$!
  trap 'kill "$nspawn" 2>/dev/null; wait "$nspawn" 2>/dev/null || true' EXIT
  leader=""
  for _ in $(seq 100); do
    leader=$(pgrep -P "$nspawn" | head -n 1) && [ -n "$leader" ] && break
    sleep 0.1
  done
  [ -n "$leader" ] || fail "the container did not start; see $1.boot.log"
  for _ in $(seq 600); do
    case "$(in_tree systemctl is-system-running 2>/dev/null)" in
      running | degraded) return 0 ;;
    esac
    sleep 0.1
  done
}

in_tree() { nsenter -t "$leader" -a "$@"; }

# Starts the service. The tree keeps its journal from run to run: run is
# this start's invocation, whose lines alone count.
start_service() {
  in_tree systemctl start xrefuse
  run=$(in_tree systemctl show -p InvocationID --value xrefuse)
}

# As root, with what it takes: the package DEB installed in TREE, a tree of
# SUITE, booted.
boot_with_package() {  # DEB SUITE TREE
  need_root "debootstrap, chroot and systemd-nspawn"
  install_missing debootstrap:debootstrap systemd-nspawn:systemd-container
  install_deb_in_tree "$1" "$2" "$3"
  boot_tree "$3"
}

power_off() {
  in_tree systemctl poweroff || true
  wait "$nspawn" 2>/dev/null || true
  trap - EXIT
}
