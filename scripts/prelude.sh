# Sourced first by the scripts that build, test or release, once they have
# changed to the tree's top: `prelude KIND` installs the packages that KIND
# of work needs (scripts/install-deps.sh), sets root to the tree's top and
# version to the project's, and brings in the platform table, git-checkout
# helpers and SOURCE_DATE_EPOCH.
prelude() {
  root=$PWD
  scripts/install-deps.sh "$1"
  . scripts/source-date-epoch.sh
  . scripts/platforms.sh
  version=$(scripts/version.sh)
}
