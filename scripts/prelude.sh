# shellcheck shell=sh disable=SC2034
# Sourced first by the scripts that build, test or release, once they have
# changed to the tree's top: `prelude KIND [ARCH...]` installs the packages
# that KIND of work needs, for those platforms (scripts/install-deps.sh),
# sets root to the tree's top and
# version to the project's, and brings in the platform table, git-checkout
# helpers and SOURCE_DATE_EPOCH. It exports the version, the commit
# (XREFUSE_REVISION, default HEAD's) and the source tarball's address
# (XREFUSE_SOURCE_URL, scripts/source-url.sh) for the image's labels and
# the bills of materials.
prelude() {
  root=$PWD
  scripts/install-deps.sh "$@"
  . scripts/source-date-epoch.sh
  . scripts/platforms.sh
  version=$(scripts/version.sh)
  if [ -z "${XREFUSE_REVISION:-}" ] && own_checkout; then
    XREFUSE_REVISION=$(git rev-parse HEAD)
  fi
  XREFUSE_REVISION=${XREFUSE_REVISION:-unknown}
  XREFUSE_VERSION=$version
  XREFUSE_SOURCE_URL=$(scripts/source-url.sh)
  export XREFUSE_REVISION XREFUSE_VERSION XREFUSE_SOURCE_URL
}

# Puts the VEX document at FILE: the release's, where XREFUSE_VEX names it
# (scripts/release.sh writes it once for every build), else a new one.
write_vex() {  # FILE
  if [ -n "${XREFUSE_VEX:-}" ]; then
    cp "$XREFUSE_VEX" "$1"
  else
    scripts/sbom.py vex "$1"
  fi
}
