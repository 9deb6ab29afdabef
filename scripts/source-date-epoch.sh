# Sourced by the build scripts from the tree's top: every time stamp they
# write comes from SOURCE_DATE_EPOCH, taken from the environment, or else
# from the last commit's time where the tree is a checkout of its own, or
# else (a source tarball, say) from the time of the build; it is exported
# for the tools. reproducible_tar packs files so that the same files give
# the same bytes.
. scripts/git-checkout.sh
if [ -z "${SOURCE_DATE_EPOCH:-}" ]; then
  if own_checkout; then
    SOURCE_DATE_EPOCH=$(git log -1 --format=%ct)
  else
    SOURCE_DATE_EPOCH=$(date +%s)
  fi
fi
export SOURCE_DATE_EPOCH

# tar with a fixed order, owner, modes and time stamp; takes tar's other
# arguments.
reproducible_tar() {
  tar --sort=name --mtime="@$SOURCE_DATE_EPOCH" --owner=0 --group=0 \
    --numeric-owner --mode=go-w --format=gnu "$@"
}
