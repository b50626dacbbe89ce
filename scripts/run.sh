#!/usr/bin/env bash
# Sets everything up, builds Tovrin and opens its window on the demo volume.
# Without a display the program says so in one line (run it under xvfb-run,
# or use build/cli/tovrin-cli).
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh
./scripts/build.sh build >/dev/null
demo=build/demo-volume.img
if [ ! -f "$demo" ]; then
  gzip -dc tests/fixtures/demo-volume.img.gz > "$demo.part" && mv "$demo.part" "$demo"
fi
exec build/app/tovrin "$demo"
