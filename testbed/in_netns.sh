#!/bin/sh
# Runs a command in a private network namespace with only loopback up, so
# that tests may listen on the server's fixed port without touching a real
# listener, and in a private mount namespace, so that mounts the tests'
# tools make (podman's /run/netns, say) end with them. Root uses plain
# namespaces; others map themselves to root in a user namespace first.
set -eu
if [ "${XREFUSE_IN_NETNS:-}" = 1 ]; then
  ip link set lo up
  exec "$@"
fi
if [ "$(id -u)" = 0 ]; then
  set -- unshare -nm "$0" "$@"
else
  set -- unshare -rnm "$0" "$@"
fi
if ! unshare_check=$("$1" "$2" true 2>&1); then
  echo "in_netns.sh: cannot create a private network namespace ($*: $unshare_check);" \
    "the server tests need one" >&2
  exit 1
fi
XREFUSE_IN_NETNS=1 exec "$@"
