#!/bin/sh
# Signs FOLDER/SHA256SUMS with the OpenPGP key XREFUSE_SIGNING_KEY names
# (its fingerprint, in the caller's gpg keyring) as the detached, armoured
# FOLDER/SHA256SUMS.asc, which gpgv or sqv verify, and exports the public
# key beside it as FOLDER/xrefuse-key.gpg (for gpgv) and xrefuse-key.asc
# (for sqv), printing its fingerprint, which users compare with the one
# the maintainer publishes elsewhere. Without a key it signs nothing and
# says so. scripts/release.sh runs it last.
#
# Usage: scripts/sign-checksums.sh FOLDER
set -eu
sums=$1/SHA256SUMS
rm -f "$sums.asc"
if [ -z "${XREFUSE_SIGNING_KEY:-}" ]; then
  echo "sign-checksums.sh: XREFUSE_SIGNING_KEY is not set: the release is unsigned" >&2
  exit 0
fi
gpg --batch --yes --local-user "$XREFUSE_SIGNING_KEY" --armor --detach-sign \
  --output "$sums.asc" "$sums"
gpg --batch --yes --export --output "$1/xrefuse-key.gpg" "$XREFUSE_SIGNING_KEY"
gpg --batch --yes --armor --export --output "$1/xrefuse-key.asc" "$XREFUSE_SIGNING_KEY"
fingerprint=$(gpg --with-colons --fingerprint "$XREFUSE_SIGNING_KEY" | awk -F: '$1 == "fpr" {print $10; exit}')
echo "sign-checksums.sh: signed $sums with $XREFUSE_SIGNING_KEY into $sums.asc;" \
  "its public key, fingerprint $fingerprint, is $1/xrefuse-key.gpg and xrefuse-key.asc"
