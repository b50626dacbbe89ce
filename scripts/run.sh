#!/usr/bin/env bash
# Sets everything up, builds Tovrin and runs it on the demo volume.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh
./scripts/build.sh build >/dev/null
demo=build/demo-volume.img
if [ ! -f "$demo" ]; then
  gzip -dc tests/fixtures/demo-volume.img.gz > "$demo.part" && mv "$demo.part" "$demo"
fi
exec build/cli/tovrin-cli info "$demo"
