#!/usr/bin/env bash
# Sets everything up, then builds and runs every test twice: a normal build,
# and a build under AddressSanitizer and UndefinedBehaviorSanitizer; then runs
# the README's examples as written against the normal build, and each fuzz
# target for 30 seconds; last, builds the Debian package and checks it (as
# root: installs, tries and removes it).
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh
./scripts/check-format.sh

./scripts/build.sh build
ctest --test-dir build --output-on-failure

./scripts/build.sh build-asan -DTOVRIN_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug
ctest --test-dir build-asan --output-on-failure

./scripts/check-readme.sh build
./scripts/fuzz.sh 30

./scripts/package-check.sh
