#!/usr/bin/env bash
# Signs a release of the window program with the project's release key:
#   scripts/sign-release.sh SECRET_KEY_FILE [EXECUTABLE]
# EXECUTABLE defaults to build/app/tovrin. Writes EXECUTABLE.sig (64 bytes,
# Ed25519). Publish both as /update/tovrin and /update/tovrin.sig. The signing
# tool refuses a key other than the one the program trusts.
set -euo pipefail
cd "$(dirname "$0")/.."
if [ $# -lt 1 ] || [ $# -gt 2 ]; then
  echo "usage: $0 SECRET_KEY_FILE [EXECUTABLE]" >&2
  exit 2
fi
key=$1
program=${2:-build/app/tovrin}
build=${TOVRIN_BUILD_DIR:-build}
if [ ! -x "$build/tools/tovrin-release-key" ]; then
  [ -f "$build/build.ninja" ] || cmake -S . -B "$build" -G Ninja >/dev/null
  cmake --build "$build" --target tovrin-release-key >/dev/null
fi
"$build/tools/tovrin-release-key" sign "$key" "$program"
