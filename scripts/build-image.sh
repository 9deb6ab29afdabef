#!/bin/sh
# Builds the OCI image of the self-contained servers that
# scripts/build-linux.sh made for the shipped platforms of
# packaging/platforms.txt: an image index for their OCI platforms whose
# images hold the static binary alone, packed as an OCI layout archive that `podman load` and
# `skopeo copy oci-archive:...` take.
#
# Usage: scripts/build-image.sh FOLDER    leaves FOLDER/xrefuse-VERSION-oci.tar
#
# buildah makes each image and the index, in a store of its own under
# build-image/ that it removes afterwards. Every time stamp comes from
# SOURCE_DATE_EPOCH (default: the last commit's time), so the same commit
# gives the same archive. XREFUSE_REVISION (default: HEAD's commit) and
# XREFUSE_SOURCE_URL (scripts/source-url.sh) set the revision and source
# annotations; the title, description and licences are the Dockerfile's.
set -eu
cd "$(dirname "$0")/.."
. scripts/prelude.sh
prelude image
out=$(realpath "$1")
created=$(date -u -d "@$SOURCE_DATE_EPOCH" +%Y-%m-%dT%H:%M:%SZ)
revision=$XREFUSE_REVISION
work=$root/build-image
rm -rf "$work" && mkdir -p "$work"
buildah() { command buildah --root "$work/store" --runroot "$work/run" --storage-driver vfs "$@"; }
trap 'rm -rf "$work/store" "$work/run"' EXIT

# What registries and tools show of the image, on each image and on the
# index: the Dockerfile's labels, which a user's own image gets too, and
# what this build knows.
labels=$(sed -n 's/^.*\(org\.opencontainers\.image\.[a-z]*\)="\([^"]*\)".*$/\1=\2/p' Dockerfile)
[ -n "$labels" ] || { echo "build-image.sh: the Dockerfile has no labels" >&2 && exit 1; }
set -- "org.opencontainers.image.version=$version" "org.opencontainers.image.revision=$revision" \
  "org.opencontainers.image.source=$XREFUSE_SOURCE_URL" "org.opencontainers.image.created=$created"
while IFS= read -r label; do set -- "$label" "$@"; done <<EOF
$labels
EOF
for pair; do
  case $pair in *"
"*) echo "build-image.sh: an annotation holds a line feed: $pair" >&2 && exit 2 ;; esac
done
printf '%s\n' "$@" >"$work/pairs"

# buildah config of CONTAINER with each pair as an annotation and a label,
# every value passed as a word of its own and never read as shell.
configure() {  # CONTAINER OPTION...
  target=$1
  shift
  while IFS= read -r pair; do
    set -- "$@" --annotation "$pair" --label "$pair"
  done <"$work/pairs"
  buildah config "$@" "$target"
}

buildah manifest create xrefuse-index >/dev/null
parts=""
for arch in $(platforms_where shipped yes); do
  # The OCI platform, linux/ARCH[/VARIANT], as buildah's options.
  oci=$(platform "$arch" oci)
  oci_arch=${oci#linux/}
  platform="--arch ${oci_arch%%/*}"
  [ "${oci_arch#*/}" = "$oci_arch" ] || platform="$platform --variant ${oci_arch#*/}"
  binary=$root/build-linux/$arch/tarball/usr/local/bin/xrefuse
  [ -f "$binary" ] || { echo "build-image.sh: no $binary; run scripts/build-linux.sh $arch" >&2 && exit 1; }
  # shellcheck disable=SC2086
  container=$(buildah from $platform --os linux scratch)
  buildah copy --chmod 755 "$container" "$binary" /xrefuse >/dev/null
  # The binary's bill of materials and the release's VEX, where scanners
  # look for them.
  buildah copy --chmod 644 "$container" "$root/build-linux/$arch/xrefuse.spdx.json" \
    "$root/build-linux/$arch/xrefuse.openvex.json" /usr/share/doc/xrefuse/ >/dev/null
  parts="$parts $arch=$root/build-linux/$arch/static-parts,$root/build-linux/$arch/deps/built-from"
  # shellcheck disable=SC2086
  configure "$container" $platform --os linux --user 65534:65534 --entrypoint '["/xrefuse"]' \
    --port 6099/tcp --created-by "xrefuse $version, the static server alone"
  buildah commit --quiet --format oci --timestamp "$SOURCE_DATE_EPOCH" --identity-label=false \
    --rm "$container" "xrefuse-$arch" >/dev/null
  # shellcheck disable=SC2086
  buildah manifest add $platform --os linux xrefuse-index "xrefuse-$arch" >/dev/null
done
layout=$work/layout
buildah manifest push --quiet --all --format oci xrefuse-index "oci:$layout:xrefuse:$version"

# Registries show the index's annotations, which buildah 1.28 cannot set:
# they are added to the index here, which is then stored under its new
# digest, and the layout's entry point is made to name it.
blob() { echo "$layout/blobs/sha256/${1#sha256:}"; }
old=$(jq -r '.manifests[0].digest' "$layout/index.json")
annotated=$(jq -c --rawfile pairs "$work/pairs" \
  '.annotations = ($pairs | split("\n") | map(select(. != "") | split("=") |
    {(.[0]): (.[1:] | join("="))}) | add)' "$(blob "$old")")
printf '%s' "$annotated" >"$work/index"
new=sha256:$(sha256sum "$work/index" | cut -d' ' -f1)
rm "$(blob "$old")" && mv "$work/index" "$(blob "$new")"
jq -c --arg digest "$new" --argjson size "$(printf '%s' "$annotated" | wc -c)" \
  '.manifests[0].digest = $digest | .manifests[0].size = $size' "$layout/index.json" >"$work/entry"
mv "$work/entry" "$layout/index.json"

find "$layout" -exec touch -h -d "@$SOURCE_DATE_EPOCH" {} +
reproducible_tar -C "$layout" --mode=a+r -cf "$out/xrefuse-$version-oci.tar" .
# shellcheck disable=SC2086
scripts/sbom.py image "$out/xrefuse-$version-oci.spdx.json" "$new" $parts
echo "build-image.sh: built $out/xrefuse-$version-oci.tar and its bill of materials"
