#!/usr/bin/env bash
# Builds the Debian package: a release build in build-release/ (the test
# builds in build/ and build-asan/ are left alone), packaged with debhelper
# (debian/), written as build/tovrin_VERSION_ARCH.deb. VERSION is the
# program's own file version (debian/rules checks the two agree).
#   scripts/package.sh
set -euo pipefail
cd "$(dirname "$0")/.."

if ! dpkg-checkbuilddeps; then
  echo "package.sh: build dependencies missing; scripts/setup.sh installs them" >&2
  exit 2
fi

# What debhelper leaves in debian/ while it packages; build-release/ is kept,
# so that a second run only rebuilds what changed.
clean_staging() {
  rm -rf debian/tovrin debian/.debhelper
  rm -f debian/debhelper-build-stamp debian/files debian/*.substvars debian/*.debhelper.log
}

version=$(dpkg-parsechangelog -S Version)
arch=$(dpkg-architecture -q DEB_HOST_ARCH)
deb=build/tovrin_${version}_${arch}.deb
log=build-release/package.log
rm -f "$deb"
clean_staging
mkdir -p build-release
export DEB_BUILD_OPTIONS="parallel=$(nproc) ${DEB_BUILD_OPTIONS:-}"
echo "package.sh: building the release into build-release/ (the first build takes a few minutes; log: $log)" >&2
if ! { debian/rules build && fakeroot debian/rules binary; } >"$log" 2>&1; then
  tail -40 "$log" >&2
  echo "package.sh: the package build failed; the whole log is $log" >&2
  exit 1
fi
clean_staging
[ -f "$deb" ] || { echo "package.sh: $deb was not written (see $log)" >&2; exit 1; }
echo "package.sh: wrote $deb" >&2
