#!/bin/sh
# Prints where the release's source tarball is published: XREFUSE_SOURCE_URL
# where that is set, else the project's placeholder address, which names no
# real host (.invalid) until a maintainer who publishes sets the real one.
# The image's source label and every bill of materials give it.
version=$("$(dirname "$0")/version.sh")
echo "${XREFUSE_SOURCE_URL:-https://xrefuse.invalid/releases/$version/xrefuse-$version.tar.gz}"
