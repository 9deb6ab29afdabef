# shellcheck shell=sh disable=SC2034
# Sourced first by the scripts that build, test or release, once they have
# changed to the tree's top: `prelude KIND` installs the packages that KIND
# of work needs (scripts/install-deps.sh), sets root to the tree's top and
# version to the project's, and brings in the platform table, git-checkout
# helpers and SOURCE_DATE_EPOCH. It exports the version and the commit
# (XREFUSE_REVISION, default HEAD's) for the bill of materials.
prelude() {
  root=$PWD
  scripts/install-deps.sh "$1"
  . scripts/source-date-epoch.sh
  . scripts/platforms.sh
  version=$(scripts/version.sh)
  if [ -z "${XREFUSE_REVISION:-}" ] && own_checkout; then
    XREFUSE_REVISION=$(git rev-parse HEAD)
  fi
  XREFUSE_REVISION=${XREFUSE_REVISION:-unknown}
  XREFUSE_VERSION=$version
  export XREFUSE_REVISION XREFUSE_VERSION
}
