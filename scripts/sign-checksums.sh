#!/bin/sh
# Signs FOLDER/SHA256SUMS with the OpenPGP key XREFUSE_SIGNING_KEY names
# (its fingerprint, in the caller's gpg keyring) as the detached, armoured
# FOLDER/SHA256SUMS.asc, which gpgv or sqv verify. Without a key it signs
# nothing and says so. scripts/release.sh runs it last.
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
echo "sign-checksums.sh: signed $sums with $XREFUSE_SIGNING_KEY into $sums.asc"
