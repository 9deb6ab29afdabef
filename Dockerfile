# The image of one platform, built from this tree with Docker or Podman:
#   docker build -t xrefuse .            (or podman build)
#   docker buildx build --platform linux/arm64 -t xrefuse:arm64 .
# Docker's default builder before BuildKit (Docker 20.10's, as Debian 12
# ships it) sets no TARGETARCH, and then the image is amd64's; with
# DOCKER_BUILDKIT=1, buildx or podman it is the target platform's.
# A Debian stage cross-builds the static server for the target platform
# with the project's own script; the image holds that binary alone, with
# no shell and no C library. A release's image, for all the shipped
# platforms at once, is made by scripts/build-image.sh instead
# (docs/building.md).
#
# There is no HEALTHCHECK on purpose: every probe would be a client that
# sends nothing, logged as "bytes < sizeof(clauth)" like a scan. The
# process exiting is its failure; a restart policy brings it back.

# The build stage is amd64, where Debian has a cross compiler for every
# target; on other machines it runs emulated. Its release is the build
# release of packaging/debian-releases.txt.
FROM --platform=linux/amd64 debian:bookworm AS build
ARG TARGETARCH
ARG TARGETVARIANT
ARG SOURCE_DATE_EPOCH
WORKDIR /src
COPY . .
# The platform whose OCI platform is the target's (linux/arm/v7 is armhf).
RUN . scripts/platforms.sh && \
    arch=$(platforms_where oci "linux/${TARGETARCH:-amd64}${TARGETVARIANT:+/$TARGETVARIANT}") && \
    [ -n "$arch" ] || { echo "no platform for ${TARGETARCH}/${TARGETVARIANT}" >&2; exit 1; } && \
    scripts/build-linux.sh "$arch" && \
    cp "build-linux/$arch/tarball/usr/local/bin/xrefuse" /xrefuse

FROM scratch
COPY --from=build /xrefuse /xrefuse
USER 65534:65534
EXPOSE 6099/tcp
ENTRYPOINT ["/xrefuse"]
LABEL org.opencontainers.image.title="xrefuse" \
      org.opencontainers.image.description="A decoy X11 display 99 that refuses every client with a jibe" \
      org.opencontainers.image.licenses="MIT AND LGPL-2.1-or-later AND Zlib"
