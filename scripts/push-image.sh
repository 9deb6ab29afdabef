#!/bin/sh
# Pushes the release's OCI image, every platform of it, from ARCHIVE (its
# xrefuse-VERSION-oci.tar) to DESTINATION, such as
# docker://registry.example/xrefuse:VERSION, with skopeo. With
# XREFUSE_SIGNING_KEY (a fingerprint in the caller's gpg keyring) skopeo
# signs the manifests as it pushes; the signatures go where the caller's
# registries.d says for that registry (its lookaside), for podman and
# skopeo to check under a policy.json that asks for the key. Without a key
# the image is pushed unsigned, which is said. Further options go to
# skopeo copy (--dest-creds, ...).
#
# Usage: scripts/push-image.sh ARCHIVE DESTINATION [SKOPEO-OPTION...]
#   A registry that speaks plain HTTP (on loopback, in a lab) needs
#   --dest-tls-verify=false here, and podman pull --tls-verify=false.
set -eu
archive=$1
destination=$2
shift 2
"$(dirname "$0")/install-deps.sh" push
if [ -n "${XREFUSE_SIGNING_KEY:-}" ]; then
  set -- --sign-by "$XREFUSE_SIGNING_KEY" "$@"
else
  echo "push-image.sh: XREFUSE_SIGNING_KEY is not set: $destination is pushed unsigned" >&2
fi
skopeo copy --quiet --all "$@" "oci-archive:$archive" "$destination"
echo "push-image.sh: pushed $archive to $destination${XREFUSE_SIGNING_KEY:+, signed by $XREFUSE_SIGNING_KEY}"
