# Sourced by the build scripts: every time stamp they write comes from
# SOURCE_DATE_EPOCH, taken from the environment or else from the last
# commit's time, where there is a commit; it is exported for the tools.
SOURCE_DATE_EPOCH=${SOURCE_DATE_EPOCH:-$(git log -1 --format=%ct 2>/dev/null || true)}
[ -z "$SOURCE_DATE_EPOCH" ] || export SOURCE_DATE_EPOCH
